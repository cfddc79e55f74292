// UTF-16 <-> UTF-8 conversions of framework strings, over our own codec.
// Both throw oru::CheckResultFailedException with 0x80000046 for text that
// does not convert (an unpaired surrogate; a stray, overlong, surrogate or
// out-of-range UTF-8 sequence, or one cut by the end) and std::bad_alloc when
// memory runs out. Pure; any thread.
#pragma once

#include "runtime/basic_string.h"

namespace text_utils {

oru::string8_t Utf16ToUtf8(const oru::string16_t& text);
oru::string16_t Utf8ToUtf16(const oru::string8_t& text);

}  // namespace text_utils
