#include "pictures/thumbnailservice.h"

#include "pictures/pictureio.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <mutex>

// What the pool's tasks hold of their service: the service itself while it
// lives (a result is posted to it only under the lock, so never to one being
// destroyed) and its generation, so work cancelled before it starts is not
// done at all.
struct TThumbnailService::Shared {
    std::mutex Lock;
    TThumbnailService *Owner = nullptr;
    std::atomic<int> Generation{0};
};

TThumbnailService::TThumbnailService(QObject *parent) : QObject(parent), Link(std::make_shared<Shared>())
{
    Link->Owner = this;
}

TThumbnailService::~TThumbnailService()
{
    // Work already on the pool finishes there and its results go nowhere;
    // the makers refer to nothing of ours. Results posted before this are
    // dropped with the object's pending events.
    std::lock_guard<std::mutex> hold(Link->Lock);
    Link->Owner = nullptr;
    Link->Generation = -1;
}

QThreadPool &TThumbnailService::Pool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        // One core stays free for the window's thread, so it keeps reacting
        // while a folder of large photos is read.
        pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

QImage TThumbnailService::MakeByReader(const TThumbnailRequest &request)
{
    if (!request.Path.isEmpty())
        return ReadThumbnail(request.Path, request.Size);
    return ReadThumbnail(request.Bytes, QStringLiteral("thumbnail.") + request.Kind, request.Size);
}

int TThumbnailService::Slots() const
{
    return std::max(1, Pool().maxThreadCount());
}

void TThumbnailService::SetMaxWaiting(int requests)
{
    MaxWaiting = std::max(0, requests);
    if (MaxWaiting > 0)
        while (Queue.size() > MaxWaiting)
            Queued.remove(Queue.takeFirst().Key);
}

void TThumbnailService::Request(TThumbnailRequest request, bool later)
{
    if (Making.contains(request.Key))
        return;
    if (Queued.contains(request.Key))
        Queue.removeIf([&key = request.Key](const TThumbnailRequest &r) { return r.Key == key; });
    else
        Queued.insert(request.Key);
    if (later)
        Queue.prepend(std::move(request));
    else
        Queue.append(std::move(request));
    // The oldest have scrolled out of sight; they are asked for again if
    // they come back.
    if (MaxWaiting > 0)
        while (Queue.size() > MaxWaiting)
            Queued.remove(Queue.takeFirst().Key);
    SchedulePump();
}

void TThumbnailService::Forget(const QString &key)
{
    if (Queued.remove(key))
        Queue.removeIf([&key](const TThumbnailRequest &r) { return r.Key == key; });
}

void TThumbnailService::ClearWaiting()
{
    Queue.clear();
    Queued.clear();
}

void TThumbnailService::Cancel()
{
    ClearWaiting();
    Making.clear();
    Link->Generation = ++Generation;
}

bool TThumbnailService::Has(const QString &key) const
{
    return Queued.contains(key) || Making.contains(key);
}

void TThumbnailService::Run(std::function<std::function<void()>()> work)
{
    Submit(std::move(work));
}

void TThumbnailService::SchedulePump()
{
    if (PumpQueued)
        return;
    PumpQueued = true;
    // Requests come from inside a paint too: the work starts once it is over.
    QMetaObject::invokeMethod(this, &TThumbnailService::Pump, Qt::QueuedConnection);
}

void TThumbnailService::Pump()
{
    PumpQueued = false;
    const int room = Slots();
    if (Queue.isEmpty() && OnPool < room)
        emit Starved();
    while (OnPool < room && !Queue.isEmpty()) {
        TThumbnailRequest request = Queue.takeLast();
        Queued.remove(request.Key);
        Making.insert(request.Key);
        // The continuation runs on this service's thread, and only while it
        // lives (Finish): the worker never touches the service itself.
        Submit([this, request = std::move(request)]() -> std::function<void()> {
            // A failure of any kind is a null picture: the requester is told.
            QImage thumbnail;
            try {
                if (request.Size.width() > 0 && request.Size.height() > 0) {
                    thumbnail = request.Make ? request.Make(request) : MakeByReader(request);
                    // Whatever a maker returns, no more than the box is kept.
                    if (thumbnail.width() > request.Size.width() || thumbnail.height() > request.Size.height())
                        thumbnail = thumbnail.scaled(request.Size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                }
            } catch (...) {
                thumbnail = QImage();
            }
            return [this, key = request.Key, thumbnail] {
                Making.remove(key);
                emit Ready(key, thumbnail);
            };
        });
    }
}

void TThumbnailService::Submit(std::function<std::function<void()>()> work)
{
    ++OnPool;
    const int generation = Generation;
    Pool().start([link = Link, generation, work = std::move(work)] {
        std::function<void()> then;
        if (link->Generation.load() == generation) {
            try {
                then = work();
            } catch (...) {
                then = nullptr;
            }
        }
        std::lock_guard<std::mutex> hold(link->Lock);
        if (TThumbnailService *owner = link->Owner)
            QMetaObject::invokeMethod(
                owner, [owner, generation, then = std::move(then)] { owner->Finish(generation, then); },
                Qt::QueuedConnection);
    });
}

void TThumbnailService::Finish(int generation, const std::function<void()> &then)
{
    --OnPool;
    if (generation == Generation && then)
        then();
    Pump();
}
