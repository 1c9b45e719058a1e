#include "pictures/thumbnailer.h"

#include "pictures/pictureio.h"
#include "pictures/thumbnailservice.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

TThumbnailer::TThumbnailer(QObject *parent) : QObject(parent), Service(new TThumbnailService(this))
{
    connect(Service, &TThumbnailService::Ready, this, &TThumbnailer::Deliver);
}

TThumbnailer::~TThumbnailer() = default;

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
    Service->Cancel();
    Pending = 0;
    Running = false;
}

void TThumbnailer::Start(const QString &folder)
{
    Cancel();
    Running = true;
    // Listing reads the head of every file, so it runs in the background too.
    Service->Run([this, folder]() -> std::function<void()> {
        const QStringList files = ListPictureFiles(folder);
        return [this, files] { Listing(files); };
    });
}

void TThumbnailer::Listing(const QStringList &files)
{
    emit Listed(files);
    Pending = int(files.size());
    if (Pending == 0) {
        Running = false;
        emit Finished();
        return;
    }
    // The service makes the one asked for last first: from the end, so the
    // thumbnails come in the order of the list, the top of the view first.
    for (qsizetype i = files.size() - 1; i >= 0; --i)
        Service->Request({QString::number(i), files[i], {}, {}, kThumbnailSize, {}});
}

void TThumbnailer::Deliver(const QString &key, const QImage &thumbnail)
{
    bool ok = false;
    const int index = key.toInt(&ok);
    if (!ok || Pending <= 0)
        return;
    emit ThumbnailReady(index, thumbnail);
    if (--Pending == 0) {
        Running = false;
        emit Finished();
    }
}
