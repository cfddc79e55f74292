// HbxAutomaticRegistrationNotifications (class id 0x0EA46CF0): the toasts the
// automatic registration shows (a failed registration, a registration with
// another product's account) and the withdrawal of the second; optionally a
// product event report for each.
//
// Threading: any thread. The display mode and the reports switch are atomic;
// nothing else changes after start.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/balloon_queue.h"
#include "core/public/os_upgrade_interfaces.h"
#include "portal/public/configuration.h"
#include "portal/public/portal_client.h"
#include "runtime/objptr.h"

namespace hbx {

inline constexpr oru::clsid_t kHbxAutomaticRegistrationNotificationsClassId = 0x0EA46CF0;
inline constexpr uint32_t kToastTimeToLiveMs = 604800000;

extern const product_platform::LogicRegistration kHbxAutomaticRegistrationNotificationsRegistration;

class HbxAutomaticRegistrationNotifications final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IHbxAutomaticRegistrationNotifications, product_platform::listing::kExclusive>,
          product_platform::Served<IHbxRegistrationNotificationsSettings, product_platform::listing::kExclusive>> {
 public:
  // Asks the creation locator for the report writer; it may be absent.
  explicit HbxAutomaticRegistrationNotifications(product_platform::LogicContext* context);

  void AcquireDependencies() override { GetInterfaceLazy(m_balloons); }

  oru::result_t NotifyConnectionFailed(int32_t result) override;
  oru::result_t NotifyConnectedUsingOtherProduct(const oru::string16_t& login) override;
  oru::result_t WithdrawAutoRegisterToast() override;

  // The display mode of later connection-failure toasts.
  void SetMode(uint32_t value) override { m_toastDisplayType.store(value); }
  void EnableReports(bool enable) override { m_reportsEnabled.exchange(enable); }

 private:
  ~HbxAutomaticRegistrationNotifications() override = default;

  bl_lib::IBalloonQueue* Balloons() { return GetInterfaceLazy(m_balloons); }

  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_balloons;
  oru::objptr_t<IReportWriter> m_reports;
  std::atomic<uint32_t> m_toastDisplayType{bl_lib::kToastShow};
  std::atomic<bool> m_reportsEnabled{false};
};

}  // namespace hbx
