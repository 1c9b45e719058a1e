#pragma once
// The calls on the system's sockets, the receiver's and the sender's, with
// their platform differences, in one place: everything else sees sockets
// through Qt.
#include <QHostAddress>
#include <QtGlobal>

#include <optional>

class QTcpSocket;

namespace exchange {

// Closes a descriptor taken from the system that no socket of ours owns.
void CloseDescriptor(qintptr fd);

// Whether a connection not yet read has brought anything: what Qt holds of
// it, or what the system holds and Qt has not taken yet.
bool HasArrived(QTcpSocket *socket);

// Whether the peer of a connection not yet read has closed its side: its
// picture is then complete in the system's buffers. Where that cannot be
// told, it counts as closed, so nothing complete is ever given up.
bool PeerHasClosed(QTcpSocket *socket);

// Resets a connection (RST) instead of closing it in the orderly way; an
// orderly close with unread data is not a reset everywhere.
void ResetConnection(QTcpSocket *socket);
// The same for a descriptor taken from the system, which is closed.
void ResetDescriptor(qintptr fd);

// The peer's address of a connection taken from the system; a null address
// when it has none (reset before it was taken).
QHostAddress PeerAddressOf(qintptr fd);

// A descriptor of our own for a connection (-1 where the system gives none),
// so it outlives the socket that owned it.
qintptr DuplicateDescriptor(qintptr fd);

// Shuts the sending side: the peer reads the end of the stream.
void ShutdownWrite(qintptr fd);

// What a connection whose answer is awaited says now: nothing yet (bytes it
// sent are read and dropped), an orderly close (0), or the system's error
// number.
std::optional<int> AwaitedAnswer(qintptr fd);

// Bytes the system still holds for the peer on a connection whose sending
// side is shut: its end-of-stream mark counts one until the peer's system
// acknowledges it. None where the system cannot say.
std::optional<int> UnacknowledgedBytes(qintptr fd);

} // namespace exchange
