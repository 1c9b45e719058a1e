#include "pictures/savenumbers.h"

#include "pictures/pictureio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <limits>
#include <utility>

int SaveNumberOf(const QString &fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    if (!name.endsWith(QStringLiteral(".JPG"), Qt::CaseInsensitive))
        return 0;
    const qsizetype end = name.size() - 4;
    qsizetype start = end;
    while (start > 0 && name[start - 1].isDigit() && name[start - 1].unicode() < 128)
        --start;
    // At least one digit, an underscore before them and a name before that.
    if (start == end || start < 2 || name[start - 1] != u'_')
        return 0;
    bool ok = false;
    const qlonglong n = QStringView(name).mid(start, end - start).toLongLong(&ok);
    // The counter must still be able to go one further.
    if (!ok || n <= 0 || n >= std::numeric_limits<int>::max())
        return 0;
    return int(n);
}

int HighestSaveNumber(const QString &folder)
{
    int highest = 0;
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*_*")}, QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QString &name : names)
        highest = std::max(highest, SaveNumberOf(name));
    return highest;
}

// Read/write for all, less the process's file creation mask (read from
// the kernel's status file: asking umask() would change it meanwhile).
static QFileDevice::Permissions NewFilePermissions()
{
    unsigned mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const unsigned m = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = m;
            }
    }
    const unsigned mode = 0666 & ~mask;
    QFileDevice::Permissions p;
    const std::pair<unsigned, QFileDevice::Permission> bits[] = {
        {0400, QFileDevice::ReadOwner}, {0200, QFileDevice::WriteOwner}, {0040, QFileDevice::ReadGroup},
        {0020, QFileDevice::WriteGroup}, {0004, QFileDevice::ReadOther}, {0002, QFileDevice::WriteOther}};
    for (const auto &[bit, permission] : bits)
        if (mode & bit)
            p |= permission;
    // Qt's owner bits are "user" bits too on Unix.
    if (p & QFileDevice::ReadOwner)
        p |= QFileDevice::ReadUser;
    if (p & QFileDevice::WriteOwner)
        p |= QFileDevice::WriteUser;
    return p;
}

bool WriteFully(QIODevice &device, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = device.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

TNewFileResult CreateNewFile(const QString &fileName, const QByteArray &bytes, QString *reason)
{
    const auto failed = [reason](const QFileDevice &f) {
        if (reason)
            *reason = f.errorString();
        return TNewFileResult::Failed;
    };
    if (QFileInfo::exists(fileName) || QFileInfo(fileName).isSymLink())
        return TNewFileResult::Exists;
    const QFileInfo target(fileName);
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.telvoria-save-XXXXXX"));
    if (temp.open()) {
        // Every write and the close checked: a full disk fails here, and the
        // temporary file goes with its object; nothing reaches the name.
        if (!WriteFully(temp, bytes) || !temp.flush())
            return failed(temp);
        temp.close();
        if (temp.error() != QFileDevice::NoError)
            return failed(temp);
        // The rename refuses a name that exists, also one made meanwhile
        // (it links, it never copies over).
        if (temp.rename(fileName)) {
            temp.setAutoRemove(false);
            // A temporary file is the owner's alone; a saved picture gets
            // what any new file of this user gets.
            static const QFileDevice::Permissions usual = NewFilePermissions();
            QFile::setPermissions(fileName, usual);
            return TNewFileResult::Created;
        }
        return QFileInfo::exists(fileName) ? TNewFileResult::Exists : failed(temp);
    }
    // A folder where no temporary file may be made: exclusive create in place,
    // removed again unless every byte and the close went well.
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFileInfo::exists(fileName))
            return TNewFileResult::Exists;
        return failed(f);
    }
    bool ok = WriteFully(f, bytes) && f.flush();
    f.close();
    ok = ok && f.error() == QFileDevice::NoError;
    if (!ok) {
        const TNewFileResult result = failed(f);
        f.remove();
        return result;
    }
    return TNewFileResult::Created;
}

TNumberedSave SaveNumbered(const QImage &page, int quality, const QString &folder, const QString &prefix,
                           int32_t counter)
{
    const auto nameFor = [&](int32_t n) {
        return folder + QDir::separator() + prefix + u'_' + QString::number(n) + QStringLiteral(".JPG");
    };
    const auto failed = [&](const QString &reason) { return TNumberedSave{false, nameFor(counter), reason, counter}; };
    const QByteArray bytes = EncodeJpeg(page, quality);
    if (bytes.isEmpty())
        return failed(QStringLiteral("the picture cannot be encoded"));
    for (int attempt = 0; attempt < 64; ++attempt) {
        QString reason;
        switch (CreateNewFile(nameFor(counter), bytes, &reason)) {
        case TNewFileResult::Created: {
            // The last number there is stays the last: the next save under
            // it finds the name taken and fails, instead of the count running over.
            const int32_t next = counter < std::numeric_limits<int32_t>::max() ? counter + 1 : counter;
            return {true, nameFor(counter), {}, next};
        }
        case TNewFileResult::Failed:
            return failed(reason);
        case TNewFileResult::Exists:
            if (counter >= std::numeric_limits<int32_t>::max() - 1)
                return failed(QStringLiteral("no free number is left"));
            counter = std::max(counter + 1, HighestSaveNumber(folder) + 1);
            break;
        }
    }
    return failed(QStringLiteral("no free name was found"));
}
