/*
 * Keeps the product's EULA state, its balloons and a periodic reminder in step with whether the
 * EULA is accepted. Construction subscribes to acceptance changes and hooks the balloon queue;
 * product start writes the state and GUI readiness schedules the reminder. An acceptance change
 * then rewrites the state, flushes settings, removes the schedule and informs the sinks. The
 * change handler works from the fact it receives, while the other checks ask IsEulaAccepted anew.
 */
#include "agreements/eula.h"

#include <type_traits>
#include <utility>

#include "common/agreements.h"
#include "contracts/acceptance/acceptance_subscription.h"
#include "core/first_start/init_mode_resetter.h"
#include "core/framework/logic_declaration.h"
#include "core/public/service_manager.h"
#include "runtime/belvok_abi.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace agreements {

namespace {

using licensing::agreements::AcceptanceFact;
using licensing::agreements::IAcceptanceFactChangedEvent;
using licensing::agreements::IAgreementChangedEventsSubscription;

constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr int32_t kAcceptLine = 61;
constexpr uint32_t kBalloonsLine = 40;
using FlushOp = oru::result_t (*)(belvok::ObjectRef* self);

// Each creation subscription names its own line in the failure it throws.
struct SubscriptionCheck {
  // The line is picked at compile time from the event type; a type that is neither of the two
  // named gets 32.
  template <class E>
  static void CheckFor(oru::result_t r) {
    constexpr uint32_t kLine = std::is_same_v<E, IGuiReadyEvents>                 ? 30
                               : std::is_same_v<E, bl_lib::IProductStartedEvents> ? 31
                                                                                  : 32;
    oru::CheckResult(r, kEulaSource, kLine);
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kEulaRegistration = product_platform::DeclareLogic<
    Eula,
    product_platform::Requires<bl::IScheduler, INotificationReporter, bl::IPersistentStorage, bl_lib::IBalloonQueue,
                               bl_lib::IProductState>,
    product_platform::ChecksSubscriptions<SubscriptionCheck>>({.clsid = kEulaClassId});

Eula::Eula(product_platform::LogicContext* context) : LogicImpl(context, "Eula") {
  AcceptanceSubscription subscription = SubscribeToAcceptanceChanges(locator(), this);
  RegisterSubscription(subscription.result, std::move(subscription.unsubscriber), IAcceptanceFactChangedEvent::iid,
                       nullptr, IAgreementChangedEventsSubscription::iid);

  bl_lib::IBalloonQueue* balloons = Balloons();
  // Without the queue no balloon could be held back, so construction fails here instead of
  // continuing.
  if (balloons == nullptr) throw oru::ResultCodeException(kEulaSource, kBalloonsLine, oru::eNoInterface);
  AddConnection(balloons->ConnectDropCheck(
      [this](const bl_lib::BalloonInfo&, oru::IObject*, const bl_lib::UiState*) { return SuppressBalloon(); },
      boost::weak_ptr<void>(GetSelfPtr())));
}

// Calls the lazy getters for their side effect of filling the member pointers; the returned values
// are dropped.
void Eula::AcquireDependencies() {
  Scheduler();
  Reporter();
  Storage();
  Balloons();
  ProductState();
}

bl::IScheduler* Eula::Scheduler() { return GetInterfaceLazy(m_scheduler); }
INotificationReporter* Eula::Reporter() { return GetInterfaceLazy(m_reporter); }
bl::IPersistentStorage* Eula::Storage() { return GetInterfaceLazy(m_storage); }
bl_lib::IBalloonQueue* Eula::Balloons() { return GetInterfaceLazy(m_balloons); }
bl_lib::IProductState* Eula::ProductState() { return GetInterfaceLazy(m_product_state); }

// A context without a core counts as not stopping.
bool Eula::Stopping() const {
  BlCore::CoreInterface* core = context()->core();
  return core != nullptr && core->IsStopping();
}

oru::result_t Eula::AcceptEula() {
  const oru::result_t rc = AcceptEulaSilently();
  if (oru::Succeeded(rc)) ORU_TRACE(tracer(), 700, << "EULA accepted");
  return rc;
}

// Silent only about success: a failure is still traced here and its code passed on, while any
// success code is reduced to sOk.
oru::result_t Eula::AcceptEulaSilently() {
  const oru::result_t rc = SetEulaAccepted(locator());
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedResult(
        tracer(),
        oru::detail::CheckLocation{kEulaSource, kAcceptLine, "SetEulaAccepted(GetServiceLocator(), true)", kSucceeded},
        rc);
    return rc;
  }
  return oru::sOk;
}

oru::result_t Eula::QueryEulaAccepted(bool& accepted) {
  accepted = IsEulaAccepted(locator());
  return oru::sOk;
}

// True holds the balloon back, false lets it through. A failed lookup falls out of the catch block
// into the suppressing path.
bool Eula::SuppressBalloon() {
  try {
    if (IsEulaAccepted(locator())) return false;
  } catch (...) {
    // Without an answer the balloon counts as shown before the EULA.
    ManageCurrentException();
  }
  ORU_TRACE(tracer(), 500, << "Balloon is suppressed because there is no EULA");
  return true;
}

void Eula::UpdateNoEulaState(bool accepted) {
  bl::ProductStateWriterGuard writer(ProductState());
  // Clearing comes first under the same writer, so an accepted EULA leaves the state reset and
  // only a missing acceptance sets it to 1.
  writer->ResetState(kProductNoEulaState);
  if (!accepted) {
    ORU_TRACE(tracer(), 700, << "Eula still not accepted");
    writer->SetState(kProductNoEulaState, 1);
  }
}

// Two independent flushes, the service settings and then the product settings; each is skipped
// when its object can't be had, and no failure is reported to the caller.
void Eula::FlushSettings() {
  void* raw = nullptr;
  if (oru::Succeeded(locator()->GetInterface(IServiceManager::iid, 0, &raw)) && raw != nullptr) {
    const oru::objptr_t<IServiceManager> manager(static_cast<IServiceManager*>(raw));
    manager->FlushServiceSettings();
  }
  if (BlCore::CoreInterface* core = context()->core()) {
    if (belvok::ObjectRef* configuration = core->GetConfigurationObject()) {
      belvok::ObjectOperation<FlushOp>(configuration, bl_lib::kOpFlushProductSettings)(configuration);
    }
  }
}

void Eula::OnProductStarted(bool) {
  // Read before the writer is taken (the restore path takes the writer, then
  // the agreements): an acceptance that lands in between wrote its state
  // already, so the answer is read again after the write until it holds.
  bool accepted = IsEulaAccepted(locator());
  // Example: the first read gives false, an acceptance lands and clears the state, then this write
  // sets it to 1. The second read gives true, differs, and the next pass clears the state again.
  for (;;) {
    UpdateNoEulaState(accepted);
    const bool now = IsEulaAccepted(locator());
    if (now == accepted) return;
    accepted = now;
  }
}

void Eula::OnGuiReady(uint32_t) {
  if (Stopping() || IsEulaAccepted(locator())) return;
  bl::IScheduler* scheduler = Scheduler();
  bv_oru::ScheduleRecord existing;
  // A schedule already registered under this id is kept as it is. The flag is not set for it, so
  // the acceptance handler removes only a schedule added below.
  if (oru::Succeeded(scheduler->GetSchedule(kCheckEulaScheduleId, &existing))) return;
  bl::Schedule schedule(kCheckEulaScheduleId, kCheckEulaScheduleName);
  schedule.StartAfter(kCheckEulaFirstRunDelay);
  // The period goes straight into the record, which may be null; the first-run delay is set
  // separately above.
  if (schedule.record() != nullptr) schedule.record()->period_seconds = kCheckEulaPeriodSeconds;
  scheduler->Add(schedule);
  m_schedule_added = true;
}

void Eula::OnSchedule(uint32_t id) {
  // Acceptance or shutdown can come between scheduling and firing, so both are checked again
  // before the user is notified.
  if (id != kCheckEulaScheduleId || Stopping() || IsEulaAccepted(locator())) return;
  Reporter()->ReportNotification(oru::string8_t(kProductNoEulaState));
}

oru::result_t Eula::OnAcceptanceFactChanged(const AcceptanceFact& fact) {
  // Facts about other agreements arrive here too and are answered with success, leaving the EULA
  // state untouched.
  if (fact.agreementId.view() != kEulaAgreementName) return oru::sOk;
  UpdateNoEulaState(fact.accepted);
  FlushSettings();
  // The exchange reads and clears the flag in one step, so of two concurrent changes only one
  // removes the schedule.
  if (m_schedule_added.exchange(false)) Scheduler()->Remove(kCheckEulaScheduleId);
  if (fact.accepted) {
    // Sinks are called last, after the state is written and the settings flushed. Walking a
    // snapshot keeps the loop independent of changes to the sink list made during a callback.
    for (oru::IObject* sink : m_accepted_sinks.TakeSnapshot()) static_cast<IEulaAcceptedEvents*>(sink)->OnEulaAccepted();
  }
  return oru::sOk;
}

}  // namespace agreements
