#include "exchange/receiver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace exchange {

QString PeerText(const QHostAddress &peer)
{
    bool ok = false;
    const quint32 v4 = peer.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : peer.toString();
}

QString PeerGroup(const QHostAddress &peer)
{
    bool ok = false;
    const quint32 v4 = peer.toIPv4Address(&ok);
    if (ok || peer.protocol() != QAbstractSocket::IPv6Protocol)
        return ok ? QHostAddress(v4).toString() : peer.toString();
    const Q_IPV6ADDR a = peer.toIPv6Address();
    QString group = QStringLiteral("v6:");
    for (int i = 0; i < 8; ++i)
        group += QString::asprintf("%02x", a[i]);
    return group;
}

namespace {

// How long to wait before accepting again after the system refused.
constexpr int kAcceptRetryMs = 500;

// What Qt buffers of a connection that waits for a place, unread.
constexpr qint64 kWaitingReadBuffer = 16 * 1024;

void CloseDescriptor(qintptr fd)
{
#ifdef Q_OS_WIN
    ::closesocket(SOCKET(fd));
#else
    ::close(int(fd));
#endif
}

// Whether a connection not yet read has brought anything: what Qt holds of
// it, or what the system holds and Qt has not taken yet.
bool HasArrived(QTcpSocket *socket)
{
    if (socket->bytesAvailable() > 0)
        return true;
    const qintptr fd = socket->socketDescriptor();
    if (fd == -1)
        return false;
#ifdef Q_OS_WIN
    u_long n = 0;
    ::ioctlsocket(SOCKET(fd), FIONREAD, &n);
#else
    int n = 0;
    ::ioctl(int(fd), FIONREAD, &n);
#endif
    return n > 0;
}

// Whether the peer of a connection not yet read has closed its side: its
// picture is then complete in the system's buffers. Where that cannot be
// told, it counts as closed, so nothing complete is ever given up.
bool PeerHasClosed(QTcpSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return true;
#if defined(POLLRDHUP)
    pollfd p{int(socket->socketDescriptor()), POLLRDHUP, 0};
    if (p.fd < 0 || ::poll(&p, 1, 0) < 0)
        return true;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#else
    return true;
#endif
}

} // namespace

void ResetConnection(QTcpSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd != -1) {
        // A zero linger time makes the close send a reset.
        struct linger l;
        l.l_onoff = 1;
        l.l_linger = 0;
#ifdef Q_OS_WIN
        ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
#else
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &l, sizeof l);
#endif
    }
    socket->abort();
}

TListener::~TListener()
{
    for (const qintptr fd : Descriptors)
        CloseDescriptor(fd);
}

void TListener::incomingConnection(qintptr descriptor)
{
    Descriptors.push_back(descriptor);
    // Qt's loop checks its own pending list against this before each
    // accept; ours never fills that list, so a limit of 0 is what stops it.
    if (int(Descriptors.size()) >= MaxHeld)
        setMaxPendingConnections(0);
}

qintptr TListener::TakeDescriptor()
{
    if (Descriptors.empty())
        return -1;
    const qintptr fd = Descriptors.front();
    Descriptors.pop_front();
    if (maxPendingConnections() == 0 && int(Descriptors.size()) < MaxHeld) {
        setMaxPendingConnections(MaxHeld);
        emit Room();
    }
    return fd;
}

TPictureReceiver::TPictureReceiver(ReceiverLimits limits, QObject *parent) : QObject(parent), Lim(limits)
{
    static const int registered = qRegisterMetaType<Reception>();
    Q_UNUSED(registered);
    Clock.start();
    ShedTimer = new QTimer(this);
    ShedTimer->setSingleShot(true);
    connect(ShedTimer, &QTimer::timeout, this, &TPictureReceiver::UpdateAccepting);
}

void TPictureReceiver::Attach(QTcpServer *small, QTcpServer *large)
{
    SmallServer = small;
    LargeServer = large;
    for (QTcpServer *server : {SmallServer, LargeServer}) {
        server->setListenBacklogSize(Lim.ListenBacklog);
        // Qt takes connections from the system ahead of us up to this many;
        // keep that small, so that a paused receiver leaves them queued there.
        server->setMaxPendingConnections(TListener::MaxHeld);
        connect(server, &QTcpServer::newConnection, this, &TPictureReceiver::Accept);
        // Qt stops accepting by itself in two cases and starts again only on
        // our word, never while we are full: when the listener holds its
        // most, and when the system is out of descriptors (EMFILE, ENFILE),
        // where a little later connections ended meanwhile may have freed some.
        const auto resume = [this, server] {
            if (!Paused)
                server->resumeAccepting();
        };
        if (auto *listener = qobject_cast<TListener *>(server))
            connect(listener, &TListener::Room, this, resume);
        connect(server, &QTcpServer::acceptError, this,
                [server, resume] { QTimer::singleShot(kAcceptRetryMs, server, resume); });
    }
}

TPictureReceiver::~TPictureReceiver()
{
    for (auto &[id, c] : Open) {
        c.Socket->disconnect(this);
        c.Socket->abort();
    }
}

bool TPictureReceiver::Listen(const QHostAddress &address, quint16 smallPort, quint16 largePort, QString *error)
{
    if (!SmallServer)
        Attach(new TListener(this), new TListener(this));
    if (!SmallServer->listen(address, smallPort)) {
        if (error)
            *error = SmallServer->errorString();
        return false;
    }
    if (!LargeServer->listen(address, largePort)) {
        if (error)
            *error = LargeServer->errorString();
        SmallServer->close();
        return false;
    }
    return true;
}

quint16 TPictureReceiver::Port(PictureKind kind) const
{
    const QTcpServer *server = kind == PictureKind::Large ? LargeServer : SmallServer;
    return server ? server->serverPort() : 0;
}

int TPictureReceiver::PlacesHeld(const QString &group) const
{
    // Looked up without adding: the map holds only addresses with places.
    const auto it = PlacesOf.find(group);
    return it == PlacesOf.end() ? 0 : it->second;
}

bool TPictureReceiver::RoomToPlace() const
{
    // Every connection being read ends in one entry of the filing queue, and
    // a complete picture is never thrown away: a place is given only while
    // the queue has an entry left for it, so the entries stay within
    // MaxQueued. In bytes, places are given only while the queue is under
    // MaxQueuedBytes; what the places then read may add at most MaxSending
    // times MaxBytes.
    return Placed < Lim.MaxSending && int(Queue.size()) + Placed < Lim.MaxQueued && QueuedBytes_ < Lim.MaxQueuedBytes;
}

bool TPictureReceiver::Full() const
{
    return int(Open.size()) >= Lim.MaxOpen || int(Queue.size()) >= Lim.MaxQueued || QueuedBytes_ >= Lim.MaxQueuedBytes;
}

void TPictureReceiver::ShedSilentWaiting()
{
    // At the bound of open connections, connections that wait for a place
    // and have sent nothing are worth least: the oldest of them from the
    // address holding the most connections makes way, so a few addresses
    // cannot keep everybody else in the listen queue. One that brought
    // bytes may be a complete picture and is kept (bursts wait unread too);
    // a just-accepted one gets the time its first bytes need to come.
    std::map<QString, int> held;
    for (const auto &[id, c] : Open)
        ++held[c.Group];
    const qint64 now = Now();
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
    for (const int id : Waiting) {
        const Conn &c = Open.at(id);
        if (HasArrived(c.Socket) || tooFresh(c))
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
            for (const int id : Waiting) {
                const Conn &c = Open.at(id);
                if (c.Group != hog->first || tooFresh(c))
                    continue;
                if (!PeerHasClosed(c.Socket) && (!victim || c.AcceptedMs >= newest)) {
                    victim = id;
                    newest = c.AcceptedMs;
                }
            }
        }
    }
    if (victim)
        Drop(victim, QStringLiteral("made way for another station"));
    else if (soonest >= 0 && !ShedTimer->isActive())
        ShedTimer->start(int(soonest));
}

void TPictureReceiver::UpdateAccepting()
{
    if (!SmallServer)
        return;
    if (int(Open.size()) >= Lim.MaxOpen)
        ShedSilentWaiting();
    const bool full = Full();
    if (full != Paused) {
        Paused = full;
        for (QTcpServer *server : {SmallServer, LargeServer}) {
            if (full)
                server->pauseAccepting();
            else
                server->resumeAccepting();
        }
    }
    // Connections Qt took from the system while we were full, or whose
    // announcement came while we were accepting, are not announced again.
    if (!full && !AcceptQueued && (HasPending(SmallServer) || HasPending(LargeServer))) {
        AcceptQueued = true;
        QTimer::singleShot(0, this, [this] {
            AcceptQueued = false;
            Accept();
        });
    }
}

void TPictureReceiver::Accept()
{
    if (Accepting_ || !SmallServer)
        return;
    Accepting_ = true;
    // Both listeners in turn, one connection each, so neither port starves.
    bool any = true;
    while (any && !Full()) {
        any = false;
        for (QTcpServer *server : {SmallServer, LargeServer}) {
            if (Full())
                break;
            if (QTcpSocket *socket = Next(server)) {
                any = true;
                Admit(socket, server == LargeServer ? PictureKind::Large : PictureKind::Small);
            }
        }
    }
    Accepting_ = false;
    UpdateAccepting();
}

bool TPictureReceiver::HasPending(QTcpServer *server) const
{
    if (const auto *listener = qobject_cast<TListener *>(server))
        return listener->HasDescriptors();
    return server->hasPendingConnections();
}

QTcpSocket *TPictureReceiver::Next(QTcpServer *server)
{
    auto *listener = qobject_cast<TListener *>(server);
    if (!listener)
        return server->nextPendingConnection();
    while (true) {
        const qintptr fd = listener->TakeDescriptor();
        if (fd == -1)
            return nullptr;
        auto *socket = new QTcpSocket(this);
        // Unread until placed (set before Qt starts reading it).
        socket->setReadBufferSize(kWaitingReadBuffer);
        // The peer's address is there even when it has closed already; a
        // connection reset before we took it has none and is let go.
        if (socket->setSocketDescriptor(fd) && !socket->peerAddress().isNull())
            return socket;
        if (socket->socketDescriptor() == -1)
            CloseDescriptor(fd);
        socket->abort();
        delete socket;
    }
}

void TPictureReceiver::Admit(QTcpSocket *socket, PictureKind kind)
{
    // Ours from now on, whoever owns the listener.
    socket->setParent(this);
    socket->setReadBufferSize(kWaitingReadBuffer);
    const int id = NextId++;
    Conn &c = Open[id];
    c.Socket = socket;
    c.Peer = PeerText(socket->peerAddress());
    c.Group = PeerGroup(socket->peerAddress());
    c.Kind = kind;
    c.AcceptedMs = Now();
    c.Limit = new QTimer(socket);
    c.Limit->setSingleShot(true);
    connect(c.Limit, &QTimer::timeout, this, [this, id] {
        const auto it = Open.find(id);
        if (it == Open.end())
            return;
        const Conn &conn = it->second;
        if (!conn.Placed) {
            // Waiting for a place: one that brought bytes is a picture
            // waiting its turn; one that brought nothing is reset, so silent
            // connections cannot hold the open bound for long.
            if (conn.FirstByteDue && !HasArrived(conn.Socket))
                Drop(id, QStringLiteral("sender sent nothing"));
            else
                TryTakeOver(id);
        } else if (conn.WholePictureDue)
            Drop(id, QStringLiteral("sender did not finish its picture in time"));
        else if (conn.Bytes.isEmpty())
            Drop(id, QStringLiteral("sender sent nothing"));
        else
            Drop(id, QStringLiteral("sender was silent for too long"));
    });

    const int held = PlacesHeld(c.Group);
    if (RoomToPlace() && held < Lim.MaxPerPeer) {
        Place(id);
        return;
    }
    Waiting.push_back(id);
    TryTakeOver(id);
}

void TPictureReceiver::ArmWaiting(Conn &c, qint64 retryMs)
{
    // The first byte is due from the accept, placed or not (placing
    // restarts the timer for the limits of a connection being read); one
    // that brought bytes waits for a place with no limit of its own.
    const bool silent = !HasArrived(c.Socket);
    const qint64 left = std::max<qint64>(0, Lim.FirstByteMs - (Now() - c.AcceptedMs));
    c.FirstByteDue = silent && (retryMs < 0 || left <= retryMs);
    if (c.FirstByteDue)
        c.Limit->start(int(left));
    else if (retryMs >= 0)
        c.Limit->start(int(std::max<qint64>(retryMs, 50)));
    else if (silent)
        c.Limit->start(int(left));
    else
        c.Limit->stop();
}

int TPictureReceiver::TakeOverVictim(qint64 *retryMs) const
{
    // The longest-idle connection, else the slowest of those too slow.
    const qint64 now = Now();
    int idle = 0, slow = 0;
    qint64 oldest = 0;
    double slowest = 0;
    qint64 soonest = -1;
    for (const auto &[openId, open] : Open) {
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
        const qint64 placedFor = open.SincePlaced.elapsed();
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

bool TPictureReceiver::TryTakeOver(int id)
{
    const auto it = Open.find(id);
    if (it == Open.end() || it->second.Placed)
        return false;
    Conn &c = it->second;
    // Only when every place is taken and this address holds none. Taking
    // over a place keeps the queue's books: the victim's entry was reserved
    // already, and the newcomer takes over its reservation.
    if (Placed < Lim.MaxSending || PlacesHeld(c.Group) > 0 || int(Queue.size()) + Placed > Lim.MaxQueued ||
        QueuedBytes_ >= Lim.MaxQueuedBytes) {
        ArmWaiting(c, -1);
        return false;
    }
    qint64 retry = 0;
    const int victim = TakeOverVictim(&retry);
    if (!victim) {
        // None qualifies yet: ask again when one may (idle for a second, or
        // long enough in its place to be judged too slow).
        ArmWaiting(c, retry);
        return false;
    }
    // The freed place is the newcomer's, not the next waiting one's.
    Waiting.erase(std::remove(Waiting.begin(), Waiting.end(), id), Waiting.end());
    Drop(victim, QStringLiteral("made way for another station"), false);
    Place(id);
    return true;
}

void TPictureReceiver::Place(int id)
{
    Conn &c = Open[id];
    c.Placed = true;
    ++Placed;
    ++PlacesOf[c.Group];
    c.SincePlaced.start();
    c.LastActivityMs = Now();
    // Placed connections read whatever arrives, up to MaxBytes.
    c.Socket->setReadBufferSize(0);
    QTcpSocket *socket = c.Socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { Read(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { Complete(id); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError e) {
        // The peer's close is the normal end of a picture.
        if (e != QAbstractSocket::RemoteHostClosedError)
            if (const auto it = Open.find(id); it != Open.end())
                Drop(id, it->second.Socket->errorString());
    });
    ArmLimit(c);
    emit Started(id, c.Peer, c.Kind);
    // Data (and the close) may have come before the place did.
    const auto it = Open.find(id);
    if (it == Open.end())
        return;
    Read(id);
    if (const auto again = Open.find(id); again != Open.end() &&
                                           again->second.Socket->state() == QAbstractSocket::UnconnectedState)
        Complete(id);
}

void TPictureReceiver::ArmLimit(Conn &c)
{
    const qint64 idle = c.Bytes.isEmpty() ? Lim.FirstByteMs : Lim.SilenceMs;
    const qint64 left = std::max<qint64>(0, Lim.WholePictureMs - c.SincePlaced.elapsed());
    c.WholePictureDue = left <= idle;
    c.Limit->start(int(std::min(idle, left)));
}

void TPictureReceiver::PromoteWaiting()
{
    // Oldest first, but an address that holds no place goes before those
    // that do, so a crowd queued early cannot keep a newcomer waiting.
    while (RoomToPlace()) {
        int chosen = 0;
        bool chosenHoldsNone = false;
        for (auto it = Waiting.begin(); it != Waiting.end();) {
            const auto open = Open.find(*it);
            if (open == Open.end()) {
                it = Waiting.erase(it);
                continue;
            }
            const int held = PlacesHeld(open->second.Group);
            if (held < Lim.MaxPerPeer && (!chosen || (held == 0 && !chosenHoldsNone))) {
                chosen = *it;
                chosenHoldsNone = held == 0;
                if (chosenHoldsNone)
                    break;
            }
            ++it;
        }
        if (!chosen)
            return;
        Waiting.erase(std::find(Waiting.begin(), Waiting.end(), chosen));
        // Placing runs signal handlers: look again at what is left.
        Place(chosen);
    }
}

void TPictureReceiver::Read(int id)
{
    const auto it = Open.find(id);
    if (it == Open.end() || !it->second.Placed)
        return;
    Conn &c = it->second;
    const qint64 avail = c.Socket->bytesAvailable();
    if (avail <= 0)
        return;
    c.Seen += avail;
    if (c.Bytes.size() + avail > Lim.MaxBytes) {
        Drop(id, QStringLiteral("picture is larger than %1 bytes").arg(Lim.MaxBytes));
        return;
    }
    c.Bytes += c.Socket->read(avail);
    c.LastActivityMs = Now();
    ArmLimit(c);
    emit DataArrived(id, c.Bytes.size());
}

TPictureReceiver::Conn TPictureReceiver::Remove(int id)
{
    const auto it = Open.find(id);
    Conn c = std::move(it->second);
    Open.erase(it);
    if (c.Placed) {
        --Placed;
        if (--PlacesOf[c.Group] <= 0)
            PlacesOf.erase(c.Group);
    } else {
        Waiting.erase(std::remove(Waiting.begin(), Waiting.end(), id), Waiting.end());
    }
    // Gone from the books before anyone hears of its end, so handlers that
    // let events run meet a consistent receiver.
    c.Socket->disconnect(this);
    c.Limit->stop();
    return c;
}

void TPictureReceiver::Complete(int id)
{
    // Whatever is still buffered belongs to the picture.
    Read(id);
    if (!Open.count(id))
        return;
    Conn c = Remove(id);
    // The peer has closed; our side closes too (in the orderly way: all was read).
    c.Socket->disconnectFromHost();
    c.Socket->deleteLater();
    Reception r;
    r.Id = id;
    r.Peer = c.Peer;
    r.Kind = c.Kind;
    r.Size = c.Bytes.size();
    r.Bytes = std::move(c.Bytes);
    Enqueue(std::move(r));
    PromoteWaiting();
    UpdateAccepting();
}

void TPictureReceiver::Drop(int id, const QString &why, bool promote)
{
    if (!Open.count(id))
        return;
    Conn c = Remove(id);
    ResetConnection(c.Socket);
    c.Socket->deleteLater();
    ++Drops;
    emit Dropped(c.Peer, why);
    // A connection that brought bytes was a picture that failed: it ends in
    // its turn like any other. One that brought nothing is only counted.
    if (c.Seen > 0) {
        Reception r;
        r.Id = id;
        r.Peer = c.Peer;
        r.Kind = c.Kind;
        r.Size = c.Bytes.size();
        r.Dropped = true;
        r.Error = why;
        Enqueue(std::move(r));
    }
    if (promote)
        PromoteWaiting();
    UpdateAccepting();
}

void TPictureReceiver::Enqueue(Reception r)
{
    r.EndedMs = Now();
    r.EndedUtc = QDateTime::currentDateTimeUtc();
    QueuedBytes_ += r.Bytes.size();
    Queue.push_back(r);
    emit Finished(r);
}

std::optional<Reception> TPictureReceiver::Take()
{
    if (Queue.empty())
        return std::nullopt;
    Reception r = std::move(Queue.front());
    Queue.pop_front();
    QueuedBytes_ -= r.Bytes.size();
    // Room in the queue is room for a waiting connection to be read; placed
    // later, so that the caller hears of no reception inside this call.
    if (!PromoteQueued) {
        PromoteQueued = true;
        QTimer::singleShot(0, this, [this] {
            PromoteQueued = false;
            PromoteWaiting();
            UpdateAccepting();
        });
    }
    UpdateAccepting();
    return r;
}

} // namespace exchange
