// The reboot manager's start information and reboot counters for tests: a
// settable count of reboots since installation, and how often it was read.
// Not part of the module object count; the test owns it and Release never
// deletes it. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/object_impl.h"
#include "updates/public/reboot_manager.h"

namespace updates::test {

class RebootCountersDouble final : public oru::UncountedObjectImpl<IRebootStartInfo> {
 public:
  void GetStartInfo(bool* started_after_reboot, uint32_t* start_kind) override {
    if (started_after_reboot != nullptr) *started_after_reboot = false;
    if (start_kind != nullptr) *start_kind = kStartKindServiceRestart;
  }
  uint32_t GetRebootsSinceInstall() override {
    ++m_reads;
    return m_since_install.load();
  }
  void SetRebootsSinceInstall(uint32_t value) override { m_since_install = value; }
  uint32_t GetRebootsInUserMode() override { return m_in_user_mode.load(); }
  void SetRebootsInUserMode(uint32_t value) override { m_in_user_mode = value; }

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
