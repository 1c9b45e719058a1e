#pragma once
// The receiving side of the transfer format, without any window: two
// listeners, one per picture kind; every accepted connection collects its
// own bytes until the peer closes, and the complete picture then waits, as
// the bytes it came as, in a bounded queue until the window files it.
//
// The listeners face strangers. Every place a peer can hold is bounded:
// - a connection being read holds one of MaxSending places, at most
//   MaxPerPeer of them per address (per /64 network for IPv6);
// - it must bring its first byte within FirstByteMs, may fall silent for at
//   most SilenceMs, and must finish within WholePictureMs of getting its
//   place, or it is reset;
// - when every place is taken, a connection from an address that holds none
//   takes the place of the longest-idle one (or of one too slow to finish a
//   picture in time), at once or as soon as one qualifies, and freed places
//   go first to addresses that hold none, so a few addresses cannot lock
//   every other station out;
// - a connection waiting for a place must also bring its first byte within
//   FirstByteMs of its accept, and at the bound of open connections the
//   oldest waiting one that has sent nothing (for MinIdleToTakeOverMs at
//   least) from the address holding the most is reset to make way, or,
//   when none is silent, the newest waiting one whose sender has not
//   finished from an address holding more than an even share, so neither
//   silent connections nor a byte on each of hundreds can keep others in
//   the listen queue;
// - further connections wait, accepted (so their addresses are known) but
//   unread, up to MaxOpen in all; beyond that, and while the filing queue is
//   full, the listeners stop accepting and new connections wait in the
//   system's listen queue, where their senders either get through later or
//   see their connect fail. A complete picture is never thrown away;
// - a connection is read only while the filing queue has an entry left for
//   its end, so the queue never holds more than MaxQueued; in bytes, only
//   while the queue holds less than MaxQueuedBytes, so the received bytes
//   held stay under MaxQueuedBytes plus MaxSending times MaxBytes.
// A dropped connection is reset, not closed in the orderly way, so a sender
// that waits for our close learns that its picture was not taken.
//
// The rules are TAdmissionPolicy's (admission.h); the receiver binds them to
// the sockets and their timers.
#include "exchange/admission.h"
#include "exchange/socketio.h"
#include "exchange/transfercodec.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <deque>
#include <functional>
#include <map>
#include <optional>

class QSocketNotifier;
class QTcpSocket;
class QTimer;

namespace exchange {

enum class PictureKind { Small, Large }; // JPEG on 27222, JPEG 2000 on 27223

// The end of one connection: a complete picture (the peer closed) or a
// dropped connection.
struct Reception {
    int Id = 0;
    QString Peer; // the address as text (IPv4 dotted, IPv6 otherwise)
    PictureKind Kind = PictureKind::Small;
    qint64 Size = 0;  // bytes collected
    QByteArray Bytes; // exactly as received (empty for a dropped connection)
    bool Dropped = false; // ended by a limit or a socket error, not by the peer's close
    QString Error;        // why it was dropped
    qint64 EndedMs = 0;   // when it ended, on the receiver's monotonic clock
    QDateTime EndedUtc;   // the same moment by the wall clock, for records
};

// The address that the per-address limits count: IPv4 addresses one by one,
// IPv6 addresses by their /64 network (one subscriber's whole block).
QString PeerGroup(const QHostAddress &address);
// The peer as the program shows and answers it: dotted text for IPv4, also
// when a dual-stack listener reports an IPv4-mapped address.
QString PeerText(const QHostAddress &address);

// A listener that hands over the system's connections as they are: Qt's
// own listener wraps each in a socket at once, reads into it before anyone
// takes it, and forgets the peer's address when the peer closes meanwhile.
// Here a connection stays a bare descriptor until the receiver admits it.
class TListener : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;
    ~TListener() override;
    // The oldest connection not yet taken, or -1.
    qintptr TakeDescriptor();
    bool HasDescriptors() const { return !Descriptors.empty(); }
    int Held() const { return int(Descriptors.size()); }
    // Most connections taken from the system and not yet taken from here.
    // Qt's accept loop runs until the system's queue is empty, paused or
    // not; beyond this many it is stopped, and the rest wait in the system.
    static constexpr int MaxHeld = 8;

signals:
    // Room again after MaxHeld was reached: accepting may go on.
    void Room();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::deque<qintptr> Descriptors;
};

class TPictureReceiver : public QObject {
    Q_OBJECT
public:
    explicit TPictureReceiver(ReceiverLimits limits = {}, QObject *parent = nullptr);
    ~TPictureReceiver() override;

    // Starts both listeners; false with the reason when either cannot.
    // Port 0 picks a free port (tests).
    bool Listen(const QHostAddress &address, quint16 smallPort = kSmallPort, quint16 largePort = kLargePort,
                QString *error = nullptr);
    // Serves listeners opened elsewhere instead (the window's own); they
    // stay owned by their owner. Call once, before they listen.
    void Attach(QTcpServer *small, QTcpServer *large);
    quint16 Port(PictureKind kind) const;
    const ReceiverLimits &Limits() const { return Policy.Limits(); }

    // Connections accepted and not complete; of them, those being read.
    int OpenConnections() const { return int(Open.size()); }
    int SendingConnections() const { return Policy.Placed(); }
    // Complete pictures and dropped connections waiting to be taken.
    int Queued() const { return int(Queue.size()); }
    qint64 QueuedBytes() const { return Policy.QueuedBytes(); }
    // The next one, oldest first.
    std::optional<Reception> Take();
    // Connections reset by a limit since start.
    int DroppedCount() const { return Drops; }
    // Peers that are not heard at all: asked of every accepted connection
    // before anything of it is read. A non-empty answer (what blocks the
    // peer) resets the connection at once; it takes no place, is never
    // queued and counts only here.
    void SetRefusal(std::function<QString(const QHostAddress &)> blockedBy) { Refusal = std::move(blockedBy); }
    int RefusedCount() const { return Refusals; }
    bool Accepting() const { return !Paused; }
    // Milliseconds on the clock that Reception::EndedMs uses.
    qint64 Now() const { return Clock.elapsed(); }

signals:
    // A connection got its place and is being read.
    void Started(int id, const QString &peer, exchange::PictureKind kind);
    // Bytes arrived on a connection.
    void DataArrived(int id, qint64 total);
    // A connection ended and its end waits in the queue (complete pictures,
    // and dropped connections that had brought bytes).
    void Finished(const exchange::Reception &reception);
    // A connection was reset by a limit (whether or not it is queued).
    void Dropped(const QString &peer, const QString &why);
    // A connection was refused by SetRefusal's answer and reset unread.
    void Refused(const QString &peer, const QString &why);

private:
    // What the policy does not keep of a connection: its socket, its timer
    // and its bytes.
    struct Conn {
        QTcpSocket *Socket = nullptr;
        QTimer *Limit = nullptr;
        QString Peer;
        PictureKind Kind = PictureKind::Small;
        QByteArray Bytes;
    };
    void Accept();
    // The next connection of a listener, as a socket of ours, or null.
    QTcpSocket *Next(QTcpServer *server);
    bool HasPending(QTcpServer *server) const;
    void Admit(QTcpSocket *socket, PictureKind kind);
    // Whether a connection is refused by SetRefusal's answer; a refused
    // descriptor is then ours to reset.
    bool RefuseIfBlocked(const QHostAddress &peer);
    void ResetRefused(qintptr fd);
    void Place(int id);
    void PromoteWaiting();
    bool TryTakeOver(int id);
    void Arm(Conn &c, const TAdmissionPolicy::Timer &timer);
    void Expired(int id);
    void Read(int id);
    void Complete(int id);
    void Drop(int id, const QString &why, bool promote = true);
    Conn Remove(int id);
    void Enqueue(Reception r);
    void UpdateAccepting();
    void ShedSilentWaiting();

    TAdmissionPolicy Policy;
    QTcpServer *SmallServer = nullptr;
    QTcpServer *LargeServer = nullptr;
    std::map<int, Conn> Open;
    std::deque<Reception> Queue;
    int Drops = 0;
    std::function<QString(const QHostAddress &)> Refusal;
    int Refusals = 0;
    // Refused connections waiting for their reset, by descriptor.
    std::map<qintptr, QSocketNotifier *> RefusedHeld;
    bool Paused = false;
    bool Accepting_ = false; // inside Accept: no recursion through signals
    bool AcceptQueued = false;
    bool PromoteQueued = false;
    int NextId = 1;
    QElapsedTimer Clock;
    QTimer *ShedTimer = nullptr;
};

} // namespace exchange

Q_DECLARE_METATYPE(exchange::PictureKind)
Q_DECLARE_METATYPE(exchange::Reception)
