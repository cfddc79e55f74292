#include "doubles/fake_time_zone_provider.h"

#include "win32/system/last_error.h"

namespace win32::test {

TIME_ZONE_INFORMATION MakeTimeZoneRules(LONG bias, LONG daylight_bias, RuleDate daylight, RuleDate standard) {
  TIME_ZONE_INFORMATION rules{};
  rules.Bias = bias;
  rules.DaylightBias = daylight_bias;
  rules.DaylightDate.wMonth = daylight.month;
  rules.DaylightDate.wDay = daylight.week;
  rules.DaylightDate.wDayOfWeek = daylight.day_of_week;
  rules.DaylightDate.wHour = daylight.hour;
  rules.StandardDate.wMonth = standard.month;
  rules.StandardDate.wDay = standard.week;
  rules.StandardDate.wDayOfWeek = standard.day_of_week;
  rules.StandardDate.wHour = standard.hour;
  return rules;
}

bool FakeTimeZoneProvider::RulesForYear(int year, TIME_ZONE_INFORMATION* rules) {
  std::lock_guard lock(m_mutex);
  m_years.push_back(year);
  auto year_error = m_year_errors.find(year);
  const DWORD error = year_error != m_year_errors.end() ? year_error->second : m_rules_error;
  if (error != 0) {
    SetLastError(error);
    return false;
  }
  auto found = m_rules.find(year);
  *rules = found != m_rules.end() ? found->second : m_default_rules;
  return true;
}

bool FakeTimeZoneProvider::OffsetAt(uint64_t utc_file_time, LONG* bias, bool* daylight) {
  std::lock_guard lock(m_mutex);
  m_offset_requests.push_back(utc_file_time);
  if (m_offset_error != 0) {
    SetLastError(m_offset_error);
    return false;
  }
  *bias = m_bias;
  *daylight = m_daylight;
  return true;
}

void FakeTimeZoneProvider::SetDefaultRules(const TIME_ZONE_INFORMATION& rules) {
  std::lock_guard lock(m_mutex);
  m_default_rules = rules;
}

void FakeTimeZoneProvider::SetRulesForYear(int year, const TIME_ZONE_INFORMATION& rules) {
  std::lock_guard lock(m_mutex);
  m_rules[year] = rules;
}

void FakeTimeZoneProvider::FailRules(DWORD error) {
  std::lock_guard lock(m_mutex);
  m_rules_error = error;
}

void FakeTimeZoneProvider::FailRulesForYear(int year, DWORD error) {
  std::lock_guard lock(m_mutex);
  if (error == 0) {
    m_year_errors.erase(year);
  } else {
    m_year_errors[year] = error;
  }
}

void FakeTimeZoneProvider::SetOffset(LONG bias, bool daylight) {
  std::lock_guard lock(m_mutex);
  m_bias = bias;
  m_daylight = daylight;
}

void FakeTimeZoneProvider::FailOffset(DWORD error) {
  std::lock_guard lock(m_mutex);
  m_offset_error = error;
}

std::vector<int> FakeTimeZoneProvider::RequestedYears() const {
  std::lock_guard lock(m_mutex);
  return m_years;
}

std::vector<uint64_t> FakeTimeZoneProvider::OffsetRequests() const {
  std::lock_guard lock(m_mutex);
  return m_offset_requests;
}

}  // namespace win32::test
