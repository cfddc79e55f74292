// VpnAvailability (class id 0x80959F11) knows whether a VPN connection can
// be offered: whether the VPN servers answer through the VPN service, and
// whether the Internet is reachable. It checks the servers when the Internet
// is detected, when agreements change, when asked, and again on a paced
// schedule after a failed check; a tunnel connecting or connected proves
// availability. Subscribers hear every change of the connection value.
// Nothing is asked of the service without the user's consent.
//
// Threading: checks start and stop under the check lock; the service's
// reference and the pending check under the operation lock; the values under
// the state lock. A check is marked pending before the service is called,
// so an answer from inside the call is not lost. The stop takes the
// schedule out under the locks and shuts it down after them, since the
// schedule's timer call itself checks. Subscribers are called from the
// asynchronous executor, never under a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agreements/public/permission_checker.h"
#include "contracts/acceptance/acceptance_fact_events.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/vpn_connection.h"
#include "network/public/net_detect.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "vpn/infra_request_scheduler.h"
#include "vpn/public/vpn_regions.h"

namespace vpn {

inline constexpr const char* kVpnAvailabilitySource = "bl_vant/logic/vpn_connection_availability_provider";
// The schedule's durations, in 100-ns units.
inline constexpr int64_t kAvailabilityMaxRequestDelay = 1'200'000'000;
inline constexpr int64_t kAvailabilityMaxRetriesPeriod = 1'800'000'000;

extern const product_platform::LogicRegistration kVpnAvailabilityRegistration;

// "[available]", "[unavailable]", else "[undefined]".
const char* AvailabilityText(VpnAvailabilityValue value) noexcept;

class VpnAvailability final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IVpnAvailability>,
          product_platform::Served<IVpnAvailabilitySubscription>, product_platform::Sink<IVpnServerCheckCallback>,
          product_platform::Sink<IVpnConnectionStateEvents>,
          product_platform::Sink<network_state_provider::IInternetStateEvents>,
          product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent>,
          product_platform::Sink<bl_lib::IProductStartedEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents, product_platform::listing::kSubscribed>> {
 public:
  // Makes the schedule and subscribes to the start-up and going-to-stop.
  explicit VpnAvailability(product_platform::LogicContext* context);

  // Gets vant::IRegionsInfo.
  void AcquireDependencies() override;

  // IVpnAvailability
  oru::result_t GetAvailability(VpnAvailabilityRecord* record) override;
  oru::result_t CheckAvailability() override;

  // IVpnAvailabilitySubscription
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

  // IVpnServerCheckCallback
  oru::result_t OnCompleted() override;
  oru::result_t OnFailed(oru::result_t result) override;

  // IVpnConnectionStateEvents
  oru::result_t OnStateChanged(const VpnConnectionState& previous, const VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const VpnConnectRequest&) override { return oru::eNotImplemented; }
  oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt&) override { return oru::eNotImplemented; }

  // IInternetStateEvents
  oru::result_t OnStateChanged(uint32_t state) override;

  // IAcceptanceFactChangedEvent
  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override;

  // IProductStartedEvents, IProductGoingToStopEvents
  void OnProductStarted(bool not_restart) override;
  void OnProductGoingToStop() override;

  // Starts a check unless one is pending, the logic stops or consent is
  // missing. Throws what a failed lookup or call throws.
  void Check();

 private:
  ~VpnAvailability() override;

  using Lock = std::unique_lock<std::recursive_mutex>;

  bool IsStopping() const;
  bool IsSendingRestricted(bool* known);
  void SetConnection(VpnAvailabilityValue value);
  // Under the state lock; true when it changed.
  bool SetInternetLocked(VpnAvailabilityValue value);
  // True when the region changed.
  bool UpdateUserRegion();
  IRegionsInfo* RegionsInfo();
  IVpnServerAvailabilityService* Service();
  // Takes the pending check out; cancels it when `with_trace`.
  void CancelOperation(bool with_trace);
  void ClearPending(uint64_t generation);

  product_platform::InterfaceSlot<IRegionsInfo> m_regions_info;
  VpnAvailabilityValue m_connection = vpn_availability::kUnavailable;
  VpnAvailabilityValue m_internet = vpn_availability::kUnavailable;
  std::recursive_mutex m_check_lock;
  std::recursive_mutex m_operation_lock;
  std::unique_ptr<InfraRequestScheduler> m_schedule;  // under the operation lock
  oru::objptr_t<IVpnServerAvailabilityService> m_service;
  oru::objptr_t<IVpnServiceOperation> m_operation;
  bool m_pending = false;
  uint64_t m_generation = 0;
  std::atomic<bool> m_stopping{false};
  oru::objptr_t<licensing::agreements::IPermissionChecker> m_data_policy;
  std::mutex m_region_lock;
  oru::string8_t m_user_region;
  product_platform::EventSinkList m_subscribers;
};

}  // namespace vpn
