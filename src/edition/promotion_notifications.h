// PromotionNotifications (class id 0xCF138FA5): now and then shows one of
// two promotions as an ask-action request: "IpProtection" (only while the
// VPN is not connected) and "OtherDevicesInstallation". A schedule decides
// when one is due; the kinds alternate, each is shown three times at most,
// none before thirty days after the install nor within thirty minutes of
// the user's logon. A shown promotion that no longer fits is revoked.
//
// Threading: events on any thread. Showing, revoking and the pending
// request are guarded by the logic's re-entrant state lock; rescheduling
// runs without it.
#pragma once

#include <cstdint>
#include <optional>

#include "contracts/ui/alerts.h"
#include "contracts/ui/ui_load_control.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "core/public/vpn_connection.h"
#include "runtime/objptr.h"
#include "vpn/public/vpn_state_provider.h"

namespace edition {

inline constexpr oru::clsid_t kPromotionNotificationsClassId = 0xCF138FA5;
inline constexpr const char* kPromotionNotificationsSource = "bl_vant/logic/promotion_notifications_logic";

// Promotion kinds and the ask-action ids of their requests.
inline constexpr uint32_t kPromotionIpProtection = 0;
inline constexpr uint32_t kPromotionOtherDevicesInstallation = 1;
inline constexpr uint32_t kIpProtectionActionId = 0xB0406632;
inline constexpr uint32_t kOtherDevicesInstallationActionId = 0xF5C02A1F;

inline constexpr uint32_t kPromotionScheduleId = 0xCF7389ED;
inline constexpr const char* kPromotionScheduleName = "PromotionNotificationsSchedule";

// Told by a promotion request's completion callback when the user handled
// the request (it completed with 0).
struct IPromotionRequestComplete : oru::IObject {
  static constexpr oru::iid_t iid = 0x2D1E5CC1;

  virtual void OnRequestComplete(uint32_t action_id) = 0;  // slot 3

 protected:
  ~IPromotionRequestComplete() = default;
};

extern const product_platform::LogicRegistration kPromotionNotificationsRegistration;

class PromotionNotifications final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IPromotionRequestComplete, product_platform::listing::kUnlisted>,
          product_platform::Sink<vpn::IVpnConnectionStateEvents, product_platform::listing::kReceived>,
          product_platform::Sink<vpn::IVpnStateProviderEvents, product_platform::listing::kReceived>,
          product_platform::Sink<ISessionChangeEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  static constexpr uint32_t kMaxShowCount = 3;
  static constexpr uint64_t kMinInstallAge = 25920000000000ull;     // 30 days
  static constexpr uint64_t kSameKindInterval = 25920000000000ull;  // 30 days
  static constexpr uint64_t kOtherKindInterval = 12960000000000ull; // 15 days
  static constexpr uint32_t kSchedulePeriodSeconds = 1296000;
  static constexpr uint64_t kLogonPostponement = 18000000000ull;    // 30 minutes

  // Reads the persistent values and the logon postponement, then subscribes
  // to the VPN connection state, the VPN state provider and the session
  // changes; a refused subscription throws oru::CheckResultFailedException.
  explicit PromotionNotifications(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  void OnRequestComplete(uint32_t action_id) override;

  oru::result_t OnStateChanged(const vpn::VpnConnectionState& previous, const vpn::VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const vpn::VpnConnectRequest& request) override;
  oru::result_t OnConnectionAttemptStarted(const vpn::VpnConnectionAttempt& attempt) override;
  oru::result_t OnVpnStateProviderStateChanged(uint32_t state) override;
  void OnSessionChange(uint8_t code, uint64_t key) override;
  void OnProductStarted(bool not_restart) override;
  void OnSchedule(uint32_t id) override;

 private:
  ~PromotionNotifications() override = default;

  // Under the lock.
  void Show();
  void RevokePending();
  // The kind due now, if any; failures are traced and count as none.
  std::optional<uint32_t> ChoosePromotion();
  bool IsEligible(uint32_t kind, uint64_t now);
  // Now minus the latest logon of an active session; none without one.
  std::optional<uint64_t> TimeSinceLogon();
  void Reschedule(uint64_t delay);
  void DeleteSchedule();
  bool AllShown();

  bl::IScheduler* Scheduler();
  bl::IPersistentStorage* Storage();
  vpn::IVpnConnection* Connection();
  vpn::IVpnStateProvider* Provider();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<vpn::IVpnConnection> m_connection;
  product_platform::InterfaceSlot<vpn::IVpnStateProvider> m_provider;

  bl::PersistentParam<uint32_t> m_last_shown;
  bl::PersistentParam<uint64_t> m_last_shown_time;
  bl::PersistentParam<uint32_t> m_ip_protection_count;
  bl::PersistentParam<uint32_t> m_installation_count;
  bl::PersistentParam<bool> m_schedule_missed;

  oru::objptr_t<ICancellable> m_pending;
  uint64_t m_logon_postponement = kLogonPostponement;
};

}  // namespace edition
