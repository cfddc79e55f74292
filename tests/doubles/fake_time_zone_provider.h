// A win32::TimeZoneProvider for tests: each year's rules as set (else the
// default rules), a set offset for every instant, each answer failable with a
// chosen error, and the years asked recorded. Install it with
// win32::ScopedTimeZoneProviderOverride. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "win32/system/time_zone.h"

namespace win32::test {

// A transition rule: month (0: none), week of the month (5: the last),
// weekday (0 Sunday) and hour.
struct RuleDate {
  WORD month;
  WORD week;
  WORD day_of_week;
  WORD hour;
};

// Rules with StandardBias 0: daylight time from `daylight` to `standard`.
TIME_ZONE_INFORMATION MakeTimeZoneRules(LONG bias, LONG daylight_bias, RuleDate daylight, RuleDate standard);

class FakeTimeZoneProvider final : public TimeZoneProvider {
 public:
  // Bias 0 without daylight saving, and offset 0 in standard time.
  FakeTimeZoneProvider() = default;
  ~FakeTimeZoneProvider() = default;

  bool RulesForYear(int year, TIME_ZONE_INFORMATION* rules) override;
  bool OffsetAt(uint64_t utc_file_time, LONG* bias, bool* daylight) override;

  // For every year without rules of its own.
  void SetDefaultRules(const TIME_ZONE_INFORMATION& rules);
  void SetRulesForYear(int year, const TIME_ZONE_INFORMATION& rules);
  // RulesForYear fails with `error` while it is not 0: for every year, or
  // for one.
  void FailRules(DWORD error);
  void FailRulesForYear(int year, DWORD error);
  void SetOffset(LONG bias, bool daylight);
  // OffsetAt fails with `error` while it is not 0.
  void FailOffset(DWORD error);

  std::vector<int> RequestedYears() const;
  std::vector<uint64_t> OffsetRequests() const;

 private:
  mutable std::mutex m_mutex;
  TIME_ZONE_INFORMATION m_default_rules{};
  std::map<int, TIME_ZONE_INFORMATION> m_rules;
  DWORD m_rules_error = 0;
  std::map<int, DWORD> m_year_errors;
  LONG m_bias = 0;
  bool m_daylight = false;
  DWORD m_offset_error = 0;
  std::vector<int> m_years;
  std::vector<uint64_t> m_offset_requests;
};

}  // namespace win32::test
