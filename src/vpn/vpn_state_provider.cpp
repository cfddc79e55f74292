/*
 * Computes one state from the readiness of two components, regions and Internet, and passes each
 * change on to subscribers. Reports, error events and Internet events go through
 * SetComponentLocked to UpdateStateLocked, which asks NextVpnInitState for the result;
 * SetStateLocked stores it and posts the notification. Connection events steer m_updates_allowed:
 * connecting clears it, and the timer armed after Connected or Disconnected sets it again.
 * Readiness is still recorded while the flag is cleared, so the later computation uses the latest
 * values. Methods ending in Locked need the state lock held by the caller.
 */
#include "vpn/vpn_state_provider.h"

#include <utility>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "vpn/public/vpn_regions.h"
#include "vpn/vpn_connection_model.h"

namespace vpn {

namespace {

constexpr uint32_t kErrorsLine = 61;
constexpr uint32_t kVpnStateLine = 63;
constexpr uint32_t kInternetLine = 65;
constexpr uint32_t kTimerLine = 68;
constexpr uint32_t kRefreshLine = 95;
// Negative as a signed result, so OnErrorOccurred has to exempt it by value.
constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);

// Serves the traces only; a component other than kRegions, kInternet included, shows as
// "Undefined".
const char* ComponentName(uint32_t component) noexcept {
  return component == vpn_state_component::kRegions ? "Regions" : "Undefined";
}

// What the update timer calls: the logic, while it lives.
class UpdateStateCallback final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  UpdateStateCallback(product_platform::SelfPtr self, VpnStateProvider* logic)
      : m_self(std::move(self)), m_logic(logic) {}

  oru::result_t Run() override {
    // The locked pointer is held through the call, so the logic cannot be destroyed in the middle
    // of OnUpdateTimer. Once the logic is gone the lock yields nothing, and the bare m_logic is
    // not touched.
    const auto alive = m_self.lock();
    if (alive) m_logic->OnUpdateTimer();
    return oru::sOk;
  }

 private:
  ~UpdateStateCallback() override = default;

  product_platform::SelfPtr m_self;
  VpnStateProvider* m_logic;
};

}  // namespace

constinit const product_platform::LogicRegistration kVpnStateProviderRegistration =
    product_platform::DeclareLogic<VpnStateProvider>({.clsid = kVpnStateProviderClassId});

const char* VpnInitStateName(uint32_t state) noexcept {
  switch (state) {
    case kVpnProviderInitializationInProgress: return "InitializationInProgress";
    case kVpnProviderInitialized: return "Initialized";
    case kVpnProviderError: return "Error";
    default: return "Undefined";
  }
}

// A component at kNotReady outweighs everything else and gives Error. Otherwise the result depends
// on where the state stands: regions kReady with internet kRequested gives
// InitializationInProgress when current is Error, but stays Initialized when current is
// Initialized. Leaving Initialized without an error takes both components at kRequested.
uint32_t NextVpnInitState(uint32_t current, uint32_t regions, uint32_t internet) noexcept {
  using namespace component_readiness;
  if (regions == kNotReady || internet == kNotReady) return kVpnProviderError;
  if (current == kVpnProviderInitialized) {
    // A request made while the data is in place does not leave Initialized.
    return regions == kRequested && internet == kRequested ? kVpnProviderInitializationInProgress
                                                           : kVpnProviderInitialized;
  }
  return regions == kReady && internet == kReady ? kVpnProviderInitialized : kVpnProviderInitializationInProgress;
}

VpnStateProvider::VpnStateProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "VpnStateProvider"), m_subscribers(allocator()) {
  oru::CheckResult(SubscribeThrough<IInternalErrorsSubscription>(IInternalErrorsEvents::iid,
                                                                 IInternalErrorsSubscription::iid,
                                                                 static_cast<IInternalErrorsEvents*>(this)),
                   kVpnStateProviderSource, kErrorsLine);
  oru::CheckResult(SubscribeThrough<IVpnConnectionStateSubscription>(IVpnConnectionStateEvents::iid,
                                                                     IVpnConnectionStateSubscription::iid,
                                                                     static_cast<IVpnConnectionStateEvents*>(this)),
                   kVpnStateProviderSource, kVpnStateLine);
  oru::CheckResult(SubscribeThrough<network_state_provider::IInternetStateEventsSubscription>(
                       network_state_provider::IInternetStateEvents::iid,
                       network_state_provider::IInternetStateEventsSubscription::iid,
                       static_cast<network_state_provider::IInternetStateEvents*>(this)),
                   kVpnStateProviderSource, kInternetLine);
  oru::objptr_t<ITimer> timer;
  oru::result_t rc = locator()->GetInterface(ITimer::iid, 0, timer.put_void());
  if (rc >= 0 && !timer) rc = oru::eUnexpected;
  oru::CheckResult(rc, kVpnStateProviderSource, kTimerLine);
  m_timer = std::move(timer);
  // Kept as a member because Set and Cancel must name the same object. It refers to the logic
  // through a SelfPtr that has to be locked first, so a pending timer does not keep the logic
  // alive.
  m_timer_callback = oru::objptr_t<oru::IRunnable>(new UpdateStateCallback(GetSelfPtr(), this));
  {
    Lock lock(state_lock());
    // With both components still at kNotReady this gives kVpnProviderError, the value m_state
    // starts with, so no notification is posted unless an event has already changed something.
    UpdateStateLocked();
  }
  oru::CheckResult(LogicBaseImpl::Subscribe<bl_lib::IProductGoingToStopEvents>(this), kVpnStateProviderSource,
                   kTimerLine + 4);
}

// --- IVpnStateProvider ---

oru::result_t VpnStateProvider::GetState(uint32_t* state) {
  if (state == nullptr) return oru::eInvalidArgument;
  Lock lock(state_lock());
  *state = m_state;
  return oru::sOk;
}

// Asks for the regions list and drops it. This method moves no readiness itself; that happens when
// RequestCharged, RequestCompleted or OnErrorOccurred is called. Exceptions become the returned
// result.
oru::result_t VpnStateProvider::Refresh() {
  try {
    oru::objptr_t<IRegionsInfo> regions;
    oru::result_t rc = locator()->GetInterface(IRegionsInfo::iid, 0, regions.put_void());
    if (rc >= 0 && !regions) rc = oru::eUnexpected;
    oru::CheckResult(rc, kVpnStateProviderSource, kRefreshLine);
    RegionList list;
    oru::CheckResult(regions->GetRegions(&list), kVpnStateProviderSource, kRefreshLine + 1);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// --- IVpnStateComponents ---

oru::result_t VpnStateProvider::RequestCompleted(uint32_t component) {
  ORU_TRACE(tracer(), 700, << "RequestCompleted " << ComponentName(component));
  Lock lock(state_lock());
  SetComponentLocked(component, component_readiness::kReady);
  return oru::sOk;
}

oru::result_t VpnStateProvider::RequestCharged(uint32_t component) {
  ORU_TRACE(tracer(), 700, << "RequestCharged " << ComponentName(component));
  Lock lock(state_lock());
  // With the other component ready, this takes Error to InitializationInProgress but leaves
  // Initialized as it is.
  SetComponentLocked(component, component_readiness::kRequested);
  return oru::sOk;
}

oru::result_t VpnStateProvider::Subscribe(oru::IObject* sink) { return m_subscribers.Subscribe(sink); }

oru::result_t VpnStateProvider::Unsubscribe(oru::IObject* sink) { return m_subscribers.Unsubscribe(sink); }

// --- the state ---

void VpnStateProvider::SetComponentLocked(uint32_t component, uint32_t readiness) {
  // An unknown component changes neither field, and the computation below then ends at the state
  // already held.
  if (component == vpn_state_component::kRegions) {
    m_regions = readiness;
  } else if (component == vpn_state_component::kInternet) {
    m_internet = readiness;
  }
  UpdateStateLocked();
}

void VpnStateProvider::UpdateStateLocked() {
  ORU_TRACE(tracer(), 700,
            << "States -> " << "Regions: " << (m_regions == component_readiness::kReady ? "yes, " : "no, ")
            << "Internet: " << (m_internet == component_readiness::kReady ? "yes" : "no"));
  // During a freeze the fields move but m_state does not: regions that fail and recover before the
  // timer runs leave no mark on the state.
  if (m_updates_allowed) SetStateLocked(NextVpnInitState(m_state, m_regions, m_internet));
}

void VpnStateProvider::SetStateLocked(uint32_t state) {
  // Repeated results stop here, so subscribers hear of changes only.
  if (state == m_state) return;
  m_state = state;
  ORU_TRACE(tracer(), 700, << "State changed to: " << VpnInitStateName(state));
  // Posted because the caller holds the state lock, which must not be held while sinks run. The
  // value is captured, so going from Error through InitializationInProgress to Initialized
  // delivers two calls, each with its own state. The snapshot is taken when the task runs and so
  // includes sinks added since the change.
  PostTask(
      [this, state] {
        for (oru::IObject* sink : m_subscribers.TakeSnapshot()) {
          static_cast<IVpnStateProviderEvents*>(sink)->OnVpnStateProviderStateChanged(state);
        }
      },
      "OnStateChanged");
}

// --- events ---

oru::result_t VpnStateProvider::OnStateChanged(const VpnConnectionState&, const VpnConnectionInfo& info) {
  ORU_TRACE(tracer(), 800, << "Connection state changed to " << StateName(info.state));
  Lock lock(state_lock());
  if (info.state == vpn_state::kConnecting || info.state == vpn_state::kReconnecting) {
    if (m_updates_allowed) {
      m_updates_allowed = false;
      ORU_TRACE(tracer(), 700, << "Set " << "disallow" << " update state");
      CancelTimerLocked();
    } else if (m_timer_armed) {
      // A new connection before the last one's delay ran out stays frozen.
      CancelTimerLocked();
    }
  } else if (info.state == vpn_state::kConnected || info.state == vpn_state::kDisconnected) {
    // With updates already allowed there is nothing to unfreeze and no timer is needed. Connection
    // states not named here leave both the freeze and the timer alone.
    if (!m_updates_allowed) ArmTimerLocked();
  }
  return oru::sOk;
}

oru::result_t VpnStateProvider::OnStateChanged(uint32_t state) {
  const bool available = state == network_state_provider::kStateDetected;
  ORU_TRACE(tracer(), 700, << "Internet is " << (available ? "available" : "not available"));
  Lock lock(state_lock());
  // A stored "requested" is unknown: only a known, different value moves.
  const uint32_t stored = m_internet;
  // RequestCompleted or OnErrorOccurred has to replace kRequested before these events count.
  if (stored == component_readiness::kRequested) return oru::sOk;
  // Stored kNotReady with the Internet available compares false with true and moves to kReady;
  // stored kReady with it available compares equal and does nothing.
  if ((stored == component_readiness::kReady) != available) {
    SetComponentLocked(vpn_state_component::kInternet,
                       available ? component_readiness::kReady : component_readiness::kNotReady);
  }
  return oru::sOk;
}

oru::result_t VpnStateProvider::OnErrorOccurred(uint32_t component, oru::result_t result, const oru::string8_t&) {
  ORU_TRACE(tracer(), 300,
            << "OnErrorOccurred component: " << ComponentName(component) << ", rc = " << oru::detail::HexValue32(result));
  // Successes, cancellations and failures of the connection itself say nothing about the readiness
  // of the data.
  if (result >= 0 || result == kOperationCancelled || component == internal_error_component::kVpnConnection) {
    return oru::sOk;
  }
  Lock lock(state_lock());
  // The number from the error event is used directly as a vpn_state_component value, so the two
  // numberings must agree for a component tracked here.
  SetComponentLocked(component, component_readiness::kNotReady);
  return oru::sOk;
}

void VpnStateProvider::OnProductGoingToStop() {
  ORU_TRACE(tracer(), 700, << "OnGoingToStop");
  Lock lock(state_lock());
  CancelTimerLocked();
}

// --- the update timer ---

void VpnStateProvider::ArmTimerLocked() {
  BlCore::CoreInterface* core = context()->core();
  // Once the core reports a stop no timer is armed, and a frozen state stays frozen.
  if (core != nullptr && core->IsStopping()) return;
  m_timer_armed = true;
  // The delay is in units of 100 ns and is converted to milliseconds: 100'000'000 / 10'000 =
  // 10'000 ms, which is 10 s.
  const oru::result_t rc = m_timer->Set(m_timer_callback.get(), static_cast<uint32_t>(m_update_delay / 10'000));
  ORU_TRACE(tracer(), 700, << "Charge update state timer rc = " << oru::detail::HexValue32(rc));
}

void VpnStateProvider::CancelTimerLocked() {
  m_timer_armed = false;
  // Never waits: a call in progress may be waiting for this very lock.
  const oru::result_t rc = m_timer->Cancel(m_timer_callback.get());
  ORU_TRACE(tracer(), 700, << "Cancel update state timer rc = " << oru::detail::HexValue32(rc));
}

void VpnStateProvider::OnUpdateTimer() {
  Lock lock(state_lock());
  // A call that was already under way when the timer was cancelled gets the lock later and ends
  // here; without this test it would unfreeze the state in the middle of a new connection attempt.
  if (!m_timer_armed) return;
  m_timer_armed = false;
  ORU_TRACE(tracer(), 700, << "Update state timer worked");
  m_updates_allowed = true;
  ORU_TRACE(tracer(), 700, << "Set " << "allow" << " update state");
  // Applies whatever was recorded during the freeze in one step, so it posts at most one
  // notification.
  UpdateStateLocked();
}

}  // namespace vpn
