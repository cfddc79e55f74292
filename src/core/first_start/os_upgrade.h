// OsUpgrade (class id 0x0D9520ED): once per product start, on object init
// done, decides whether the system the product runs on is still supported
// and what follows a silent adaptation of the product to a new system
// version. Three flags in its persistent node ("OsUpgrade") carry what it
// knew from one start to the next; it publishes whether a limited-support
// notification is due.
//
// Threading: the handler and the operations run under the logic's state
// lock.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/balloon_queue.h"
#include "core/public/configuration.h"
#include "core/public/os_upgrade_interfaces.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/reboot_manager.h"

struct IOsUpgradeInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0x3C8548F8;

  virtual oru::result_t Reserved3() = 0;  // slot 3: always 1
  virtual oru::result_t Reserved4() = 0;  // slot 4: always 0x80000043
  // True when no limited-support notification is due.
  virtual bool IsLimitedNotificationCleared() = 0;    // slot 5
  virtual oru::result_t ClearLimitedNotification() = 0;  // slot 6

 protected:
  ~IOsUpgradeInfo() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kOsUpgradeClassId = 0x0D9520ED;
inline constexpr const char* kOsUpgradeNodeName = "OsUpgrade";
inline constexpr uint32_t kOsUpgradeAuditEventCode = 0x96A;
inline constexpr uint32_t kOsUpgradeBalloonId = 0x4002E;

// Not in the production tables until the balloon queue lands.
extern const LogicRegistration kOsUpgradeRegistration;

class OsUpgrade final : public product_platform::LogicImpl<
                            product_platform::LogicBaseImpl, product_platform::Served<IOsUpgradeInfo>,
                            product_platform::Served<IOsUpgradeConfig, product_platform::listing::kUnlisted>,
                            product_platform::Sink<IObjectInitDoneEvents, product_platform::listing::kSubscribed |
                                                                              product_platform::listing::kOnCreation>> {
 public:
  explicit OsUpgrade(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t Reserved3() override { return 1; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  bool IsLimitedNotificationCleared() override;
  oru::result_t ClearLimitedNotification() override;

  void SetAuditReportEnabled(bool enabled) override;

  // A failure of the persistent flags or of a called interface is traced
  // and answered, which stops object init done.
  oru::result_t OnObjectInitDone() override;

 private:
  ~OsUpgrade() override = default;

  // Creates the flags' value objects on first use.
  void EnsureFlags();
  bool QuerySupported();
  void RunAuditStep();
  // The host's interface of `iid` (class id 0), looked up once; null when
  // there is none.
  template <class I>
  I* HostInterface(product_platform::InterfaceSlot<I>& slot);

  product_platform::InterfaceSlot<IProductLifeCycleState> m_life_cycle;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<IBalloonQueue> m_balloons;
  product_platform::InterfaceSlot<IRebootCounters> m_reboots;
  product_platform::InterfaceSlot<ISystemAdaptation> m_adaptation;
  product_platform::InterfaceSlot<IReportWriter> m_reports;
  bool m_flags_made = false;
  bl::PersistentParam<bool> m_adaptation_done;
  bl::PersistentParam<bool> m_show_limited;
  bl::PersistentParam<bool> m_was_supported;
  bool m_audit_report_enabled = false;
};

}  // namespace bl_lib
