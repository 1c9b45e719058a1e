#pragma once
// The receiver's calls on the system's sockets, with their platform
// differences, in one place: everything else sees sockets through Qt.
#include <QtGlobal>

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

} // namespace exchange
