// VpnConnectionNotifications (class id 0x0AB1D661) turns VPN state changes
// and traffic-leak prevention into notifications for the user: balloons of
// the balloon queue, or balloons the product event publisher holds until
// the user is active. Before a new connection or the user's disconnect it
// withdraws the VPN balloons still waiting.
//
// InternalErrorsEventDispatcher (class id 0x471DC1B9) passes the VPN logics'
// internal error reports to their subscribers.
//
// Threading: VPN state events on the VPN connection's pipeline, traffic-leak
// prevention events on that logic's pipeline, one at a time each. SendError
// on any thread; subscribers are called from the asynchronous executor,
// never under a lock.
#pragma once

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/balloon_queue.h"
#include "core/public/vpn_connection.h"
#include "edition/public/user_activity_balloons.h"
#include "runtime/event_sink_list.h"
#include "vpn/public/traffic_leak_prevention.h"
#include "vpn/public/vpn_notifications.h"

namespace vpn {

inline constexpr const char* kVpnConnectionNotificationsSource = "bl_vant/logic/vpn_connection_notifications";

extern const product_platform::LogicRegistration kVpnConnectionNotificationsRegistration;
extern const product_platform::LogicRegistration kInternalErrorsEventDispatcherRegistration;

// "Regions", "VpnConnection", else "Undefined".
const char* InternalErrorComponentName(uint32_t component) noexcept;

class VpnConnectionNotifications final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<IVpnConnectionStateEvents, product_platform::listing::kReceived>,
          product_platform::Sink<ITrafficLeakPreventionStateEvents, product_platform::listing::kReceived>> {
 public:
  // Subscribes to the VPN state and the traffic-leak prevention state; a
  // refused subscription throws.
  explicit VpnConnectionNotifications(product_platform::LogicContext* context);

  // Gets the balloon queue, the publisher and the VPN connection.
  void AcquireDependencies() override;

  // IVpnConnectionStateEvents
  oru::result_t OnStateChanged(const VpnConnectionState& previous, const VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const VpnConnectRequest&) override { return oru::eNotImplemented; }
  oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt&) override { return oru::eNotImplemented; }

  // ITrafficLeakPreventionStateEvents
  oru::result_t OnTrafficLeakPreventionStateChanged(bool active) override;

 private:
  ~VpnConnectionNotifications() override = default;

  bl_lib::IBalloonQueue* Queue();
  IUserActivityBalloons* Publisher();
  IVpnConnection* Connection();

  void WithdrawBalloons();
  void QueueBalloon(const char* trace, uint32_t code, oru::anydescrptr_holder_t<> payload, uint32_t display_type);
  void PublishBalloon(const char* trace, uint32_t code, oru::anydescrptr_holder_t<> payload);
  bool StartupNotifyEnabled();

  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_queue;
  product_platform::InterfaceSlot<IUserActivityBalloons> m_publisher;
  product_platform::InterfaceSlot<IVpnConnection> m_connection;
};

class InternalErrorsEventDispatcher final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IInternalErrorsSubscription>,
                                         product_platform::Served<IInternalErrors>> {
 public:
  explicit InternalErrorsEventDispatcher(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // IInternalErrorsSubscription
  oru::result_t Subscribe(oru::IObject* sink) override { return m_subscribers.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_subscribers.Unsubscribe(sink); }

  // IInternalErrors
  oru::result_t SendError(uint32_t component, oru::result_t result, const oru::string8_t& optional_param) override;

 private:
  ~InternalErrorsEventDispatcher() override = default;

  product_platform::EventSinkList m_subscribers;
};

}  // namespace vpn
