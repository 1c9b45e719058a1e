#include "directory/directoryclient.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

using Failure = TDirectoryResult::Failure;

QString Duration(int ms)
{
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

// What the socket layer says went wrong, in the operator's words where the
// cause is a common one.
QString SocketFailure(QAbstractSocket::SocketError error, const QTcpSocket &socket)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host not found");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("connection timed out");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("network unreachable");
    default:
        return socket.errorString();
    }
}

TDirectoryResult Failed(Failure what, const QString &reason)
{
    TDirectoryResult result;
    result.What = what;
    result.Reason = reason;
    return result;
}

} // namespace

TDirectoryClient::TDirectoryClient(QObject *parent) : QObject(parent), Limit(new QTimer(this))
{
    Limit->setSingleShot(true);
    connect(Limit, &QTimer::timeout, this, &TDirectoryClient::OnTimeout);
}

TDirectoryClient::~TDirectoryClient()
{
    Drop();
}

void TDirectoryClient::Start(const QString &host, quint16 port, const QByteArray &request)
{
    Drop();
    Pending = request;
    Open(host, port);
}

void TDirectoryClient::StartAwaitingRequest(const QString &host, quint16 port)
{
    Drop();
    Open(host, port);
}

void TDirectoryClient::Open(const QString &host, quint16 port)
{
    // Every exchange has a socket of its own. A socket whose connection
    // failed keeps its native socket and error until it connects again, and
    // a socket bound to a source address before that would end the next
    // exchange with the old error.
    auto *socket = new QTcpSocket(this);
    Socket = socket;
    WasUp = false;
    Reply.Clear();
    connect(socket, &QTcpSocket::connected, this, &TDirectoryClient::OnConnected);
    connect(socket, &QTcpSocket::readyRead, this, &TDirectoryClient::OnReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &TDirectoryClient::OnClosed);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) { OnError(error); });
    Started.start();
    Limit->start(ConnectTimeoutMs > 0 ? std::min(ConnectTimeoutMs, TimeoutMs) : TimeoutMs);
    if (SocketSetup)
        SocketSetup(*socket);
    // May report a failure at once; the exchange is open by then.
    socket->connectToHost(host, port);
}

void TDirectoryClient::Send(const QByteArray &request)
{
    if (ConnectionUp())
        Socket->write(request);
}

void TDirectoryClient::Abort()
{
    Drop();
}

bool TDirectoryClient::ConnectionUp() const
{
    return Socket && Socket->state() == QAbstractSocket::ConnectedState;
}

void TDirectoryClient::OnConnected()
{
    WasUp = true;
    // The reply may take the rest of the exchange's time.
    if (Limit->interval() < TimeoutMs)
        Limit->start(int(std::max<qint64>(1, TimeoutMs - Started.elapsed())));
    if (!Pending.isEmpty())
        Socket->write(std::exchange(Pending, QByteArray()));
    emit Connected();
}

void TDirectoryClient::OnReadyRead()
{
    Reply.Append(Socket->readAll());
    // A reply that reaches the limit is read as far as it came.
    if (Reply.Bytes().size() >= TReplyCollector::MaxBytes)
        Finish(Judged());
}

void TDirectoryClient::OnClosed()
{
    Reply.Append(Socket->readAll());
    Finish(Judged());
}

void TDirectoryClient::OnError(int error)
{
    const auto socketError = QAbstractSocket::SocketError(error);
    // The service closing the connection is the normal end of a reply.
    if (socketError == QAbstractSocket::RemoteHostClosedError)
        return;
    Failure what = Failure::Socket;
    if (WasUp)
        what = Failure::CutShort;
    else if (socketError == QAbstractSocket::ConnectionRefusedError)
        what = Failure::Refused;
    else if (socketError == QAbstractSocket::HostNotFoundError)
        what = Failure::HostNotFound;
    else if (socketError == QAbstractSocket::SocketTimeoutError)
        what = Failure::NoConnectionInTime;
    TDirectoryResult result = Failed(what, SocketFailure(socketError, *Socket));
    result.Reply = Reply.Bytes();
    Finish(std::move(result));
}

void TDirectoryClient::OnTimeout()
{
    if (!Socket)
        return;
    Finish(ConnectionUp()
               ? Failed(Failure::NoReplyInTime, QStringLiteral("no reply within %1").arg(Duration(TimeoutMs)))
               : Failed(Failure::NoConnectionInTime,
                        QStringLiteral("no connection within %1").arg(Duration(Limit->interval()))));
}

TDirectoryResult TDirectoryClient::Judged() const
{
    TDirectoryResult result;
    result.Reply = Reply.Bytes();
    result.Cut = result.Reply.size() >= TReplyCollector::MaxBytes;
    // A service that closes without a word, answers with an error status,
    // or sends less than its reply says, has not given a list.
    if (result.Reply.isEmpty()) {
        result.What = Failure::ClosedWithoutReply;
        result.Reason = DirectoryReplyFailure(result.Reply);
    } else if (const QString status = DirectoryReplyStatusFailure(result.Reply); !status.isEmpty()) {
        result.What = Failure::HttpStatus;
        result.Reason = status;
        result.Status = result.Reply.mid(9, 3).toInt();
    } else if (const QString cut = DirectoryReplyIncomplete(result.Reply); !cut.isEmpty()) {
        result.What = Failure::Incomplete;
        result.Reason = cut;
    }
    return result;
}

void TDirectoryClient::Finish(TDirectoryResult result)
{
    Drop();
    emit Finished(result);
}

void TDirectoryClient::Drop()
{
    Limit->stop();
    Pending.clear();
    if (!Socket)
        return;
    // Nothing more of this exchange reaches the client: not the close that
    // the abort brings, nor what was still on its way.
    QTcpSocket *socket = std::exchange(Socket, nullptr);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

TDirectoryRound::TDirectoryRound(QObject *parent) : QObject(parent), Client(new TDirectoryClient(this))
{
    connect(Client, &TDirectoryClient::Connected, this, &TDirectoryRound::OnConnected);
    connect(Client, &TDirectoryClient::Finished, this, &TDirectoryRound::OnFinished);
}

void TDirectoryRound::SetServers(const QString &chosen, const QStringList &listed, quint16 port)
{
    // The operator's choice unchanged: stay with the server that answered.
    if (chosen != Chosen || port != ServerPort || Current.isEmpty())
        Current = chosen;
    Chosen = chosen;
    Listed = listed;
    ServerPort = port;
}

void TDirectoryRound::StartAwaitingRequest()
{
    Client->Abort();
    Order = DirectoryServerOrder(Current, Listed);
    Next = 0;
    Failures_.clear();
    Deadline = QDeadlineTimer(TotalMs);
    Attempt();
}

void TDirectoryRound::Attempt()
{
    const QString server = Order[Next++];
    AwaitingRequest = false;
    // The last servers get what is left of the bound, never more than one
    // server may take.
    Client->SetTimeoutMs(int(std::clamp<qint64>(Deadline.remainingTime(), 1, AttemptMs)));
    Client->SetConnectTimeoutMs(ConnectMs);
    // A failure may be reported at once, and the next server tried from
    // there: the order is bounded, so is that depth.
    Client->StartAwaitingRequest(server, ServerPort);
}

void TDirectoryRound::Send(const QByteArray &request)
{
    AwaitingRequest = false;
    Client->Send(request);
}

void TDirectoryRound::Abort()
{
    Client->Abort();
}

void TDirectoryRound::OnConnected()
{
    AwaitingRequest = true;
    emit Connected();
}

void TDirectoryRound::OnFinished(const TDirectoryResult &result)
{
    const QString server = Order.value(Next - 1);
    if (result.Ok()) {
        Current = server;
        emit Finished(result);
        return;
    }
    Failures_ << Failed{server, result.Reason};
    // A request that could not be built is no fault of the server's; the
    // next one would fare no better.
    const bool ours = AwaitingRequest;
    // What is left of the bound must be worth a try: a timer that ended the
    // last server a moment early leaves a sliver no server could answer in.
    const bool timeLeft = Deadline.remainingTime() >= std::min(AttemptMs, MinAttemptMs);
    if (!ours && Next < Order.size() && timeLeft) {
        Attempt();
        return;
    }
    emit Finished(result);
}
