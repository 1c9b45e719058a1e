#pragma once
// A file system of its own, small enough to fill: a tmpfs mounted over a
// temporary folder for as long as the object lives. Mounting needs root
// (or a namespace that allows it); where it is refused, Mounted() is false
// and the test skips.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/mount.h>

class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes)
    {
        if (!Dir.isValid())
            return;
        const QByteArray where = QFile::encodeName(Dir.path());
        const QByteArray options = "size=" + QByteArray::number(bytes);
        IsMounted = ::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (IsMounted)
            ::umount2(QFile::encodeName(Dir.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool Mounted() const { return IsMounted; }
    QString Path() const { return Dir.path(); }

    // Takes all the room there is but `leave` bytes, with a file of its own.
    bool FillLeaving(qint64 leave)
    {
        QFile f(Dir.filePath(QStringLiteral("ballast")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'b');
        qint64 written = 0;
        while (f.write(block) == block.size())
            written += block.size();
        f.close();
        // Give back what should stay free (whole pages, as tmpfs counts).
        return QFile::resize(f.fileName(), std::max<qint64>(0, written - ((leave + 4095) / 4096) * 4096));
    }

private:
    QTemporaryDir Dir;
    bool IsMounted = false;
};
