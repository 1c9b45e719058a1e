#include "exchange/receiver.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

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

// A refused connection is reset once its sender has written or closed, or
// after this long, whichever comes first; beyond kMaxRefusedHeld of them at
// once, at the accept.
constexpr int kRefusedResetMs = 1000;
constexpr size_t kMaxRefusedHeld = 64;

} // namespace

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

TPictureReceiver::TPictureReceiver(ReceiverLimits limits, QObject *parent)
    : QObject(parent),
      Policy(limits, {[this](int id) {
                          const auto it = Open.find(id);
                          return it != Open.end() && HasArrived(it->second.Socket);
                      },
                      [this](int id) {
                          const auto it = Open.find(id);
                          return it == Open.end() || PeerHasClosed(it->second.Socket);
                      }})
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
        server->setListenBacklogSize(Policy.Limits().ListenBacklog);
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
    for (const auto &[fd, notifier] : RefusedHeld) {
        delete notifier;
        ResetDescriptor(fd);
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

void TPictureReceiver::ShedSilentWaiting()
{
    qint64 retry = -1;
    if (const int victim = Policy.ShedVictim(Now(), &retry))
        Drop(victim, QStringLiteral("made way for another station"));
    else if (retry >= 0 && !ShedTimer->isActive())
        ShedTimer->start(int(retry));
}

void TPictureReceiver::UpdateAccepting()
{
    if (!SmallServer)
        return;
    if (Policy.Open() >= Policy.Limits().MaxOpen)
        ShedSilentWaiting();
    const bool full = Policy.Full();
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
    while (any && !Policy.Full()) {
        any = false;
        for (QTcpServer *server : {SmallServer, LargeServer}) {
            if (Policy.Full())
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
        // Refused before any socket of ours could read from it.
        if (RefuseIfBlocked(PeerAddressOf(fd))) {
            ResetRefused(fd);
            continue;
        }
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
    // A listener of Qt's own has read already; still nothing of it is kept.
    if (RefuseIfBlocked(socket->peerAddress())) {
        ResetConnection(socket);
        socket->deleteLater();
        return;
    }
    socket->setReadBufferSize(kWaitingReadBuffer);
    const int id = NextId++;
    Conn &c = Open[id];
    c.Socket = socket;
    c.Peer = PeerText(socket->peerAddress());
    c.Kind = kind;
    c.Limit = new QTimer(socket);
    c.Limit->setSingleShot(true);
    connect(c.Limit, &QTimer::timeout, this, [this, id] { Expired(id); });
    if (Policy.Admit(id, PeerGroup(socket->peerAddress()), Now()))
        Place(id);
    else
        TryTakeOver(id);
}

bool TPictureReceiver::RefuseIfBlocked(const QHostAddress &peer)
{
    if (!Refusal || peer.isNull())
        return false;
    const QString why = Refusal(peer);
    if (why.isEmpty())
        return false;
    ++Refusals;
    emit Refused(PeerText(peer), why);
    return true;
}

void TPictureReceiver::ResetRefused(qintptr fd)
{
    // A blocked peer is reset unread, so its sender learns that the picture
    // was not taken. Not at once: a sending socket that meets the reset
    // before it has seen its own connection up may take it for a failed
    // connect and try again, and again. Once the sender has written or
    // closed, it has seen it up; one that does neither is reset all the same.
    if (RefusedHeld.size() >= kMaxRefusedHeld) {
        ResetDescriptor(fd);
        return;
    }
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    RefusedHeld[fd] = notifier;
    const auto reset = [this, fd, notifier] {
        const auto it = RefusedHeld.find(fd);
        if (it == RefusedHeld.end() || it->second != notifier)
            return;
        RefusedHeld.erase(it);
        notifier->setEnabled(false);
        notifier->deleteLater();
        ResetDescriptor(fd);
    };
    connect(notifier, &QSocketNotifier::activated, this, reset);
    QTimer::singleShot(kRefusedResetMs, notifier, reset);
}

void TPictureReceiver::Arm(Conn &c, const TAdmissionPolicy::Timer &timer)
{
    if (timer.Why == TAdmissionPolicy::Due::None)
        c.Limit->stop();
    else
        c.Limit->start(int(timer.InMs));
}

void TPictureReceiver::Expired(int id)
{
    if (!Open.count(id))
        return;
    switch (Policy.Expired(id)) {
    case TAdmissionPolicy::Expiry::SentNothing:
        Drop(id, QStringLiteral("sender sent nothing"));
        break;
    case TAdmissionPolicy::Expiry::Silent:
        Drop(id, QStringLiteral("sender was silent for too long"));
        break;
    case TAdmissionPolicy::Expiry::TooLong:
        Drop(id, QStringLiteral("sender did not finish its picture in time"));
        break;
    case TAdmissionPolicy::Expiry::LookAgain:
        TryTakeOver(id);
        break;
    }
}

bool TPictureReceiver::TryTakeOver(int id)
{
    const auto it = Open.find(id);
    if (it == Open.end() || Policy.IsPlaced(id))
        return false;
    TAdmissionPolicy::Timer timer;
    const int victim = Policy.TakeOverFor(id, Now(), &timer);
    if (!victim) {
        Arm(it->second, timer);
        return false;
    }
    // The freed place is the newcomer's, not the next waiting one's.
    Drop(victim, QStringLiteral("made way for another station"), false);
    Place(id);
    return true;
}

void TPictureReceiver::Place(int id)
{
    Conn &c = Open[id];
    const TAdmissionPolicy::Timer timer = Policy.Place(id, Now());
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
    Arm(c, timer);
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

void TPictureReceiver::PromoteWaiting()
{
    // Placing runs signal handlers: the policy looks again at what is left.
    while (const int chosen = Policy.NextToPlace())
        Place(chosen);
}

void TPictureReceiver::Read(int id)
{
    const auto it = Open.find(id);
    if (it == Open.end() || !Policy.IsPlaced(id))
        return;
    Conn &c = it->second;
    const qint64 avail = c.Socket->bytesAvailable();
    if (avail <= 0)
        return;
    TAdmissionPolicy::Timer timer;
    if (!Policy.Data(id, avail, Now(), &timer)) {
        Drop(id, QStringLiteral("picture is larger than %1 bytes").arg(Policy.Limits().MaxBytes));
        return;
    }
    c.Bytes += c.Socket->read(avail);
    Arm(c, timer);
    emit DataArrived(id, c.Bytes.size());
}

TPictureReceiver::Conn TPictureReceiver::Remove(int id)
{
    const auto it = Open.find(id);
    Conn c = std::move(it->second);
    Open.erase(it);
    Policy.Remove(id);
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
    // Asked before the books forget it.
    const bool broughtBytes = Policy.BytesSeen(id) > 0;
    Conn c = Remove(id);
    ResetConnection(c.Socket);
    c.Socket->deleteLater();
    ++Drops;
    emit Dropped(c.Peer, why);
    // A connection that brought bytes was a picture that failed: it ends in
    // its turn like any other. One that brought nothing is only counted.
    if (broughtBytes) {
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
    Policy.Enqueued(r.Bytes.size());
    Queue.push_back(r);
    emit Finished(r);
}

std::optional<Reception> TPictureReceiver::Take()
{
    if (Queue.empty())
        return std::nullopt;
    Reception r = std::move(Queue.front());
    Queue.pop_front();
    Policy.Dequeued(r.Bytes.size());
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
