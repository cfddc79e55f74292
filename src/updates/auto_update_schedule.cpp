#include "updates/auto_update_schedule.h"

#include <cstdio>
#include <cstring>

#include "runtime/civil_time.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace auto_update {

namespace {

constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr uint64_t kDefaultOsStartDelayMinutes = 15;
constexpr int64_t kFileTimeOf1970 = 116'444'736'000'000'000;
constexpr int64_t kSecondsFromYearOneTo1970 = 62'135'596'800;
constexpr int64_t kDateTimeUnitsPerSecond = 100'000'000;
constexpr uint32_t kRescheduleFlag = 4;
constexpr uint32_t kReducedBasesType = 1;
constexpr uint32_t kFirstStartAfterInstall = 3;

uint64_t Now() { return ::win32::GetClock().SystemTimeAsFileTime(); }

::win32::FILETIME ToFileTime(uint64_t value) {
  ::win32::FILETIME time{};
  time.dwLowDateTime = static_cast<::win32::DWORD>(value & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<::win32::DWORD>(value >> 32);
  return time;
}

uint64_t FromFileTime(const ::win32::FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Local minus UTC now, in whole minutes truncated toward zero; 0 when the
// zone cannot be read.
int32_t LocalOffsetMinutes() {
  const uint64_t utc = Now();
  const ::win32::FILETIME utc_time = ToFileTime(utc);
  ::win32::FILETIME local{};
  if (!::win32::FileTimeToLocalFileTime(&utc_time, &local)) return 0;
  const int64_t difference = static_cast<int64_t>(FromFileTime(local)) - static_cast<int64_t>(utc);
  return static_cast<int32_t>(difference / static_cast<int64_t>(kUnitsPerMinute));
}

bool IsProfile(const char* profile, const char* name) {
  return profile != nullptr && std::strcmp(profile, name) == 0;
}

// An unsigned decimal number of minutes; anything else reads as the digits
// before it, as a C conversion would.
uint64_t ParseMinutes(const std::u16string& text) {
  uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return value;
}

}  // namespace

std::string FormatTraceTime(uint64_t utc) {
  if (utc == kNoTime) return "(invalid time)";
  const ::win32::FILETIME utc_time = ToFileTime(utc);
  ::win32::FILETIME local{};
  if (!::win32::FileTimeToLocalFileTime(&utc_time, &local)) return "(invalid time)";
  const oru::CivilTime t = oru::CivilTimeOf(FromFileTime(local));
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", static_cast<int>(t.year), t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

uint64_t AutoUpdateSchedule::FirstRunTime(const cProfileInfo& profile) {
  return (static_cast<uint64_t>(profile.words15[1]) << 32) | profile.words15[0];
}

uint64_t AutoUpdateSchedule::GetNextAutoUpdatePeriod() {
  const AutoUpdateSettings settings = m_inputs.Settings();
  const uint64_t success = static_cast<uint64_t>(settings.successPeriod) * kUnitsPerMinute;
  const uint64_t failure = static_cast<uint64_t>(settings.failurePeriod) * kUnitsPerMinute;
  const bool failed = m_inputs.LastUpdateFailed();
  const bool idle = m_inputs.IsIdle().value_or(false);
  const uint64_t period = failed ? failure : (idle ? success / 2 : success);
  ORU_TRACE(m_tracer, 700,
            << "NextAutoUpdateTime info: last update failed: " << (failed ? "yes" : "no")
            << ", idle: " << (idle ? "yes" : "no") << ", success period: " << settings.successPeriod
            << " min, failure period: " << settings.failurePeriod << " min, next update period: "
            << period / kUnitsPerSecond << " sec");
  return period;
}

uint64_t AutoUpdateSchedule::GetOsStartDelay() {
  const auto text = m_inputs.OsStartDelayText();
  const uint64_t minutes = text ? ParseMinutes(*text) : kDefaultOsStartDelayMinutes;
  return minutes * kUnitsPerSecond * 60;
}

std::pair<uint64_t, uint64_t> AutoUpdateSchedule::GetNextAutoUpdateTime() {
  const uint64_t last = m_inputs.LastUpdateTime();
  if (last == kNoTime) {
    ORU_TRACE(m_tracer, 700, << "GetNextAutoUpdateTime: there were no updates");
  } else {
    ORU_TRACE(m_tracer, 700, << "GetNextAutoUpdateTime: last update was " << FormatTraceTime(last));
  }
  const uint64_t os_delay = GetOsStartDelay();
  const uint64_t now = Now();
  const uint64_t start_delay = m_start_delay_pending.load() ? os_delay : 0;
  if (last == kNoTime) return {now, ShouldUpdateReducedBases() ? 0 : start_delay};
  if (last > now) {
    ORU_TRACE(m_tracer, 700,
              << "GetNextAutoUpdateTime: use current time instead of last update time (lastUpdateTime > currentTime)");
    return {now, start_delay};
  }
  uint64_t next = last + GetNextAutoUpdatePeriod();
  uint64_t resume_time;
  {
    std::lock_guard lock(m_mutex);
    resume_time = m_resume_time;
  }
  if (resume_time != kNoTime && resume_time + os_delay > next) next = resume_time + os_delay;
  ORU_TRACE(m_tracer, 700, << "NextAutoUpdateTime: " << FormatTraceTime(next));
  return {next, start_delay};
}

bool AutoUpdateSchedule::IsUpdateOverdue() { return Now() >= GetNextAutoUpdateTime().first; }

oru::result_t AutoUpdateSchedule::IsScheduleAuto() {
  cProfileInfo profile;
  const oru::result_t rc = m_inputs.ReadUpdaterProfile(&profile);
  if (rc < 0) {
    ORU_TRACE(m_tracer, 300, << "IsScheduleAuto: reading the Updater profile failed, " << oru::detail::HexValue32(rc));
    return rc;
  }
  return profile.scheduleMode == cProfileInfo::kScheduleModeAutomatic ? 0 : 1;
}

oru::result_t AutoUpdateSchedule::IsIdleUpdateNeeded() {
  const oru::result_t rc = IsScheduleAuto();
  if (rc < 0) return rc;
  if (rc == 1) {
    ORU_TRACE(m_tracer, 700, << "Idle update isn't needed: update schedule isn't automatic");
    return 1;
  }
  if (m_inputs.SavesBatteryOnBattery()) {
    ORU_TRACE(m_tracer, 700, << "Idle update isn't needed: working on battery");
    return 1;
  }
  return IsUpdateOverdue() ? 0 : 1;
}

bool AutoUpdateSchedule::AreBasesReduced() {
  const auto type = m_inputs.BasesType();
  if (!type) {
    ORU_TRACE(m_tracer, 500, << "IAVBasesInfoProvider2 not available. Assuming full bases set");
    return false;
  }
  return type->first >= 0 && type->second == kReducedBasesType;
}

bool AutoUpdateSchedule::ShouldUpdateReducedBases() {
  if (!m_handle_reduced_bases.load()) {
    ORU_TRACE(m_tracer, 700, << "ShouldUpdateReducedBases: product ignores reduced bases case");
    return false;
  }
  if (m_inputs.InitMode() != kFirstStartAfterInstall) {
    ORU_TRACE(m_tracer, 700, << "ShouldUpdateReducedBases: not firstStartAfterInstall");
    return false;
  }
  if (!AreBasesReduced()) {
    ORU_TRACE(m_tracer, 700, << "ShouldUpdateReducedBases: bases are not reduced");
    return false;
  }
  ORU_TRACE(m_tracer, 700, << "ShouldUpdateReducedBases: should update reduced bases");
  return true;
}

bool AutoUpdateSchedule::IsInternetNeeded() {
  UpdaterTaskSettings settings;
  if (m_inputs.GetUpdaterTaskSettings(&settings) < 0) return false;
  bool needed = false;
  for (const UpdateSourceSettings& source : settings.sources) {
    if (!source.enabled) continue;
    if (source.kind == 2 || source.kind == 3 || source.kind == 7) {
      needed = true;
      continue;
    }
    return false;
  }
  return needed;
}

void AutoUpdateSchedule::CustomizeUpdaterSchedule(cProfileInfo& profile) {
  const bool needs_internet = IsInternetNeeded();
  NeedsInternet(profile) = needs_internet ? 1 : 0;
  ORU_TRACE(m_tracer, 700, << "Is need internet " << (needs_internet ? "true" : "false"));
  if (profile.scheduleMode != cProfileInfo::kScheduleModeAutomatic) return;
  AfterFlags(profile) = 2;
  profile.scheduleType = 4;
  FirstRunFlag(profile) = 1;
  const auto next_time = GetNextAutoUpdateTime();
  const uint64_t next = next_time.first;
  const uint64_t start_delay = next_time.second;
  const uint64_t delay_minutes = start_delay / kUnitsPerMinute;
  StartDelayMinutes(profile) = static_cast<uint32_t>(delay_minutes);
  ORU_TRACE(m_tracer, 700, << "Updater OS start delay: " << delay_minutes);
  ORU_TRACE(m_tracer, 700, << "Schedule first start run time = " << FormatTraceTime(next));
  // Signed throughout: a time before 1970 ends negative and is clamped.
  const int64_t seconds = (static_cast<int64_t>(next) - kFileTimeOf1970) / static_cast<int64_t>(kUnitsPerSecond);
  int64_t date_time = (seconds + kSecondsFromYearOneTo1970) * kDateTimeUnitsPerSecond;
  date_time = m_inputs.ShiftDateTime(date_time, LocalOffsetMinutes());
  int64_t local_seconds = (date_time - kSecondsFromYearOneTo1970 * kDateTimeUnitsPerSecond) / kDateTimeUnitsPerSecond;
  if (local_seconds < 0) local_seconds = 0x7FFFFFFF;
  profile.words15[0] = static_cast<uint32_t>(local_seconds);
  profile.words15[1] = 0;
}

void AutoUpdateSchedule::RescheduleAutoUpdate() {
  if (!m_started.load()) return;
  if (m_inputs.IsUpdaterRunning()) {
    ORU_TRACE(m_tracer, 700, << "Rescheduling was postponed because updater running");
    return;
  }
  ORU_TRACE(m_tracer, 700, << "RescheduleAutoUpdate");
  cProfileInfo profile;
  oru::result_t rc = m_inputs.ReadUpdaterProfile(&profile);
  if (rc < 0) {
    ORU_TRACE(m_tracer, 300, << "Failed to query updater schedule, err = " << oru::detail::HexValue32(rc));
    return;
  }
  if (profile.scheduleMode != cProfileInfo::kScheduleModeAutomatic) return;
  Flags(profile) ^= kRescheduleFlag;
  rc = m_inputs.WriteUpdaterProfile(&profile);
  if (rc < 0) ORU_TRACE(m_tracer, 300, << "Failed to set updater schedule, err = " << oru::detail::HexValue32(rc));
}

oru::result_t AutoUpdateSchedule::CanStartUpdater(const char* profile, uint32_t start_flag) {
  if (!IsProfile(profile, kUpdaterProfile) || start_flag == 0) return 0;
  std::lock_guard lock(m_mutex);
  if (IsInternetNeeded() && !m_internet_available) {
    ORU_TRACE(m_tracer, 700, << "No internet access, update bases interrupted");
    m_update_missed = true;
    return kStartDenied;
  }
  if (m_power_save) {
    ORU_TRACE(m_tracer, 700, << "Sleep mode: deny start");
    return kStartDenied;
  }
  if (m_resume_time != kNoTime) {
    const uint64_t now = Now();
    if (now < m_resume_time) {
      ORU_TRACE(m_tracer, 700, << "Current time is less than last resume time, allow update");
      return 0;
    }
    if (now - m_resume_time < GetOsStartDelay()) {
      ORU_TRACE(m_tracer, 700, << "Deny Updater start, not enough time passed since OS start");
      return kStartDenied;
    }
  }
  return 0;
}

void AutoUpdateSchedule::OnInternetStateChanged(uint32_t state) {
  bool start = false;
  {
    std::lock_guard lock(m_mutex);
    const bool available = state == 1;
    if (available != m_internet_available) {
      ORU_TRACE(m_tracer, 700, << "Internet is " << (available ? "available" : "not available"));
      m_internet_available = available;
    }
    if (m_update_missed && available) {
      ORU_TRACE(m_tracer, 700, << "Update is missed - start update bases");
      m_update_missed = false;
      start = true;
    }
  }
  // Outside the lock: the task manager asks this logic's start guard
  // before the start returns.
  if (start) m_inputs.StartUpdater();
}

void AutoUpdateSchedule::OnPowerSaveEnter() {
  ORU_TRACE(m_tracer, 700, << "Entering power save mode");
  std::lock_guard lock(m_mutex);
  m_power_save = true;
  m_resume_time = kNoTime;
}

void AutoUpdateSchedule::OnPowerSaveLeave() {
  ORU_TRACE(m_tracer, 700, << "Leave power save mode");
  {
    std::lock_guard lock(m_mutex);
    m_power_save = false;
    m_resume_time = Now();
  }
  RescheduleAutoUpdate();
}

void AutoUpdateSchedule::OnUpdaterRunFinished() {
  ORU_TRACE(m_tracer, 700, << "Update is finished");
  m_start_delay_pending.store(false);
  RescheduleAutoUpdate();
}

void AutoUpdateSchedule::OnBasesTypeChanged(const uint32_t* record, uint32_t kind) {
  if (kind == 3) return;
  if (record == nullptr) {
    ORU_TRACE(m_tracer, 300, << "OnBasesTypeChanged: no record");
    return;
  }
  ORU_TRACE(m_tracer, 700, << "OnBasesTypeChanged: " << record[7]);
  RescheduleAutoUpdate();
}

void AutoUpdateSchedule::OnProfileSettingsChanged(const char* profile) {
  if (!IsProfile(profile, kUpdaterProfile)) return;
  ORU_TRACE(m_tracer, 700, << "Updater settings changed");
  RescheduleAutoUpdate();
}

void AutoUpdateSchedule::OnCustomizeSettings(const char* profile, cSerializable* settings, uint32_t kind) {
  if (settings == nullptr || !settings->IsBasedOn(cProfileInfo::eIID) || kind == 1 ||
      !IsProfile(profile, kUpdaterProfile)) {
    return;
  }
  ORU_TRACE(m_tracer, 700, << "Updater settings customized");
  CustomizeUpdaterSchedule(*static_cast<cProfileInfo*>(settings));
}

}  // namespace auto_update
