// The older framework's date-time value: a 64-bit count of 10-ns units since
// 1 January of the year 1, 0 for no time and all ones for the largest time.
// The value sits inside the framework's structures, so it is exactly that
// count. The current times come from the framework's two date-time
// functions, imported once each through the root object.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

struct cDateTime {
  enum Kind : uint32_t {
    kNone = 0,
    kLocalNow = 1,  // the framework's local-time function (5, 0x3A5A2BBE)
    kUtcNow = 2,    // the framework's UTC function (5, 0xA941EA2F)
    kLargest = 3,
  };

  uint64_t value = 0;

  cDateTime() noexcept = default;
  // 0 for kNone and unknown kinds, all ones for kLargest; the current time
  // for kLocalNow and kUtcNow (0 without a root or function).
  explicit cDateTime(uint32_t kind) noexcept;

  // *out = the date-time of a Windows file time (100-ns units since 1601):
  // 0 stays 0, all ones stays all ones, anything else is moved to the year 1
  // and counted in 10-ns units (a time beyond the largest becomes it).
  // Returns 0.
  static oru::result_t FromFileTime(cDateTime* out, uint64_t file_time) noexcept;
};

static_assert(sizeof(cDateTime) == sizeof(uint64_t));
