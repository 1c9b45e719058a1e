/*
 * Reads and writes Config.txt-style text lines and comma-separated lists in Telvoria.ini,
 * converting bytes through AnsiToString and StringToAnsi. ReadTextLines reads a file in bounded
 * chunks with the same CR, LF and CR LF rule SplitTextLines uses. StationConfig maps the seven
 * lines to fields in file order, and WriteTextLines stores them back with CR LF endings.
 */
#include "base/settingsfile.h"

#include "base/inifile.h"

#include "base/ansitext.h"
#include "base/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>

QStringList SplitTextLines(const QByteArray &bytes)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.append(AnsiToString(bytes.mid(start, i - start)));
            // A CR directly followed by LF ends one line, not two. For example, "a\r\nb\n\nc"
            // gives "a", "b", "" and "c"; an ending at the very end adds no empty line.
            if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < n)
        lines.append(AnsiToString(bytes.mid(start)));
    return lines;
}

QStringList ReadTextLines(const QString &path, QStringList *cuts)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TError(QStringLiteral("Cannot open file %1").arg(path));
    const QString name = QFileInfo(path).fileName();
    QStringList lines;
    QByteArray line;
    qint64 lineLength = 0; // including what was cut
    qint64 total = 0;
    bool lastWasCr = false;
    // Closes the current line and reports a cut with its 1-based number, which is lines.size() + 1
    // before the append.
    const auto endLine = [&] {
        if (lineLength > MaxLineLength && cuts)
            *cuts << QStringLiteral("%1: line %2 had %3 characters; only the first %4 were read.")
                         .arg(name).arg(lines.size() + 1).arg(lineLength).arg(MaxLineLength);
        lines.append(AnsiToString(line));
        line.clear();
        lineLength = 0;
    };
    char chunk[65536];
    bool unread = false; // bytes left that were not taken into lines
    while (lines.size() < MaxLines) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0)
            throw TError(QStringLiteral("Cannot open file %1").arg(path));
        if (n == 0)
            break;
        total += n;
        for (qint64 i = 0; i < n; ++i) {
            if (lines.size() >= MaxLines) {
                unread = true;
                break;
            }
            const char c = chunk[i];
            // lastWasCr carries across chunks, so a CR LF pair split between two reads still
            // counts as one ending.
            if (c == '\n' && lastWasCr) {
                lastWasCr = false;
                continue;
            }
            lastWasCr = c == '\r';
            if (c == '\r' || c == '\n') {
                endLine();
                continue;
            }
            // Characters past MaxLineLength are counted but dropped, so the report gives the full
            // length; a 5000-byte line keeps 4096 and reports 5000.
            if (++lineLength <= MaxLineLength)
                line += c;
        }
        // Checked after each whole chunk, so the chunk that reaches MaxTextFileSize is still split
        // into lines before reading stops.
        if (total >= MaxTextFileSize) {
            unread = unread || !file.atEnd();
            break;
        }
    }
    // Reaching MaxLines exactly at a chunk's end skips the inner check, so the file position
    // decides here whether anything was left.
    unread = unread || (lines.size() >= MaxLines && !file.atEnd());
    // A last line without an ending is kept, as in SplitTextLines, unless the line limit is
    // already reached.
    if (lineLength > 0 && lines.size() < MaxLines)
        endLine();
    if (cuts && unread)
        *cuts << QStringLiteral("%1: only its first %2 lines were read.").arg(name).arg(lines.size());
    return lines;
}

void RemoveStaleReplacements(const QString &path)
{
    // WriteTextLines writes "<name>.XXXXXX" first and renames it over the file.
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    const QString prefix = target.fileName() + u'.';
    // Only suffixes of six ASCII letters or digits count, and symbolic links are kept:
    // Config.txt.a1B2c3 is removed, Config.txt.bak-01 is not.
    for (const QFileInfo &f : folder.entryInfoList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden)) {
        const QString suffix = f.fileName().mid(prefix.size());
        const bool generated = std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
            return c.isLetterOrNumber() && c.unicode() < 128;
        });
        if (generated && !f.isSymLink())
            QFile::remove(f.filePath());
    }
}

void WriteTextLines(const QString &path, const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += StringToAnsi(line);
        bytes += "\r\n";
    }
    // QSaveFile renames its temporary file over path only on commit, so any failure leaves the old
    // file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw TError(QStringLiteral("Cannot create file %1").arg(path));
}

void ForceFolder(const QString &path)
{
    if (path.isEmpty())
        throw TError(QStringLiteral("Unable to create directory"));
    QFileInfo info(path);
    if (info.isDir())
        return;
    if (!QDir().mkpath(path))
        throw TError(QStringLiteral("Cannot create %1").arg(path));
}

StationConfig StationConfig::Defaults()
{
    StationConfig c;
    c.Callsign = QStringLiteral("QZB");
    c.Information = QStringLiteral("Testing Telvoria V1.8a");
    c.Server = QString();
    // The port the README's directory service example listens on.
    c.Port = QStringLiteral("8080");
    c.Header = QStringLiteral(" Telvoria  SSTV Transceiver V1.8a");
    c.Footer = c.Header;
    c.SavePath = DefaultSavePath();
    return c;
}

StationConfig StationConfig::FromLines(const QStringList &lines)
{
    // Throws at the first index past the list, so six lines fail at index 6 and no StationConfig
    // is returned; lines after the seventh are ignored.
    auto line = [&lines](int i) -> const QString & {
        if (i >= lines.size())
            throw TError(QStringLiteral("List index out of bounds (%1)").arg(i));
        return lines[i];
    };
    StationConfig c;
    // For example, "ABCDEFGHIJ" becomes "ABCDEFGH".
    c.Callsign = line(0).left(MaxCallsign);
    c.Information = line(1);
    c.Server = line(2);
    c.Port = line(3);
    c.Header = line(4);
    c.Footer = line(5);
    c.SavePath = line(6);
    return c;
}

QStringList StationConfig::ToLines() const
{
    // Same order FromLines reads, so FromLines(ToLines()) returns the values, except a callsign
    // longer than MaxCallsign.
    return {Callsign, Information, Server, Port, Header, Footer, SavePath};
}

QChar PathSeparator()
{
#ifdef Q_OS_WIN
    return QLatin1Char('\\');
#else
    return QLatin1Char('/');
#endif
}

QString DefaultSavePath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Telvoria\\RXPics");
#else
    // Under the station folder, the one the program runs in: a station kept
    // anywhere else never writes into the user's home.
    return QDir::current().absoluteFilePath(QStringLiteral("RXPics"));
#endif
}

std::optional<QStringList> ReadIniList(const QString &path, const QString &key, QString *problem)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringList();
    if (!info.isFile() || info.size() > MaxIniListFileSize) {
        if (problem)
            *problem = QStringLiteral("%1 is not a settings file of at most %2 bytes")
                           .arg(info.fileName())
                           .arg(MaxIniListFileSize);
        return std::nullopt;
    }
    const QVariant value = QSettings(path, QSettings::IniFormat).value(key);
    // Qt reads unquoted commas as a list of its own and a quoted value as one
    // text: both mean the same list.
    const QStringList parts = value.typeId() == QMetaType::QStringList ? value.toStringList()
                                                                        : QStringList{value.toString()};
    QStringList entries;
    // Each part is split again on commas and trimmed, so a value of "a, b,,c" gives a, b and c.
    for (const QString &part : parts)
        for (const QString &entry : part.split(u','))
            if (!entry.trimmed().isEmpty())
                entries << entry.trimmed();
    return entries;
}

void WriteIniList(const QString &path, const QString &key, const QStringList &entries)
{
    WriteIni(path, [&](QSettings &ini) {
        // Plain "a, b" in the file; an empty list as an empty value (Qt
        // would write a marker of its own).
        if (entries.isEmpty())
            ini.setValue(key, QString());
        else
            ini.setValue(key, entries);
    });
}
