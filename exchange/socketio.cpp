/*
 * Wraps the raw socket calls behind Qt sockets and bare descriptors, with separate Windows and
 * POSIX branches. Calls that take a QTcpSocket inspect or reset a connection Qt still owns. Calls
 * that take a descriptor work on one taken from the system, which ends with CloseDescriptor or
 * ResetDescriptor. A reset depends on LingerNot setting a zero linger time before the close.
 */
#include "exchange/socketio.h"

#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/sockios.h>
#endif

namespace exchange {

void CloseDescriptor(qintptr fd)
{
#ifdef Q_OS_WIN
    ::closesocket(SOCKET(fd));
#else
    ::close(int(fd));
#endif
}

bool HasArrived(QTcpSocket *socket)
{
    // Qt's buffer is checked first; only when it is empty is the system asked, through FIONREAD,
    // for bytes Qt has not taken.
    if (socket->bytesAvailable() > 0)
        return true;
    const qintptr fd = socket->socketDescriptor();
    if (fd == -1)
        return false;
#ifdef Q_OS_WIN
    // If the ioctl fails, n stays 0, so an error reads as nothing arrived.
    u_long n = 0;
    ::ioctlsocket(SOCKET(fd), FIONREAD, &n);
#else
    int n = 0;
    ::ioctl(int(fd), FIONREAD, &n);
#endif
    return n > 0;
}

bool PeerHasClosed(QTcpSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return true;
#if defined(POLLRDHUP)
    pollfd p{int(socket->socketDescriptor()), POLLRDHUP, 0};
    // A zero timeout makes poll only sample the current state; a missing descriptor or a failed
    // poll counts as closed.
    if (p.fd < 0 || ::poll(&p, 1, 0) < 0)
        return true;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#else
    // Without POLLRDHUP the peer's close cannot be seen, so it counts as closed.
    return true;
#endif
}

namespace {
// A zero linger time makes the close send a reset.
void LingerNot(qintptr fd)
{
    struct linger l;
    l.l_onoff = 1;
    l.l_linger = 0;
#ifdef Q_OS_WIN
    ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
#else
    ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &l, sizeof l);
#endif
}
} // namespace

void ResetConnection(QTcpSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd != -1)
        LingerNot(fd);
    // The linger option is set before abort, because abort closes the descriptor.
    socket->abort();
}

void ResetDescriptor(qintptr fd)
{
    LingerNot(fd);
    CloseDescriptor(fd);
}

QHostAddress PeerAddressOf(qintptr fd)
{
    sockaddr_storage peer{};
#ifdef Q_OS_WIN
    int length = sizeof peer;
    if (::getpeername(SOCKET(fd), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return QHostAddress();
#else
    socklen_t length = sizeof peer;
    if (::getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return QHostAddress();
#endif
    return QHostAddress(reinterpret_cast<const sockaddr *>(&peer));
}

qintptr DuplicateDescriptor(qintptr fd)
{
#ifdef Q_OS_WIN
    (void)fd;
    return -1;
#else
    return ::dup(int(fd));
#endif
}

void ShutdownWrite(qintptr fd)
{
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(fd), SD_SEND);
#else
    ::shutdown(int(fd), SHUT_WR);
#endif
}

std::optional<int> AwaitedAnswer(qintptr fd)
{
#ifdef Q_OS_WIN
    char buffer[512];
    const int n = ::recv(SOCKET(fd), buffer, sizeof buffer, 0);
    if (n > 0)
        return std::nullopt;
    return n == 0 ? 0 : WSAGetLastError();
#else
    char buffer[512];
    // MSG_DONTWAIT keeps the read from blocking; any bytes read are discarded.
    const ssize_t n = ::recv(int(fd), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0)
        return std::nullopt; // a peer has nothing to say; whatever it says is dropped
    // These errors mean no answer yet, not a failure.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return std::nullopt;
    return n == 0 ? 0 : errno;
#endif
}

std::optional<int> UnacknowledgedBytes(qintptr fd)
{
#ifdef __linux__
    int queued = 0;
    // SIOCOUTQ exists only on Linux; elsewhere, or when the ioctl fails, the result is none.
    if (::ioctl(int(fd), SIOCOUTQ, &queued) == 0)
        return queued;
#else
    (void)fd;
#endif
    return std::nullopt;
}

} // namespace exchange
