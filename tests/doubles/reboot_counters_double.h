// The reboot manager's start information and reboot counters for tests: a
// settable count of reboots since installation, and how often it was read.
// Not part of the module object count; the test owns it and Release never
// deletes it. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/public/reboot_manager.h"
#include "runtime/object_impl.h"

namespace updates::test {

class RebootCountersDouble final : public oru::UncountedObjectImpl<IRebootCounters> {
 public:
  void DetectStart(bool* started_after_reboot, uint32_t* start_kind) override {
    if (started_after_reboot != nullptr) *started_after_reboot = false;
    if (start_kind != nullptr) *start_kind = kStartKindServiceRestart;
  }
  uint32_t GetRebootsSinceInstall() override {
    ++m_reads;
    return m_since_install.load();
  }
  oru::result_t SetRebootsSinceInstall(uint32_t value) override {
    m_since_install = value;
    return 0;
  }
  uint32_t GetRebootsInUserMode() override { return m_in_user_mode.load(); }
  oru::result_t SetRebootsInUserMode(uint32_t value) override {
    m_in_user_mode = value;
    return 0;
  }
  uint32_t IncrementRebootsInUserMode() override { return ++m_in_user_mode; }
  uint64_t* GetFirstStartInUserMode(uint64_t* out) override { return out; }
  oru::result_t SetFirstStartInUserMode(const uint64_t*) override { return 0; }

  // Reads of GetRebootsSinceInstall.
  uint32_t Reads() const { return m_reads.load(); }

 protected:
  void DeleteThis() override {}

 private:
  std::atomic<uint32_t> m_since_install{0};
  std::atomic<uint32_t> m_in_user_mode{0};
  std::atomic<uint32_t> m_reads{0};
};

}  // namespace updates::test
