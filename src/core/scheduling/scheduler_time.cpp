#include "core/scheduling/scheduler_time.h"

namespace bv_oru {

namespace {

constexpr uint64_t kUnitsPerSecond = 10'000'000;

// Whole seconds of the zone's offset at `time` read as UTC (local - UTC).
int64_t OffsetSeconds(oru::DateTime time) {
  const oru::DateTime local = oru::datetime::UtcToLocalTime(time);
  return static_cast<int64_t>(local / kUnitsPerSecond) - static_cast<int64_t>(time / kUnitsPerSecond);
}

}  // namespace

uint64_t UtcToBelvokLocal(oru::DateTime utc) {
  if (utc == 0 || utc == oru::kInvalidDateTime) return utc;
  const int64_t offset = OffsetSeconds(utc);
  const int64_t shifted = static_cast<int64_t>(utc) + offset * static_cast<int64_t>(kUnitsPerSecond);
  // A local time before 1601 has no framework form but "none".
  if (shifted <= 0) return 0;
  return ToBelvokDateTime(static_cast<uint64_t>(shifted));
}

oru::DateTime BelvokLocalToUtc(uint64_t local) {
  const uint64_t time = FromBelvokDateTime(local);
  if (time == 0 || time == oru::kInvalidDateTime) return time;
  const int64_t offset = OffsetSeconds(time);
  const int64_t shifted = static_cast<int64_t>(time) - offset * static_cast<int64_t>(kUnitsPerSecond);
  if (shifted <= 0) return 0;
  return static_cast<oru::DateTime>(shifted);
}

}  // namespace bv_oru
