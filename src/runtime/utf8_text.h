// The UTF-8 forms of the runtime's conversions that throw: new strings from
// 8-bit text in the current code page (UTF-8) and back. std::bad_alloc when
// memory runs out, std::bad_cast for text that does not convert (a bad
// sequence, a lone surrogate). Keeps no state; any thread.
#pragma once

#include <string_view>

#include "runtime/basic_string.h"

namespace oru::text {

// Surrogate pairs are joined into one sequence; the string has no allocator.
string16_t MultiByteToUtf16(std::string_view text);
string8_t Utf16ToMultiByte(std::u16string_view text);

}  // namespace oru::text
