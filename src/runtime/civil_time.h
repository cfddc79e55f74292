// File times (100-ns units since 1601-01-01 UTC) on the proleptic Gregorian
// calendar, over <chrono>'s civil dates.
#pragma once

#include <chrono>
#include <cstdint>

namespace oru {

inline constexpr std::chrono::sys_days kFileTimeEpoch{std::chrono::year{1601} / std::chrono::January / 1};

struct CivilTime {
  int64_t year;
  uint32_t month;  // 1 to 12
  uint32_t day;    // 1 to 31
  uint32_t hour;
  uint32_t minute;
  uint32_t second;
  uint32_t units;  // 100-ns units within the second
};

constexpr CivilTime CivilTimeOf(uint64_t file_time) noexcept {
  constexpr uint64_t kUnitsPerSecond = 10'000'000;
  // <chrono>'s years end at 32767; the calendar repeats every 400 years
  // (146097 days), which keeps the largest file times in its range.
  constexpr uint64_t kDaysPer400Years = 146'097;
  const uint64_t seconds = file_time / kUnitsPerSecond;
  const uint64_t days = seconds / 86'400;
  const uint32_t in_day = static_cast<uint32_t>(seconds % 86'400);
  const std::chrono::year_month_day date{kFileTimeEpoch +
                                         std::chrono::days{static_cast<int64_t>(days % kDaysPer400Years)}};
  return CivilTime{static_cast<int>(date.year()) + 400 * static_cast<int64_t>(days / kDaysPer400Years),
                   static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day()),
                   in_day / 3600,
                   in_day / 60 % 60,
                   in_day % 60,
                   static_cast<uint32_t>(file_time % kUnitsPerSecond)};
}

// Days from 1601-01-01 to `date`; a day past its month's end counts on into
// the next.
constexpr int64_t FileTimeDaysOf(std::chrono::year_month_day date) noexcept {
  return (std::chrono::sys_days{date} - kFileTimeEpoch).count();
}

}  // namespace oru
