#pragma once
// Thumbnails for every window that shows them (the thumbnail browser's 64 by
// 48, the gallery's 128 by 96), made on one pool of background threads so
// the windows together never take more cores than the machine can spare and
// never hold up the event loop.
//
// Each window keeps its own TThumbnailService: its own queue, in which the
// request asked for last is made first (the ones on screen are asked for
// last), bounded so requests that scrolled out of sight are dropped, and its
// own results, delivered by the Ready signal on the thread the service lives
// on. Cancel forgets everything asked for before it. All of them run their
// work on the same pool, Pool().
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class QThreadPool;
struct TThumbnailRequest;

// Makes the thumbnail of a request on a worker thread: a picture no larger
// than the request's Size, or a null picture when the source cannot be read
// or decoded. It must refer to nothing of the requester's (it can still run
// when the requester is gone) and must bound what it reads.
using TThumbnailMaker = std::function<QImage(const TThumbnailRequest &)>;

struct TThumbnailRequest {
    // The requester's name for the picture; results carry it back. A second
    // request under a waiting key replaces the first.
    QString Key;
    // The source: a file, or its bytes and their kind (an extension such as
    // "jpg", which helps where the content has no signature).
    QString Path;
    QByteArray Bytes;
    QString Kind;
    // The box the thumbnail fits in, aspect kept.
    QSize Size;
    // How the thumbnail is made; empty: by the picture reader, JPEG at a
    // reduced scale (ReadThumbnail).
    TThumbnailMaker Make;
};

class TThumbnailService : public QObject {
    Q_OBJECT
public:
    explicit TThumbnailService(QObject *parent = nullptr);
    ~TThumbnailService() override;

    // The one pool every thumbnail is made on (one core stays free for the
    // window's thread).
    static QThreadPool &Pool();

    // The thumbnail of a request with no maker of its own: the picture
    // reader's, fitted in the box. Runs on any thread.
    static QImage MakeByReader(const TThumbnailRequest &request);

    // Requests waiting at most (0: no bound); the oldest are dropped first.
    void SetMaxWaiting(int requests);
    // Asks for a thumbnail, made before those asked for earlier. A key that
    // is being made already is not asked for again; one that waits moves to
    // the front. Later: made after everything else waiting (work ahead of
    // need, which what is on screen overtakes).
    void Request(TThumbnailRequest request, bool later = false);
    // Drops a waiting request (one being made still delivers its result).
    void Forget(const QString &key);
    // Drops every waiting request; those being made still deliver.
    void ClearWaiting();
    // Forgets every request so far: nothing more is delivered for any.
    void Cancel();
    // Other background work of the requester on the same pool, counted as
    // one request being made: work runs on the pool and returns what is then
    // run on this service's thread, unless Cancel came between.
    void Run(std::function<std::function<void()>()> work);

    // Whether the key waits or is being made (since the last Cancel).
    bool Has(const QString &key) const;
    int Waiting() const { return int(Queue.size()); }
    // Requests of this service given to the pool at once at most.
    int Slots() const;
    // Whether anything waits or is still on the pool.
    bool Busy() const { return !Queue.isEmpty() || OnPool > 0; }

signals:
    // A thumbnail, or a null picture when the source could not be read or
    // decoded. Only for requests since the last Cancel.
    void Ready(const QString &key, const QImage &thumbnail);
    // Nothing waits and the pool has room for more of this service's work:
    // the time to ask for work ahead of need (with later = true).
    void Starved();

private:
    struct Shared;
    void SchedulePump();
    void Pump();
    void Submit(std::function<std::function<void()>()> work);
    void Finish(int generation, const std::function<void()> &then);

    std::shared_ptr<Shared> Link;
    QList<TThumbnailRequest> Queue; // made from the back
    QSet<QString> Queued;
    QSet<QString> Making;
    int MaxWaiting = 0;
    int OnPool = 0;
    int Generation = 0;
    bool PumpQueued = false;
};
