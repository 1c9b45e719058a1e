/*
 * Both use the test hook's address when one is set; port 0 lets the system choose the source port.
 */
#include "app/listenaddress.h"
#include "app/testhooks.h"

#include <QAbstractSocket>

QHostAddress ListenAddress()
{
    return testhooks::ListenAddress().value_or(QHostAddress(QHostAddress::Any));
}

void BindTestSource(QAbstractSocket &socket)
{
    if (const auto address = testhooks::ListenAddress())
        socket.bind(*address, 0);
}
