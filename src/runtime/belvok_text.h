// Text and time values handed to the older framework.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/belvok_abi.h"

namespace bv_oru {

// The framework's 8-bit text (code-page selector -14) of a framework string
// or of a 16-bit range, converted by the framework through a 256-byte
// buffer. Empty when the text cannot be converted (no root, no conversion
// function, or text the conversion refuses). Throws std::bad_alloc only.
oru::string8_t WideToNarrowString(const cStringObj& text);
oru::string8_t WideToNarrowString(const char16_t* first, const char16_t* last);

// The framework's date-time (10-ns units since the year 1) of a UTC file
// time (100-ns units since 1601). 0 (no time) and all ones (the largest
// time) stay as they are; a time beyond what the framework can hold becomes
// the largest time.
constexpr uint64_t ToBelvokDateTime(uint64_t file_time) noexcept {
  // 100-ns units from the year 1 to 1601.
  constexpr uint64_t kYear1To1601 = 504'911'232'000'000'000;
  constexpr uint64_t kLargest = UINT64_MAX;
  if (file_time == 0) return 0;
  if (file_time > kLargest / 10 - kYear1To1601) return kLargest;
  return (file_time + kYear1To1601) * 10;
}

}  // namespace bv_oru
