#pragma once
#include <QHostAddress>

class QAbstractSocket;

// The address the picture listeners bind to: every interface, or in the test
// program the loopback address of this copy (app/testhooks.h).
QHostAddress ListenAddress();

// With such a test address, outgoing connections leave from it too, so a
// directory service and the peers see each copy at its own address.
void BindTestSource(QAbstractSocket &socket);
