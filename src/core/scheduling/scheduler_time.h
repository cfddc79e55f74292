// Conversions between oru::DateTime (UTC, 100-ns units since 1601) and the
// older framework's date-time (10-ns units since the year 1, local time),
// as schedule records hold them. 0 (no time) and all-ones (never) pass
// through every conversion unchanged. Thread-safe.
#pragma once

#include <cstdint>

#include "runtime/belvok_text.h"
#include "runtime/datetime.h"

namespace bv_oru {

inline constexpr uint64_t kBelvokNever = UINT64_MAX;

// The file time of a framework date-time (ToBelvokDateTime's inverse); a
// value before 1601, which no file time has, becomes 0.
constexpr uint64_t FromBelvokDateTime(uint64_t date_time) noexcept {
  constexpr uint64_t kYear1To1601 = 5'049'112'320'000'000'000;
  if (date_time == 0 || date_time == kBelvokNever) return date_time;
  if (date_time < kYear1To1601) return 0;
  return (date_time - kYear1To1601) / 10;
}

// The framework's local date-time of a UTC time: the zone's offset at `utc`
// by the rules of its own year, in whole seconds, is applied; the fraction
// of a second is kept. Throws oru::datetime::TimeSystemError.
uint64_t UtcToBelvokLocal(oru::DateTime utc);
// The inverse: the UTC time of a framework local date-time, the offset taken
// at the local value read as UTC. Throws oru::datetime::TimeSystemError.
oru::DateTime BelvokLocalToUtc(uint64_t local);

}  // namespace bv_oru
