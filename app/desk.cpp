/*
 * Keeps the desk choices and the four transmit pages on disk. A poll timer calls
 * KeepChangedPages(), which compares PagesNow() against the pages last handed over and passes only
 * the changed ones to a single worker future. WorkerDone() reports the failures through Written()
 * and repeats a poll that came while the worker was busy. ReadPageFile() and WritePageFile() are
 * static, so the worker touches no member.
 */
#include "app/desk.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QThread>
#include <QtConcurrent>

#include <utility>
#include <vector>

TDesk::TDesk(QObject *parent) : QObject(parent)
{
    Poll.setObjectName(QStringLiteral("DeskPoll"));
    connect(&Poll, &QTimer::timeout, this, &TDesk::KeepChangedPages);
    connect(&Watcher, &QFutureWatcher<QStringList>::finished, this, &TDesk::WorkerDone);
}

TDesk::~TDesk()
{
    // Disconnected first, so a worker that finishes during destruction emits nothing and starts no
    // new write.
    Watcher.disconnect(this);
    WaitForWriting();
}

void TDesk::ReadSettings()
{
    Settings = TDeskSettings::Read(Folder);
}

void TDesk::WriteSettings() const
{
    Settings.Write(Folder);
}

QString TDesk::PageFileName(int n)
{
    // Numbered from one: page 0 is TxPage1.png and page 3 is TxPage4.png.
    return QStringLiteral("TxPage%1.png").arg(n + 1);
}

QString TDesk::PagePath(int n) const
{
    return QDir(Folder).filePath(PageFileName(n));
}

QImage TDesk::ReadPageFile(const QString &path, QString *reason)
{
    auto fail = [&](const QString &why) {
        if (reason)
            *reason = why;
        return QImage();
    };
    const QFileInfo info(path);
    // Checked before any decoding. The message reads 16 MiB, since 16 << 20 shifted back by 20 is
    // 16. A missing file has size 0 and fails later, at canRead().
    if (info.size() > MaxPageFileBytes)
        return fail(QStringLiteral("the file is larger than %1 MiB").arg(MaxPageFileBytes >> 20));
    // Only the PNG reader, whatever the name or the content suggests.
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    if (!reader.canRead())
        return fail(QStringLiteral("not a PNG picture"));
    // Only the header is read here, so an oversized picture is refused before its pixels are
    // allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaxPageSide || size.height() > MaxPageSide)
        return fail(QStringLiteral("the picture is larger than %1 by %1").arg(MaxPageSide));
    QImage picture;
    if (!reader.read(&picture) || picture.isNull())
        return fail(reader.errorString());
    return picture;
}

QString TDesk::WritePageFile(const QString &path, const QImage &picture)
{
    // QSaveFile writes to a temporary file and replaces the target only at commit(), so a failed
    // write leaves the old page in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    QImageWriter writer(&file, "png");
    if (!writer.write(picture)) {
        file.cancelWriting();
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), writer.errorString());
    }
    if (!file.commit())
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    return QString();
}

void TDesk::StartKeeping(const Pages &asRead)
{
    Kept = asRead;
    Keeping = true;
    Poll.start(PollMs);
}

void TDesk::KeepChangedPages()
{
    if (!Keeping || !PagesNow)
        return;
    // Only one write runs at a time. A poll that comes meanwhile is remembered in Again and
    // repeated by WorkerDone.
    if (!Worker.isFinished()) {
        Again = true;
        return;
    }
    const Pages now = PagesNow();
    std::vector<std::pair<QString, QImage>> jobs;
    for (int n = 0; n < 4; ++n) {
        const QImage &page = now[size_t(n)];
        QImage &kept = Kept[size_t(n)];
        // Shared copies have the same key; a page painted on since differs.
        if (page.isNull() || page.cacheKey() == kept.cacheKey() || page == kept)
            continue;
        // Kept is updated when the page is handed over, not when the write ends.
        kept = page;
        jobs.emplace_back(PagePath(n), page);
    }
    if (jobs.empty())
        return;
    PagesWritten += int(jobs.size());
    // The pages are implicitly shared copies, so the worker gets them without their pixels being
    // copied.
    Worker = QtConcurrent::run([jobs = std::move(jobs)] {
        QStringList failures;
        for (const auto &[path, picture] : jobs) {
            const QString failure = WritePageFile(path, picture);
            if (!failure.isEmpty())
                failures << failure;
        }
        return failures;
    });
    Watcher.setFuture(Worker);
}

void TDesk::WaitForWriting(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Waits in 5 ms sleeps; no events are processed meanwhile.
    while (!Worker.isFinished() && !deadline.hasExpired())
        QThread::msleep(5);
}

void TDesk::WorkerDone()
{
    emit Written(Worker.result());
    // exchange clears the flag before the rerun, so a poll during the new write can set it again.
    if (std::exchange(Again, false))
        KeepChangedPages();
}
