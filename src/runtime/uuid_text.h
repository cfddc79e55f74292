// The text form of a 16-byte GUID as content ids and channel ids carry it:
// the bytes in stored order (no swapping in the first groups) as upper-case
// hexadecimal pairs, grouped 4-2-2-2-6 bytes and joined by '-', 36
// characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/basic_string.h"

namespace oru {

string8_t UuidToString8(const uint8_t (&bytes)[16]);

// The reverse: an optional leading '{', then 16 hexadecimal pairs, hyphens
// allowed between pairs; what follows them is not looked at. Fewer than 16
// pairs throw std::runtime_error "Invalid GUID.".
void UuidFromString8(const char* text, size_t length, uint8_t (&bytes)[16]);

}  // namespace oru
