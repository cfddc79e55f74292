#include "win32/system_time_to_file_time.h"

#include "win32/last_error.h"

namespace win32 {
namespace {

constexpr bool IsLeapYear(uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr WORD DaysInMonth(WORD year, WORD month) {
  constexpr WORD kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return static_cast<WORD>(kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0));
}

}  // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, FILETIME* file_time) noexcept {
  if (system_time == nullptr || file_time == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  const SYSTEMTIME& st = *system_time;
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  const uint64_t years = st.wYear - 1601u;  // whole years since 1601, itself not leap
  uint64_t days = years * 365 + years / 4 - years / 100 + years / 400;
  for (WORD month = 1; month < st.wMonth; ++month) days += DaysInMonth(st.wYear, month);
  days += st.wDay - 1u;
  const uint64_t seconds = ((days * 24 + st.wHour) * 60 + st.wMinute) * 60 + st.wSecond;
  *file_time = Uint64ToFileTime((seconds * 1000 + st.wMilliseconds) * 10'000);
  return kTrue;
}

}  // namespace win32
