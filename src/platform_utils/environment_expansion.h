// Expansion of environment references written between two "%" through
// Windows, one token at a time, telling whether every token was a variable.
//
// Threading: any thread; as safe as the process environment is.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace win32_utils {

// ExpandEnvironmentStringsW of the whole text: 0 when the expansion differs
// from the text, 1 when it is the text itself, else the Windows error as a
// result code (0x80000040 for a length that grew between the two calls,
// 0x80000041 without memory).
oru::result_t ExpandEnvironmentToken(const oru::string16_t& text, oru::string16_t& out);

// Every "%name%" token expanded in turn: 0 when all were variables, 1 when
// one was not or a "%" had no partner (those are kept as written), a
// negative token result at once with `out` untouched.
oru::result_t ExpandSystemEnvironmentStrings(const oru::string16_t& text, oru::string16_t& out);

// The index of the first "%" at or after `start`, or -1.
int64_t FindPercentSign(const oru::string16_t& text, uint64_t start) noexcept;

}  // namespace win32_utils
