#include "pictures/thumbnailer.h"

#include "pictures/pictureio.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

TThumbnailer::TThumbnailer(QObject *parent) : QObject(parent)
{
    // One core stays free for the window's thread, so it keeps reacting
    // while a folder of large photos is read.
    Pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
}

TThumbnailer::~TThumbnailer()
{
    Cancel();
    Pool.waitForDone();
}

QStringList TThumbnailer::ListPictureFiles(const QString &folder)
{
    QStringList files;
    const QDir dir(folder);
    // Without QDir::Hidden and QDir::System, hidden files and special files
    // (devices, pipes, sockets, broken links) stay out.
    for (const QString &name : dir.entryList(QStringList{QStringLiteral("*")}, QDir::Files, QDir::Unsorted)) {
        const QString full = dir.filePath(name);
        if (IsNamedPictureFile(full))
            files << full;
    }
    std::sort(files.begin(), files.end(), NaturalNameLess);
    return files;
}

bool TThumbnailer::NaturalNameLess(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Compare the two numbers by value: without leading zeros, the
            // longer one is larger, else the first differing digit decides.
            auto run = [](const QString &s, qsizetype &at) {
                while (at < s.size() && s[at] == u'0' && at + 1 < s.size() && s[at + 1].isDigit())
                    ++at;
                const qsizetype start = at;
                while (at < s.size() && s[at].isDigit())
                    ++at;
                return QStringView(s).sliced(start, at - start);
            };
            const QStringView x = run(a, i), y = run(b, j);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (const int c = x.compare(y); c != 0)
                return c < 0;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y)
            return x < y;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b;
}

void TThumbnailer::Cancel()
{
    ++Generation;
    Pool.clear();
    Pending = 0;
    Running = false;
}

void TThumbnailer::Start(const QString &folder)
{
    Cancel();
    Running = true;
    const int generation = Generation.load();
    // Listing reads the head of every file, so it runs in the background too.
    Pool.start([this, folder, generation] {
        if (Generation.load() != generation)
            return;
        const QStringList files = ListPictureFiles(folder);
        QMetaObject::invokeMethod(this, [this, files, generation] {
            if (Generation.load() != generation)
                return;
            emit Listed(files);
            Pending = int(files.size());
            if (Pending == 0) {
                Running = false;
                emit Finished();
                return;
            }
            for (int i = 0; i < files.size(); ++i) {
                Pool.start([this, file = files[i], i, generation] {
                    if (Generation.load() != generation)
                        return;
                    const QImage thumbnail = ReadThumbnail(file, kThumbnailSize);
                    QMetaObject::invokeMethod(this, [this, generation, i, thumbnail] { Deliver(generation, i, thumbnail); },
                                              Qt::QueuedConnection);
                });
            }
        }, Qt::QueuedConnection);
    });
}

void TThumbnailer::Deliver(int generation, int index, const QImage &thumbnail)
{
    if (Generation.load() != generation)
        return;
    emit ThumbnailReady(index, thumbnail);
    if (--Pending == 0) {
        Running = false;
        emit Finished();
    }
}
