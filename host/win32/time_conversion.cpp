#include "win32/time_conversion.h"

#include "win32/last_error.h"

namespace win32 {
namespace {

constexpr uint64_t kTicksPerMillisecond = 10'000;
constexpr uint64_t kTicksPerSecond = 1'000 * kTicksPerMillisecond;
constexpr uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr uint64_t kFirstInvalid = uint64_t{1} << 63;

// 1601 starts a 400-year cycle, so the cycle arithmetic needs no offset.
constexpr uint64_t kDaysPer400Years = 146'097;
constexpr uint64_t kDaysPer100Years = 36'524;
constexpr uint64_t kDaysPer4Years = 1'461;
constexpr uint64_t kDaysPerYear = 365;

constexpr bool IsLeapYear(uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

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

  const uint64_t days = ticks / kTicksPerDay;
  uint64_t in_day = ticks % kTicksPerDay;

  uint64_t rest = days;
  uint64_t year = 1601 + 400 * (rest / kDaysPer400Years);
  rest %= kDaysPer400Years;
  // The last century and the last year of a cycle are one day longer: cap them.
  uint64_t centuries = rest / kDaysPer100Years;
  if (centuries == 4) centuries = 3;
  rest -= centuries * kDaysPer100Years;
  const uint64_t quads = rest / kDaysPer4Years;
  rest -= quads * kDaysPer4Years;
  uint64_t years = rest / kDaysPerYear;
  if (years == 4) years = 3;
  rest -= years * kDaysPerYear;
  year += 100 * centuries + 4 * quads + years;

  static constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint64_t month = 0;
  for (; month < 11; ++month) {
    const uint64_t length = kMonthDays[month] + (month == 1 && IsLeapYear(year) ? 1 : 0);
    if (rest < length) break;
    rest -= length;
  }

  SYSTEMTIME result;
  result.wYear = static_cast<WORD>(year);
  result.wMonth = static_cast<WORD>(month + 1);
  result.wDay = static_cast<WORD>(rest + 1);
  result.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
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
