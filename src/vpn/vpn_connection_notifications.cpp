/*
 * Turns VPN state changes, engine messages and traffic-leak prevention into user balloons, and
 * relays internal errors to subscribers. The state handler picks a balloon from the new state, its
 * reason and whether the connection had ever been up, then sends it either to the balloon queue or
 * to the publisher. Both routes mark the balloon with one shared tag, and withdrawal uses that tag
 * to clear both places. The error dispatcher is independent of this: it copies the report and
 * delivers it later from an asynchronous task.
 */
#include "vpn/vpn_connection_notifications.h"

#include <string_view>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "vpn/vpn_connection_model.h"
#include "vpn/vpn_settings_reader.h"

namespace vpn {

// Each table ties a serialised field name to the offset and size of a struct member, and closes
// with the end marker. A member added to a payload struct is not serialised until it has an entry
// here.
constinit const oru::SerFieldDescriptor kVpnConnectionEstablishedPayloadFields[] = {
    oru::SerField(oru::ser_type::kString8, "region", 0, ORU_SER_OFFSET_SIZE(VpnConnectionEstablishedPayload, region)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(VpnConnectionEstablishedPayload, "VpnConnectionEstablishedPayload",
                       kVpnConnectionEstablishedPayloadFields);
constinit const oru::SerFieldDescriptor kVpnConnectionDisabledPayloadFields[] = {
    oru::SerField(oru::ser_type::kString8, "region", 0, ORU_SER_OFFSET_SIZE(VpnConnectionDisabledPayload, region)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(VpnConnectionDisabledPayload, "VpnConnectionDisabledPayload",
                       kVpnConnectionDisabledPayloadFields);
// This payload has no data, so the table holds just the end marker; the notification code alone
// carries the meaning.
constinit const oru::SerFieldDescriptor kVpnTrafficSuspendedPayloadFields[] = {oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(VpnTrafficSuspendedPayload, "VpnTrafficSuspendedPayload", kVpnTrafficSuspendedPayloadFields);
constinit const oru::SerFieldDescriptor kVpnConnectionClosedPayloadFields[] = {
    oru::SerField(oru::ser_type::kString8, "region", 0, ORU_SER_OFFSET_SIZE(VpnConnectionClosedPayload, region)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(VpnConnectionClosedPayload, "VpnConnectionClosedPayload", kVpnConnectionClosedPayloadFields);
constinit const oru::SerFieldDescriptor kVpnCannotEstablishPayloadFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "reason", 0, ORU_SER_OFFSET_SIZE(VpnCannotEstablishPayload, reason)),
    oru::SerField(oru::ser_type::kString8, "region", 0, ORU_SER_OFFSET_SIZE(VpnCannotEstablishPayload, region)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(VpnCannotEstablishPayload, "VpnCannotEstablishPayload", kVpnCannotEstablishPayloadFields);

namespace {

// These values go with the source name to CheckResult and to the settings reader, one per call
// site, so the calls can be told apart.
constexpr uint32_t kStateSubscriptionLine = 61;
constexpr uint32_t kPreventionSubscriptionLine = 64;
constexpr uint32_t kSettingsLine = 150;

constexpr uint32_t kTimeToLive = 604800000;

// The holder gets a clone made with the given allocator, which is why the callers can pass a
// temporary payload.
template <class T>
oru::anydescrptr_holder_t<> Payload(const T& value, oru::IAllocator* allocator) {
  oru::anydescrptr_holder_t<> holder;
  holder.clone_from(value, allocator);
  return holder;
}

}  // namespace

// The three required interfaces are the ones AcquireDependencies fetches; a new slot in the class
// belongs in both places.
constinit const product_platform::LogicRegistration kVpnConnectionNotificationsRegistration =
    product_platform::DeclareLogic<
        VpnConnectionNotifications,
        product_platform::Requires<bl_lib::IBalloonQueue, IUserActivityBalloons, IVpnConnection>>(
        {.clsid = kVpnConnectionNotificationsClassId});

constinit const product_platform::LogicRegistration kInternalErrorsEventDispatcherRegistration =
    product_platform::DeclareLogic<InternalErrorsEventDispatcher>({.clsid = kInternalErrorsEventDispatcherClassId});

// Used for the trace line only; subscribers receive the numeric component, including values that
// print as "Undefined".
const char* InternalErrorComponentName(uint32_t component) noexcept {
  switch (component) {
    case internal_error_component::kRegions: return "Regions";
    case internal_error_component::kVpnConnection: return "VpnConnection";
    default: return "Undefined";
  }
}

// The object has two event bases, so each cast selects the one that matches the interface id
// passed with it. A mismatch would make events arrive through the wrong base.
VpnConnectionNotifications::VpnConnectionNotifications(product_platform::LogicContext* context)
    : LogicImpl(context, "VpnConnectionNotifications") {
  oru::CheckResult(SubscribeThrough<IVpnConnectionStateSubscription>(IVpnConnectionStateEvents::iid,
                                                                     IVpnConnectionStateSubscription::iid,
                                                                     static_cast<IVpnConnectionStateEvents*>(this)),
                   kVpnConnectionNotificationsSource, kStateSubscriptionLine);
  oru::CheckResult(SubscribeThrough<ITrafficLeakPreventionStateSubscription>(
                       ITrafficLeakPreventionStateEvents::iid, ITrafficLeakPreventionStateSubscription::iid,
                       static_cast<ITrafficLeakPreventionStateEvents*>(this)),
                   kVpnConnectionNotificationsSource, kPreventionSubscriptionLine);
}

// The results are dropped on purpose: the calls are made to fill the lazy slots before the first
// event needs them.
void VpnConnectionNotifications::AcquireDependencies() {
  Queue();
  Publisher();
  Connection();
}

bl_lib::IBalloonQueue* VpnConnectionNotifications::Queue() { return GetInterfaceLazy(m_queue); }
IUserActivityBalloons* VpnConnectionNotifications::Publisher() { return GetInterfaceLazy(m_publisher); }
IVpnConnection* VpnConnectionNotifications::Connection() { return GetInterfaceLazy(m_connection); }

bool VpnConnectionNotifications::StartupNotifyEnabled() {
  return ReadVpnClientSettings(locator(), kVpnConnectionNotificationsSource, kSettingsLine).startupConnection.notify;
}

// Exceptions are turned into a result code here, so none reaches the logic that raised the event.
oru::result_t VpnConnectionNotifications::OnStateChanged(const VpnConnectionState& previous,
                                                         const VpnConnectionInfo& info) {
  try {
    ORU_TRACE(tracer(), 700,
              << "Connection state changed from " << StateName(previous) << " to " << StateName(info.state)
              << " reason " << StateReasonName(info.stateReason));
    // Used for the "cannot establish" payloads only: when the region was picked as optimal, it is
    // left empty. The other payloads carry the record's actual region.
    const oru::string8_t shown_region = info.optimalRegion ? oru::string8_t() : info.region;
    // Reconnecting is handled like Disconnected, so a loss is announced when the restore begins.
    // For example, Reconnecting with NetworkError and stateWasConnected true publishes "closed";
    // with stateWasConnected false it publishes "cannot establish".
    if (info.state == vpn_state::kDisconnected || info.state == vpn_state::kReconnecting) {
      if (!info.stateWasConnected) {
        // An attempt ended by the client's own request before it ever connected produces no
        // balloon from this branch.
        if (info.stateReason != vpn_state_reason::kClientRequest) {
          PublishBalloon("Notify vpn connection cannot establish", vpn_notification::kCannotEstablish,
                  Payload(VpnCannotEstablishPayload{info.stateReason, shown_region}, allocator()));
        }
      } else if (info.stateReason == vpn_state_reason::kClientRequest) {
        // Withdrawal must come before the new balloon is queued: both use the same tag, so the
        // reverse order would remove the new one too.
        WithdrawBalloons();
        // Here stateReason says why the state changed and actionReason which action was behind it.
        // A requested stop with another action reason still clears old balloons but adds none.
        if (info.actionReason == vpn_action_reason::kClientRequest) {
          QueueBalloon("Notify vpn connection disabled", vpn_notification::kConnectionDisabled,
                Payload(VpnConnectionDisabledPayload{info.region}, allocator()), 1);
        }
      } else {
        PublishBalloon("Notify vpn connection closed", vpn_notification::kConnectionClosed,
                Payload(VpnConnectionClosedPayload{info.region}, allocator()));
      }
    } else if (info.state == vpn_state::kConnected) {
      WithdrawBalloons();
      // A restored connection is announced whatever its action reason, since the user may have
      // seen the "closed" balloon. Otherwise only a client request or, if the setting allows, a
      // startup connection is. The setting is read last, so other cases never touch it. For
      // example, Connecting to Connected with kAtStartup and notify off only withdraws balloons.
      const bool restored = previous == vpn_state::kReconnecting && info.stateWasConnected;
      if (restored || info.actionReason == vpn_action_reason::kClientRequest ||
          (info.actionReason == vpn_action_reason::kAtStartup && StartupNotifyEnabled())) {
        QueueBalloon("Notify vpn connection established", vpn_notification::kConnectionEstablished,
              Payload(VpnConnectionEstablishedPayload{info.region}, allocator()), 1);
      }
    }
    // This runs after any state, so one event can produce two balloons. The engine's message acts
    // only as a trigger: the payload carries a fixed kEndOfLife reason and the region, not the
    // text. A failed call counts as no message.
    oru::string8_t message;
    if (Connection()->GetLastStateMessage(&message) >= 0 && !message.empty()) {
      PublishBalloon("Notify vpn connection cannot establish", vpn_notification::kEngineMessage,
              Payload(VpnCannotEstablishPayload{vpn_state_reason::kEndOfLife, shown_region}, allocator()));
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// Only the start of the suspension is announced; its end is accepted silently.
oru::result_t VpnConnectionNotifications::OnTrafficLeakPreventionStateChanged(bool active) {
  try {
    if (active) {
      QueueBalloon("Notify internet traffic suspended", vpn_notification::kTrafficSuspended,
            Payload(VpnTrafficSuspendedPayload{}, allocator()), 0);
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// A waiting balloon may sit with the publisher or in the queue, so both are cleared.
void VpnConnectionNotifications::WithdrawBalloons() {
  ORU_TRACE(tracer(), 700, << "Revoke all balloons with '" << kVpnBalloonTag << "' tag");
  const oru::string8_t tag(kVpnBalloonTag);
  Publisher()->RemoveBalloons(tag);
  Queue()->RemoveByToastTag(tag);
}

// The tag in the toast parameters is what lets WithdrawBalloons find this balloon later; one
// queued without it would stay.
void VpnConnectionNotifications::QueueBalloon(const char* trace, uint32_t code, oru::anydescrptr_holder_t<> payload,
                                       uint32_t display_type) {
  ORU_TRACE(tracer(), 700, << trace);
  bl_lib::BalloonInfo balloon;
  balloon.notificationType = code;
  balloon.payload = std::move(payload);
  balloon.displayType = display_type;
  balloon.SetToastParams(bl_lib::ToastParams{oru::string8_t(kVpnBalloonTag), kTimeToLive, bl_lib::kToastForceShow});
  Queue()->AddBalloon(balloon, nullptr);
}

// The publisher takes the tag as a separate argument rather than in toast parameters, but it must
// be the same one for withdrawal to match.
void VpnConnectionNotifications::PublishBalloon(const char* trace, uint32_t code, oru::anydescrptr_holder_t<> payload) {
  ORU_TRACE(tracer(), 700, << trace);
  Publisher()->PublishBalloon(code, payload, 1, oru::string8_t(kVpnBalloonTag));
}

// --- the dispatcher ---

InternalErrorsEventDispatcher::InternalErrorsEventDispatcher(product_platform::LogicContext* context)
    : LogicImpl(context, "InternalErrorsEventDispatcher"), m_subscribers(allocator()) {}

// The answer is success even when the report is dropped or has no subscribers, so callers cannot
// use it as proof of delivery.
oru::result_t InternalErrorsEventDispatcher::SendError(uint32_t component, oru::result_t result,
                                                       const oru::string8_t& optional_param) {
  ORU_TRACE(tracer(), 700,
            << "SendError: component = " << InternalErrorComponentName(component)
            << ", rc = " << oru::detail::HexValue32(static_cast<uint32_t>(result)) << ", optionalParam:"
            << optional_param);
  BlCore::CoreInterface* core = context()->core();
  // Without a core object the product is taken as not stopping and the report goes out.
  if (core != nullptr && core->IsStopping()) {
    ORU_TRACE(tracer(), 700, << "Stopping and skip sending");
    return oru::sOk;
  }
  // The task may run after this method has returned, when the caller's string may be gone, so it
  // works on its own copy.
  const oru::string8_t text = optional_param;
  ExecuteAsync([this, component, result, text] {
    // The list is read when the task runs, not when the error was sent. Looping over a snapshot
    // keeps later subscription changes from disturbing the loop, and a sink's result is ignored so
    // the rest are still called. The cast relies on the list holding only IInternalErrorsEvents
    // sinks.
    for (oru::IObject* sink : m_subscribers.TakeSnapshot()) {
      static_cast<IInternalErrorsEvents*>(sink)->OnErrorOccurred(component, result, text);
    }
  });
  return oru::sOk;
}

}  // namespace vpn
