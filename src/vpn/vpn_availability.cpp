/*
 * Keeps two values, whether the VPN server can be reached and whether the Internet is there, and
 * tells subscribers when the first one changes. Internet, consent and timer events lead to Check,
 * which sends one request at a time to the service; the answer comes back through OnCompleted or
 * OnFailed, and a failure is retried by the schedule before the server is called unavailable. The
 * values live under the state lock, the request, service, schedule and permission checker under
 * m_operation_lock, and the user's region under m_region_lock. m_check_lock spans a whole Check
 * and is taken before the others, so a stop cannot fall into the middle of one.
 */
#include "vpn/vpn_availability.h"

#include <string_view>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "vpn/public/tunnel_engine.h"

namespace vpn {

namespace {

using licensing::agreements::IAcceptanceFactChangedEvent;
using licensing::agreements::IAgreementChangedEventsSubscription;
using licensing::agreements::IPermissionChecker;


// Positions reported by failed checks and traces; the sums such as kStartupLine + 4 tell the steps
// of one method apart.
constexpr uint32_t kSubscribeLine = 52;
constexpr uint32_t kStoppingLine = 140;
constexpr uint32_t kServiceLine = 146;
constexpr uint32_t kCheckLine = 160;
constexpr uint32_t kStartupLine = 250;
constexpr int32_t kRegionLine = 290;

// What the schedule's timer calls: the logic, while it lives.
class CheckCallback final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  CheckCallback(product_platform::SelfPtr self, VpnAvailability* logic) : m_self(std::move(self)), m_logic(logic) {}

  oru::result_t Run() override {
    // The lock holds the logic for the whole call, so it cannot be destroyed while Check runs. If
    // it is already gone, the timer's call does nothing and the raw pointer is not touched.
    const auto alive = m_self.lock();
    if (alive) m_logic->Check();
    return oru::sOk;
  }

 private:
  ~CheckCallback() override = default;

  product_platform::SelfPtr m_self;
  VpnAvailability* m_logic;
};

}  // namespace

// constinit makes this ready before any dynamic initializer runs, so static start-up code
// elsewhere can read it in any order.
constinit const product_platform::LogicRegistration kVpnAvailabilityRegistration = product_platform::DeclareLogic<
    VpnAvailability, product_platform::Requires<IRegionsInfo>,
    product_platform::AlsoListed<product_platform::listing::kExclusive, IVpnServerCheckCallback>>(
    {.clsid = kVpnAvailabilityClassId});

const char* AvailabilityText(VpnAvailabilityValue value) noexcept {
  switch (value) {
    case vpn_availability::kAvailable: return "[available]";
    case vpn_availability::kUnavailable: return "[unavailable]";
    default: return "[undefined]";
  }
}

VpnAvailability::VpnAvailability(product_platform::LogicContext* context)
    : LogicImpl(context, "VpnAvailability"), m_subscribers(allocator()) {
  // The callback gets a self pointer that must be locked before use, not a counted reference. The
  // logic owns the schedule, so a counted reference here could form a cycle that keeps both alive.
  const oru::objptr_t<oru::IRunnable> callback(new CheckCallback(GetSelfPtr(), this));
  m_schedule = std::make_unique<InfraRequestScheduler>(tracer(), locator(), callback.get(),
                                                       kAvailabilityMaxRequestDelay, kAvailabilityMaxRetriesPeriod);
  oru::CheckResult(LogicBaseImpl::Subscribe<bl_lib::IProductStartedEvents>(this), kVpnAvailabilitySource,
                   kSubscribeLine);
  oru::CheckResult(LogicBaseImpl::Subscribe<bl_lib::IProductGoingToStopEvents>(this), kVpnAvailabilitySource,
                   kSubscribeLine + 1);
}

VpnAvailability::~VpnAvailability() {
  DisconnectBeforeDestruction();
  // Covers a logic that is destroyed without a going-to-stop call; after such a call m_schedule is
  // already null. Shutdown runs outside the lock because a timer call in progress may need it.
  std::unique_ptr<InfraRequestScheduler> schedule;
  {
    Lock lock(m_operation_lock);
    schedule = std::move(m_schedule);
  }
  if (schedule) schedule->Shutdown(true);
}

void VpnAvailability::AcquireDependencies() { RegionsInfo(); }

IRegionsInfo* VpnAvailability::RegionsInfo() { return GetInterfaceLazy(m_regions_info); }

bool VpnAvailability::IsStopping() const {
  // Its own flag is set by the going-to-stop event, but the core may be stopping before that event
  // arrives, so both are asked.
  if (m_stopping.load()) return true;
  BlCore::CoreInterface* core = context()->core();
  return core != nullptr && core->IsStopping();
}

// --- IVpnAvailability ---

oru::result_t VpnAvailability::GetAvailability(VpnAvailabilityRecord* record) {
  if (record == nullptr) return oru::eInvalidArgument;
  Lock lock(state_lock());
  // Both values must be known. Check sets the connection to undefined when it starts a request, so
  // callers get kVpnAvailabilityNotReady until an answer or event settles it, and `record` is left
  // as it was.
  if (m_connection == vpn_availability::kUndefined || m_internet == vpn_availability::kUndefined) {
    return kVpnAvailabilityNotReady;
  }
  record->connection = m_connection;
  record->internet = m_internet;
  return oru::sOk;
}

oru::result_t VpnAvailability::CheckAvailability() {
  try {
    // Success means that the call did not throw, not that the server is reachable: a check that is
    // refused for consent or already pending also returns sOk.
    Check();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t VpnAvailability::Subscribe(oru::IObject* sink) { return m_subscribers.Subscribe(sink); }

oru::result_t VpnAvailability::Unsubscribe(oru::IObject* sink) { return m_subscribers.Unsubscribe(sink); }

// --- the check ---

bool VpnAvailability::IsSendingRestricted(bool* known) {
  oru::objptr_t<IPermissionChecker> policy;
  {
    Lock lock(m_operation_lock);
    policy = m_data_policy;
  }
  // Before start-up has stored the checker, it is looked up here, outside the lock. Without a
  // checker the answer is "restricted", so no data is sent while consent cannot be asked; `known`
  // is false then, and Check leaves out its consent trace.
  if (!policy) {
    if (locator()->GetInterface(IPermissionChecker::iid, 0, policy.put_void()) < 0 || !policy) {
      *known = false;
      return true;
    }
    Lock lock(m_operation_lock);
    // Another thread may have stored a checker during the lookup; the stored one stays, and this
    // call goes on with its own.
    if (!m_data_policy) m_data_policy = policy;
  }
  *known = true;
  // Any result other than sOk restricts sending, including other success codes and failures.
  return policy->IsPermitted(kVpnServiceDataKind) != oru::sOk;
}

IVpnServerAvailabilityService* VpnAvailability::Service() {
  // Throws instead of returning null, so callers can use the pointer untested. It also keeps
  // m_service from being filled again after the stop has dropped it.
  if (IsStopping()) throw oru::CheckFailedException(kVpnAvailabilitySource, kStoppingLine);
  Lock lock(m_operation_lock);
  if (!m_service) {
    oru::objptr_t<IVpnServerAvailabilityService> service;
    oru::result_t rc = locator()->GetInterface(IVpnServerAvailabilityService::iid, 0, service.put_void());
    if (rc >= 0 && !service) rc = oru::eUnexpected;
    oru::CheckResult(rc, kVpnAvailabilitySource, kServiceLine);
    m_service = std::move(service);
  }
  return m_service.get();
}

void VpnAvailability::ClearPending(uint64_t generation) {
  Lock lock(m_operation_lock);
  // The generation guards a newer request: if request 4 fails to start while m_generation is
  // already 5, the mark belongs to 5 and stays.
  if (m_pending && m_generation == generation) m_pending = false;
}

void VpnAvailability::Check() {
  bool known = false;
  if (IsSendingRestricted(&known)) {
    if (known) ORU_TRACE(tracer(), 700, << "GDPR: sending data to VpnService is not allowed");
    return;
  }
  // Held to the end of the method. A stop waits for it, so a check either finishes storing its
  // operation, which the stop then cancels, or sees the stop on the next line and sends nothing.
  Lock check(m_check_lock);
  if (IsStopping()) return;
  ORU_TRACE(tracer(), 700, << "Poke checking connection...");
  uint64_t generation = 0;
  {
    Lock lock(m_operation_lock);
    // Leaves before the connection is set to undefined, so a surplus call does not disturb the
    // request under way.
    if (m_pending) {
      ORU_TRACE(tracer(), 500, << "Another check request in progress");
      return;
    }
    // Marked before the call: the answer may come from inside it.
    m_pending = true;
    generation = ++m_generation;
  }
  oru::objptr_t<IVpnServiceOperation> operation;
  try {
    // The old value is withdrawn before the request goes out. Done after the call, it would wipe
    // out an answer that came from inside it.
    SetConnection(vpn_availability::kUndefined);
    const oru::objptr_t<IVpnServerAvailabilityService> service =
        oru::objptr_t<IVpnServerAvailabilityService>::share(Service());
    VpnServerCheckRequest request;
    {
      // The region is copied under its lock, which is released before the service is called.
      std::lock_guard region(m_region_lock);
      request.region = m_user_region;
    }
    oru::result_t rc = service->CheckVpnServerAvailability(request, static_cast<IVpnServerCheckCallback*>(this),
                                                           operation.put());
    if (rc >= 0 && !operation) rc = oru::eUnexpected;
    oru::CheckResult(rc, kVpnAvailabilitySource, kCheckLine);
  } catch (...) {
    // Without this a request that never started would stay marked as pending, and later checks
    // would be turned away. The exception goes on to the caller.
    ClearPending(generation);
    throw;
  }
  Lock lock(m_operation_lock);
  // Still this check's turn: keep it to cancel at stop. Else its answer
  // came already, and the operation is done.
  if (m_pending && m_generation == generation) m_operation = std::move(operation);
}

// Forgets the current request. The service is told to cancel when `with_trace` is true, as at the
// stop; the answer handlers pass false because their operation has ended. Clearing m_pending also
// tells a Check still inside its service call that the answer has come. Cancel is called after the
// lock is released.
void VpnAvailability::CancelOperation(bool with_trace) {
  oru::objptr_t<IVpnServiceOperation> operation;
  {
    Lock lock(m_operation_lock);
    operation = std::move(m_operation);
    m_pending = false;
  }
  if (operation && with_trace) {
    const oru::result_t rc = operation->Cancel();
    ORU_TRACE(tracer(), 700, << "Cancel vpn availability check operation: rc = " << oru::detail::HexValue32(rc));
  }
}

oru::result_t VpnAvailability::OnCompleted() {
  if (IsStopping()) return oru::sOk;
  try {
    ORU_TRACE(tracer(), 700, << "CheckVpnServerAvailability operation completed");
    CancelOperation(false);
    {
      // The schedule may already have been taken out by a stop, hence the test under the lock.
      Lock lock(m_operation_lock);
      if (m_schedule) m_schedule->Reset();
    }
    SetConnection(vpn_availability::kAvailable);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t VpnAvailability::OnFailed(oru::result_t result) {
  if (IsStopping()) return oru::sOk;
  try {
    // The pending mark must be gone before a retry is planned, or the timer's Check would find a
    // request in progress and return without sending one.
    CancelOperation(false);
    ORU_TRACE(tracer(), 700,
              << "CheckVpnServerAvailability operation failed, err = " << oru::detail::HexValue32(result));
    {
      // The stop takes the schedule out under this lock and shuts it down
      // after it.
      Lock lock(m_operation_lock);
      if (!m_schedule) return oru::sOk;
      // While retries remain, no result is published: the connection that Check set to undefined
      // is not turned into unavailable, so one lost request does not look like an outage.
      if (m_schedule->Schedule()) return oru::sOk;
      ORU_TRACE(tracer(), 300,
                << "CheckVpnServerAvailability operation failed. No more attempts, err = "
                << oru::detail::HexValue32(result));
      // The spent schedule is cleared as it is after a success, so that the next round of checks
      // does not inherit its used-up retries.
      m_schedule->Reset();
    }
    SetConnection(vpn_availability::kUnavailable);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// --- the values ---

void VpnAvailability::SetConnection(VpnAvailabilityValue value) {
  if (IsStopping()) return;
  Lock lock(state_lock());
  // An equal value ends here, so subscribers are not called for repeats.
  if (value == m_connection) return;
  // An answering VPN server proves the Internet.
  if (value == vpn_availability::kAvailable) SetInternetLocked(vpn_availability::kAvailable);
  m_connection = value;
  ORU_TRACE(tracer(), 700, << "Connection availability changed to " << AvailabilityText(value));
  // A copy of the values at this change. The executor may run later, when the members already hold
  // something newer, and the sinks are then called without the state lock.
  const VpnAvailabilityRecord record{m_connection, m_internet};
  ExecuteAsync([this, record] {
    for (oru::IObject* sink : m_subscribers.TakeSnapshot()) {
      static_cast<IVpnAvailabilityEvents*>(sink)->OnAvailabilityChanged(record);
    }
  });
}

// The caller must hold the state lock. The result tells whether the value changed; notifying is
// left to SetConnection.
bool VpnAvailability::SetInternetLocked(VpnAvailabilityValue value) {
  if (value == m_internet) return false;
  ORU_TRACE(tracer(), 700, << "Internet availability changed to " << AvailabilityText(value));
  m_internet = value;
  return true;
}

// --- events ---

oru::result_t VpnAvailability::OnStateChanged(uint32_t state) {
  // States other than detected and lost count as undefined, which below is treated like a loss for
  // the connection.
  const VpnAvailabilityValue value = state == network_state_provider::kStateDetected ? vpn_availability::kAvailable
                                     : state == network_state_provider::kStateLost   ? vpn_availability::kUnavailable
                                                                                     : vpn_availability::kUndefined;
  ORU_TRACE(tracer(), 700, << (state == network_state_provider::kStateDetected ? "Found" : "No") << " internet");
  try {
    bool check = false;
    {
      Lock lock(state_lock());
      // A repeated state starts no new check.
      if (!SetInternetLocked(value)) return oru::sOk;
      check = m_internet == vpn_availability::kAvailable;
      // No request is needed to know this. SetConnection takes the state lock again, so that lock
      // has to be recursive; keeping it held stops readers from seeing the Internet gone and the
      // server still available.
      if (!check) SetConnection(vpn_availability::kUnavailable);
    }
    // Called after the state lock is released: Check takes m_check_lock first and the state lock
    // inside it, and the opposite order here could deadlock with it.
    if (check) Check();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t VpnAvailability::OnStateChanged(const VpnConnectionState&, const VpnConnectionInfo& info) {
  // Connecting already counts as up. The other states change nothing, since a tunnel that is down
  // does not show that the server is unreachable.
  const bool up = info.state == vpn_state::kConnecting || info.state == vpn_state::kConnected;
  ORU_TRACE(tracer(), 700, << (up ? "Found" : "No") << " connected vpn");
  if (up) SetConnection(vpn_availability::kAvailable);
  return oru::sOk;
}

oru::result_t VpnAvailability::OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) {
  ORU_TRACE(tracer(), 800,
            << "OnAcceptanceFactChanged agreementId: " << fact.agreementId.c_str()
            << ", accepted: " << (fact.accepted ? "true" : "false"));
  try {
    bool check = false;
    {
      Lock lock(state_lock());
      // An earlier check may have been held back for lack of consent, so it is repeated when the
      // Internet is there and the server is not yet known to be available. `accepted` is not
      // consulted, because Check asks the permission checker itself.
      check = m_internet == vpn_availability::kAvailable && m_connection != vpn_availability::kAvailable;
    }
    if (check) Check();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// --- life cycle ---

bool VpnAvailability::UpdateUserRegion() {
  oru::string8_t region;
  IRegionsInfo* info = RegionsInfo();
  const oru::result_t rc = info != nullptr ? info->GetUserSelectedAllowableRegion(&region) : oru::eUnexpected;
  if (rc < 0) {
    const oru::detail::CheckLocation location{
        kVpnAvailabilitySource, kRegionLine,
        "Get<vant::IRegionsInfo>()->GetUserSelectedAllowableRegion(userSelectedRegion)", "ORU_SUCCEEDED"};
    ORU_TRACE(tracer(), 300, << location << "result = " << oru::detail::HexValue32(rc));
    return false;
  }
  std::lock_guard lock(m_region_lock);
  if (std::string_view(region.c_str(), region.size()) ==
      std::string_view(m_user_region.c_str(), m_user_region.size())) {
    return false;
  }
  m_user_region = region;
  ORU_TRACE(tracer(), 700, << "User selected region set to {" << region.c_str() << "}");
  return true;
}

void VpnAvailability::OnProductStarted(bool) {
  ORU_TRACE(tracer(), 700, << "OnStartup");
  try {
    // One interface pointer serves for both subscribing and unsubscribing, so the two calls name
    // the same sink.
    IAcceptanceFactChangedEvent* sink = this;
    oru::objptr_t<IAgreementChangedEventsSubscription> agreements;
    oru::result_t rc = locator()->GetInterface(IAgreementChangedEventsSubscription::iid, 0, agreements.put_void());
    if (rc >= 0 && !agreements) rc = oru::eUnexpected;
    if (rc >= 0) rc = agreements->Subscribe(sink);
    if (rc >= 0) {
      // The registered function owns a reference to the subscription service, which keeps it alive
      // until the unsubscription, and gives it up right after.
      rc = RegisterSubscription(
          rc,
          [agreements, sink]() mutable -> oru::result_t {
            const oru::result_t unsubscribed = agreements->Unsubscribe(sink);
            agreements.reset();
            return unsubscribed;
          },
          IAcceptanceFactChangedEvent::iid, nullptr, IAgreementChangedEventsSubscription::iid);
    }
    oru::CheckResult(rc, kVpnAvailabilitySource, kStartupLine);
    oru::objptr_t<IPermissionChecker> policy;
    rc = locator()->GetInterface(IPermissionChecker::iid, 0, policy.put_void());
    // At start-up a missing checker is an error that ends the remaining steps, unlike in
    // IsSendingRestricted, where it merely restricts.
    if (rc >= 0 && !policy) rc = oru::eUnexpected;
    oru::CheckResult(rc, kVpnAvailabilitySource, kStartupLine + 2);
    {
      Lock lock(m_operation_lock);
      m_data_policy = std::move(policy);
    }
    // Event sources come after the checker is stored, so a check that an Internet event starts
    // finds it in place.
    oru::CheckResult(SubscribeThrough<IVpnConnectionStateSubscription>(IVpnConnectionStateEvents::iid,
                                                                       IVpnConnectionStateSubscription::iid,
                                                                       static_cast<IVpnConnectionStateEvents*>(this)),
                     kVpnAvailabilitySource, kStartupLine + 4);
    oru::CheckResult(SubscribeThrough<network_state_provider::IInternetStateEventsSubscription>(
                         network_state_provider::IInternetStateEvents::iid,
                         network_state_provider::IInternetStateEventsSubscription::iid,
                         static_cast<network_state_provider::IInternetStateEvents*>(this)),
                     kVpnAvailabilitySource, kStartupLine + 6);
    UpdateUserRegion();
  } catch (...) {
    ManageCurrentException();
  }
}

void VpnAvailability::OnProductGoingToStop() {
  std::unique_ptr<InfraRequestScheduler> schedule;
  {
    // Waits for a check in progress, then sets the flag under the same lock, so no later Check
    // gets past its stopping test. The lock order, m_check_lock before m_operation_lock, is the
    // one Check uses.
    Lock check(m_check_lock);
    m_stopping = true;
    Lock lock(m_operation_lock);
    schedule = std::move(m_schedule);
  }
  // Outside the locks: the timer's call in progress checks, and takes them.
  if (schedule) schedule->Shutdown(true);
  // Comes after the schedule's shutdown and the flag, when no new request can take the place of
  // the one being cancelled.
  CancelOperation(true);
  Lock lock(m_operation_lock);
  m_service.reset();
}

}  // namespace vpn
