// The installed echo station: the picture ports, always.
#include "echohooks.h"

namespace echohooks {

std::optional<quint16> ListenPort(bool)
{
    return std::nullopt;
}

} // namespace echohooks
