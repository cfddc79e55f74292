// The host's restart control (IRestartControl 0x6316B7DB): restarting the
// product service and rebooting the computer are only recorded here; each
// answers a settable result. A host object, not counted in the module
// object count.
//
// Threading: any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/public/reboot_manager.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class RestartControl final : public oru::UncountedObjectImpl<IRestartControl> {
 public:
  oru::result_t RestartService() override {
    ++m_restarts;
    return m_restart_result.load();
  }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t RebootOs() override {
    ++m_reboots;
    return m_reboot_result.load();
  }

  uint32_t ServiceRestarts() const noexcept { return m_restarts.load(); }
  uint32_t OsReboots() const noexcept { return m_reboots.load(); }
  void SetRestartResult(oru::result_t result) noexcept { m_restart_result = result; }
  void SetRebootResult(oru::result_t result) noexcept { m_reboot_result = result; }

 protected:
  // The owner keeps it for the host's life.
  void DeleteThis() override {}

 private:
  std::atomic<uint32_t> m_restarts{0};
  std::atomic<uint32_t> m_reboots{0};
  std::atomic<oru::result_t> m_restart_result{0};
  std::atomic<oru::result_t> m_reboot_result{0};
};

// Registers `control` under 0x6316B7DB.
inline oru::result_t RegisterRestartControl(ServiceLocator& locator, RestartControl& control) {
  return locator.Register(IRestartControl::iid, &control);
}

}  // namespace oru_host
