// Wall-clock time as the module holds it, UTC in 100-ns units since
// 1601-01-01 (oru::DateTime), its conversion to local time by the daylight
// rules of the value's own year, and the monotonic tick count.
//
// Failures leave these functions only as datetime::TimeSystemError, its code
// converted from the last Win32 error. The Windows functions that not every
// version exports are looked up once per process; the look-ups are atomic,
// so any thread may be first.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/trace_stream.h"
#include "win32/system/types.h"

namespace oru {

using DateTime = uint64_t;
inline constexpr DateTime kInvalidDateTime = ~DateTime{0};
inline constexpr uint64_t kDateTimeUnitsPerMinute = 600'000'000;

namespace datetime {

// Where the time functions' errors say they come from.
inline constexpr const char* kDateTimeSourceFile = "_pdk/include/oru/system/datetime/windows/datetime";

// The zone's rules for `year`: 0 when no daylight saving is known, 1 or 2
// when daylight rules are present, -1 on failure (last error set). Uses the
// year's own rules where Windows has GetTimeZoneInformationForYear (6.0 SP1
// on), else the current rules, else only the bias in force now.
int32_t GetTimeZoneInformationForYear(uint16_t year, ::win32::TIME_ZONE_INFORMATION& information) noexcept;

// The bias (minutes, local = UTC - bias) at `time` by the rules of `year`.
// `use_daylight` in: whether daylight rules apply at all; out: whether
// daylight saving is in force. `time_is_utc` false takes `time` as local.
// Throws TimeSystemError "Cannot get timezone information".
int64_t GetTimeZoneBias(DateTime time, uint16_t year, bool time_is_utc, bool& use_daylight);

// UTC to local time by the rules of the time's UTC year; `daylight` (when
// given) tells whether daylight saving was in force. 0 and kInvalidDateTime
// come back unchanged (daylight false); a result before 1601 is 0.
// Throws TimeSystemError.
DateTime UtcToLocalTime(DateTime utc, bool* daylight = nullptr);

// Local time broken down.
struct BrokenDownTime {
  int32_t year;
  int32_t month;  // 0 to 11
  int32_t day;    // 1 to 31
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t milliseconds;
  int32_t day_of_year;  // 0 to 365
  int32_t day_of_week;  // 0 Sunday
  bool daylight;
};

// UTC to local time, broken down. Throws TimeSystemError (also for 0 and
// kInvalidDateTime, which have no calendar form).
void UtcToLocalTime(DateTime utc, BrokenDownTime& local);

// A date's local midnight as UTC, by the zone's bias in force then.
// Throws TimeSystemError "Cannot get timezone information", or with the
// conversion's error for a date outside the calendar.
DateTime LocalDateToUtc(uint16_t year, uint16_t month, uint16_t day);

// The calendar form of a time. Throws TimeSystemError "Cannot convert a file
// time to system time format: <value>".
::win32::SYSTEMTIME FileTimeToSystemTime(DateTime time);

// A time's trace form: YYYY-MM-DDTHH:MM:SS.mmmZ, or "invalid(<value>)".
constexpr ::oru::detail::FileTimeValue ForTrace(DateTime time) noexcept { return ::oru::detail::FileTimeValue(time); }

namespace detail {
// Forgets the one-time look-ups (GetTimeZoneInformationForYear here,
// GetTickCount64 in oru::win32), so that a test sees the next call look up
// again. Only while no other thread uses these functions.
void ResetOneTimeLookupsForTesting() noexcept;
}  // namespace detail

}  // namespace datetime

namespace win32 {

// The time since Windows started in 100-ns units (its milliseconds x 10000)
// into `count`; always answers 0. Where kernel32.dll exports no
// GetTickCount64, the 32-bit GetTickCount milliseconds are used.
result_t GetTickCount64(uint64_t& count) noexcept;

}  // namespace win32

}  // namespace oru
