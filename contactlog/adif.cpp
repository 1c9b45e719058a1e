/*
 * Turns contacts into ADIF text and stores it in the log file. Field frames each value, Ascii
 * filters it, Comment describes the picture, and Record joins these into one line. Append adds a
 * single record to a growing file and writes the header only when the file is empty. WriteLog
 * writes a whole log in one go. A failed Append cuts the file back to its earlier size, or deletes
 * it if it was new.
 */
#include "contactlog/adif.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>

namespace ContactLog {
namespace {

// Longest text from the network kept in a comment.
constexpr int kMaxRawCallsign = 32;

// Both convert to UTC first. A local 23:30 at UTC+2 becomes TIME_ON 213000, so QSO_DATE can fall
// on the previous day.
QByteArray Day(const QDateTime &t) { return t.toUTC().toString(QStringLiteral("yyyyMMdd")).toLatin1(); }
QByteArray Time(const QDateTime &t) { return t.toUTC().toString(QStringLiteral("HHmmss")).toLatin1(); }

// Every write checked, a short one tried again for the rest.
bool WriteAll(QFileDevice &f, const QByteArray &bytes)
{
    // The offset moves on by whatever each write accepted. If 600 of 1000 bytes go through, the
    // next call sends the last 400 from offset 600. A write that returns zero or less ends the
    // loop with false rather than repeating.
    for (qint64 done = 0, n = 0; done < bytes.size(); done += n)
        if ((n = f.write(bytes.constData() + done, bytes.size() - done)) <= 0)
            return false;
    return true;
}

} // namespace

QString FileName()
{
    return QStringLiteral("Log.adi");
}

bool IsCallsign(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]+(/[A-Za-z0-9]+)*$"));
    // "DL1ABC/P" passes. "Unknown" fails the later check because it has no digit, "123" fails
    // because it has no letter, and "A//B" fails the pattern.
    if (text.size() < 3 || text.size() > 20 || !re.match(text).hasMatch())
        return false;
    bool letter = false, digit = false;
    for (const QChar c : text) {
        letter = letter || c.isLetter();
        digit = digit || c.isDigit();
    }
    return letter && digit;
}

QByteArray Ascii(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Control characters such as tab, and every non-ASCII UTF-16 unit, become "?". A character
        // outside the BMP therefore turns into two "?".
        out += (u >= 32 && u < 127 && u != u'<' && u != u'>') ? char(u) : '?';
    }
    return out;
}

QByteArray Field(const char *name, const QByteArray &value)
{
    // The length is the byte count of the value, so Field("MODE", "SSTV") gives "<MODE:4>SSTV".
    return '<' + QByteArray(name) + ':' + QByteArray::number(value.size()) + '>' + value;
}

QByteArray Header(const QDateTime &created)
{
    // Text before the first "<" is the header's free text; a file that began
    // with "<" would be read as having no header at all.
    return "Telvoria contact log: SSTV pictures received and sent over the Internet\n" +
           Field("ADIF_VER", "3.1.0") + ' ' + Field("PROGRAMID", "Telvoria") + ' ' +
           Field("PROGRAMVERSION", TELVORIA_VERSION) + ' ' +
           Field("CREATED_TIMESTAMP", Day(created) + ' ' + Time(created)) + " <EOH>\n";
}

QString Comment(const TContact &c)
{
    QString text = QStringLiteral("%1 %2 bytes %3")
                       .arg(c.Sent ? QStringLiteral("Sent") : QStringLiteral("Received"))
                       .arg(c.Size)
                       .arg(c.Large ? QStringLiteral("JPEG 2000") : QStringLiteral("JPEG"));
    // Answering automatically is noted only for received pictures.
    if (!c.Sent && c.AutoAnswered)
        text += QStringLiteral(", answered automatically");
    // Text that is not a callsign is quoted here, cut to 32 characters, so the log keeps what was
    // actually seen.
    if (!IsCallsign(c.Callsign))
        text += QStringLiteral("; %1 not identified: \"%2\"")
                    .arg(c.Sent ? QStringLiteral("destination") : QStringLiteral("sender"),
                         c.Callsign.left(kMaxRawCallsign));
    return text;
}

QByteArray Record(const TContact &c)
{
    QByteArray r;
    if (IsCallsign(c.Callsign))
        r += Field("CALL", Ascii(c.Callsign.toUpper())) + ' ';
    r += Field("QSO_DATE", Day(c.Time)) + ' ' + Field("TIME_ON", Time(c.Time)) + ' ' + Field("MODE", "SSTV") + ' ' +
         Field("PROP_MODE", "INTERNET") + ' ';
    if (IsCallsign(c.Station))
        r += Field("STATION_CALLSIGN", Ascii(c.Station.toUpper())) + ' ';
    r += Field("COMMENT", Ascii(Comment(c))) + " <EOR>\n";
    return r;
}

bool Append(const QString &path, const TContact &c, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString folder = QFileInfo(path).absolutePath();
    // A missing folder is reported here, not created.
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("the save folder %1 does not exist").arg(QDir::toNativeSeparators(folder)));
    QFile f(path);
    const bool existed = f.exists();
    // Unbuffered: a write that fails says so at once.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return fail(f.errorString());
    const qint64 before = f.size();
    // A size of zero covers both a new file and an existing empty one, so the header is written
    // exactly once.
    const QByteArray bytes = (before == 0 ? Header(QDateTime::currentDateTimeUtc()) : QByteArray()) + Record(c);
    if (WriteAll(f, bytes) && f.flush() && f.error() == QFileDevice::NoError) {
        f.close();
        // The error is checked again after close, so a failure during close is also caught.
        if (f.error() == QFileDevice::NoError)
            return true;
    }
    const QString reason = f.errorString();
    // Half a record would run into the next one: back to what was there.
    f.close();
    // A file that already existed goes back to its size before the write. A new file is deleted,
    // so no header-only log is left behind.
    if (existed)
        QFile::resize(path, before);
    else
        QFile::remove(path);
    return fail(reason);
}

bool WriteLog(const QString &path, const QList<TContact> &contacts, const QDateTime &created, QString *error)
{
    QByteArray bytes = Header(created);
    for (const TContact &c : contacts)
        bytes += Record(c);
    // QSaveFile writes to a temporary file and renames it only on commit. cancelWriting discards
    // that file, so the old log stays as it was.
    QSaveFile f(path);
    const bool ok =
        f.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && WriteAll(f, bytes) && f.error() == QFileDevice::NoError &&
        f.commit();
    if (!ok) {
        if (error)
            *error = f.errorString();
        f.cancelWriting();
    }
    return ok;
}

} // namespace ContactLog
