// The installed program: it reads nothing from its environment.
#include "app/testhooks.h"

namespace testhooks {

std::optional<QHostAddress> ListenAddress()
{
    return std::nullopt;
}

std::optional<quint16> SendPort(bool)
{
    return std::nullopt;
}

std::optional<int> SendWaitMs()
{
    return std::nullopt;
}

std::optional<int> WorkDelayMs()
{
    return std::nullopt;
}

} // namespace testhooks
