#pragma once
// What only the echo station's test build takes from its environment: the
// picture ports it listens on, so a test can run it beside other copies of
// the program. The installed echo station links the implementation that
// answers "none" (echohooks_off.cpp) and always listens on the picture ports.
#include <QtGlobal>

#include <optional>

namespace echohooks {

// TELVORIA_TEST_ECHO_PORT_SMALL / _LARGE: where that kind is received.
std::optional<quint16> ListenPort(bool large);

} // namespace echohooks
