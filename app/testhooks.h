#pragma once
// Settings that only the test build of the program takes from its
// environment, so several copies can run side by side on one machine. The
// installed program links the implementation that answers "none" to each
// (testhooks_off.cpp); the test program and the behaviour tests link the one
// that reads the variables (testhooks_env.cpp).
#include <QHostAddress>

#include <optional>

namespace testhooks {

// TELVORIA_TEST_LISTEN_ADDRESS: the address the picture listeners bind to
// and outgoing connections leave from.
std::optional<QHostAddress> ListenAddress();

// TELVORIA_TEST_SEND_PORT_LARGE / _SMALL: the port a send of that size goes
// to instead of the picture port.
std::optional<quint16> SendPort(bool large);

// TELVORIA_TEST_SEND_WAIT_MS: how long a send waits for the receiver to take
// its bytes, instead of 30 s.
std::optional<int> SendWaitMs();

// TELVORIA_TEST_WORK_DELAY_MS: how long each piece of work handed to a
// worker thread (a send's encoding, a picture's load or capture) waits
// before it starts, so a test can watch the window while work is under way.
std::optional<int> WorkDelayMs();

} // namespace testhooks
