/*
 * Checks each calendar field, counts whole days from 1601-01-01 and folds the time of day into
 * 100-ns units.
 */
#include "win32/system/system_time_to_file_time.h"

#include <chrono>

#include "win32/system/last_error.h"

namespace win32 {

BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, FILETIME* file_time) noexcept {
  if (system_time == nullptr || file_time == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  const SYSTEMTIME& st = *system_time;
  const std::chrono::year_month_day date{std::chrono::year{st.wYear}, std::chrono::month{st.wMonth},
                                         std::chrono::day{st.wDay}};
  // The raw comparisons are needed beside date.ok(): chrono's month and day keep only a narrow
  // value, so a wMonth of 257 could pass as 1. date.ok() then catches days such as 30 February.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth > 12 || st.wDay > 31 || !date.ok() || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59 || st.wMilliseconds > 999) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  const std::chrono::sys_days epoch{std::chrono::year{1601} / std::chrono::January / 1};
  const auto days = static_cast<uint64_t>((std::chrono::sys_days{date} - epoch).count());
  // 1970-01-01 00:00 gives 134774 days, so 11644473600 seconds.
  const uint64_t seconds = ((days * 24 + st.wHour) * 60 + st.wMinute) * 60 + st.wSecond;
  *file_time = Uint64ToFileTime((seconds * 1000 + st.wMilliseconds) * 10'000);
  return kTrue;
}

}  // namespace win32
