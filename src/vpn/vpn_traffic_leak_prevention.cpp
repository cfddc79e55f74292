/*
 * Turns VPN state events and settings changes into one flag, served as an answer and as an event,
 * and replaces a running tunnel that was made without the protection. The constructor hooks this
 * object to both sources. From then on OnStateChanged keeps m_active under the state lock and
 * posts its changes to the subscribers, while OnServiceSettingsChanged judges whether the tunnel
 * has to be rebuilt and hands that work to Recreate on the executor. The setting itself is not
 * kept in this object; it is read when it is asked for.
 */
#include "vpn/vpn_traffic_leak_prevention.h"

#include <string_view>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "vpn/vpn_connection_model.h"
#include "vpn/vpn_settings_reader.h"

namespace vpn {

namespace {

constexpr uint32_t kSourceLine = 41;
constexpr uint32_t kSettingsSubscriptionLine = 44;
constexpr uint32_t kStateSubscriptionLine = 47;
constexpr uint32_t kSettingsLine = 95;
constexpr uint32_t kNameLine = 110;
constexpr uint32_t kInfoLine = 114;
constexpr int32_t kCreateLine = 140;

}  // namespace

constinit const product_platform::LogicRegistration kVpnTrafficLeakPreventionRegistration =
    product_platform::DeclareLogic<VpnTrafficLeakPrevention, product_platform::Requires<IVpnConnection>>(
        {.clsid = kVpnTrafficLeakPreventionClassId});

VpnTrafficLeakPrevention::VpnTrafficLeakPrevention(product_platform::LogicContext* context)
    : LogicImpl(context, "VpnTrafficLeakPrevention"), m_subscribers(allocator()) {
  oru::objptr_t<ISettingsChangeSource> source;
  oru::result_t rc = locator()->GetInterface(ISettingsChangeSource::iid, 0, source.put_void());
  // A call that succeeds but leaves the pointer empty becomes eNoInterface, so both kinds of
  // absence end in the throw below and source is not null after it.
  if (rc >= 0 && !source) rc = oru::eNoInterface;
  if (rc < 0) throw oru::GetInterfaceException(ISettingsChangeSource::iid, kVpnTrafficLeakPreventionSource, kSourceLine, rc);

  oru::IObject* handle = nullptr;
  rc = source->SubscribeServiceSettings(kVpnClientLogicServiceName, static_cast<ISettingsChangeSink*>(this), &handle);
  // The handle is taken only when the subscription succeeded. Otherwise held is empty, and the
  // unsubscriber answers eUnexpected without calling the source.
  oru::objptr_t<oru::IObject> held(rc >= 0 ? handle : nullptr);
  // Holds its own references, so source and handle outlive the constructor. It is mutable because
  // the first call empties both; a second call finds them empty and answers eUnexpected instead of
  // unsubscribing twice.
  product_platform::Unsubscriber unsubscriber = [source, held]() mutable -> oru::result_t {
    if (!source || !held) return oru::eUnexpected;
    const oru::result_t result = source->Unsubscribe(held.get());
    held.reset();
    source.reset();
    return result;
  };
  oru::CheckResult(RegisterSubscription(rc, std::move(unsubscriber), ISettingsChangeSink::iid, nullptr,
                                        ISettingsChangeSource::iid),
                   kVpnTrafficLeakPreventionSource, kSettingsSubscriptionLine);
  oru::CheckResult(SubscribeThrough<IVpnConnectionStateSubscription>(IVpnConnectionStateEvents::iid,
                                                                     IVpnConnectionStateSubscription::iid,
                                                                     static_cast<IVpnConnectionStateEvents*>(this)),
                   kVpnTrafficLeakPreventionSource, kStateSubscriptionLine);
}

void VpnTrafficLeakPrevention::AcquireDependencies() { Connection(); }

IVpnConnection* VpnTrafficLeakPrevention::Connection() { return GetInterfaceLazy(m_connection); }

oru::result_t VpnTrafficLeakPrevention::IsTrafficLeakPreventionActive() {
  std::lock_guard lock(state_lock());
  return m_active ? oru::sOk : oru::sFalse;
}

oru::result_t VpnTrafficLeakPrevention::IsTrafficLeakPreventionEnabled() {
  try {
    const VpnClientSettings settings = ReadVpnClientSettings(locator(), kVpnTrafficLeakPreventionSource, kSettingsLine);
    return settings.trafficLeakPrevention ? oru::sOk : oru::sFalse;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t VpnTrafficLeakPrevention::OnStateChanged(const VpnConnectionState&, const VpnConnectionInfo& info) {
  ORU_TRACE(tracer(), 800, << "Connection state changed to " << StateName(info.state));
  // Both parts are needed: with the mode on, kReconnecting gives true and kConnected gives false;
  // with the mode off, kReconnecting gives false too.
  const bool active = info.trafficLeakPreventionMode && info.state == vpn_state::kReconnecting;
  std::lock_guard lock(state_lock());
  // Only a flip goes on. With the mode on, kReconnecting, kReconnecting, kConnected tells the
  // subscribers true once and then false once.
  if (active == m_active) return oru::sOk;
  m_active = active;
  ORU_TRACE(tracer(), 700, << "Traffic leak prevention state " << (active ? "enabled" : "disabled"));
  // Posted while the lock is still held, so tasks are queued in the order in which the flag
  // changed. The value is captured because m_active may have flipped again before the task runs.
  // The snapshot is taken inside the task, so a sink that subscribes in between is told as well.
  PostTask(
      [this, active] {
        for (oru::IObject* sink : m_subscribers.TakeSnapshot()) {
          static_cast<ITrafficLeakPreventionStateEvents*>(sink)->OnTrafficLeakPreventionStateChanged(active);
        }
      },
      "OnTrafficLeakPreventionStateChanged");
  return oru::sOk;
}

oru::result_t VpnTrafficLeakPrevention::OnServiceSettingsChanged(const char16_t* service_name,
                                                                 const oru::anydescrptr_holder_t<>* settings) {
  try {
    const VpnClientSettings* changed = settings != nullptr ? settings->get<VpnClientSettings>() : nullptr;
    // The null test has to come first, since a string_view must not be built from a null pointer.
    if (service_name == nullptr || std::u16string_view(service_name) != kVpnClientLogicServiceName ||
        changed == nullptr) {
      throw oru::CheckFailedException(kVpnTrafficLeakPreventionSource, kNameLine);
    }
    if (!changed->trafficLeakPrevention) return oru::sOk;
    IVpnConnection* connection = Connection();
    VpnConnectionInfo info;
    oru::CheckResult(connection->GetConnectionInfo(&info), kVpnTrafficLeakPreventionSource, kInfoLine);
    const bool up = info.state == vpn_state::kConnecting || info.state == vpn_state::kReconnecting ||
                    info.state == vpn_state::kConnected;
    // An sFalse answer and a failed read both differ from sOk, so either one leaves the tunnel
    // alone.
    if (info.trafficLeakPreventionMode || !up || IsTrafficLeakPreventionEnabled() != oru::sOk) return oru::sOk;
    // Captures a copy of info, a local that is gone when the task runs.
    ExecuteAsync([this, info] { Recreate(info); });
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void VpnTrafficLeakPrevention::Recreate(const VpnConnectionInfo& info) {
  ORU_TRACE(tracer(), 700, << "User changed traffic leak prevention setting - recreate the vpn tunnel");
  IVpnConnection* connection = Connection();
  // The result is only traced; a failed disconnect does not keep the new connection from being
  // requested.
  oru::result_t rc = connection->Disconnect(vpn_action_reason::kExplicitClientRequest);
  ORU_TRACE(tracer(), 700, << "Cancel vpn connection result = " << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  VpnConnectRequest request = DefaultConnectRequest();
  // A tunnel in a chosen region returns to that region. With optimalRegion set, the region of the
  // default request stays.
  if (!info.optimalRegion) request.region = info.region;
  request.actionReason = vpn_action_reason::kRestoreConnection;
  request.shouldReconnect = true;
  rc = connection->InitiateConnection(request);
  ORU_TRACE(tracer(), 700, << "Create vpn connection rc = " << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  if (rc < 0) {
    oru::detail::TraceFailedResult(
        tracer(), {kVpnTrafficLeakPreventionSource, kCreateLine, "m_vpnConnection->InitiateConnection(request)",
                   "ORU_SUCCEEDED"},
        rc);
  }
}

}  // namespace vpn
