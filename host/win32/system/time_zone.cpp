/*
 * Derives Windows time-zone rules and offsets from libc's localtime_r. The rules of a year come
 * from probing the zone day by day, narrowing each change of offset to its second and rewriting
 * the chosen pair as recurring rules, which are cached by zone and year. Offsets at one instant
 * are probed directly. The public calls reach both through the installed provider, validate their
 * input first and write the caller's result only once the steps before it have succeeded.
 */
#include "win32/system/time_zone.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "win32/system/clock.h"
#include "win32/system/last_error.h"
#include "win32/system/time_conversion.h"

namespace win32 {
namespace {

constexpr int64_t kUnixEpochAsFileTime = 116'444'736'000'000'000;
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kSecondsPerDay = 86'400;
constexpr uint64_t kFirstInvalidFileTime = uint64_t{1} << 63;
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

WORD DaysInMonth(int year, WORD month) {
  return static_cast<WORD>(
      static_cast<unsigned>((std::chrono::year{year} / std::chrono::month{month} / std::chrono::last).day()));
}

int DaysInYear(int year) { return std::chrono::year{year}.is_leap() ? 366 : 365; }

// Seconds since 1970 of 1 January of `year`, 00:00 UTC.
int64_t YearStart(int year) {
  const std::chrono::sys_days start{std::chrono::year{year} / std::chrono::January / 1};
  return start.time_since_epoch().count() * kSecondsPerDay;
}

struct ZoneState {
  long offset;  // seconds east of UTC
  bool daylight;
  char name[16];
};

// Reads the zone libc has loaded, so the caller holds LibcZoneLock and has called tzset first. The
// name is copied because tm_zone points to storage that libc owns.
bool Probe(int64_t seconds, ZoneState* state) {
  const time_t t = static_cast<time_t>(seconds);
  tm broken_down{};
  if (localtime_r(&t, &broken_down) == nullptr) return false;
  state->offset = broken_down.tm_gmtoff;
  state->daylight = broken_down.tm_isdst > 0;
  std::strncpy(state->name, broken_down.tm_zone != nullptr ? broken_down.tm_zone : "", sizeof state->name - 1);
  // strncpy adds no terminator when the name fills the space, so a longer name is cut to 15
  // characters here.
  state->name[sizeof state->name - 1] = '\0';
  return true;
}

// Names are left out, so a zone that merely changes its abbreviation does not count as a
// transition.
bool SameOffset(const ZoneState& a, const ZoneState& b) { return a.offset == b.offset && a.daylight == b.daylight; }

struct Transition {
  int64_t at;  // first second of the new offset
  ZoneState before;
  ZoneState after;
};

// A second's UTC time to its calendar form, at `offset` seconds east.
bool LocalCalendar(int64_t seconds, long offset, SYSTEMTIME* st) {
  // A local time before 1601 is negative and becomes a value of 2^63 or more in the cast, which
  // FileTimeToSystemTime rejects.
  const FILETIME ft = Uint64ToFileTime(static_cast<uint64_t>((seconds + offset) * kTicksPerSecond + kUnixEpochAsFileTime));
  return FileTimeToSystemTime(&ft, st) != kFalse;
}

// The transition as a recurring rule, read in the local time it leaves.
SYSTEMTIME RuleOf(const SYSTEMTIME& local) {
  SYSTEMTIME rule{};
  rule.wMonth = local.wMonth;
  rule.wDayOfWeek = local.wDayOfWeek;
  // A day with no same weekday after it in the month becomes week 5, the last. In March, day 25
  // gives 25 + 7 = 32 > 31, so 5; day 14 gives 13 / 7 + 1 = 2.
  rule.wDay = local.wDay + 7 > DaysInMonth(local.wYear, local.wMonth) ? 5 : static_cast<WORD>((local.wDay - 1) / 7 + 1);
  rule.wHour = local.wHour;
  rule.wMinute = local.wMinute;
  rule.wSecond = local.wSecond;
  return rule;
}

// Widens byte by byte, keeps room for a terminator and fills the rest with zeros.
void CopyName(const char* name, char16_t (&out)[32]) {
  size_t i = 0;
  for (; name[i] != '\0' && i + 1 < std::size(out); ++i) out[i] = static_cast<unsigned char>(name[i]);
  for (; i < std::size(out); ++i) out[i] = u'\0';
}

// The zone's changes of offset whose local date (in the offset left) falls in
// `year`, probed a day apart, each found to the second.
bool FindTransitions(int year, std::vector<Transition>* found, ZoneState* year_end) {
  // The scan reaches a day past both ends of the UTC year, because the local year starts and ends
  // earlier or later than the UTC one. Changes that belong to a neighbouring year are dropped by
  // the wYear test below.
  const int64_t start = YearStart(year) - kSecondsPerDay;
  const int64_t end = YearStart(year) + DaysInYear(year) * kSecondsPerDay + kSecondsPerDay;
  ZoneState previous{};
  if (!Probe(start, &previous)) return false;
  for (int64_t t = start + kSecondsPerDay; t <= end; t += kSecondsPerDay) {
    ZoneState current{};
    if (!Probe(t, &current)) return false;
    if (!SameOffset(previous, current)) {
      int64_t low = t - kSecondsPerDay, high = t;  // low in the old offset, high in the new
      // Halves the one-day gap until low and high are adjacent, at most 17 probes for 86400
      // seconds. low keeps matching the old offset and high keeps differing from it, so high ends
      // as the first second of the change.
      while (high - low > 1) {
        const int64_t middle = low + (high - low) / 2;
        ZoneState probe{};
        if (!Probe(middle, &probe)) return false;
        (SameOffset(probe, previous) ? low : high) = middle;
      }
      SYSTEMTIME local{};
      if (LocalCalendar(high, previous.offset, &local) && local.wYear == year) {
        found->push_back({high, previous, current});
      }
    }
    previous = current;
  }
  // The last UTC second of the year supplies the offset and name for a year without a daylight
  // pair.
  return Probe(YearStart(year) + DaysInYear(year) * kSecondsPerDay - 1, year_end);
}

bool RulesFromLocaltime(int year, TIME_ZONE_INFORMATION* rules) {
  std::vector<Transition> transitions;
  ZoneState year_end{};
  if (!FindTransitions(year, &transitions, &year_end)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // The two directions are looked for independently, so their order in the year does not matter: a
  // southern zone leaves daylight time before it enters it. The pointers stay valid because the
  // vector no longer grows.
  const Transition* into = nullptr;
  const Transition* out = nullptr;
  for (const Transition& t : transitions) {
    if (into == nullptr && !t.before.daylight && t.after.daylight) into = &t;
    if (out == nullptr && t.before.daylight && !t.after.daylight) out = &t;
  }
  TIME_ZONE_INFORMATION result{};
  if (into == nullptr || out == nullptr) {
    // The sign flips because libc counts seconds east while Bias is UTC minus local: 19800 seconds
    // east becomes -330 minutes. Both dates stay zero, and month 0 is what tells callers there is
    // no daylight saving.
    result.Bias = static_cast<LONG>(-year_end.offset / 60);
    CopyName(year_end.name, result.StandardName);
    CopyName(year_end.name, result.DaylightName);
  } else {
    // With standard time at -18000 and daylight time at -14400 seconds, Bias is 300 and
    // DaylightBias is -60. StandardBias stays 0, as Bias already describes standard time.
    const long standard = into->before.offset;
    result.Bias = static_cast<LONG>(-standard / 60);
    result.DaylightBias = static_cast<LONG>(-(into->after.offset - standard) / 60);
    SYSTEMTIME local{};
    // Each change is read in the offset it leaves, so a jump from 02:00 to 03:00 is written as
    // 02:00.
    LocalCalendar(into->at, into->before.offset, &local);
    result.DaylightDate = RuleOf(local);
    LocalCalendar(out->at, out->before.offset, &local);
    result.StandardDate = RuleOf(local);
    CopyName(into->before.name, result.StandardName);
    CopyName(into->after.name, result.DaylightName);
  }
  *rules = result;
  return true;
}

// libc keeps its zone in process state guarded by a lock of its own that
// checkers cannot see; every use of it here goes through this one lock, so
// the order of two threads' uses is visible.
std::mutex& LibcZoneLock() {
  static std::mutex lock;
  return lock;
}

class LocaltimeTimeZoneProvider final : public TimeZoneProvider {
 public:
  bool RulesForYear(int year, TIME_ZONE_INFORMATION* rules) override {
    if (year < kFirstYear || year > kLastYear || rules == nullptr) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    std::lock_guard libc(LibcZoneLock());
    // localtime_r need not notice a changed TZ by itself, so the zone is reloaded before the key
    // is built and before probing.
    tzset();
    const char* tz = std::getenv("TZ");
    // The "=" keeps a TZ that is set but empty apart from one that is unset, since libc treats the
    // two differently.
    std::pair<std::string, int> key{tz != nullptr ? std::string("=") + tz : std::string(), year};
    {
      std::lock_guard lock(m_mutex);
      auto cached = m_cache.find(key);
      if (cached != m_cache.end()) {
        *rules = cached->second;
        return true;
      }
    }
    TIME_ZONE_INFORMATION found{};
    if (!RulesFromLocaltime(year, &found)) return false;
    std::lock_guard lock(m_mutex);
    // Bounds the cache by dropping everything at 256 entries; dropped years are simply probed
    // again.
    if (m_cache.size() >= 256) m_cache.clear();
    m_cache.emplace(std::move(key), found);
    *rules = found;
    return true;
  }

  bool OffsetAt(uint64_t utc_file_time, LONG* bias, bool* daylight) override {
    std::lock_guard libc(LibcZoneLock());
    tzset();
    const int64_t ticks = static_cast<int64_t>(utc_file_time) - kUnixEpochAsFileTime;
    int64_t seconds = ticks / kTicksPerSecond;
    // Division truncates toward zero, so instants before 1970 are moved down to the second that
    // contains them: -1 tick gives 0 and then -1.
    if (ticks % kTicksPerSecond < 0) --seconds;
    ZoneState state{};
    if (utc_file_time >= kFirstInvalidFileTime || !Probe(seconds, &state)) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    *bias = static_cast<LONG>(-state.offset / 60);
    *daylight = state.daylight;
    return true;
  }

 private:
  std::mutex m_mutex;
  // By `TZ` ("" when unset, else "=" and its value) and year.
  std::map<std::pair<std::string, int>, TIME_ZONE_INFORMATION> m_cache;
};

LocaltimeTimeZoneProvider& TheRealProvider() {
  // Allocated once and not destroyed, so it can still answer while statics are being torn down.
  static LocaltimeTimeZoneProvider* provider = new LocaltimeTimeZoneProvider;
  return *provider;
}

// Null stands for the real provider. The pointer is not owned, so an installed provider must
// outlive its use.
std::atomic<TimeZoneProvider*> g_provider{nullptr};

// utc - bias minutes, or false when that leaves 0 to 2^63 - 1.
bool ApplyBias(uint64_t utc, LONG bias, uint64_t* local) {
  // Cannot overflow: even the largest LONG times 600000000 ticks stays below 2^63.
  const int64_t shift = static_cast<int64_t>(bias) * kTicksPerMinute;
  const int64_t value = static_cast<int64_t>(utc);  // utc < 2^63
  // The bounds are tested before subtracting, so the signed arithmetic cannot overflow. With a
  // bias of 60, any instant in the first hour of 1601 fails.
  if ((shift > 0 && value < shift) || (shift < 0 && value > INT64_MAX + shift)) return false;
  *local = static_cast<uint64_t>(value - shift);
  return true;
}

}  // namespace

TimeZoneProvider& GetTimeZoneProvider() noexcept {
  TimeZoneProvider* provider = g_provider.load(std::memory_order_acquire);
  return provider != nullptr ? *provider : TheRealProvider();
}

TimeZoneProvider* SetTimeZoneProvider(TimeZoneProvider* provider) noexcept {
  TimeZoneProvider* previous = g_provider.exchange(provider, std::memory_order_acq_rel);
  // The real provider is returned by address instead of null, so the result can be passed back in
  // to restore it.
  return previous != nullptr ? previous : &TheRealProvider();
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* information) noexcept {
  if (information == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return TIME_ZONE_ID_INVALID;
  }
  TimeZoneProvider& provider = GetTimeZoneProvider();
  const uint64_t now = GetClock().SystemTimeAsFileTime();
  LONG bias = 0;
  bool daylight = false;
  if (now >= kFirstInvalidFileTime) {
    SetLastError(kErrorInvalidParameter);
    return TIME_ZONE_ID_INVALID;
  }
  if (!provider.OffsetAt(now, &bias, &daylight)) return TIME_ZONE_ID_INVALID;
  uint64_t local = 0;
  SYSTEMTIME local_calendar{};
  if (!ApplyBias(now, bias, &local)) {
    SetLastError(kErrorInvalidParameter);
    return TIME_ZONE_ID_INVALID;
  }
  // The year must be the local one: at 02:00 UTC on 1 January with a bias of 300 it is still 21:00
  // on 31 December, and the old year's rules apply.
  const FILETIME local_file_time = Uint64ToFileTime(local);
  if (!FileTimeToSystemTime(&local_file_time, &local_calendar)) return TIME_ZONE_ID_INVALID;
  TIME_ZONE_INFORMATION rules{};
  if (!provider.RulesForYear(local_calendar.wYear, &rules)) return TIME_ZONE_ID_INVALID;
  *information = rules;
  // Checked before the daylight flag, so a year without a daylight pair answers UNKNOWN even if
  // the flag is set.
  if (rules.StandardDate.wMonth == 0 || rules.DaylightDate.wMonth == 0) return TIME_ZONE_ID_UNKNOWN;
  return daylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL GetTimeZoneInformationForYear(USHORT year, DYNAMIC_TIME_ZONE_INFORMATION* dynamic_information,
                                   TIME_ZONE_INFORMATION* information) noexcept {
  if (dynamic_information != nullptr || information == nullptr || year < kFirstYear || year > kLastYear) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  TIME_ZONE_INFORMATION rules{};
  if (!GetTimeZoneProvider().RulesForYear(year, &rules)) return kFalse;
  *information = rules;
  return kTrue;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc_file_time, FILETIME* local_file_time) noexcept {
  if (utc_file_time == nullptr || local_file_time == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  const uint64_t utc = FileTimeToUint64(*utc_file_time);
  if (utc >= kFirstInvalidFileTime) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  LONG bias = 0;
  bool daylight = false;
  if (!GetTimeZoneProvider().OffsetAt(utc, &bias, &daylight)) return kFalse;
  uint64_t local = 0;
  if (!ApplyBias(utc, bias, &local)) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  *local_file_time = Uint64ToFileTime(local);
  return kTrue;
}

void GetLocalTime(SYSTEMTIME* local_time) noexcept {
  if (local_time == nullptr) return;
  FILETIME utc{};
  FILETIME local{};
  GetSystemTimeAsFileTime(&utc);
  // There is no way to report failure, so a failed conversion falls back to UTC, and a time with
  // no calendar form gives an all-zero result.
  if (!FileTimeToLocalFileTime(&utc, &local)) local = utc;
  if (!FileTimeToSystemTime(&local, local_time)) *local_time = SYSTEMTIME{};
}

}  // namespace win32
