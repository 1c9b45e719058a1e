#pragma once
// One exchange with the directory service, without any widget: a connection
// to (host, port), the request written once it is up, the reply collected
// until the service closes the connection, all inside one time limit. The
// exchange ends with exactly one Finished, carrying the reply or the reason
// it failed; the owner decides what the operator sees.
#include "directory/directorycore.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class QAbstractSocket;
class QTcpSocket;
class QTimer;

// How one exchange ended.
struct TDirectoryResult {
    enum class Failure {
        None,               // the reply came: Reply holds it
        Refused,            // "connection refused"
        HostNotFound,       // "host not found"
        NoConnectionInTime, // the time limit, or the system's own, before the connection was up
        NoReplyInTime,      // the time limit with the connection up
        ClosedWithoutReply, // "closed without a reply"
        HttpStatus,         // "HTTP status N": a status line that is no success
        CutShort,           // the connection broke off, once up, other than by the service closing it
        Incomplete,         // "reply cut short: ...": less came than the reply itself says
        Socket,             // any other failure to connect, in the socket layer's words
    };

    Failure What = Failure::None;
    // For the operator: "connection refused", "no reply within 20 s",
    // "HTTP status 503", ...; empty when the reply came.
    QString Reason;
    // The number of an HTTP status failure, else 0.
    int Status = 0;
    // The bytes that came, at most TReplyCollector::MaxBytes.
    QByteArray Reply;
    // The reply reached that limit; it is read as far as it came.
    bool Cut = false;

    bool Ok() const { return What == Failure::None; }
};

class TDirectoryClient : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 20000;

    explicit TDirectoryClient(QObject *parent = nullptr);
    // An exchange still open is cut off without a Finished.
    ~TDirectoryClient() override;

    // How long an exchange may take, from its start to the service's close;
    // read at each start.
    void SetTimeoutMs(int ms) { TimeoutMs = ms; }
    int Timeout() const { return TimeoutMs; }
    // How long of that the connection may take to come up (0: all of it),
    // so a server that is gone costs less than one that is slow to reply.
    void SetConnectTimeoutMs(int ms) { ConnectTimeoutMs = ms; }

    // Called with each new socket before it connects (a test build binds it
    // to its own loopback address there).
    void SetSocketSetup(std::function<void(QAbstractSocket &)> setup) { SocketSetup = std::move(setup); }

    // Opens an exchange; the request goes out as soon as the connection is
    // up. An exchange still open is abandoned first, without a Finished. A
    // failure may be reported before Start returns.
    void Start(const QString &host, quint16 port, const QByteArray &request);
    // The same for a request that depends on what holds when the connection
    // comes up: Connected is emitted, and the owner answers with Send. An
    // owner that sends nothing lets the exchange run into its time limit.
    void StartAwaitingRequest(const QString &host, quint16 port);
    void Send(const QByteArray &request);

    // Ends the open exchange without a Finished.
    void Abort();

    // An exchange is open: connecting, or waiting for the reply.
    bool Running() const { return Socket != nullptr; }
    // Whether the open exchange's connection is up.
    bool ConnectionUp() const;

signals:
    void Connected();
    void Finished(const TDirectoryResult &result);

private:
    void Open(const QString &host, quint16 port);
    void OnConnected();
    void OnReadyRead();
    void OnClosed();
    void OnError(int error);
    void OnTimeout();
    // Closes the exchange, then reports it; the report comes last, so the
    // owner may start the next exchange from it.
    void Finish(TDirectoryResult result);
    // The reply as it stands, judged: a list, or an error status.
    TDirectoryResult Judged() const;
    void Drop();

    QTcpSocket *Socket = nullptr;
    QTimer *Limit = nullptr;
    std::function<void(QAbstractSocket &)> SocketSetup;
    int TimeoutMs = DefaultTimeoutMs;
    int ConnectTimeoutMs = 0;
    QElapsedTimer Started;
    QByteArray Pending; // written once the connection is up
    bool WasUp = false;
    TReplyCollector Reply;
};

// The exchanges with a directory that several servers serve on one port.
// Each exchange begins at the server in use; when that one fails (refused,
// no answer in time, closed without a reply, a reply cut short, ...) the
// next servers of the list are tried in order, each at most once, within
// one bound for the whole exchange. The server that answers is the one in
// use from then on, until it fails in turn. Connected and Finished are
// those of the attempt that counts: Finished comes once per exchange, with
// the answer, or with the last failure when every server failed.
class TDirectoryRound : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTotalMs = 60000;
    // A server whose connection is not up by then is passed by.
    static constexpr int DefaultConnectMs = 10000;
    // The least time a further server is tried with.
    static constexpr int MinAttemptMs = 250;

    explicit TDirectoryRound(QObject *parent = nullptr);

    // The server the operator chose, the servers listed, and the port they
    // all serve on. The same choice again keeps the server in use.
    void SetServers(const QString &chosen, const QStringList &listed, quint16 port);
    // The server the next exchange begins at, and its port.
    QString InUse() const { return Current; }
    quint16 Port() const { return ServerPort; }

    // How long one server may take (TDirectoryClient's limit), and the
    // whole exchange over every server it tries; read at each start.
    void SetAttemptTimeoutMs(int ms) { AttemptMs = ms; }
    void SetTotalTimeoutMs(int ms) { TotalMs = ms; }
    void SetConnectTimeoutMs(int ms) { ConnectMs = ms; }
    int TotalTimeoutMs() const { return TotalMs; }

    void SetSocketSetup(std::function<void(QAbstractSocket &)> setup) { Client->SetSocketSetup(std::move(setup)); }

    // Opens an exchange at the server in use; Connected asks for the
    // request, as with TDirectoryClient::StartAwaitingRequest. A connection
    // that the owner sends nothing on ends the exchange there: that failure
    // is not the server's.
    void StartAwaitingRequest();
    void Send(const QByteArray &request);
    void Abort();
    bool Running() const { return Client->Running(); }
    bool ConnectionUp() const { return Client->ConnectionUp(); }

    // The servers that failed in the exchange that ended last (or is open),
    // with the reasons, in the order tried.
    struct Failed {
        QString Server;
        QString Reason;
    };
    const QList<Failed> &Failures() const { return Failures_; }

signals:
    void Connected();
    void Finished(const TDirectoryResult &result);

private:
    void Attempt();
    void OnConnected();
    void OnFinished(const TDirectoryResult &result);

    TDirectoryClient *Client = nullptr;
    QString Chosen;
    QString Current;
    QStringList Listed;
    quint16 ServerPort = 80;
    int AttemptMs = TDirectoryClient::DefaultTimeoutMs;
    int TotalMs = DefaultTotalMs;
    int ConnectMs = DefaultConnectMs;

    // The open exchange: the servers to try, the next one's index, its bound.
    QStringList Order;
    qsizetype Next = 0;
    QDeadlineTimer Deadline;
    bool AwaitingRequest = false;
    QList<Failed> Failures_;
};
