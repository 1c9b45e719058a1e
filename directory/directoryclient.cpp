#include "directory/directoryclient.h"

#include <QTcpSocket>
#include <QTimer>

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
    Limit->start(TimeoutMs);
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
    const QString limit = Duration(Limit->interval());
    Finish(ConnectionUp() ? Failed(Failure::NoReplyInTime, QStringLiteral("no reply within %1").arg(limit))
                          : Failed(Failure::NoConnectionInTime, QStringLiteral("no connection within %1").arg(limit)));
}

TDirectoryResult TDirectoryClient::Judged() const
{
    TDirectoryResult result;
    result.Reply = Reply.Bytes();
    result.Cut = result.Reply.size() >= TReplyCollector::MaxBytes;
    // A service that closes without a word, or answers with an error
    // status, has not given a list.
    result.Reason = DirectoryReplyFailure(result.Reply);
    if (!result.Reason.isEmpty()) {
        result.What = result.Reply.isEmpty() ? Failure::ClosedWithoutReply : Failure::HttpStatus;
        if (result.What == Failure::HttpStatus)
            result.Status = result.Reply.mid(9, 3).toInt();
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
