// The schedule of the "Updater" task as the automatic update keeps it: the
// next update time after the last one, the start delay after start-up or a
// resume, the start guard (Internet, power-save mode, too soon after a
// resume) and the fields written into the Updater's profile.
//
// What the schedule reads of the rest of the product comes through
// ScheduleInputs, so that the logic binds it to its services and a test to
// doubles. Times are UTC file times; durations are 100-ns units.
//
// Threading: any thread. The state is guarded by one lock, held by the start
// guard and the Internet handling while they ask the inputs; the flags that
// are read without the lock are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/public/profile_structures.h"
#include "runtime/iobject.h"
#include "updates/public/auto_update.h"

namespace auto_update {

inline constexpr uint64_t kNoTime = ~uint64_t{0};
inline constexpr uint64_t kUnitsPerMinute = 600'000'000;
inline constexpr oru::result_t kStartDenied = static_cast<oru::result_t>(0x80000051);
inline constexpr const char* kUpdaterProfile = "Updater";

class ScheduleInputs {
 public:
  virtual AutoUpdateSettings Settings() = 0;
  virtual bool LastUpdateFailed() = 0;
  // kNoTime when no update ever ran.
  virtual uint64_t LastUpdateTime() = 0;
  // Empty without an idle service.
  virtual std::optional<bool> IsIdle() = 0;
  // Empty without a bases information provider; else the call's result and
  // the bases set type.
  virtual std::optional<std::pair<oru::result_t, uint32_t>> BasesType() = 0;
  // The product's init mode (3: first start after installation).
  virtual uint32_t InitMode() = 0;
  // The host environment's "UpdaterOsStartDelay"; empty when not set.
  virtual std::optional<std::u16string> OsStartDelayText() = 0;
  virtual oru::result_t GetUpdaterTaskSettings(UpdaterTaskSettings* settings) = 0;
  // The older framework's date-time (10-ns units since 0001-01-01) shifted
  // by whole minutes.
  virtual int64_t ShiftDateTime(int64_t date_time, int32_t minutes) = 0;
  // The profile "Updater" through the task manager, results already in
  // this module's codes.
  virtual oru::result_t ReadUpdaterProfile(cProfileInfo* profile) = 0;
  virtual oru::result_t WriteUpdaterProfile(cProfileInfo* profile) = 0;
  // Read under the product runtime data lock.
  virtual bool IsUpdaterRunning() = 0;
  // The battery-saving option of the product settings and, asked while
  // that option is read, whether the computer runs on battery.
  virtual bool SavesBatteryOnBattery() = 0;
  // The update controller's StartUpdater(NormalLevel, 0).
  virtual void StartUpdater() = 0;

 protected:
  ~ScheduleInputs() = default;
};

class AutoUpdateSchedule {
 public:
  AutoUpdateSchedule(ScheduleInputs& inputs, oru::ITracer* tracer) : m_inputs(inputs), m_tracer(tracer) {}

  uint64_t GetNextAutoUpdatePeriod();
  // (next update time, start delay).
  std::pair<uint64_t, uint64_t> GetNextAutoUpdateTime();
  uint64_t GetOsStartDelay();
  bool IsUpdateOverdue();
  // 0 automatic, 1 not, a failure code.
  oru::result_t IsScheduleAuto();
  // 0 needed, 1 not, a failure code.
  oru::result_t IsIdleUpdateNeeded();
  bool AreBasesReduced();
  bool ShouldUpdateReducedBases();
  bool IsInternetNeeded();
  void CustomizeUpdaterSchedule(cProfileInfo& profile);
  void RescheduleAutoUpdate();
  // 0 or kStartDenied; `profile` is the task's profile name, `start_flag`
  // the start request's fourth 32-bit field.
  oru::result_t CanStartUpdater(const char* profile, uint32_t start_flag);

  // The reactions to the events the logic receives.
  void OnInternetStateChanged(uint32_t state);
  void OnPowerSaveEnter();
  // Records the resume and reschedules.
  void OnPowerSaveLeave();
  // The first end of a run drops the start delay for good; reschedules.
  void OnUpdaterRunFinished();
  // `record`: the event's record, whose eighth 32-bit word is traced; kind 3
  // is ignored.
  void OnBasesTypeChanged(const uint32_t* record, uint32_t kind);
  void OnProfileSettingsChanged(const char* profile);
  // Customises `settings` when it is a profile's information, `kind` is not
  // 1 and the profile is exactly "Updater".
  void OnCustomizeSettings(const char* profile, cSerializable* settings, uint32_t kind);
  void SetStarted() { m_started.store(true); }
  void SetHandleReducedBases(bool handle) { m_handle_reduced_bases.store(handle); }

  // The profile fields the schedule writes, by their places in cProfileInfo.
  static uint64_t FirstRunTime(const cProfileInfo& profile);
  static uint32_t& FirstRunFlag(cProfileInfo& profile) { return profile.words15[2]; }
  static uint32_t& StartDelayMinutes(cProfileInfo& profile) { return profile.words15[6]; }
  static uint32_t& NeedsInternet(cProfileInfo& profile) { return profile.words15[7]; }
  static uint32_t& Flags(cProfileInfo& profile) { return profile.words15[8]; }
  static uint32_t& AfterFlags(cProfileInfo& profile) { return profile.words24[0]; }

 private:
  ScheduleInputs& m_inputs;
  oru::ITracer* m_tracer;
  std::mutex m_mutex;
  std::atomic<bool> m_start_delay_pending{true};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_handle_reduced_bases{false};
  bool m_power_save = false;
  uint64_t m_resume_time = kNoTime;
  bool m_internet_available = false;
  bool m_update_missed = false;
};

// A time's trace form: local "YYYY-MM-DD HH:MM:SS", "(invalid time)" for
// kNoTime.
std::string FormatTraceTime(uint64_t utc);

}  // namespace auto_update
