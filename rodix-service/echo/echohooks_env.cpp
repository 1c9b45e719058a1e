// The echo station's test build: tests pick its picture ports.
#include "echohooks.h"

#include <QByteArray>

namespace echohooks {

std::optional<quint16> ListenPort(bool large)
{
    const QByteArray text = qgetenv(large ? "TELVORIA_TEST_ECHO_PORT_LARGE" : "TELVORIA_TEST_ECHO_PORT_SMALL");
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace echohooks
