// HbxAutomaticRegistrationLogic (class id 0x2337B9F1): the books of the two
// automatic registration paths, by name, in memory only. Only one path is in
// process at a time; the agent's settled statuses clear the in-process marks,
// and the first registration failure after a request shows the failure toast
// once. Status 0 withdraws the other-product toast.
//
// Threading: any thread. The state lock guards the table; `failureReported`
// changes only atomically, so of two failures arriving together one toasts.
// Toasts are asked for outside the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "portal/public/auto_registration.h"
#include "portal/public/portal_agent.h"
#include "portal/public/portal_client.h"

namespace hbx {

inline constexpr oru::clsid_t kHbxAutomaticRegistrationLogicClassId = 0x2337B9F1;
inline constexpr const char* kHbxAutomaticRegistrationLogicSource = "hbx_automatic_registration_logic";

extern const product_platform::LogicRegistration kHbxAutomaticRegistrationLogicRegistration;

class HbxAutomaticRegistrationLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IHbxAutomaticRegistrationStatus>,
          product_platform::Served<IHbxAutomaticRegistration, product_platform::listing::kExclusive>,
          product_platform::Sink<IHbxConnectionStatusEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IHbxAccountEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit HbxAutomaticRegistrationLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override { GetInterfaceLazy(m_notifications); }

  oru::result_t SetState(const char* name, uint32_t length, uint32_t state) override;
  oru::result_t GetState(const char* name, uint32_t length, uint32_t* state) override;
  oru::result_t IsIdle() override;

  // Subscribes to the agent's account and connection-status events; a failed
  // status subscription throws to the dispatcher.
  void OnProductStarted(bool not_restart) override;
  oru::result_t OnConnectionStatusChanged(const uint32_t& status) override;
  oru::result_t OnAccountNotification3() override { return oru::sOk; }
  oru::result_t OnAccountNotification4() override { return oru::sOk; }
  oru::result_t OnRegistrationFailed(int32_t result) override;

 private:
  ~HbxAutomaticRegistrationLogic() override = default;

  IHbxAutomaticRegistrationNotifications* Notifications() { return GetInterfaceLazy(m_notifications); }
  void ClearInProcess();

  product_platform::InterfaceSlot<IHbxAutomaticRegistrationNotifications> m_notifications;
  std::atomic<uint32_t> m_failure_reported{0};
  std::unordered_map<std::string, uint32_t> m_table;
};

}  // namespace hbx
