// The UTF-8 forms of the runtime's conversions that throw: new strings from
// 8-bit text in the current code page (UTF-8) and back. std::bad_alloc when
// memory runs out, std::bad_cast for text that does not convert (a bad
// sequence, a lone surrogate); the lenient form converts every text. Keeps no
// state; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/basic_string.h"

namespace oru::text {

// Surrogate pairs are joined into one sequence; the string has no allocator.
string16_t MultiByteToUtf16(std::string_view text);
string8_t Utf16ToMultiByte(std::u16string_view text);

// The code page for text that must never fail to convert (names, dumps,
// traces): as MultiByteCharConverter (text_conversion.h), but a surrogate is
// written as the three bytes of its own value.
struct LenientMultiByteCharConverter {
  using char_type = char;
  static constexpr uint32_t kMaxUnits = 4;

  // Answers the bytes written, 0 for a value above 0x10FFFF.
  static uint32_t Encode(uint32_t code_point, char* out) noexcept;
};

// UTF-16 to the code page by that rule: pairs joined, a lone surrogate kept.
// Throws only std::bad_alloc.
string8_t Utf16ToMultiByteLenient(std::u16string_view text);

}  // namespace oru::text
