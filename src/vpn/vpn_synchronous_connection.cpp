/*
 * Wraps the asynchronous IVpnConnection so that a caller can block until a connection attempt is
 * decided. A request stores the state it wants in m_awaited, resets m_event and starts the
 * operation; OnStateChanged, reached through the subscription, sets the event on a deciding state;
 * WaitForState then reads the actual state back from the connection. Shutdown wakes a waiting
 * request and ends the subscription. There is one m_awaited and one m_event per object, so a later
 * request replaces what an earlier one waits for.
 */
#include "vpn/vpn_synchronous_connection.h"

#include <string_view>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "vpn/vpn_connection_model.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"

namespace vpn {

namespace {

constexpr uint32_t kConnectionLine = 31;
constexpr uint32_t kSubscriptionLine = 33;
constexpr uint32_t kEventLine = 35;
constexpr uint32_t kInfoLine = 62;

const char* YesNo(bool value) noexcept { return value ? "yes" : "no"; }

// Refers to the string's own buffer, so the view must not outlive text.
std::string_view View(const oru::string8_t& text) noexcept { return {text.c_str(), text.size()}; }

}  // namespace

VpnSynchronousConnection::VpnSynchronousConnection(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator) {
  m_tracer.attach(oru::detail::CreatePrefixTracer(services().tracer(), "[SyncConnection]"));
  oru::result_t rc = locator->GetInterface(IVpnConnection::iid, 0, m_connection.put_void());
  if (rc >= 0 && !m_connection) rc = oru::eNoInterface;
  if (rc < 0) throw oru::CheckResultFailedException(kVpnSynchronousConnectionSource, kConnectionLine, rc);
  // The event exists before the first state event can reach the sink.
  m_event = win32::CreateEventA(nullptr, win32::kFalse, win32::kFalse, nullptr);
  if (m_event == nullptr) {
    throw oru::CheckResultFailedException(kVpnSynchronousConnectionSource, kEventLine, oru::eUnexpected);
  }
  oru::objptr_t<IVpnConnectionStateSubscription> subscription;
  rc = locator->GetInterface(IVpnConnectionStateSubscription::iid, 0, subscription.put_void());
  if (rc >= 0 && !subscription) rc = oru::eNoInterface;
  if (rc >= 0) rc = subscription->Subscribe(static_cast<IVpnConnectionStateEvents*>(this));
  if (rc < 0) {
    // The destructor does not run for an object whose constructor throws, so the handle has to be
    // closed here.
    win32::CloseHandle(m_event);
    m_event = nullptr;
    throw oru::CheckResultFailedException(kVpnSynchronousConnectionSource, kSubscriptionLine, rc);
  }
  std::lock_guard lock(m_mutex);
  m_subscription = std::move(subscription);
}

VpnSynchronousConnection::~VpnSynchronousConnection() {
  // Shutdown still signals the event, so the handle is closed only after it.
  Shutdown();
  if (m_event != nullptr) win32::CloseHandle(m_event);
}

oru::result_t VpnSynchronousConnection::Shutdown() {
  oru::objptr_t<IVpnConnectionStateSubscription> subscription;
  {
    std::lock_guard lock(m_mutex);
    // Taken out under the lock and used outside it: a second call, such as the destructor's after
    // an explicit Shutdown, finds it empty and does not unsubscribe twice, and m_mutex is not held
    // during the outside call.
    subscription = std::move(m_subscription);
  }
  // Before the event: a request that resets it later still sees this.
  m_shut_down.store(true);
  if (m_event != nullptr) win32::SetEvent(m_event);
  if (subscription) subscription->Unsubscribe(static_cast<IVpnConnectionStateEvents*>(this));
  return oru::sOk;
}

oru::result_t VpnSynchronousConnection::SyncConnect(const VpnConnectRequest& request) {
  ORU_TRACE(m_tracer.get(), 700,
            << "Synchronous connection begins to region: [" << request.region << "], force: "
            << YesNo(request.shouldReconnect) << " scenario: " << request.actionReason);
  bool already = false;
  oru::result_t result;
  try {
    result = Connect(request, &already);
  } catch (...) {
    result = oru::ManageException(m_tracer.get(), nullptr);
  }
  // Set when the tunnel to the requested region was already up; the closing trace is then left
  // out.
  if (already) return result;
  ORU_TRACE(m_tracer.get(), 700,
            << "Synchronous connection ends, result = " << oru::detail::HexValue32(static_cast<uint32_t>(result)));
  return result;
}

oru::result_t VpnSynchronousConnection::Connect(const VpnConnectRequest& request, bool* already) {
  // The awaited state and the reset must come before InitiateConnection, because a state event may
  // arrive while that call is still running. A later reset could erase its signal and leave the
  // wait to run out.
  m_awaited = vpn_state::kConnected;
  win32::ResetEvent(m_event);
  const oru::result_t rc = m_connection->InitiateConnection(request);
  VpnConnectionInfo info;
  // Checked before rc, so when both calls fail the exception carries the failure of
  // GetConnectionInfo.
  oru::CheckResult(m_connection->GetConnectionInfo(&info), kVpnSynchronousConnectionSource, kInfoLine);
  const bool same_region = View(info.region) == View(request.region);
  if (rc < 0) return rc;
  // A success code other than sOk is not waited on. Being Connected to the requested region gives
  // sOk; being Connected to "nl" when "de" was asked for gives sFalse.
  if (rc != oru::sOk) {
    if (same_region && info.state == vpn_state::kConnected) {
      *already = true;
      return oru::sOk;
    }
    return oru::sFalse;
  }
  switch (info.state) {
    case vpn_state::kConnecting:
    case vpn_state::kReconnecting:
      return same_region ? WaitForState(vpn_state::kConnected) : oru::sFalse;
    case vpn_state::kTrafficLeakPrevention:
      return oru::sOk;
    default:
      // Also covers a tunnel that is already Connected by now: the auto-reset event keeps its
      // signal until a wait consumes it, so that wait returns at once.
      return WaitForState(vpn_state::kConnected);
  }
}

oru::result_t VpnSynchronousConnection::WaitForState(VpnConnectionState awaited) {
  // After a shutdown the wait is skipped and treated as signalled.
  const win32::DWORD wait =
      m_shut_down.load() ? win32::WAIT_OBJECT_0
                         : win32::WaitForSingleObjectEx(m_event, static_cast<win32::DWORD>(DefaultConnectTimeLimit()),
                                                        win32::kFalse);
  VpnConnectionInfo info;
  oru::CheckResult(m_connection->GetConnectionInfo(&info), kVpnSynchronousConnectionSource, kInfoLine);
  // The state read back decides, not the wake-up: a tunnel that is up counts as success even after
  // a time-out, while a signal caused by Disconnected or by Shutdown gives kUnspecifiedError if
  // the tunnel is not up.
  if (info.state == awaited) return oru::sOk;
  return wait == win32::WAIT_TIMEOUT ? kOperationTimeout : kUnspecifiedError;
}

oru::result_t VpnSynchronousConnection::SyncDisconnect() {
  ORU_TRACE(m_tracer.get(), 700, << "Synchronous disconnect begins");
  m_awaited = vpn_state::kDisconnected;
  win32::ResetEvent(m_event);
  // The result is what Disconnect itself returns; this method does not wait on the event.
  const oru::result_t rc = m_connection->Disconnect(vpn_action_reason::kExplicitClientRequest);
  ORU_TRACE(m_tracer.get(), 700,
            << "Synchronous disconnect ends, result = " << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  return rc;
}

oru::result_t VpnSynchronousConnection::OnStateChanged(const VpnConnectionState&, const VpnConnectionInfo& info) {
  ORU_TRACE(m_tracer.get(), 700, << "Current action reason: " << info.actionReason);
  if (m_awaited.load() == vpn_state::kConnected) {
    // While a connection is awaited, Disconnected ends the wait unless its state reason is
    // kClientRequest and its action reason is something other than kExplicitClientRequest. With
    // kAtStartup and kClientRequest, for example, the event stays unset and the wait goes on.
    if (info.state == vpn_state::kConnected) {
      ORU_TRACE(m_tracer.get(), 700, << "Connected event set");
      win32::SetEvent(m_event);
    } else if (info.state == vpn_state::kDisconnected &&
               (info.actionReason == vpn_action_reason::kExplicitClientRequest ||
                info.stateReason != vpn_state_reason::kClientRequest)) {
      ORU_TRACE(m_tracer.get(), 700, << "Disconnected event set");
      win32::SetEvent(m_event);
    }
  } else if (info.state == vpn_state::kDisconnected) {
    ORU_TRACE(m_tracer.get(), 700, << "Disconnected event set");
    win32::SetEvent(m_event);
  }
  return oru::sOk;
}

}  // namespace vpn
