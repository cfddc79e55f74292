/*
 * Turns connect, disconnect and state requests into calls on the VPN connection, and its state
 * changes into connected and disconnected events for subscribers. The constructor looks up the
 * connection and then subscribes a StateRelay; events go from the relay to
 * ControllerShared::OnStateChanged and on to a snapshot of the subscribers. A synchronous request
 * gets its own VpnSynchronousConnection, listed in the shared part while it runs, and through that
 * list Shutdown can release it from another thread. An asynchronous connect goes straight to
 * InitiateConnection.
 */
#include "vpn/vpn_client_controller.h"

#include <algorithm>
#include <mutex>
#include <vector>
#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "vpn/public/vpn_regions.h"
#include "vpn/vpn_connection_model.h"
#include "vpn/vpn_synchronous_connection.h"

namespace vpn {

namespace {

// These numbers only mark which check failed in exceptions and traces; no branch depends on them.
constexpr uint32_t kConnectionLine = 52;
constexpr uint32_t kSubscriptionLine = 55;
constexpr uint32_t kAvailabilityLine = 80;
constexpr uint32_t kRegionsLine = 104;
constexpr uint32_t kSyncLine = 121;
constexpr int32_t kStateLine = 146;
constexpr int32_t kSubscriptionOutLine = 171;
constexpr int32_t kRefreshLine = 183;

const char* YesNo(bool value) noexcept { return value ? "yes" : "no"; }

}  // namespace

namespace detail {

// What the controller and its relay share: the state sink's work.
struct ControllerShared {
  oru::objptr_t<oru::ITracer> tracer;
  oru::objptr_t<IVpnConnection> connection;
  product_platform::EventSinkList subscribers;
  std::mutex synchronous_mutex;
  std::vector<oru::objptr_t<VpnSynchronousConnection>> synchronous;  // under synchronous_mutex: in progress
  bool shut_down = false;                                            // under synchronous_mutex

  // Has no catch of its own: the controller's method of the same name wraps it. When the
  // connection refuses its info, *state is left as the caller passed it.
  oru::result_t GetVpnState(VpnClientState* state) {
    ORU_TRACE(tracer.get(), 700, << "VpnClientController::GetVpnState");
    if (state == nullptr) return oru::eInvalidArgument;
    VpnConnectionInfo info;
    const oru::result_t rc = connection->GetConnectionInfo(&info);
    if (rc < 0) {
      oru::detail::TraceFailedResult(
          tracer.get(), {kVpnClientControllerSource, kStateLine, "m_vpnConnection->GetConnectionInfo(info)",
                         "ORU_SUCCEEDED"},
          rc);
      return rc;
    }
    state->region = info.region;
    // Leak prevention is reported like a plain disconnect: state kDisconnected, mode kUnknown. Any
    // other state passes through unchanged, with a mode worked out from its reason.
    const bool down = info.state == vpn_state::kDisconnected || info.state == vpn_state::kTrafficLeakPrevention;
    state->state = down ? vpn_state::kDisconnected : info.state;
    state->connectionMode = down ? vpn_connection_mode::kUnknown : ConnectionModeOf(info.actionReason);
    return oru::sOk;
  }

  void OnStateChanged(const VpnConnectionInfo& info) {
    if (info.state == vpn_state::kConnected) {
      VpnClientState state;
      // The event only triggers the notice. What subscribers receive is read afresh from the
      // connection, so it can be newer than the event; if that read fails, nobody is told.
      const oru::result_t rc = GetVpnState(&state);
      if (rc < 0) {
        oru::detail::TraceFailedResult(
            tracer.get(), {kVpnClientControllerSource, kStateLine, "GetVpnState(connectionState)", "ORU_SUCCEEDED"},
            rc);
        return;
      }
      for (oru::IObject* sink : subscribers.TakeSnapshot()) {
        // The list holds plain IObject pointers and this cast is unchecked, so a sink given to
        // Subscribe must be an IVpnClientControllerEvents.
        static_cast<IVpnClientControllerEvents*>(sink)->OnVpnConnected(state);
      }
    } else if (info.state == vpn_state::kDisconnected) {
      // Only an exact kDisconnected comes here. Other states, kTrafficLeakPrevention among them,
      // raise no event.
      for (oru::IObject* sink : subscribers.TakeSnapshot()) {
        static_cast<IVpnClientControllerEvents*>(sink)->OnVpnDisconnected();
      }
    }
  }
};

}  // namespace detail

namespace {

// The sink the VPN connection holds: it keeps the shared part, not the
// controller.
class StateRelay final : public oru::ObjectImpl<IVpnConnectionStateEvents> {
 public:
  // The shared pointer keeps tracer, connection and subscriber list valid for an event that
  // arrives while the controller is being destroyed or after it.
  explicit StateRelay(std::shared_ptr<detail::ControllerShared> shared) : m_shared(std::move(shared)) {}
  oru::result_t OnStateChanged(const VpnConnectionState&, const VpnConnectionInfo& info) override {
    m_shared->OnStateChanged(info);
    return oru::sOk;
  }
  oru::result_t OnConnectionInitiated(const VpnConnectRequest&) override { return oru::eNotImplemented; }
  oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt&) override { return oru::eNotImplemented; }

 private:
  ~StateRelay() override = default;
  std::shared_ptr<detail::ControllerShared> m_shared;
};

}  // namespace

// A user's answer to a Wi-Fi question counts as the user's own request, like the two client
// requests. Any reason not listed, including one added later, falls to kAutomatic, so a new
// user-driven reason must be added here.
uint32_t ConnectionModeOf(VpnActionReason reason) noexcept {
  using namespace vpn_action_reason;
  switch (reason) {
    case kExplicitClientRequest:
    case kClientRequest:
    case kUserDecisionOnWiFiNetworkWithPopularSsid:
    case kUserDecisionOnWiFiNetworkWithWeakEncryption:
    case kUserDecisionOnWiFiNetworkWithAvailableWps:
    case kUserDecisionOnWiFiNetworkWithoutPassword:
    case kUserDecisionOnPublicWiFiNetwork:
      return vpn_connection_mode::kUserRequest;
    default:
      return vpn_connection_mode::kAutomatic;
  }
}

oru::result_t CreateVpnClientController(oru::IServiceLocator* locator, IVpnClientController** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  VpnClientController* made = nullptr;
  // The controller's constructor throws when a lookup or the subscription fails; here that shows
  // up as a negative code, with *out still null.
  const oru::result_t rc = oru::CreateLocatorObject(locator, &made);
  if (rc < 0) return rc;
  *out = static_cast<IVpnClientController*>(made);
  return oru::sOk;
}

VpnClientController::VpnClientController(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator), m_shared(std::make_shared<detail::ControllerShared>()) {
  // Tracer and connection are filled before the relay subscribes in the last step, because an
  // event can arrive on another thread at once and uses both.
  m_shared->tracer = oru::objptr_t<oru::ITracer>::share(services().tracer());
  m_shared->connection = Neighbour<IVpnConnection>(kConnectionLine);
  m_subscription = Neighbour<IVpnConnectionStateSubscription>(kSubscriptionLine);
  m_relay = oru::objptr_t<IVpnConnectionStateEvents>(new StateRelay(m_shared));
  // A throw here leaves the constructor, so the destructor does not run; the members release what
  // they already hold.
  oru::CheckResult(m_subscription->Subscribe(m_relay.get()), kVpnClientControllerSource, kSubscriptionLine);
}

VpnClientController::~VpnClientController() {
  // Must name the same relay pointer that was given to Subscribe.
  if (m_subscription && m_relay) m_subscription->Unsubscribe(m_relay.get());
}

template <class Request>
oru::result_t VpnClientController::RunSynchronous(Request&& request) {
  VpnSynchronousConnection* made = nullptr;
  oru::CheckResult(oru::CreateLocatorObject(services().locator(), &made), kVpnClientControllerSource, kSyncLine);
  const oru::objptr_t<VpnSynchronousConnection> sync(made);
  {
    // The flag is tested and the entry added under one lock. A concurrent Shutdown therefore
    // either finds this entry in its copy, or has set the flag before it is read here; no request
    // slips between the two.
    std::lock_guard lock(m_shared->synchronous_mutex);
    if (m_shared->shut_down) {
      // Done does not exist yet on this path, so the new object is shut down by hand.
      sync->Shutdown();
      return kOperationTimeout;
    }
    m_shared->synchronous.push_back(sync);
  }
  // Cleans up on return and on a throw alike. It is declared after sync and so destroyed before
  // it, which keeps the raw pointer valid. The object is shut down before the mutex is taken, and
  // its entry is then found by pointer identity, leaving other callers' entries alone.
  struct Done {
    detail::ControllerShared& shared;
    VpnSynchronousConnection* sync;
    ~Done() {
      sync->Shutdown();
      std::lock_guard lock(shared.synchronous_mutex);
      auto& list = shared.synchronous;
      list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& held) { return held.get() == sync; }),
                 list.end());
    }
  } done{*m_shared, sync.get()};
  return request(*sync);
}

oru::result_t VpnClientController::Shutdown() {
  std::vector<oru::objptr_t<VpnSynchronousConnection>> in_progress;
  {
    std::lock_guard lock(m_shared->synchronous_mutex);
    m_shared->shut_down = true;
    // The copy holds a reference to each object, so a request that ends meanwhile cannot free it.
    // The calls are made after the lock is released because Done needs the same mutex. An object
    // may thus get Shutdown twice, from here and from Done.
    in_progress = m_shared->synchronous;
  }
  for (const auto& sync : in_progress) sync->Shutdown();
  return oru::sOk;
}

// Gives a non-null interface or throws, so callers use the result unchecked but must stand inside
// a try, except the constructor, which lets the exception out.
template <class I>
oru::objptr_t<I> VpnClientController::Neighbour(uint32_t line) {
  oru::objptr_t<I> found;
  oru::result_t rc = services().locator()->GetInterface(I::iid, 0, found.put_void());
  if (rc >= 0 && !found) rc = oru::eNoInterface;
  if (rc < 0) throw oru::CheckResultFailedException(kVpnClientControllerSource, line, rc);
  return found;
}

oru::result_t VpnClientController::IsVpnConnectionAvailable(bool* available) {
  try {
    if (available == nullptr) throw oru::CheckFailedException(kVpnClientControllerSource, kAvailabilityLine);
    *available = false;
    const auto availability = Neighbour<IVpnAvailability>(kAvailabilityLine);
    VpnAvailabilityRecord record;
    const oru::result_t rc = availability->GetAvailability(&record);
    // Not ready is no error here: the answer is then taken from the record as it stands, and only
    // kAvailable gives true.
    if (rc != kVpnAvailabilityNotReady) oru::CheckResult(rc, kVpnClientControllerSource, kAvailabilityLine);
    *available = record.connection == vpn_availability::kAvailable;
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), nullptr);
  }
}

oru::result_t VpnClientController::ConnectVpn(const oru::string8_t& region, bool force, bool sync_connect,
                                              VpnActionReason scenario) {
  try {
    ORU_TRACE(tracer(), 700,
              << "VpnClientController::ConnectVpn, region = " << region
              << ", force = " << YesNo(force) << ", syncConnect = " << YesNo(sync_connect)
              << ", scenario = " << scenario);
    VpnConnectRequest request = DefaultConnectRequest();
    request.region = region;
    // A named region is used as it is and the settings are not asked. With region "" and a saved
    // choice "de", the request carries "de"; with no saved choice it goes out with an empty
    // region.
    if (region.empty()) {
      const auto regions = Neighbour<IRegionsInfo>(kRegionsLine);
      oru::string8_t selected;
      oru::CheckResult(regions->GetUserSelectedAllowableRegion(&selected), kVpnClientControllerSource, kRegionsLine);
      if (!selected.empty()) {
        ORU_TRACE(tracer(), 700,
                  << "Region is default - use value (" << selected
                  << ") from settings");
      }
      request.region = selected;
    }
    request.actionReason = scenario;
    // `force` does not affect this attempt's path here; it only sets the reconnect wish in the
    // request.
    request.shouldReconnect = force;
    oru::result_t result;
    if (!sync_connect) {
      result = m_shared->connection->InitiateConnection(request);
    } else {
      // Capturing by reference is sound because RunSynchronous calls the lambda before it returns.
      // The result is handed back unchecked, so a refusal is a code and not an exception.
      result = RunSynchronous([&request](VpnSynchronousConnection& sync) { return sync.SyncConnect(request); });
    }
    ORU_TRACE(tracer(), 700,
              << "VpnClientController::ConnectVpn connection result = "
              << oru::detail::HexValue32(static_cast<uint32_t>(result)));
    return result;
  } catch (...) {
    return oru::ManageException(tracer(), nullptr);
  }
}

oru::result_t VpnClientController::GetVpnState(VpnClientState* state) {
  try {
    return m_shared->GetVpnState(state);
  } catch (...) {
    return oru::ManageException(tracer(), nullptr);
  }
}

oru::result_t VpnClientController::GetVpnChangeStateSubscriptionInterface(oru::IObject** subscription) {
  ORU_TRACE(tracer(), 700, << "VpnClientController::GetVpnChangeStateSubscriptionInterface");
  if (subscription == nullptr) {
    const oru::detail::CheckLocation location{kVpnClientControllerSource, kSubscriptionOutLine,
                                              "!!subscriptionInterface", "bool"};
    ORU_TRACE(tracer(), 300, << location << "result = false");
    return oru::eInvalidArgument;
  }
  // The class has several interface bases; going through this one decides which IObject the caller
  // gets. The added reference belongs to the caller.
  IVpnClientControllerSubscription* own = this;
  own->AddRef();
  *subscription = own;
  return oru::sOk;
}

oru::result_t VpnClientController::RefreshVpnConnectionAvailability() {
  ORU_TRACE(tracer(), 700, << "Refresh vpn connection availability state");
  oru::objptr_t<IVpnAvailability> availability;
  // Looked up by hand and not through Neighbour, which throws: this method has no try around it.
  oru::result_t rc = services().locator()->GetInterface(IVpnAvailability::iid, 0, availability.put_void());
  if (rc >= 0 && !availability) rc = oru::eNoInterface;
  if (rc < 0) {
    oru::detail::TraceFailedResult(
        tracer(), {kVpnClientControllerSource, kRefreshLine, "GetInterface(vpnAvailability)", "ORU_SUCCEEDED"}, rc);
    return rc;
  }
  return availability->CheckAvailability();
}

oru::result_t VpnClientController::Disconnect(bool sync_connect) {
  try {
    ORU_TRACE(tracer(), 700, << "VpnClientController::Disconnect" << ", syncConnect = " << YesNo(sync_connect));
    if (!sync_connect) {
      ORU_TRACE(tracer(), 300, << "Async Disconnect not implemented yet");
      // Answering 0 would tell the caller the VPN is off while it runs on.
      return oru::eNotImplemented;
    }
    // The disconnect's own answer, the engine's refusal included.
    return RunSynchronous([](VpnSynchronousConnection& sync) { return sync.SyncDisconnect(); });
  } catch (...) {
    return oru::ManageException(tracer(), nullptr);
  }
}

oru::result_t VpnClientController::OnStateChanged(const VpnConnectionState&, const VpnConnectionInfo& info) {
  // The constructor subscribes the relay, not this object. Subscribing both would send every event
  // to the subscribers twice.
  m_shared->OnStateChanged(info);
  return oru::sOk;
}

// Sinks go into the shared list, the one the relay's events are sent to.
oru::result_t VpnClientController::Subscribe(oru::IObject* sink) { return m_shared->subscribers.Subscribe(sink); }

oru::result_t VpnClientController::Unsubscribe(oru::IObject* sink) {
  return m_shared->subscribers.Unsubscribe(sink);
}

}  // namespace vpn
