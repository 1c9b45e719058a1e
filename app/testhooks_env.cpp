// The test program and the behaviour tests: copies of the program on one
// machine each get their own loopback address and the ports of their peers.
#include "app/testhooks.h"

#include <QByteArray>
#include <QString>

#include <algorithm>

namespace testhooks {

std::optional<QHostAddress> ListenAddress()
{
    const QByteArray text = qgetenv("TELVORIA_TEST_LISTEN_ADDRESS");
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(QString::fromLatin1(text)))
        return std::nullopt;
    return address;
}

std::optional<quint16> SendPort(bool large)
{
    const QByteArray text = qgetenv(large ? "TELVORIA_TEST_SEND_PORT_LARGE" : "TELVORIA_TEST_SEND_PORT_SMALL");
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

std::optional<int> SendWaitMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("TELVORIA_TEST_SEND_WAIT_MS", &ok);
    if (!ok || ms <= 0)
        return std::nullopt;
    return ms;
}

std::optional<int> WorkDelayMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("TELVORIA_TEST_WORK_DELAY_MS", &ok);
    if (!ok || ms <= 0)
        return std::nullopt;
    return std::min(ms, 60 * 1000);
}

} // namespace testhooks
