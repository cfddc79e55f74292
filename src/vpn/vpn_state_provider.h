// VpnStateProvider (class id 0x6EC70877) folds the readiness of the data the
// VPN client needs (the regions list, the Internet) into one state and tells
// its subscribers of each change, from its pipeline. While a tunnel is being
// established the state is frozen; it is worked out again 10 s after the
// tunnel is Connected or Disconnected.
//
// Threading: reports, events and the update timer (a host timer thread) all
// take the state lock; subscribers are called on the pipeline, outside it.
// The timer is cancelled under the lock without waiting: a callback already
// waiting for the lock finds itself disarmed and does nothing.
#pragma once

#include <cstdint>

#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/vpn_connection.h"
#include "network/public/net_detect.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"
#include "vpn/public/vpn_notifications.h"
#include "vpn/public/vpn_state_provider.h"

namespace vpn {

inline constexpr const char* kVpnStateProviderSource = "bl_vant/logic/vpn_client/vpn_state_provider";
// 100-ns units.
inline constexpr int64_t kVpnStateUpdateDelay = 100'000'000;

extern const product_platform::LogicRegistration kVpnStateProviderRegistration;

// "InitializationInProgress", "Initialized", "Error", else "Undefined".
const char* VpnInitStateName(uint32_t state) noexcept;

// Readiness of a component.
namespace component_readiness {
inline constexpr uint32_t kNotReady = 0;
inline constexpr uint32_t kReady = 1;
inline constexpr uint32_t kRequested = 2;
}  // namespace component_readiness

// The overall state that follows `current` for the components' readiness.
uint32_t NextVpnInitState(uint32_t current, uint32_t regions, uint32_t internet) noexcept;

class VpnStateProvider final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<IVpnStateProvider>,
          product_platform::Served<IVpnStateComponents>, product_platform::Served<IVpnStateProviderEventsSubscription>,
          product_platform::Sink<IVpnConnectionStateEvents>,
          product_platform::Sink<network_state_provider::IInternetStateEvents>,
          product_platform::Sink<IInternalErrorsEvents>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents, product_platform::listing::kSubscribed>> {
 public:
  // Subscribes to the internal errors, the VPN and the Internet state, gets
  // the host's timer and works the state out once; a failure throws.
  explicit VpnStateProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // IVpnStateProvider
  oru::result_t GetState(uint32_t* state) override;
  oru::result_t Refresh() override;

  // IVpnStateComponents
  oru::result_t RequestCompleted(uint32_t component) override;
  oru::result_t RequestCharged(uint32_t component) override;

  // IVpnStateProviderEventsSubscription
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

  // IVpnConnectionStateEvents
  oru::result_t OnStateChanged(const VpnConnectionState& previous, const VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const VpnConnectRequest&) override { return oru::eNotImplemented; }
  oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt&) override { return oru::eNotImplemented; }

  // IInternetStateEvents
  oru::result_t OnStateChanged(uint32_t state) override;

  // IInternalErrorsEvents
  oru::result_t OnErrorOccurred(uint32_t component, oru::result_t result,
                                const oru::string8_t& optional_param) override;

  // IProductGoingToStopEvents
  void OnProductGoingToStop() override;

  // The update timer's call (a host timer thread).
  void OnUpdateTimer();

 private:
  ~VpnStateProvider() override = default;

  using Lock = std::unique_lock<std::recursive_mutex>;

  void SetComponentLocked(uint32_t component, uint32_t readiness);
  void UpdateStateLocked();
  void SetStateLocked(uint32_t state);
  void ArmTimerLocked();
  void CancelTimerLocked();

  product_platform::EventSinkList m_subscribers;
  uint32_t m_state = kVpnProviderError;
  uint32_t m_regions = component_readiness::kNotReady;
  uint32_t m_internet = component_readiness::kNotReady;
  bool m_updates_allowed = true;
  int64_t m_update_delay = kVpnStateUpdateDelay;
  // Cleared by a cancel: a call of the timer that comes after it is stale.
  bool m_timer_armed = false;
  oru::objptr_t<ITimer> m_timer;
  oru::objptr_t<oru::IRunnable> m_timer_callback;
};

}  // namespace vpn
