#pragma once
// The two picture ports every station listens on and sends to: the one home
// of these numbers, since peers reach us on them and no others.
#include <cstdint>

namespace ports {
inline constexpr uint16_t kSmallPicture = 27222; // JPEG, 320 by 256
inline constexpr uint16_t kLargePicture = 27223; // JPEG 2000 code stream, 512 by 384
} // namespace ports
