// What the Updater's schedule reads of the product, as plain fields a test
// sets, with the profile writes and update starts recorded. Not thread-safe:
// the schedule tests call from one thread (on_write runs on the writer's).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updates/auto_update_schedule.h"

namespace oru::test {

class ScheduleInputsDouble final : public auto_update::ScheduleInputs {
 public:
  AutoUpdateSettings Settings() override { return settings; }
  bool LastUpdateFailed() override { return last_failed; }
  uint64_t LastUpdateTime() override { return last_update; }
  std::optional<bool> IsIdle() override { return idle; }
  std::optional<std::pair<oru::result_t, uint32_t>> BasesType() override { return bases_type; }
  uint32_t InitMode() override { return init_mode; }
  std::optional<std::u16string> OsStartDelayText() override { return os_start_delay; }
  oru::result_t GetUpdaterTaskSettings(UpdaterTaskSettings* target) override {
    if (task_settings_result < 0) return task_settings_result;
    *target = task_settings;
    return 0;
  }
  int64_t ShiftDateTime(int64_t date_time, int32_t minutes) override {
    shifts.push_back(minutes);
    return date_time + static_cast<int64_t>(minutes) * 60 * 100'000'000;
  }
  oru::result_t ReadUpdaterProfile(cProfileInfo* target) override {
    ++profile_reads;
    if (read_result < 0) return read_result;
    target->CopyFields(profile);
    return 0;
  }
  oru::result_t WriteUpdaterProfile(cProfileInfo* written) override {
    writes.push_back(auto_update::AutoUpdateSchedule::Flags(*written));
    // As the task manager does: the written profile is customised before
    // the write returns.
    if (on_write) on_write(written);
    return write_result;
  }
  bool IsUpdaterRunning() override { return updater_running; }
  bool SavesBatteryOnBattery() override { return on_battery; }
  void StartUpdater() override { ++updater_starts; }

  void SetSources(std::vector<std::pair<uint32_t, bool>> sources) {
    task_settings.sources.clear();
    for (const auto& [kind, enabled] : sources) {
      UpdateSourceSettings source;
      source.kind = kind;
      source.enabled = enabled;
      task_settings.sources.push_back(source);
    }
  }

  AutoUpdateSettings settings{120, 30, false};
  bool last_failed = false;
  uint64_t last_update = auto_update::kNoTime;
  std::optional<bool> idle;
  std::optional<std::pair<oru::result_t, uint32_t>> bases_type;
  uint32_t init_mode = 1;
  std::optional<std::u16string> os_start_delay;
  UpdaterTaskSettings task_settings;
  oru::result_t task_settings_result = 0;
  cProfileInfo profile;
  oru::result_t read_result = 0;
  oru::result_t write_result = 0;
  bool updater_running = false;
  bool on_battery = false;
  std::function<void(cProfileInfo*)> on_write;

  std::vector<int32_t> shifts;
  std::vector<uint32_t> writes;  // the flags word of each written profile
  int profile_reads = 0;
  int updater_starts = 0;
};

}  // namespace oru::test
