// Stand-in for the reboot manager RebootManager (class id 0xA128D98C): it
// gives the product's start information as a first start since installation,
// not after a reboot, and accepts the edition's configuration. The reboot
// manager of the updates subsystem replaces this file, keeping the
// interfaces.
//
// Threading: any thread; the reboot-pending key name is kept under a lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "updates/public/reboot_manager.h"

namespace updates {

inline constexpr oru::clsid_t kRebootManagerClassId = 0xA128D98C;

extern const product_platform::LogicRegistration kRebootManagerRegistration;

class RebootManager final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl, product_platform::Served<IRebootStartInfo>,
                                         product_platform::Served<IRebootManagerSetup>,
                                         product_platform::Served<IRebootManager>> {
 public:
  explicit RebootManager(product_platform::LogicContext* context) : LogicImpl(context, "RebootManager") {}

  void AcquireDependencies() override {}

  // Not after a reboot, start kind 3.
  void GetStartInfo(bool* started_after_reboot, uint32_t* start_kind) override;
  uint32_t GetRebootsSinceInstall() override { return 0; }
  void SetRebootsSinceInstall(uint32_t) override {}
  uint32_t GetRebootsInUserMode() override { return 0; }
  void SetRebootsInUserMode(uint32_t) override {}

  void Setup() override {}

  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
  void Reserved8() override {}
  void SetRebootPendingKeyName(const char* name) override;

  std::string RebootPendingKeyName() const;

 private:
  ~RebootManager() override = default;

  mutable std::mutex m_lock;
  std::string m_reboot_pending_key;
};

}  // namespace updates
