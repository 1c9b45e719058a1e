#include "exchange/admission.h"

#include <algorithm>

namespace exchange {

TAdmissionPolicy::TAdmissionPolicy(ReceiverLimits limits, Probe probe) : Lim(limits), Facts(std::move(probe)) {}

bool TAdmissionPolicy::Arrived(int id) const
{
    return Facts.Arrived && Facts.Arrived(id);
}

bool TAdmissionPolicy::Finished(int id) const
{
    // Where it cannot be told, a sender counts as finished, so nothing
    // complete is ever given up.
    return !Facts.Finished || Facts.Finished(id);
}

bool TAdmissionPolicy::IsPlaced(int id) const
{
    const auto it = Conns.find(id);
    return it != Conns.end() && it->second.Placed;
}

qint64 TAdmissionPolicy::BytesKept(int id) const
{
    const auto it = Conns.find(id);
    return it == Conns.end() ? 0 : it->second.Kept;
}

qint64 TAdmissionPolicy::BytesSeen(int id) const
{
    const auto it = Conns.find(id);
    return it == Conns.end() ? 0 : it->second.Seen;
}

int TAdmissionPolicy::PlacesHeld(const QString &group) const
{
    // Looked up without adding: the map holds only addresses with places.
    const auto it = PlacesOf.find(group);
    return it == PlacesOf.end() ? 0 : it->second;
}

bool TAdmissionPolicy::RoomToPlace() const
{
    // Every connection being read ends in one entry of the filing queue, and
    // a complete picture is never thrown away: a place is given only while
    // the queue has an entry left for it, so the entries stay within
    // MaxQueued. In bytes, places are given only while the queue is under
    // MaxQueuedBytes; what the places then read may add at most MaxSending
    // times MaxBytes.
    return PlacedCount < Lim.MaxSending && QueuedCount + PlacedCount < Lim.MaxQueued &&
           QueuedBytesCount < Lim.MaxQueuedBytes;
}

bool TAdmissionPolicy::Full() const
{
    return int(Conns.size()) >= Lim.MaxOpen || QueuedCount >= Lim.MaxQueued || QueuedBytesCount >= Lim.MaxQueuedBytes;
}

bool TAdmissionPolicy::Admit(int id, const QString &group, qint64 now)
{
    Conn &c = Conns[id];
    c.Group = group;
    c.AcceptedMs = now;
    if (RoomToPlace() && PlacesHeld(group) < Lim.MaxPerPeer)
        return true;
    WaitingIds.push_back(id);
    return false;
}

TAdmissionPolicy::Timer TAdmissionPolicy::WaitingTimer(Conn &c, int id, qint64 retryMs, qint64 now)
{
    // The first byte is due from the accept, placed or not (placing
    // restarts the timer for the limits of a connection being read); one
    // that brought bytes waits for a place with no limit of its own.
    const bool silent = !Arrived(id);
    const qint64 left = std::max<qint64>(0, Lim.FirstByteMs - (now - c.AcceptedMs));
    if (silent && (retryMs < 0 || left <= retryMs))
        c.Armed = Due::FirstByte;
    else if (retryMs >= 0)
        c.Armed = Due::LookAgain;
    else
        c.Armed = Due::None;
    switch (c.Armed) {
    case Due::FirstByte:
        return {Due::FirstByte, left};
    case Due::LookAgain:
        return {Due::LookAgain, std::max<qint64>(retryMs, 50)};
    default:
        return {};
    }
}

int TAdmissionPolicy::TakeOverVictim(qint64 now, qint64 *retryMs) const
{
    // The longest-idle connection, else the slowest of those too slow.
    int idle = 0, slow = 0;
    qint64 oldest = 0;
    double slowest = 0;
    qint64 soonest = -1;
    for (const auto &[openId, open] : Conns) {
        if (!open.Placed)
            continue;
        const qint64 idleFor = now - open.LastActivityMs;
        if (idleFor >= Lim.MinIdleToTakeOverMs) {
            if (!idle || open.LastActivityMs < oldest) {
                oldest = open.LastActivityMs;
                idle = openId;
            }
            continue;
        }
        const qint64 placedFor = now - open.PlacedMs;
        const double rate = double(open.Seen) * 1000.0 / double(std::max<qint64>(placedFor, 1));
        if (placedFor >= Lim.SlowAfterMs) {
            if (rate < Lim.MinBytesPerSecond && (!slow || rate < slowest)) {
                slowest = rate;
                slow = openId;
            }
        } else {
            // Not long enough in its place to be judged: ask again then.
            const qint64 due = Lim.SlowAfterMs - placedFor;
            soonest = soonest < 0 ? due : std::min(soonest, due);
        }
    }
    // Any connection may fall idle meanwhile: a second at the most.
    if (retryMs)
        *retryMs = soonest < 0 ? Lim.MinIdleToTakeOverMs : std::min(soonest, qint64(Lim.MinIdleToTakeOverMs));
    return idle ? idle : slow;
}

int TAdmissionPolicy::TakeOverFor(int id, qint64 now, Timer *timer)
{
    *timer = {};
    const auto it = Conns.find(id);
    if (it == Conns.end() || it->second.Placed)
        return 0;
    Conn &c = it->second;
    // Only when every place is taken and this address holds none. Taking
    // over a place keeps the queue's books: the victim's entry was reserved
    // already, and the newcomer takes over its reservation.
    if (PlacedCount < Lim.MaxSending || PlacesHeld(c.Group) > 0 || QueuedCount + PlacedCount > Lim.MaxQueued ||
        QueuedBytesCount >= Lim.MaxQueuedBytes) {
        *timer = WaitingTimer(c, id, -1, now);
        return 0;
    }
    qint64 retry = 0;
    const int victim = TakeOverVictim(now, &retry);
    if (!victim) {
        // None qualifies yet: ask again when one may (idle for a second, or
        // long enough in its place to be judged too slow).
        *timer = WaitingTimer(c, id, retry, now);
        return 0;
    }
    // The freed place is the newcomer's, not the next waiting one's.
    WaitingIds.erase(std::remove(WaitingIds.begin(), WaitingIds.end(), id), WaitingIds.end());
    return victim;
}

TAdmissionPolicy::Timer TAdmissionPolicy::Place(int id, qint64 now)
{
    Conn &c = Conns[id];
    WaitingIds.erase(std::remove(WaitingIds.begin(), WaitingIds.end(), id), WaitingIds.end());
    c.Placed = true;
    ++PlacedCount;
    ++PlacesOf[c.Group];
    c.PlacedMs = now;
    c.LastActivityMs = now;
    return LimitTimer(c, now);
}

TAdmissionPolicy::Timer TAdmissionPolicy::LimitTimer(Conn &c, qint64 now)
{
    const qint64 idle = c.Kept == 0 ? Lim.FirstByteMs : Lim.SilenceMs;
    const qint64 left = std::max<qint64>(0, Lim.WholePictureMs - (now - c.PlacedMs));
    if (left <= idle)
        c.Armed = Due::WholePicture;
    else
        c.Armed = c.Kept == 0 ? Due::FirstByte : Due::Silence;
    return {c.Armed, std::min(idle, left)};
}

int TAdmissionPolicy::NextToPlace()
{
    // Oldest first, but an address that holds no place goes before those
    // that do, so a crowd queued early cannot keep a newcomer waiting.
    if (!RoomToPlace())
        return 0;
    int chosen = 0;
    bool chosenHoldsNone = false;
    for (const int id : WaitingIds) {
        const int held = PlacesHeld(Conns.at(id).Group);
        if (held < Lim.MaxPerPeer && (!chosen || (held == 0 && !chosenHoldsNone))) {
            chosen = id;
            chosenHoldsNone = held == 0;
            if (chosenHoldsNone)
                break;
        }
    }
    return chosen;
}

bool TAdmissionPolicy::Data(int id, qint64 bytes, qint64 now, Timer *timer)
{
    *timer = {};
    const auto it = Conns.find(id);
    if (it == Conns.end() || !it->second.Placed)
        return true;
    Conn &c = it->second;
    c.Seen += bytes;
    if (c.Kept + bytes > Lim.MaxBytes)
        return false;
    c.Kept += bytes;
    c.LastActivityMs = now;
    *timer = LimitTimer(c, now);
    return true;
}

TAdmissionPolicy::Expiry TAdmissionPolicy::Expired(int id) const
{
    const auto it = Conns.find(id);
    if (it == Conns.end())
        return Expiry::LookAgain;
    const Conn &c = it->second;
    if (!c.Placed) {
        // Waiting for a place: one that brought bytes is a picture waiting
        // its turn; one that brought nothing is reset, so silent
        // connections cannot hold the open bound for long.
        if (c.Armed == Due::FirstByte && !Arrived(id))
            return Expiry::SentNothing;
        return Expiry::LookAgain;
    }
    if (c.Armed == Due::WholePicture)
        return Expiry::TooLong;
    return c.Kept == 0 ? Expiry::SentNothing : Expiry::Silent;
}

void TAdmissionPolicy::Remove(int id)
{
    const auto it = Conns.find(id);
    if (it == Conns.end())
        return;
    if (it->second.Placed) {
        --PlacedCount;
        if (--PlacesOf[it->second.Group] <= 0)
            PlacesOf.erase(it->second.Group);
    } else {
        WaitingIds.erase(std::remove(WaitingIds.begin(), WaitingIds.end(), id), WaitingIds.end());
    }
    Conns.erase(it);
}

int TAdmissionPolicy::ShedVictim(qint64 now, qint64 *retryMs) const
{
    // At the bound of open connections, connections that wait for a place
    // and have sent nothing are worth least: the oldest of them from the
    // address holding the most connections makes way, so a few addresses
    // cannot keep everybody else in the listen queue. One that brought
    // bytes may be a complete picture and is kept (bursts wait unread too);
    // a just-accepted one gets the time its first bytes need to come.
    std::map<QString, int> held;
    for (const auto &[id, c] : Conns)
        ++held[c.Group];
    int victim = 0, most = 0;
    qint64 oldest = 0, soonest = -1;
    // A just-accepted connection is left alone; the look is taken again
    // when the first of them has had its time.
    const auto tooFresh = [&](const Conn &c) {
        const qint64 due = c.AcceptedMs + Lim.MinIdleToTakeOverMs - now;
        if (due > 0)
            soonest = soonest < 0 ? due : std::min(soonest, due);
        return due > 0;
    };
    for (const int id : WaitingIds) {
        const Conn &c = Conns.at(id);
        if (Arrived(id) || tooFresh(c))
            continue;
        const int n = held[c.Group];
        if (!victim || n > most || (n == most && c.AcceptedMs < oldest)) {
            victim = id;
            most = n;
            oldest = c.AcceptedMs;
        }
    }
    if (!victim) {
        // None silent: one address may still hold the bound with connections
        // that each brought a byte or two and go on sending (or not). The
        // address holding the most, beyond an even share with one more
        // station, gives up its newest waiting connection whose sender has
        // not finished; a complete picture is never given up, and a sender
        // that has not finished a second after its accept is no burst.
        const auto hog = std::max_element(held.begin(), held.end(),
                                           [](const auto &a, const auto &b) { return a.second < b.second; });
        if (hog != held.end() && hog->second > Lim.MaxOpen / int(held.size() + 1)) {
            qint64 newest = 0;
            for (const int id : WaitingIds) {
                const Conn &c = Conns.at(id);
                if (c.Group != hog->first || tooFresh(c))
                    continue;
                if (!Finished(id) && (!victim || c.AcceptedMs >= newest)) {
                    victim = id;
                    newest = c.AcceptedMs;
                }
            }
        }
    }
    if (retryMs)
        *retryMs = victim ? -1 : soonest;
    return victim;
}

void TAdmissionPolicy::Enqueued(qint64 bytes)
{
    ++QueuedCount;
    QueuedBytesCount += bytes;
}

void TAdmissionPolicy::Dequeued(qint64 bytes)
{
    --QueuedCount;
    QueuedBytesCount -= bytes;
}

} // namespace exchange
