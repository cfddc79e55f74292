// RegionsLogic (class id 0x22C2BCEB) holds the VPN regions that the VPN
// service offers and the user's choice among them. It asks the service for
// the list when someone needs it and has none, when the Internet is detected
// and when the tunnel reports the chosen region unsupported; failed requests
// retry on a paced schedule, and only retries exhausted after the retries
// period forget the list and report an internal error. Subscribers hear only
// real changes. Every request is gated by the user's consent.
//
// Threading: callers, service callbacks, events and the schedule's timer
// come on their own threads. The list and the pending request are guarded by
// the state lock; the service is called outside it, and the request is
// marked pending before the call, so an answer from inside the call is not
// lost. The schedule is taken out under the lock and shut down after it.
// Subscribers are called from the asynchronous executor, never under a lock.
#pragma once

#include <cstdint>
#include <memory>

#include "agreements/public/permission_checker.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/vpn_connection.h"
#include "network/public/net_detect.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "vpn/infra_request_scheduler.h"
#include "vpn/public/tunnel_engine.h"
#include "vpn/public/vpn_notifications.h"
#include "vpn/public/vpn_regions.h"
#include "vpn/public/vpn_state_provider.h"

namespace vpn {

inline constexpr const char* kRegionsLogicSource = "bl_vant/logic/vpn_client/regions_logic";
// The schedule's durations, in 100-ns units.
inline constexpr int64_t kRegionsMaxRequestDelay = 1'800'000'000;
inline constexpr int64_t kRegionsMaxRetriesPeriod = 6'000'000'000;

extern const product_platform::LogicRegistration kRegionsLogicRegistration;

// "(de) (fr) " for {de, fr}.
oru::string8_t RegionListText(const RegionList& regions);
// Whether the lists name other regions (order and flags do not count); the
// failed check is traced at 300 through `tracer` (may be null).
bool RegionListsDiffer(const RegionList& fresh, const RegionList& old, oru::ITracer* tracer);

class RegionsLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IRegionsInfo>,
          product_platform::Served<IRegionsSubscription>, product_platform::Sink<IRegionsRequestCallback>,
          product_platform::Sink<IVpnConnectionStateEvents>,
          product_platform::Sink<network_state_provider::IInternetStateEvents>,
          product_platform::Sink<bl_lib::IProductStartedEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents, product_platform::listing::kSubscribed>> {
 public:
  // Makes the schedule and subscribes to the start-up and going-to-stop.
  explicit RegionsLogic(product_platform::LogicContext* context);

  // Gets IInternalErrors and IVpnStateComponents.
  void AcquireDependencies() override;

  // IRegionsInfo
  oru::result_t SetUserSelectedRegion(const oru::string8_t& region) override;
  oru::result_t GetUserSelectedAllowableRegion(oru::string8_t* region) override;
  oru::result_t GetRegions(RegionList* regions) override;

  // IRegionsSubscription
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

  // IRegionsRequestCallback
  oru::result_t OnCompleted(const RegionList& regions) override;
  oru::result_t OnFailed(oru::result_t result) override;

  // IVpnConnectionStateEvents
  oru::result_t OnStateChanged(const VpnConnectionState& previous, const VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const VpnConnectRequest&) override { return oru::eNotImplemented; }
  oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt&) override { return oru::eNotImplemented; }

  // IInternetStateEvents
  oru::result_t OnStateChanged(uint32_t state) override;

  // IProductStartedEvents: gets the consent check, subscribes to the
  // Internet and the VPN state.
  void OnProductStarted(bool not_restart) override;
  // IProductGoingToStopEvents: ends the schedule and cancels the request.
  void OnProductGoingToStop() override;

  // Starts a request unless one is pending, the logic stops or consent is
  // missing. Throws what a failed report, lookup or call throws.
  void RequestRegions();

 private:
  ~RegionsLogic() override;

  using Lock = std::unique_lock<std::recursive_mutex>;

  bool IsStopping() const;
  bool IsSendingRestricted();
  bool IsAllowed(const oru::string8_t& region);
  IRegionsService* Service();
  IVpnStateComponents* StateComponents();
  IInternalErrors* InternalErrors();
  // Clears the pending mark of request `generation` (a failed start).
  void ClearPending(uint64_t generation);
  void NotifySubscribers();

  product_platform::EventSinkList m_subscribers;
  oru::objptr_t<IVpnServiceOperation> m_request;
  bool m_pending = false;
  uint64_t m_generation = 0;
  bool m_has_regions = false;
  RegionList m_regions;
  oru::objptr_t<IRegionsService> m_service;
  int32_t m_vpn_state_subscription = -1;
  std::unique_ptr<InfraRequestScheduler> m_schedule;
  oru::objptr_t<licensing::agreements::IPermissionChecker> m_data_policy;
  bool m_stopping = false;
  product_platform::InterfaceSlot<IInternalErrors> m_internal_errors;
  product_platform::InterfaceSlot<IVpnStateComponents> m_state_components;
};

}  // namespace vpn
