/*
 * Decides whether an alert may be shown and reports the outcome through events. ShouldShowAlert
 * first lets the makers postpone the alert and blocks the caller until that wait ends, then runs
 * Decide, and goes round again as long as a maker postponed and nothing refused or cancelled.
 * Decide asks the query subscribers, then the makers, then the user's notification settings, and
 * the first refusal ends it. The makers, the waiting observers and the stop flag share the state
 * lock. OnProductGoingToStop sets the flag and cancels the waiting observers, which ends their
 * loops.
 */
#include "ui_bridge/should_show_alert_logic.h"

#include <cxxabi.h>

#include <algorithm>
#include <utility>

#include "core/framework/events_dispatcher.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace ui_bridge {

namespace {

constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);
constexpr uint32_t kLineNullObserver = 96;

}  // namespace

constinit const product_platform::LogicRegistration kShouldShowAlertLogicRegistration = product_platform::DeclareLogic<
    ShouldShowAlertLogic, product_platform::Requires<INotificationSettingsProvider>,
    product_platform::Fires<IAlertWillBeShownEvents, IAlertShowQueryEvents, IAlertShowDecisionStartingEvents,
                            IAlertDefaultActionEvents>>({.clsid = kShouldShowAlertLogicClassId});

void ShouldShowAlertLogic::AcquireDependencies() { GetInterfaceLazy(m_settings_provider); }

// ---- IAlertShowDecisionMakerRegistry --------------------------------------------

oru::result_t ShouldShowAlertLogic::AddDecisionMaker(IAlertShowDecisionMaker* decision_maker) {
  if (decision_maker == nullptr) {
    ORU_TRACE(tracer(), 300, << "A decision maker that does not exist is not added");
    return oru::eInvalidArgument;
  }
  size_t count = 0;
  {
    std::lock_guard lock(state_lock());
    m_makers.push_back(oru::objptr_t<IAlertShowDecisionMaker>::share(decision_maker));
    count = m_makers.size();
  }
  ORU_TRACE(tracer(), 800, << "Decision makers: " << static_cast<uint64_t>(count));
  return oru::sOk;
}

// Returns a copy whose references keep the makers alive, so that callers can walk it without the
// lock. A maker added meanwhile is heard from the next copy on.
std::vector<oru::objptr_t<IAlertShowDecisionMaker>> ShouldShowAlertLogic::Makers() const {
  std::lock_guard lock(state_lock());
  return m_makers;
}

// ---- IShouldShowAlert -------------------------------------------------------------

oru::result_t ShouldShowAlertLogic::ShouldShowAlert(const TaskDescriptor* task, const AlertRequestView* request,
                                                    IAlertPostponeObserver* observer) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    oru::Check(observer != nullptr, kShouldShowAlertSource, kLineNullObserver);
    bool postponed = PostponeStep(task, request, observer);
    for (;;) {
      // Checked before each decision, because PostponeStep does not tell why its wait ended: a
      // resume, a cancellation and a stop all come back as true.
      if (observer->IsCancelled() || context()->core()->IsStopping()) return kOperationCancelled;
      const oru::result_t result = Decide(task, request);
      if (result != oru::sOk) {
        ORU_TRACE(tracer(), 700, << "Should not show alert, result is: " << oru::detail::HexValue32(result));
        return result;
      }
      if (!postponed) return oru::sOk;
      // An approval after a wait is not final: the makers are asked again and Decide runs once
      // more. One postponement thus gives the order PostponeStep true, Decide, PostponeStep false,
      // Decide, sOk.
      postponed = PostponeStep(task, request, observer);
    }
  });
}

bool ShouldShowAlertLogic::PostponeStep(const TaskDescriptor* task, const AlertRequestView* request,
                                        IAlertPostponeObserver* observer) {
  // Reset comes before the makers are asked, because a maker may call Resume from inside Postpone;
  // a later reset would wipe out that signal.
  observer->Reset();
  bool postponed = false;
  {
    // The inner scope drops this function's own reference before the wait. If the maker kept none,
    // the callback's destructor signals the observer at the closing brace; held any longer, a
    // callback the maker let go could not wake the alert.
    const oru::objptr_t<PostponeCallback> callback(new PostponeCallback(observer));
    for (const oru::objptr_t<IAlertShowDecisionMaker>& maker : Makers()) {
      if (maker->Postpone(task, request, callback.get())) {
        postponed = true;
        break;
      }
    }
  }
  if (!postponed) return false;
  {
    std::lock_guard lock(state_lock());
    m_postponed.push_back(oru::objptr_t<IAlertPostponeObserver>::share(observer));
    // Postponed after the stop took the waiting alerts: it must not wait.
    if (m_stopping) observer->Cancel();
  }
  ORU_TRACE(tracer(), 700, << "Alert was postponed");
  observer->Wait();
  std::lock_guard lock(state_lock());
  std::erase_if(m_postponed,
                [observer](const oru::objptr_t<IAlertPostponeObserver>& held) { return held.get() == observer; });
  return true;
}

// Stops at the first true answer, so the remaining subscribers do not hear the event. A subscriber
// that throws counts as having answered false, and without a dispatcher nothing happens.
template <class E>
void ShouldShowAlertLogic::FireUntilTrue(product_platform::EventDispatcherSlot& slot,
                                         bool (E::*operation)(const TaskDescriptor*, const AlertRequestView*),
                                         const TaskDescriptor* task, const AlertRequestView* request) {
  product_platform::IEventsDispatcher* dispatcher = slot.Get(locator(), E::iid);
  if (dispatcher == nullptr) return;
  const product_platform::EventSinkList::Snapshot snapshot =
      product_platform::EventsDispatcher::FromInterface(dispatcher)->sinks().TakeSnapshot();
  for (oru::IObject* sink : snapshot) {
    try {
      if ((static_cast<E*>(sink)->*operation)(task, request)) return;
    } catch (abi::__forced_unwind&) {
      // With glibc a cancelled thread unwinds through this exception, and a handler that swallows
      // it aborts the process, hence the rethrow ahead of the catch-all.
      throw;
    } catch (...) {
    }
  }
}

oru::result_t ShouldShowAlertLogic::Decide(const TaskDescriptor* task, const AlertRequestView* request) {
  product_platform::IEventsDispatcher* query = m_show_query.Get(locator(), IAlertShowQueryEvents::iid);
  const oru::result_t queried =
      query != nullptr ? product_platform::FireEvent(query, &IAlertShowQueryEvents::OnAlertShowQuery, task, request)
                       : oru::eUnexpected;
  // Here sOk from a subscriber means "do not show". A missing dispatcher was turned into a failure
  // above, so it reads as no objection.
  if (queried == oru::sOk) {
    ORU_TRACE(tracer(), 700, << "Alert will not be shown, decided via a subscriber");
    return oru::sFalse;
  }
  FireUntilTrue(m_decision_starting, &IAlertShowDecisionStartingEvents::OnAlertShowDecisionStarting, task, request);

  uint32_t decision = kAlertMakerNoOpinion;
  for (const oru::objptr_t<IAlertShowDecisionMaker>& maker : Makers()) {
    uint32_t answer = kAlertMakerNoOpinion;
    maker->Decide(&answer, task, request);
    // The first maker with an opinion decides, so registration order acts as priority.
    if (answer != kAlertMakerNoOpinion) {
      decision = answer;
      break;
    }
  }
  // This case is only traced. Both "no opinion" and a "show" answer go on to the notification
  // settings, which can still hide the alert.
  if (decision == kAlertMakerNoOpinion) {
    ORU_TRACE(tracer(), 700, << "Alert will be shown by default (no any forced decisions)");
  }
  if (decision == kAlertMakerHide) {
    ORU_TRACE(tracer(), 700, << "Alert will not be shown due to deciders, using a default action");
    FireUntilTrue(m_default_action, &IAlertDefaultActionEvents::OnAlertDefaultAction, task, request);
    return kAlertUseDefaultAction;
  }
  if (IsHiddenByNotificationSettings(request)) {
    ORU_TRACE(tracer(), 700, << "Alert will not be shown due to notification settings, using a default action");
    FireUntilTrue(m_default_action, &IAlertDefaultActionEvents::OnAlertDefaultAction, task, request);
    return kAlertUseDefaultAction;
  }
  ORU_TRACE(tracer(), 700, << "Alert will be shown because it's not hidden by notification settings");
  if (product_platform::IEventsDispatcher* shown = m_will_be_shown.Get(locator(), IAlertWillBeShownEvents::iid)) {
    product_platform::FireEvent(shown, &IAlertWillBeShownEvents::OnAlertWillBeShown, task, request);
  }
  return oru::sOk;
}

// Hides only on a definite answer: a provider that throws or is missing, a null request, null
// settings or a failed query each leave the alert visible.
bool ShouldShowAlertLogic::IsHiddenByNotificationSettings(const AlertRequestView* request) {
  INotificationSettingsProvider* provider = nullptr;
  try {
    provider = GetInterfaceLazy(m_settings_provider);
  } catch (...) {
    // Without notification settings nothing is hidden.
    return false;
  }
  if (provider == nullptr || request == nullptr) return false;
  const oru::objptr_t<INotificationSettings> settings(provider->GetNotificationSettings(kNotificationSettingsArgument));
  if (!settings) return false;
  bool enabled = true;
  const oru::result_t rc = settings->IsEnabled(request->serid, kNotificationTray, &enabled);
  // The flag counts only with a non-negative code: a negative one with enabled set to false still
  // gives false, that is, not hidden.
  return rc >= 0 && !enabled;
}

// ---- events ---------------------------------------------------------------------

bool ShouldShowAlertLogic::ShouldShowAskAction(uint32_t action_id, cSerializable* action) {
  // Unlike Decide, this consults neither the query subscribers nor the notification settings. The
  // first opinion is final, and an opinion other than kAlertMakerShow is a veto.
  for (const oru::objptr_t<IAlertShowDecisionMaker>& maker : Makers()) {
    uint32_t answer = kAlertMakerNoOpinion;
    maker->DecideForAskAction(&answer, action_id, action);
    if (answer != kAlertMakerNoOpinion) return answer == kAlertMakerShow;
  }
  ORU_TRACE(tracer(), 700, << "Alert will be shown by default (no any forced decisions)");
  return true;
}

void ShouldShowAlertLogic::OnProductGoingToStop() {
  ORU_TRACE(tracer(), 700, << "Cancel all active async alerts");
  std::vector<oru::objptr_t<IAlertPostponeObserver>> waiting;
  {
    std::lock_guard lock(state_lock());
    // Setting the flag and taking the list under one lock leaves no gap: an observer added earlier
    // is in the taken list, and one added later finds the flag set in PostponeStep and is
    // cancelled there.
    m_stopping = true;
    waiting.swap(m_postponed);
  }
  // Done after the lock is released, since the woken threads take the same lock to remove their
  // entries. The local list keeps the observers alive meanwhile.
  for (const oru::objptr_t<IAlertPostponeObserver>& observer : waiting) observer->Cancel();
}

}  // namespace ui_bridge
