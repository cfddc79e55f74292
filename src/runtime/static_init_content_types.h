// In-product message content types as 32-bit ids: a hexadecimal literal
// ("0x1A", 3 to 10 characters) is its number, any other name the CRC-32 of
// its bytes (the common one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "win32/system/hex_text.h"
#include "runtime/crc32.h"

namespace oru {

// Throws std::runtime_error for a byte above 127.
inline uint32_t ContentTypeNameToId(std::string_view name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) > 127) throw std::runtime_error("No ASCII symbols in range is allowed");

  if (name.size() >= 3 && name.size() <= 10 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
    uint32_t value = 0;
    bool digits = true;
    for (size_t i = 2; i < name.size() && digits; ++i) {
      const int d = ::win32::text::HexDigitValue(name[i]);
      if (d < 0) {
        digits = false;
      } else {
        value = (value << 4) | static_cast<uint32_t>(d);
      }
    }
    if (digits) return value;
  }

  return Crc32(name.data(), name.size());
}

inline const uint32_t kContentReadContentType = ContentTypeNameToId("ContentRead");
inline const uint32_t kApplicationButtonContentType = ContentTypeNameToId("ApplicationButton");

}  // namespace oru
