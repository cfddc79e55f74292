// Address texts: IPv4 as one number or four dotted parts (each decimal,
// octal with a leading "0" or hexadecimal with "0x"), IPv6 in the forms of
// RFC 4291 with an optional "%" zone of 1 to 15 characters.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zad_common {

struct IpAddress {
  uint32_t family = 0;            // 4 or 6
  uint32_t v4 = 0;                // first part in the most significant byte
  std::array<uint8_t, 16> v6{};   // network order
  std::string zone;
};

// True and *out filled when the whole text is an address; *out untouched
// otherwise.
bool ParseIpAddress(const std::string& text, IpAddress* out);

}  // namespace zad_common
