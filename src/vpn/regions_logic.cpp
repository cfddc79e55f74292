/*
 * Holds the list of VPN regions, fetches it from the VPN service and checks the user's chosen
 * region against it. A fetch starts when a reader finds no list, when the network is detected,
 * when the connection reports an unsupported region, or from the schedule's timer. RequestRegions
 * lets one fetch run at a time; OnCompleted then replaces the list and notifies subscribers of a
 * change, while OnFailed leaves the next try to the schedule and drops the list once that takes no
 * more. The state lock guards the list, the pending mark, the operation and the schedule, whose
 * blocking shutdown runs outside it.
 */
#include "vpn/regions_logic.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "vpn/vpn_settings_reader.h"

namespace vpn {

namespace {

// Position numbers passed with kRegionsLogicSource to the result checks, so that a failure names
// its step. Some serve as a base: kSettingsLine + 2 gives 62 for reading the settings,
// kSettingsLine + 8 gives 68 for writing them.
constexpr uint32_t kChargedLine = 112;
constexpr uint32_t kStoppingLine = 118;
constexpr uint32_t kServiceLine = 122;
constexpr uint32_t kRequestLine = 126;
constexpr uint32_t kSettingsLine = 60;
constexpr uint32_t kStartupLine = 200;
constexpr uint32_t kSubscribeLine = 40;

// Borrows the characters without copying, so the view must not outlive the string or a change to
// it.
std::string_view View(const oru::string8_t& text) { return std::string_view(text.c_str(), text.size()); }

// What the schedule's timer calls: the logic, while it lives.
class RegionsScheduleCallback final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  RegionsScheduleCallback(product_platform::SelfPtr self, RegionsLogic* logic)
      : m_self(std::move(self)), m_logic(logic) {}

  oru::result_t Run() override {
    // Held until the end of the call, so the logic cannot be destroyed under RequestRegions. Once
    // the logic is gone, the timer call does nothing and still returns sOk.
    const auto alive = m_self.lock();
    if (alive) m_logic->RequestRegions();
    return oru::sOk;
  }

 private:
  ~RegionsScheduleCallback() override = default;

  product_platform::SelfPtr m_self;
  // Not owned; to be used only after m_self.lock() has succeeded.
  RegionsLogic* m_logic;
};

}  // namespace

// The two required interfaces are those AcquireDependencies fetches, so the two places change
// together. Being constinit, the registration does not depend on the order of dynamic
// initialisation.
constinit const product_platform::LogicRegistration kRegionsLogicRegistration = product_platform::DeclareLogic<
    RegionsLogic, product_platform::Requires<IInternalErrors, IVpnStateComponents>,
    product_platform::AlsoListed<product_platform::listing::kPublished, IRegionsRequestCallback>>(
    {.clsid = kRegionsLogicClassId});

// Text for the trace: the names "de" and "fr" give "(de) (fr) ", with the trailing space and
// without the flags.
oru::string8_t RegionListText(const RegionList& regions) {
  std::string text;
  for (const RegionEntry& entry : regions) {
    text += "(";
    text += View(entry.name);
    text += ") ";
  }
  return oru::string8_t(text.c_str());
}

// Compares names only, as sets: neither order nor a flag counts. [de, fr] and [fr, de] are the
// same list, while [de, de, fr] against [de, fr, us] differs, with two distinct names against
// three.
bool RegionListsDiffer(const RegionList& fresh, const RegionList& old, oru::ITracer* tracer) {
  if (fresh.size() != old.size()) {
    const oru::detail::CheckLocation location{kRegionsLogicSource, 150, "lhv.size() == rhv.size()", "bool"};
    ORU_TRACE(tracer, 300, << location << "result = false");
    return true;
  }
  // The sets hold views into both lists, so neither list may change during the comparison;
  // OnCompleted calls this under the state lock.
  std::set<std::string_view> left;
  std::set<std::string_view> right;
  for (const RegionEntry& entry : fresh) left.insert(View(entry.name));
  for (const RegionEntry& entry : old) right.insert(View(entry.name));
  // The comparison at the end would find this difference too; the separate test lets the trace say
  // why.
  if (left.size() != right.size()) {
    const oru::detail::CheckLocation location{kRegionsLogicSource, 158, "lSet.size() == rSet.size()", "bool"};
    ORU_TRACE(tracer, 300, << location << "result = false");
    return true;
  }
  return left != right;
}

RegionsLogic::RegionsLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "RegionsLogic"), m_subscribers(allocator()) {
  // The callback gets the self pointer it must lock on each run, besides the bare pointer, because
  // a timer call can come when the logic is already going away.
  const oru::objptr_t<oru::IRunnable> callback(new RegionsScheduleCallback(GetSelfPtr(), this));
  m_schedule = std::make_unique<InfraRequestScheduler>(tracer(), locator(), callback.get(), kRegionsMaxRequestDelay,
                                                       kRegionsMaxRetriesPeriod);
  oru::CheckResult(LogicBaseImpl::Subscribe<bl_lib::IProductStartedEvents>(this), kRegionsLogicSource,
                   kSubscribeLine);
  oru::CheckResult(LogicBaseImpl::Subscribe<bl_lib::IProductGoingToStopEvents>(this), kRegionsLogicSource,
                   kSubscribeLine + 1);
}

RegionsLogic::~RegionsLogic() {
  DisconnectBeforeDestruction();
  // The schedule is still here only if OnProductGoingToStop has not taken it. It is moved out
  // under the lock and shut down after release, since a timer call being waited for may need that
  // lock.
  std::unique_ptr<InfraRequestScheduler> schedule;
  {
    Lock lock(state_lock());
    schedule = std::move(m_schedule);
  }
  if (schedule) schedule->Shutdown(true);
}

void RegionsLogic::AcquireDependencies() {
  // The results are dropped on purpose: the calls are made so that both interfaces are obtained up
  // front.
  InternalErrors();
  StateComponents();
}

IInternalErrors* RegionsLogic::InternalErrors() { return GetInterfaceLazy(m_internal_errors); }

IVpnStateComponents* RegionsLogic::StateComponents() { return GetInterfaceLazy(m_state_components); }

// Either sign is enough: the core's own, where there is a core, or m_stopping, set by the stop
// event.
bool RegionsLogic::IsStopping() const {
  BlCore::CoreInterface* core = context()->core();
  if (core != nullptr && core->IsStopping()) return true;
  Lock lock(state_lock());
  return m_stopping;
}

// --- IRegionsInfo ---

bool RegionsLogic::IsAllowed(const oru::string8_t& region) {
  if (region.empty()) return true;
  RegionList regions;
  // While no list is held this yields an empty one and asks for a fetch, so a named region is
  // refused until the answer has been stored.
  oru::CheckResult(GetRegions(&regions), kRegionsLogicSource, kSettingsLine);
  return std::any_of(regions.begin(), regions.end(),
                     [&](const RegionEntry& entry) { return View(entry.name) == View(region); });
}

oru::result_t RegionsLogic::SetUserSelectedRegion(const oru::string8_t& region) {
  try {
    // A refused region also returns sOk, so the caller cannot tell from the result that nothing
    // was stored.
    if (!IsAllowed(region)) return oru::sOk;
    // The whole settings are read first so that writing them back changes just the region.
    VpnClientSettings settings = ReadVpnClientSettings(locator(), kRegionsLogicSource, kSettingsLine + 2);
    settings.userSelectedRegion = region;
    WriteVpnClientSettings(locator(), settings, kRegionsLogicSource, kSettingsLine + 8);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t RegionsLogic::GetUserSelectedAllowableRegion(oru::string8_t* region) {
  if (region == nullptr) return oru::eInvalidArgument;
  try {
    // The stored choice is left as it is when not allowed, so it shows again once a list
    // containing it arrives.
    const VpnClientSettings settings = ReadVpnClientSettings(locator(), kRegionsLogicSource, kSettingsLine + 20);
    *region = IsAllowed(settings.userSelectedRegion) ? settings.userSelectedRegion : oru::string8_t();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t RegionsLogic::GetRegions(RegionList* regions) {
  if (regions == nullptr) return oru::eInvalidArgument;
  try {
    {
      // The lock ends before RequestRegions, which may receive its answer inside the call. Even
      // then this caller gets the empty list with sOk; the fetched one reaches subscribers through
      // OnRegionsChanged.
      Lock lock(state_lock());
      if (m_has_regions) {
        *regions = m_regions;
        return oru::sOk;
      }
    }
    regions->clear();
    RequestRegions();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t RegionsLogic::Subscribe(oru::IObject* sink) { return m_subscribers.Subscribe(sink); }

oru::result_t RegionsLogic::Unsubscribe(oru::IObject* sink) { return m_subscribers.Unsubscribe(sink); }

// --- requests ---

bool RegionsLogic::IsSendingRestricted() {
  oru::objptr_t<licensing::agreements::IPermissionChecker> policy;
  {
    Lock lock(state_lock());
    policy = m_data_policy;
  }
  if (!policy) {
    oru::objptr_t<licensing::agreements::IPermissionChecker> found;
    // Without a checker, sending counts as restricted.
    if (locator()->GetInterface(licensing::agreements::IPermissionChecker::iid, 0, found.put_void()) < 0 ||
        !found) {
      return true;
    }
    Lock lock(state_lock());
    // Another thread may have stored a checker meanwhile; the first one stays and both use it.
    if (!m_data_policy) m_data_policy = found;
    policy = m_data_policy;
  }
  // Only sOk permits: any other result, a failure included, restricts.
  return policy->IsPermitted(kVpnServiceDataKind) != oru::sOk;
}

IRegionsService* RegionsLogic::Service() {
  if (IsStopping()) throw oru::CheckFailedException(kRegionsLogicSource, kStoppingLine);
  Lock lock(state_lock());
  if (!m_service) {
    oru::objptr_t<IRegionsService> service;
    oru::result_t rc = locator()->GetInterface(IRegionsService::iid, 0, service.put_void());
    // Success without an object is turned into an error, so that the check below throws instead of
    // a null pointer being stored.
    if (rc >= 0 && !service) rc = oru::eUnexpected;
    oru::CheckResult(rc, kRegionsLogicSource, kServiceLine);
    m_service = std::move(service);
  }
  return m_service.get();
}

void RegionsLogic::ClearPending(uint64_t generation) {
  Lock lock(state_lock());
  if (m_pending && m_generation == generation) m_pending = false;
}

void RegionsLogic::RequestRegions() {
  // The three early returns here (stopping, not permitted, already pending) are silent to the
  // caller. A failure to start the request throws instead.
  if (IsStopping()) {
    ORU_TRACE(tracer(), 700, << "Request for regions skipped, because product is going to stop");
    return;
  }
  if (IsSendingRestricted()) {
    ORU_TRACE(tracer(), 700, << "GDPR: sending data to VpnService is not allowed");
    return;
  }
  uint64_t generation = 0;
  {
    // Test and mark share one hold of the lock, so two threads cannot both go on to the service.
    Lock lock(state_lock());
    if (m_pending) {
      ORU_TRACE(tracer(), 700, << "Request already in progress");
      return;
    }
    // Marked before the call: the answer may come from inside it.
    m_pending = true;
    // Tells this request from later ones. If request 7 is answered inside the call and another
    // thread starts 8, then 7 finds the number moved on, and neither stores its operation over
    // that of 8 nor clears its pending mark.
    generation = ++m_generation;
  }
  oru::objptr_t<IVpnServiceOperation> operation;
  try {
    IVpnStateComponents* components = StateComponents();
    // Reported before the service is asked, since an answer from inside the call would otherwise
    // report completion first.
    oru::CheckResult(components->RequestCharged(vpn_state_component::kRegions), kRegionsLogicSource, kChargedLine);
    ORU_TRACE(tracer(), 700, << "Request for regions begins");
    const oru::objptr_t<IRegionsService> service = oru::objptr_t<IRegionsService>::share(Service());
    oru::result_t rc = service->RequestRegions(static_cast<IRegionsRequestCallback*>(this), operation.put());
    if (rc >= 0 && !operation) rc = oru::eUnexpected;
    oru::CheckResult(rc, kRegionsLogicSource, kRequestLine);
  } catch (...) {
    // Without this a failed start would leave the mark set, and later requests would return as
    // already in progress.
    ClearPending(generation);
    throw;
  }
  Lock lock(state_lock());
  // Still this request's turn: keep it to cancel at stop. Else its answer
  // came already, and the operation is done.
  if (m_pending && m_generation == generation) m_request = std::move(operation);
}

oru::result_t RegionsLogic::OnCompleted(const RegionList& regions) {
  try {
    ORU_TRACE(tracer(), 700, << "Regions operation completed");
    {
      Lock lock(state_lock());
      if (m_schedule) m_schedule->Reset();
    }
    StateComponents()->RequestCompleted(vpn_state_component::kRegions);
    Lock lock(state_lock());
    // The first list counts as a change even when it is empty, because holding an empty list
    // differs from holding none.
    const bool held = m_has_regions;
    const bool changed = !held || RegionListsDiffer(regions, m_regions, tracer());
    // Stored even when the names are the same, so order and flags follow the latest answer.
    m_regions = regions;
    m_has_regions = true;
    if (!changed) {
      ORU_TRACE(tracer(), 700, << "Regions list not changed");
    } else {
      ORU_TRACE(tracer(), 700,
                << "Regions list changed, new list: " << RegionListText(regions).c_str() << ", notifying subscribers");
      // Run asynchronously, so that subscribers are not called from here with the state lock held.
      ExecuteAsync([this] { NotifySubscribers(); });
    }
    m_request.reset();
    m_pending = false;
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void RegionsLogic::NotifySubscribers() {
  for (oru::IObject* sink : m_subscribers.TakeSnapshot()) {
    RegionList copy;
    {
      // Copied anew for each subscriber and passed on without the lock. A subscriber may thus see
      // a newer list than the one that caused the notification.
      Lock lock(state_lock());
      copy = m_regions;
    }
    static_cast<IRegionsEvents*>(sink)->OnRegionsChanged(copy);
  }
}

oru::result_t RegionsLogic::OnFailed(oru::result_t result) {
  try {
    ORU_TRACE(tracer(), 700, << "Regions operation failed, rc = " << oru::detail::HexValue32(result));
    {
      Lock lock(state_lock());
      m_request.reset();
      m_pending = false;
      if (m_stopping || IsStopping()) return oru::sOk;
      // Under the lock, so that the stop cannot shut the schedule down
      // meanwhile; the stop waits for the timer outside it.
      if (m_schedule && m_schedule->Schedule()) return oru::sOk;
      // Reached when the schedule is gone or takes no further try. Until then the old list stays
      // in use and no error is sent; from here on the next GetRegions asks for a fetch again.
      m_has_regions = false;
      m_regions.clear();
    }
    InternalErrors()->SendError(internal_error_component::kRegions, result, oru::string8_t());
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// --- events ---

oru::result_t RegionsLogic::OnStateChanged(const VpnConnectionState&, const VpnConnectionInfo& info) {
  // This reason means the service did not accept the region, so the list is fetched again; the
  // held one stays until the answer.
  if (info.stateReason != vpn_state_reason::kRegionIsNotSupported) return oru::sOk;
  try {
    RequestRegions();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t RegionsLogic::OnStateChanged(uint32_t state) {
  // A detected network starts a fetch even when a list is already held.
  if (IsStopping() || state != network_state_provider::kStateDetected) return oru::sOk;
  try {
    RequestRegions();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void RegionsLogic::OnProductStarted(bool) {
  try {
    oru::objptr_t<licensing::agreements::IPermissionChecker> policy;
    // The checker comes first, ahead of the events that can start requests. A failure in any step
    // skips the remaining ones and ends in the handler below, as this method returns no result.
    oru::result_t rc = locator()->GetInterface(licensing::agreements::IPermissionChecker::iid, 0, policy.put_void());
    if (rc >= 0 && !policy) rc = oru::eUnexpected;
    oru::CheckResult(rc, kRegionsLogicSource, kStartupLine);
    {
      Lock lock(state_lock());
      m_data_policy = std::move(policy);
    }
    oru::CheckResult(SubscribeThrough<network_state_provider::IInternetStateEventsSubscription>(
                         network_state_provider::IInternetStateEvents::iid,
                         network_state_provider::IInternetStateEventsSubscription::iid,
                         static_cast<network_state_provider::IInternetStateEvents*>(this)),
                     kRegionsLogicSource, kStartupLine + 2);
    // -1 stands for no subscription; the stop event tests for it before unsubscribing.
    int32_t id = -1;
    oru::CheckResult(SubscribeThrough<IVpnConnectionStateSubscription>(IVpnConnectionStateEvents::iid,
                                                                       IVpnConnectionStateSubscription::iid,
                                                                       static_cast<IVpnConnectionStateEvents*>(this),
                                                                       &id),
                     kRegionsLogicSource, kStartupLine + 4);
    Lock lock(state_lock());
    m_vpn_state_subscription = id;
  } catch (...) {
    ManageCurrentException();
  }
}

void RegionsLogic::OnProductGoingToStop() {
  int32_t subscription = -1;
  std::unique_ptr<InfraRequestScheduler> schedule;
  oru::objptr_t<IVpnServiceOperation> request;
  {
    // Everything to be wound down is taken out in one hold of the lock, together with the stopping
    // mark, and then handled without it.
    Lock lock(state_lock());
    m_stopping = true;
    subscription = m_vpn_state_subscription;
    m_vpn_state_subscription = -1;
    schedule = std::move(m_schedule);
    request = std::move(m_request);
  }
  if (subscription != -1) LogicBaseImpl::Unsubscribe(&subscription);
  // Outside the lock: a running timer call may need it to finish.
  if (schedule) schedule->Shutdown(true);
  // Cancelled after the schedule's shutdown, when no timer call is still running that could ask
  // for another fetch.
  if (request) {
    const oru::result_t rc = request->Cancel();
    ORU_TRACE(tracer(), 700, << "Cancel regions request, rc = " << oru::detail::HexValue32(rc));
  }
  Lock lock(state_lock());
  // Not fetched again afterwards, since Service() throws once m_stopping is set.
  m_service.reset();
}

}  // namespace vpn
