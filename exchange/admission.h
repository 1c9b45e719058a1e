#pragma once
// Who of the receiver's connections is read, who waits, who makes way and
// when each one's time is up, decided from plain facts: connection ids,
// address keys, bytes seen, times on a clock the caller gives, and the size
// of the filing queue. No socket and no timer here: the receiver owns those,
// tells the policy what happened and does what it answers, so every rule
// can be tried at any moment of its clock without waiting for it.
#include <QString>

#include <deque>
#include <functional>
#include <map>

namespace exchange {

struct ReceiverLimits {
    // A picture on the wire is some 30 KB (the large one is held to 5 % of
    // its raw size, the small one is a 320 by 256 JPEG); other writers may
    // spend more, but nothing near this.
    qint64 MaxBytes = 2 * 1024 * 1024;
    // A sender writes its picture straight after connecting: 10 s of nothing
    // is a connection that holds a place without using it.
    int FirstByteMs = 10 * 1000;
    // A stall in the middle of a picture.
    int SilenceMs = 30 * 1000;
    // 30 KB even at 4 kbit/s take a minute; twice that for slow starts.
    int WholePictureMs = 120 * 1000;
    // Places for connections still sending, and how many one address holds.
    int MaxSending = 32;
    int MaxPerPeer = 4;
    // A place is taken over only from a connection idle at least this long,
    // so busy stations bursting at once do not push each other out.
    int MinIdleToTakeOverMs = 1000;
    // ... or from one that, after this long in its place, has averaged less
    // than MinBytesPerSecond: a trickler is never idle for a second, yet at
    // that pace could not bring a picture of some 30 KB in WholePictureMs
    // (the slowest real link, 4 kbit/s, brings 500 bytes a second).
    int SlowAfterMs = 5000;
    int MinBytesPerSecond = 100;
    // Accepted connections not yet complete: placed plus waiting.
    int MaxOpen = 256;
    // Complete pictures waiting to be filed, in number and in bytes.
    int MaxQueued = 128;
    qint64 MaxQueuedBytes = 32 * 1024 * 1024;
    // The system's queue of connections not yet accepted (bursts wait there).
    int ListenBacklog = 1024;
};

class TAdmissionPolicy {
public:
    // What only the connection itself can tell of one that waits unread:
    // whether anything of it has arrived, and whether its sender has
    // finished (closed its side). Asked when a decision needs it.
    struct Probe {
        std::function<bool(int id)> Arrived;
        std::function<bool(int id)> Finished;
    };

    // Why a connection's timer runs, and so what its end means.
    enum class Due {
        None,         // no timer: a waiting connection that brought bytes
        FirstByte,    // nothing arrived yet, within FirstByteMs of the accept (waiting) or the place
        Silence,      // a placed connection gone quiet
        WholePicture, // a placed connection's whole time is up
        LookAgain,    // a waiting one: a place may be taken over by then
    };
    struct Timer {
        Due Why = Due::None;
        qint64 InMs = 0;
    };
    // What a connection's timer running out means.
    enum class Expiry {
        SentNothing,  // reset: no first byte in time
        Silent,       // reset: silent too long
        TooLong,      // reset: did not finish in time
        LookAgain,    // waiting: try to take over a place now
    };

    explicit TAdmissionPolicy(ReceiverLimits limits = {}, Probe probe = {});
    const ReceiverLimits &Limits() const { return Lim; }

    // A connection was accepted from the address key group. True when it
    // may be placed at once (then call Place); otherwise it waits, and
    // TakeOverFor says whether it may take a place now.
    bool Admit(int id, const QString &group, qint64 now);
    // The waiting connection id takes a place of its own when every place
    // is taken and its address holds none: the placed connection to reset
    // for it (id then waits no longer and is to be placed once the victim
    // is gone), or 0 and the timer to arm on id.
    int TakeOverFor(int id, qint64 now, Timer *timer);
    // The connection now holds a place; the timer to arm on it.
    Timer Place(int id, qint64 now);
    // The waiting connection to place next, or 0: oldest first, but one from
    // an address holding no place before any other.
    int NextToPlace();
    // Bytes arrived on a placed connection: false when they take it beyond
    // MaxBytes (it is then to be dropped), else they are kept and the new
    // timer is in *timer.
    bool Data(int id, qint64 bytes, qint64 now, Timer *timer);
    // A connection's timer ran out.
    Expiry Expired(int id) const;
    // The connection is complete or dropped: off the books.
    void Remove(int id);
    // At the bound of open connections, the waiting connection to reset to
    // make way, or 0; *retryMs is then when to look again (-1: no need).
    int ShedVictim(qint64 now, qint64 *retryMs) const;

    // The filing queue: an entry of bytes joins it, one leaves it.
    void Enqueued(qint64 bytes);
    void Dequeued(qint64 bytes);

    bool Has(int id) const { return Conns.count(id) != 0; }
    bool IsPlaced(int id) const;
    int Open() const { return int(Conns.size()); }
    int Placed() const { return PlacedCount; }
    int Waiting() const { return int(WaitingIds.size()); }
    int PlacesHeld(const QString &group) const;
    qint64 BytesKept(int id) const;
    qint64 BytesSeen(int id) const;
    int Queued() const { return QueuedCount; }
    qint64 QueuedBytes() const { return QueuedBytesCount; }
    // A place may be given: one is free and the filing queue has room for
    // what it will bring.
    bool RoomToPlace() const;
    // Nothing more is to be accepted for now.
    bool Full() const;

private:
    struct Conn {
        QString Group;
        bool Placed = false;
        qint64 AcceptedMs = 0;
        qint64 PlacedMs = 0;
        qint64 LastActivityMs = 0;
        qint64 Seen = 0; // bytes that arrived, kept or not
        qint64 Kept = 0;
        // Which limit the timer was armed for: a coarse timer may fire a
        // little early, so the reason cannot be read back from the clock.
        Due Armed = Due::None;
    };
    // The placed connection a newcomer may take the place of, or 0; the ms
    // until one may qualify in *retryMs.
    int TakeOverVictim(qint64 now, qint64 *retryMs) const;
    Timer WaitingTimer(Conn &c, int id, qint64 retryMs, qint64 now);
    Timer LimitTimer(Conn &c, qint64 now);
    bool Arrived(int id) const;
    bool Finished(int id) const;

    ReceiverLimits Lim;
    Probe Facts;
    std::map<int, Conn> Conns;
    std::deque<int> WaitingIds;
    std::map<QString, int> PlacesOf; // only addresses holding places
    int PlacedCount = 0;
    int QueuedCount = 0;
    qint64 QueuedBytesCount = 0;
};

} // namespace exchange
