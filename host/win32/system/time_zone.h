// The process's time zone in the Windows form. A process-wide
// TimeZoneProvider answers each year's rules and the offset in force at an
// instant. The real one reads the zone of `TZ` (a zone name or a POSIX rule)
// or /etc/localtime through localtime_r: it finds the year's two changes of
// offset and writes them as month / week (5 = last) / weekday / hour rules.
// A zone whose year does not fit that form (one change, or more than two) is
// approximated: the first change into and the first out of daylight time
// make the rules, and a year with no such pair has no daylight saving, at the
// offset in force at its end. Tests install their own provider
// (ScopedTimeZoneProviderOverride) or set `TZ` and call tzset.
//
// Threading: every call is thread-safe; changing `TZ` is not (do it while no
// other thread asks for time-zone information).
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

class TimeZoneProvider {
 public:
  // The rules of the zone during `year` (its local calendar year, 1601 to
  // 30827). False with the last error set when they cannot be had.
  virtual bool RulesForYear(int year, TIME_ZONE_INFORMATION* rules) = 0;
  // The bias in force at a UTC instant (minutes, local = UTC - bias) and
  // whether it is daylight time. False with the last error set.
  virtual bool OffsetAt(uint64_t utc_file_time, LONG* bias, bool* daylight) = 0;

 protected:
  ~TimeZoneProvider() = default;
};

// The installed provider (the real one unless a test installed another).
TimeZoneProvider& GetTimeZoneProvider() noexcept;
// Installs `provider` (null: the real one) and returns the one it replaces.
TimeZoneProvider* SetTimeZoneProvider(TimeZoneProvider* provider) noexcept;

class ScopedTimeZoneProviderOverride {
 public:
  explicit ScopedTimeZoneProviderOverride(TimeZoneProvider& provider) noexcept
      : m_previous(SetTimeZoneProvider(&provider)) {}
  ~ScopedTimeZoneProviderOverride() { SetTimeZoneProvider(m_previous); }
  ScopedTimeZoneProviderOverride(const ScopedTimeZoneProviderOverride&) = delete;
  ScopedTimeZoneProviderOverride& operator=(const ScopedTimeZoneProviderOverride&) = delete;

 private:
  TimeZoneProvider* m_previous;
};

// The rules of the current local year (now by the installed clock).
// TIME_ZONE_ID_UNKNOWN when the zone has no daylight saving that year, else
// TIME_ZONE_ID_STANDARD or TIME_ZONE_ID_DAYLIGHT for what is in force now;
// TIME_ZONE_ID_INVALID with the last error on failure (87 for a null
// pointer).
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* information) noexcept;

// The rules of the process's zone for `year`. Only the process's zone is
// known here: `dynamic_information` must be null. A non-null one, a null
// `information` or a year outside 1601 to 30827 fails with error 87.
BOOL GetTimeZoneInformationForYear(USHORT year, DYNAMIC_TIME_ZONE_INFORMATION* dynamic_information,
                                   TIME_ZONE_INFORMATION* information) noexcept;

// UTC to local time by the offset in force at that instant (Windows takes
// today's offset for every instant; the instant's own is the right one).
// Null pointers, values from 2^63 on and results outside 0 to 2^63 - 1 fail
// with error 87.
BOOL FileTimeToLocalFileTime(const FILETIME* utc_file_time, FILETIME* local_file_time) noexcept;

// Its type, for callers that find it through GetProcAddress.
using GetTimeZoneInformationForYearProc = BOOL (*)(USHORT year, DYNAMIC_TIME_ZONE_INFORMATION* dynamic_information,
                                                   TIME_ZONE_INFORMATION* information);

// Now by the installed clock, in local time of the installed provider.
void GetLocalTime(SYSTEMTIME* local_time) noexcept;

}  // namespace win32

#pragma GCC visibility pop
