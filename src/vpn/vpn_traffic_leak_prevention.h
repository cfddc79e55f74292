// VpnTrafficLeakPrevention (class id 0xBF3E2AA4): owns the user's kill-switch
// setting. It answers whether the setting is on and whether traffic is
// blocked now (the tunnel being restored in that mode), tells its
// subscribers of every change of the latter, and recreates the tunnel when
// the setting is turned on while a tunnel without it is up.
//
// Threading: state events on the VPN connection's pipeline, settings
// changes on the host's writer thread, the switch's questions on any
// thread. `m_active` is under the state lock; subscribers are told from this
// logic's pipeline, never under the lock. The recreation runs on the
// asynchronous executor because the disconnect blocks until the engine
// reports.
#pragma once

#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/vpn_connection.h"
#include "runtime/event_sink_list.h"
#include "ui_bridge/public/tm_host_sources.h"
#include "vpn/public/traffic_leak_prevention.h"

namespace vpn {

inline constexpr const char* kVpnTrafficLeakPreventionSource =
    "bl_vant/logic/vpn_client/vpn_traffic_leak_prevention";

extern const product_platform::LogicRegistration kVpnTrafficLeakPreventionRegistration;

class VpnTrafficLeakPrevention final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<ITrafficLeakPrevention>,
          product_platform::Served<ITrafficLeakPreventionStateSubscription>,
          product_platform::Sink<IVpnConnectionStateEvents, product_platform::listing::kReceived>,
          product_platform::Sink<ISettingsChangeSink, product_platform::listing::kReceived>> {
 public:
  // Subscribes to the settings of "bl.VpnClientLogic" and to the VPN state;
  // a missing source or a refused subscription throws.
  explicit VpnTrafficLeakPrevention(product_platform::LogicContext* context);

  // Gets IVpnConnection.
  void AcquireDependencies() override;

  // ITrafficLeakPrevention
  oru::result_t IsTrafficLeakPreventionActive() override;
  oru::result_t IsTrafficLeakPreventionEnabled() override;

  // ITrafficLeakPreventionStateSubscription
  oru::result_t Subscribe(oru::IObject* sink) override { return m_subscribers.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_subscribers.Unsubscribe(sink); }

  // IVpnConnectionStateEvents
  oru::result_t OnStateChanged(const VpnConnectionState& previous, const VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const VpnConnectRequest&) override { return oru::eNotImplemented; }
  oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt&) override { return oru::eNotImplemented; }

  // ISettingsChangeSink
  void OnSettingsChange(uintptr_t, uintptr_t, uintptr_t) override {}
  oru::result_t OnServiceSettingsChanged(const char16_t* service_name,
                                         const oru::anydescrptr_holder_t<>* settings) override;

 private:
  ~VpnTrafficLeakPrevention() override = default;

  IVpnConnection* Connection();
  void Recreate(const VpnConnectionInfo& info);

  product_platform::EventSinkList m_subscribers;
  product_platform::InterfaceSlot<IVpnConnection> m_connection;
  bool m_active = false;
};

}  // namespace vpn
