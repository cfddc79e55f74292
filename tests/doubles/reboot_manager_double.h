// An IRebootManager for tests that records each call (as "op time" lines,
// times in 100-ns units) and answers 0. Not part of the module object
// count; the test owns it and Release never deletes it. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/reboot_manager.h"
#include "runtime/object_impl.h"

namespace updates::test {

class RebootManagerDouble final : public oru::UncountedObjectImpl<IRebootManager> {
 public:
  // What the two questions answer (false until set).
  std::atomic<bool> osRebootRequested{false};
  std::atomic<bool> restartScheduled{false};

  oru::result_t SetServiceRestartTime(const uint64_t* time) override { return Note("service", time); }
  bool IsServiceRestartScheduled() override { return restartScheduled.load(); }
  oru::result_t SetServiceRestartActivity(const uint32_t* activity) override {
    std::lock_guard lock(m_mutex);
    if (activity != nullptr) m_activities.push_back(*activity);
    return 0;
  }
  void SetOsRebootTime(const uint64_t* time) override { Note("os", time); }
  oru::result_t RequestOsReboot(uint32_t, uint32_t) override { return 0; }
  oru::result_t NotifyRestartListeners() override { return Note("listeners", nullptr); }
  void SetRebootPendingKeyName(const char*) override {}
  bool IsOsRebootRequested() override { return osRebootRequested.load(); }
  void PostponeReboot(bool) override {}
  oru::result_t SetSilentServiceRestartTime(const uint64_t* time) override { return Note("silent", time); }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // The service-restart activities set, in order (not among the calls).
  std::vector<uint32_t> Activities() const {
    std::lock_guard lock(m_mutex);
    return m_activities;
  }

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t Note(const char* op, const uint64_t* time) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(time != nullptr ? std::string(op) + " " + std::to_string(*time) : std::string(op));
    return 0;
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::vector<uint32_t> m_activities;
};

}  // namespace updates::test
