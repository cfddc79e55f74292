/*
 * Splits a 64-bit tick count into whole days, which chrono turns into a date and weekday, and a
 * remainder, which is divided down into hours, minutes, seconds and milliseconds.
 */
#include "win32/system/time_conversion.h"

#include <chrono>

#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr uint64_t kTicksPerMillisecond = 10'000;
constexpr uint64_t kTicksPerSecond = 1'000 * kTicksPerMillisecond;
constexpr uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// Below 2^63 ticks the day count is at most 10675199, which ends in the year 30828 and so stays
// inside the range of std::chrono::year.
constexpr uint64_t kFirstInvalid = uint64_t{1} << 63;

}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* system_time) noexcept {
  if (file_time == nullptr || system_time == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  const uint64_t ticks = FileTimeToUint64(*file_time);
  if (ticks >= kFirstInvalid) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }

  // Each later division takes the largest unit and the %= after it keeps the rest, so the order of
  // the steps matters. Ticks below a millisecond are dropped.
  uint64_t in_day = ticks % kTicksPerDay;
  const std::chrono::sys_days day = std::chrono::sys_days{std::chrono::year{1601} / std::chrono::January / 1} +
                                    std::chrono::days{static_cast<int64_t>(ticks / kTicksPerDay)};
  const std::chrono::year_month_day date{day};

  SYSTEMTIME result;
  result.wYear = static_cast<WORD>(static_cast<int>(date.year()));
  result.wMonth = static_cast<WORD>(static_cast<unsigned>(date.month()));
  result.wDay = static_cast<WORD>(static_cast<unsigned>(date.day()));
  result.wDayOfWeek = static_cast<WORD>(std::chrono::weekday{day}.c_encoding());
  result.wHour = static_cast<WORD>(in_day / (3'600 * kTicksPerSecond));
  in_day %= 3'600 * kTicksPerSecond;
  result.wMinute = static_cast<WORD>(in_day / (60 * kTicksPerSecond));
  in_day %= 60 * kTicksPerSecond;
  result.wSecond = static_cast<WORD>(in_day / kTicksPerSecond);
  in_day %= kTicksPerSecond;
  result.wMilliseconds = static_cast<WORD>(in_day / kTicksPerMillisecond);
  *system_time = result;
  return kTrue;
}

}  // namespace win32
