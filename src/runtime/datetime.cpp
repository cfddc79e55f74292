/*
 * Converts between UTC and local file times using the time zone rules Windows gives for a year,
 * and reads the tick count. Both directions get a bias from GetTimeZoneBias, which works out the
 * daylight period from rules fetched by GetTimeZoneInformationForYear, and then subtract it (to
 * local) or add it (to UTC). The only state shared between calls is the pair of one-time lookups
 * of Windows functions. Windows failures in the conversions are thrown as TimeSystemError with the
 * last error's code.
 */
#include "runtime/datetime.h"

#include <atomic>
#include <charconv>
#include <chrono>

#include "runtime/civil_time.h"
#include "runtime/exception.h"
#include "runtime/handle.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/processes/modules.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"
#include "win32/system/system_time_to_file_time.h"
#include "win32/system/time_conversion.h"
#include "win32/system/time_zone.h"
#include "win32/system/version.h"

namespace oru {
namespace {

// A function that not every Windows version exports, looked up once. The
// pointer is published before the done flag, so whoever sees the flag sees
// the pointer; racing first callers store the same values.
template <class Proc>
class OneTimeLookup {
 public:
  template <class Find>
  Proc Get(Find&& find) noexcept {
    if (!m_done.load(std::memory_order_acquire)) {
      if (Proc found = find(); found != nullptr) m_proc.store(found, std::memory_order_release);
      // Set even when nothing was found, so a function that is absent is not searched for on each
      // call; Get then keeps answering null and callers take their fallback.
      m_done.store(true, std::memory_order_release);
    }
    return m_proc.load(std::memory_order_acquire);
  }
  void Reset() noexcept {
    m_proc.store(nullptr, std::memory_order_release);
    m_done.store(false, std::memory_order_release);
  }

 private:
  std::atomic<Proc> m_proc{nullptr};
  std::atomic<bool> m_done{false};
};

OneTimeLookup<::win32::GetTimeZoneInformationForYearProc> g_time_zone_for_year;
OneTimeLookup<::win32::GetTickCount64Proc> g_tick_count64;

// These numbers are reported in TimeSystemError together with kDateTimeSourceFile. They do not
// follow the lines of this source, so moving code does not change them.
constexpr uint32_t kGetTimeZoneBiasLine = 245;
constexpr uint32_t kFileTimeToSystemTimeLine = 74;
constexpr uint32_t kSystemTimeToFileTimeLine = 98;
// Signed, because biases are negative east of Greenwich; an unsigned factor would turn such
// products and quotients into huge positive values.
constexpr int64_t kUnitsPerMinute = static_cast<int64_t>(kDateTimeUnitsPerMinute);
constexpr int64_t kUnitsPerHour = 60 * kUnitsPerMinute;
constexpr int64_t kUnitsPerDay = 24 * kUnitsPerHour;

// Windows 6.0 with service pack 1 or later has GetTimeZoneInformationForYear.
bool HasTimeZoneInformationForYear() noexcept {
  ::win32::OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 0;
  version.wServicePackMajor = 1;
  const ::win32::DWORD mask = ::win32::VER_MAJORVERSION | ::win32::VER_MINORVERSION | ::win32::VER_SERVICEPACKMAJOR;
  ::win32::ULONGLONG conditions = 0;
  conditions = ::win32::VerSetConditionMask(conditions, ::win32::VER_MAJORVERSION, ::win32::VER_GREATER_EQUAL);
  conditions = ::win32::VerSetConditionMask(conditions, ::win32::VER_MINORVERSION, ::win32::VER_GREATER_EQUAL);
  conditions = ::win32::VerSetConditionMask(conditions, ::win32::VER_SERVICEPACKMAJOR, ::win32::VER_GREATER_EQUAL);
  // The parts are compared in order of weight, and a higher major or minor version settles the
  // matter: 6.1 without a service pack passes, 6.0 without one does not.
  return ::win32::VerifyVersionInfoW(&version, mask, conditions) != ::win32::kFalse;
}

::win32::GetTimeZoneInformationForYearProc FindTimeZoneInformationForYear() noexcept {
  if (!HasTimeZoneInformationForYear()) return nullptr;
  ::win32::HMODULE kernel32 = nullptr;
  // The flag leaves the module's reference count alone, so no FreeLibrary is owed.
  if (::win32::GetModuleHandleExW(::win32::GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, u"kernel32.dll",
                                  &kernel32) == ::win32::kFalse) {
    return nullptr;
  }
  return reinterpret_cast<::win32::GetTimeZoneInformationForYearProc>(
      ::win32::GetProcAddress(kernel32, "GetTimeZoneInformationForYear"));
}

::win32::GetTickCount64Proc FindTickCount64() noexcept {
  ::win32::HMODULE kernel32 = nullptr;
  uint32_t error = 0;
  win32::GetModuleHandle(u"kernel32.dll", kernel32, error);
  if (error != 0 || kernel32 == nullptr) return nullptr;
  return reinterpret_cast<::win32::GetTickCount64Proc>(::win32::GetProcAddress(kernel32, "GetTickCount64"));
}

// Months outside 1 to 12 name no date; such rules are taken as none.
bool IsUsableRule(const ::win32::SYSTEMTIME& rule) noexcept { return rule.wMonth >= 1 && rule.wMonth <= 12; }

// The local time at which `rule` changes the offset in `year`: the
// wDay-th of its weekday in the month, 5 meaning the last.
int64_t TransitionTime(int64_t year, const ::win32::SYSTEMTIME& rule) noexcept {
  namespace chrono = std::chrono;
  const chrono::year_month month = chrono::year{static_cast<int>(year)} / chrono::month{rule.wMonth};
  const chrono::weekday wanted{rule.wDayOfWeek};
  // A month may have no fifth such weekday, so 5 asks for the last one. With wMonth 3, wDay 2,
  // wDayOfWeek 0 and wHour 2, the year 2024 gives Sunday 10 March, 02:00.
  const chrono::sys_days day =
      rule.wDay >= 5 ? chrono::sys_days{month / wanted[chrono::last]} : chrono::sys_days{month / wanted[rule.wDay]};
  return (day - kFileTimeEpoch).count() * kUnitsPerDay + static_cast<int64_t>(rule.wHour) * kUnitsPerHour;
}

// Half-open, and able to wrap around the new year. South of the equator daylight time may start in
// October and end in April, so start > end, and a time in January counts as inside because it is
// before end.
bool InRange(int64_t t, int64_t start, int64_t end) noexcept {
  return start <= end ? (start <= t && t < end) : (t >= start || t < end);
}

string16_t ConversionMessage(DateTime time) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room; it writes no
  // terminating zero, hence the loop up to converted.ptr.
  char digits[24];
  const auto converted = std::to_chars(digits, digits + sizeof(digits), time);
  string16_t message(u"Cannot convert a file time to system time format: ");
  for (const char* c = digits; c != converted.ptr; ++c) message.push_back(static_cast<char16_t>(*c));
  return message;
}

}  // namespace

namespace datetime {

int32_t GetTimeZoneInformationForYear(uint16_t year, ::win32::TIME_ZONE_INFORMATION& information) noexcept {
  if (auto for_year = g_time_zone_for_year.Get(&FindTimeZoneInformationForYear); for_year != nullptr) {
    if (for_year(year, nullptr, &information) != ::win32::kFalse) {
      // Without both change dates there is no daylight period to work out. The 2 only says that
      // rules exist, not that daylight time is in force; GetTimeZoneBias decides that from the
      // dates.
      return information.DaylightDate.wMonth == 0 || information.StandardDate.wMonth == 0 ? 0 : 2;
    }
  }
  // Also reached when the year's own rules were found to be unavailable by a failed call, not just
  // when the function is missing.
  const ::win32::DWORD current = ::win32::GetTimeZoneInformation(&information);
  if (current != ::win32::TIME_ZONE_ID_INVALID) return static_cast<int32_t>(current);
  ::win32::FILETIME utc;
  ::win32::GetSystemTimeAsFileTime(&utc);
  ::win32::FILETIME local;
  if (::win32::FileTimeToLocalFileTime(&utc, &local) == ::win32::kFalse) return -1;
  // Cleared so that no change dates or extra biases remain; together with the return value 0 this
  // makes GetTimeZoneBias use Bias alone.
  information = ::win32::TIME_ZONE_INFORMATION{};
  // The unsigned difference wraps when local time is ahead, and the cast makes it negative again:
  // two hours ahead gives -72,000,000,000 units, a Bias of -120 minutes.
  const int64_t difference = static_cast<int64_t>(::win32::FileTimeToUint64(utc) - ::win32::FileTimeToUint64(local));
  information.Bias = static_cast<::win32::LONG>(difference / kUnitsPerMinute);
  return 0;
}

int64_t GetTimeZoneBias(DateTime time, uint16_t year, bool time_is_utc, bool& use_daylight) {
  ::win32::TIME_ZONE_INFORMATION information{};
  const int32_t kind = GetTimeZoneInformationForYear(year, information);
  if (kind == -1) {
    use_daylight = false;
    throw TimeSystemError(kDateTimeSourceFile, kGetTimeZoneBiasLine, windows::ResultFromLastError(),
                          u"Cannot get timezone information");
  }
  if (kind == 0) {
    use_daylight = false;
    return information.Bias;
  }
  // The caller ruled daylight time out, so the change dates are not looked at.
  if (!use_daylight) return information.Bias;
  if (!IsUsableRule(information.DaylightDate) || !IsUsableRule(information.StandardDate)) {
    use_daylight = false;
    return information.Bias;
  }
  int64_t start = TransitionTime(year, information.DaylightDate);
  int64_t end = TransitionTime(year, information.StandardDate);
  // The rules are in local time, so for a UTC input each change is moved to UTC with the bias in
  // force just before it: standard for the start, daylight for the end. With Bias -60,
  // StandardBias 0 and DaylightBias -60, a start at 02:00 and an end at 03:00 both become 01:00
  // UTC.
  if (time_is_utc) {
    start += (static_cast<int64_t>(information.Bias) + information.StandardBias) * kUnitsPerMinute;
    end += (static_cast<int64_t>(information.Bias) + information.DaylightBias) * kUnitsPerMinute;
  }
  use_daylight = InRange(static_cast<int64_t>(time), start, end);
  return static_cast<int64_t>(information.Bias) +
         (use_daylight ? information.DaylightBias : information.StandardBias);
}

DateTime UtcToLocalTime(DateTime utc, bool* daylight) {
  // Written first, so the caller's flag is false on the early return and also when a conversion
  // below throws.
  if (daylight != nullptr) *daylight = false;
  // The markers of "none" and "invalid" are not times.
  if (utc == 0 || utc == kInvalidDateTime) return utc;
  // Supplies the year and also guards the range: Windows refuses file times of 2^63 and above,
  // which the signed arithmetic below could not hold.
  const ::win32::SYSTEMTIME calendar = FileTimeToSystemTime(utc);
  bool in_daylight = true;
  const int64_t bias = GetTimeZoneBias(utc, calendar.wYear, true, in_daylight);
  if (daylight != nullptr) *daylight = in_daylight;
  // utc < 2^63 here, so only the way down can leave the scale.
  const int64_t local = static_cast<int64_t>(utc) - bias * kUnitsPerMinute;
  return local < 0 ? 0 : static_cast<DateTime>(local);
}

void UtcToLocalTime(DateTime utc, BrokenDownTime& local) {
  bool daylight = false;
  const ::win32::SYSTEMTIME calendar = FileTimeToSystemTime(UtcToLocalTime(utc, &daylight));
  local.year = calendar.wYear;
  local.month = calendar.wMonth - 1;
  local.day = calendar.wDay;
  local.hour = calendar.wHour;
  local.minute = calendar.wMinute;
  local.second = calendar.wSecond;
  // Taken from the UTC value, since a bias in whole minutes leaves the milliseconds unchanged.
  local.milliseconds = static_cast<int32_t>((utc / 10'000) % 1'000);
  const std::chrono::year year{calendar.wYear};
  // Counts from 0 at 1 January, so 1 March of a leap year gives 31 + 29 = 60.
  local.day_of_year = static_cast<int32_t>(
      (std::chrono::sys_days{year / std::chrono::month{calendar.wMonth} / std::chrono::day{calendar.wDay}} -
       std::chrono::sys_days{year / std::chrono::January / 1})
          .count());
  local.day_of_week = calendar.wDayOfWeek;
  local.daylight = daylight;
}

DateTime LocalDateToUtc(uint16_t year, uint16_t month, uint16_t day) {
  ::win32::SYSTEMTIME midnight{};
  // The time fields stay zero, which is midnight; Windows ignores wDayOfWeek in this conversion.
  midnight.wYear = year;
  midnight.wMonth = month;
  midnight.wDay = day;
  ::win32::FILETIME file_time{};
  if (::win32::SystemTimeToFileTime(&midnight, &file_time) == ::win32::kFalse) {
    throw TimeSystemError(kDateTimeSourceFile, kSystemTimeToFileTimeLine, windows::ResultFromLastError(),
                          u"Cannot convert a system time to file time format");
  }
  const DateTime local = ::win32::FileTimeToUint64(file_time);
  bool use_daylight = true;
  const int64_t bias = GetTimeZoneBias(local, year, false, use_daylight);
  // Reverses UtcToLocalTime's subtraction: with a bias of -60, local midnight is 23:00 UTC on the
  // day before. A result before 1601 becomes 0.
  const int64_t utc = static_cast<int64_t>(local) + bias * kUnitsPerMinute;
  return utc < 0 ? 0 : static_cast<DateTime>(utc);
}

::win32::SYSTEMTIME FileTimeToSystemTime(DateTime time) {
  const ::win32::FILETIME file_time = ::win32::Uint64ToFileTime(time);
  ::win32::SYSTEMTIME calendar{};
  if (::win32::FileTimeToSystemTime(&file_time, &calendar) == ::win32::kFalse) {
    // Read before the message is built, because allocating its text could change the last error.
    const result_t result = windows::ResultFromLastError();
    throw TimeSystemError(kDateTimeSourceFile, kFileTimeToSystemTimeLine, result, ConversionMessage(time));
  }
  return calendar;
}

namespace detail {

void ResetOneTimeLookupsForTesting() noexcept {
  g_time_zone_for_year.Reset();
  g_tick_count64.Reset();
}

}  // namespace detail
}  // namespace datetime

namespace win32 {

result_t GetTickCount64(uint64_t& count) noexcept {
  constexpr uint64_t kUnitsPerMillisecond = 10'000;
  if (auto tick_count64 = g_tick_count64.Get(&FindTickCount64); tick_count64 != nullptr) {
    // Milliseconds become 100-ns units: 1,500 ms gives 15,000,000.
    count = tick_count64() * kUnitsPerMillisecond;
  } else {
    count = static_cast<uint64_t>(::win32::GetTickCount()) * kUnitsPerMillisecond;
  }
  return sOk;
}

}  // namespace win32
}  // namespace oru
