/*
 * Turns what the host's task manager, its configuration sources and its message dispatcher report
 * into typed events, and turns the subscribers' answers back into results for the host. The
 * constructor subscribes to two sources and CompleteCreation adds the message handler. Each entry
 * point then picks an event and a firing rule: notify, first answer, any true, all true or stop at
 * the first failure. The rules share Dispatcher, which finds an event's slot by its position in
 * kTmEventsFired. AskAction splits in two: calls with a task go to TaskManagerAction, the others
 * take the alert path.
 */
#include "ui_bridge/tm_events.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "contracts/processes/process_monitor.h"
#include "contracts/ui/alerts.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "core/framework/message_dispatcher.h"
#include "core/public/tm_interfaces.h"
#include "runtime/belvok_result.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "ui_bridge/path_pattern_matcher.h"
#include "ui_bridge/public/ask_action_structures.h"
#include "ui_bridge/task_manager_object.h"

namespace ui_bridge {

namespace {

// Expands the kTmEventsFired array into the Fires list of the registration. The same array gives
// the slot positions in Dispatcher, so one list serves both and they cannot drift apart.
template <class Indexes>
struct FiredOf;
template <size_t... I>
struct FiredOf<std::index_sequence<I...>> {
  using Type = product_platform::Fires<product_platform::Id<kTmEventsFired[I]>...>;
};
using TmEventsFires = FiredOf<std::make_index_sequence<kTmEventsFired.size()>>::Type;

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/tmevents";
constexpr uint32_t kLineServiceConfigurationSource = 116;
constexpr uint32_t kLineServiceConfigurationSubscription = 119;
constexpr uint32_t kLineSettingsChangeSubscription = 121;
constexpr int32_t kLineProfileBase = 140;
constexpr int32_t kLineSettingsChangedByUi = 176;

constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);
constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);

// Actions based on one of these types are left to the older user interface: AskAction answers
// kTmNotHandled for them before the alert events are fired.
constexpr uint32_t kLegacyUiActions[] = {0x00130200, 0x00130300, 0x00130A00};

// Messages of the class 0xC5F5A72E.
constexpr uint32_t kMessageProfileState = 0x1000;
// A profile record in one of these states causes a second event, ITmProfileStoppedEvents, after
// the general one.
constexpr uint32_t kProfileStoppingStates[] = {0x94, 0xA0, 0x004000F0};
// The length a message must carry for its buffer to be read as a pointer to a cSerializable;
// messages with another length are ignored.
constexpr uint32_t kStructureSize = 0xFFFFFFFF;

// The text form of a structure in traces.
std::string Describe(const cSerializable* structure) {
  if (structure == nullptr) return "null";
  // The longest text is 9 characters of prefix, 8 hex digits and a brace, 18 in all plus the
  // terminator, so 32 is enough.
  char text[32];
  std::snprintf(text, sizeof(text), "{serid 0x%08X}", structure->GetSerId());
  return text;
}

const char* ActionText(uint32_t action_id) noexcept {
  switch (action_id) {
    case kPreprocessScheduledEvent:
      return "PREPROCESS_SHEDULED_EVENT";
    case kPreprocessStartTask:
      return "PREPROCESS_START_TASK";
    case kPreprocessRestartTask:
      return "PREPROCESS_RESTART_TASK";
    case kPreprocessSleepingMode:
      return "PREPROCESS_SLEEPING_MODE";
    case kPreprocessContinueTask:
      return "PREPROCESS_CONTINUE_TASK";
    case kPreprocessStartService:
      return "PREPROCESS_START_SERVICE";
    default:
      return "UNKNOWN";
  }
}

std::u16string TaskTypeText(const TaskStartRequest* task) {
  if (task == nullptr || task->taskType.data == nullptr) return u"";
  // Copied by length, so the source needs no terminator; the copy has one and can be traced
  // through c_str().
  return std::u16string(task->taskType.data, task->taskType.length);
}
const char16_t* TaskNameText(const TaskStartRequest* task) noexcept {
  return task != nullptr && task->name != nullptr ? task->name : u"";
}

constexpr size_t IndexOf(oru::iid_t iid) noexcept {
  for (size_t i = 0; i < kTmEventsFired.size(); ++i) {
    if (kTmEventsFired[i] == iid) return i;
  }
  // An id that is not in the list gives the list's size, which Dispatcher takes as "no slot".
  return kTmEventsFired.size();
}

// The subscribers of `dispatcher` now, in order.
product_platform::EventSinkList::Snapshot SinksOf(product_platform::IEventsDispatcher* dispatcher) {
  return product_platform::EventsDispatcher::FromInterface(dispatcher)->sinks().TakeSnapshot();
}

}  // namespace

constinit const product_platform::LogicRegistration kTmEventsRegistration =
    product_platform::DeclareLogic<TmEvents, product_platform::Requires<ISettingsChangedByUiEmulator>, TmEventsFires>(
        {.clsid = kTmEventsClassId});

void TmEvents::CompleteCreation() {
  // Without a message dispatcher the logic still works for its other sources, only no task-manager
  // messages arrive.
  if (context()->dispatcher() == nullptr) return;
  RegisterMessageHandler(product_platform::message_dispatcher::kListener,
                         product_platform::message_dispatcher::kDefaultTarget, kTmMessageClass,
                         [this](const product_platform::MessageArgs& message) {
                           // A missing length is passed on as 0, which differs from
                           // kStructureSize, so OnTaskManagerMessage ignores the message.
                           return OnTaskManagerMessage(message.message_id, message.buffer,
                                                       message.length != nullptr ? *message.length : 0);
                         });
}

TmEvents::TmEvents(product_platform::LogicContext* context) : LogicImpl(context, "TmEvents") {
  {
    void* raw = nullptr;
    oru::result_t rc = locator()->GetInterface(IServiceConfigurationSource::iid, 0, &raw);
    // A success that brings no object is turned into a failure, so that the check below covers
    // both cases. The reference is released at once: this block only tests that the source can be
    // had before subscribing to it.
    if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
    oru::CheckResult(rc, kSource, kLineServiceConfigurationSource);
    static_cast<oru::IObject*>(raw)->Release();
  }
  oru::CheckResult(SubscribeThrough<IServiceConfigurationSource>(IServiceConfigurationSink::iid,
                                                                 IServiceConfigurationSource::iid,
                                                                 static_cast<IServiceConfigurationSink*>(this)),
                   kSource, kLineServiceConfigurationSubscription);
  oru::CheckResult(SubscribeThrough<ISettingsChangeSource>(ISettingsChangeSink::iid, ISettingsChangeSource::iid,
                                                           static_cast<ISettingsChangeSink*>(this)),
                   kSource, kLineSettingsChangeSubscription);
}

void TmEvents::AcquireDependencies() { GetInterfaceLazy(m_emulator); }

// ---- firing -----------------------------------------------------------------

product_platform::IEventsDispatcher* TmEvents::Dispatcher(oru::iid_t events_iid) noexcept {
  const size_t index = IndexOf(events_iid);
  if (index >= m_dispatchers.size()) return nullptr;
  return m_dispatchers[index].Get(locator(), events_iid);
}

// The arguments are passed on as lvalues and not forwarded, because one set of them serves several
// subscribers; a moved-from argument would reach the second one empty.
template <class E, class... P, class... A>
void TmEvents::Notify(void (E::*operation)(P...), A&&... args) {
  product_platform::IEventsDispatcher* dispatcher = Dispatcher(E::iid);
  if (dispatcher != nullptr) product_platform::FireEvent(dispatcher, operation, args...);
}

// Calls the subscribers one after another and drops their results, so neither a failure nor an
// exception from one keeps the event from the next.
template <class E, class... P, class... A>
void TmEvents::NotifyEach(oru::result_t (E::*operation)(P...), A&&... args) {
  product_platform::IEventsDispatcher* dispatcher = Dispatcher(E::iid);
  if (dispatcher == nullptr) return;
  for (oru::IObject* sink : SinksOf(dispatcher)) {
    try {
      static_cast<void>((static_cast<E*>(sink)->*operation)(args...));
    } catch (abi::__forced_unwind&) {
      // Thread cancellation on glibc unwinds as this exception and must not be swallowed, so here
      // and in the rules below it is rethrown before the catch-all can take it.
      throw;
    } catch (...) {
    }
  }
}

template <class E, class... P, class... A>
oru::result_t TmEvents::FirstAnswer(oru::result_t (E::*operation)(P...), A&&... args) {
  product_platform::IEventsDispatcher* dispatcher = Dispatcher(E::iid);
  if (dispatcher == nullptr) return oru::eUnexpected;
  return product_platform::FireEvent(dispatcher, operation, args...);
}

// A C++ exception out of a subscriber counts as no answer for the any and
// all rules and as 0x80000040 for the stop-at-failure rule.
template <class E, class... P, class... A>
bool TmEvents::AnyTrue(bool (E::*operation)(P...), A&&... args) {
  product_platform::IEventsDispatcher* dispatcher = Dispatcher(E::iid);
  if (dispatcher == nullptr) return false;
  for (oru::IObject* sink : SinksOf(dispatcher)) {
    try {
      // The first true ends the walk, so later subscribers are not asked. An event with side
      // effects therefore reaches only the subscribers up to that one.
      if ((static_cast<E*>(sink)->*operation)(args...)) return true;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
    }
  }
  return false;
}

template <class E, class... P, class... A>
bool TmEvents::AllTrue(bool (E::*operation)(P...), A&&... args) {
  product_platform::IEventsDispatcher* dispatcher = Dispatcher(E::iid);
  // A missing dispatcher gives false, whereas a dispatcher with no subscribers gives true.
  // PreprocessScheduledEvent cancels in the first case and allows in the second.
  if (dispatcher == nullptr) return false;
  for (oru::IObject* sink : SinksOf(dispatcher)) {
    try {
      if (!(static_cast<E*>(sink)->*operation)(args...)) return false;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
    }
  }
  return true;
}

template <class E, class... P, class... A>
oru::result_t TmEvents::StopAtFailure(oru::result_t (E::*operation)(P...), A&&... args) {
  // Success codes are not passed on: when no subscriber fails, or there are none, the result is
  // plain sOk. A missing dispatcher is a failure.
  product_platform::IEventsDispatcher* dispatcher = Dispatcher(E::iid);
  if (dispatcher == nullptr) return oru::eUnexpected;
  for (oru::IObject* sink : SinksOf(dispatcher)) {
    oru::result_t rc;
    try {
      rc = (static_cast<E*>(sink)->*operation)(args...);
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      rc = oru::eUnexpected;
    }
    if (oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

// ---- ITmEvents ----------------------------------------------------------------

oru::result_t TmEvents::OnSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                                          uint32_t extra) {
  if (settings == nullptr) return oru::eInvalidArgument;
  // Remembered before profile is replaced by an empty text, because the emulation below needs to
  // know whether the caller gave a name. A null name is accepted only with level 0, and
  // subscribers then get "" rather than null.
  const bool named = profile != nullptr;
  if (!named) {
    if (level != 0) return oru::eInvalidArgument;
    profile = "";
  }
  // Kinds 4 and 7 each have an event of their own and end here; ITaskSettingsChangedEvents does
  // not see them.
  if (kind == 4) {
    Notify(&INotifySettingsChangedEvents::OnNotifySettingsChanged, profile, settings);
    return oru::sOk;
  }
  if (kind == 7) {
    if (!settings->IsBasedOn(cProfileBase::eIID)) {
      const oru::detail::CheckLocation location{kSource, kLineProfileBase, "settings->isBasedOn(cProfileBase::eIID)",
                                                "bool"};
      ORU_TRACE(tracer(), 300, << location << "result = false");
      return oru::eInvalidArgument;
    }
    Notify(&IProfileBaseChangedEvents::OnProfileBaseChanged, settings);
    return oru::sOk;
  }
  Notify(&ITaskSettingsChangedEvents::OnTaskSettingsChanged, profile, settings, level, kind, extra);
  // Only a named change of kind 3 is also replayed to the emulator. For example, kind 3 with a
  // null profile and level 0 fires the event above with "" and ends here.
  if (kind != 3 || !named) return oru::sOk;
  cProfileConfig old_config(cProfileConfig::kRevision);
  // What the task manager has stored for the profile serves as the old settings. If it cannot be
  // read there is nothing to compare with, so the emulation is skipped; the event has been fired
  // by then, and the answer stays sOk.
  if (oru::Failed(ReadStoredConfiguration(profile, &old_config))) return oru::sOk;
  oru::result_t rc;
  try {
    // Fetched inside the try, so that an exception from the lookup is handled like one from the
    // call. Both end as a traced failure that does not change the answer to the host.
    ISettingsChangedByUiEmulator* emulator = GetInterfaceLazy(m_emulator);
    rc = emulator != nullptr ? emulator->OnSettingsChangedByUi(profile, &old_config, settings, level)
                             : oru::eUnexpected;
  } catch (...) {
    rc = ManageCurrentException();
  }
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedResult(
        tracer(),
        {kSource, kLineSettingsChangedByUi,
         "Get<ISettingsChangedByUiEmulator>()->OnSettingsChangedByUi(profile, &oldCfg, newCfg, newLevel)",
         "ORU_SUCCEEDED(_result)"},
        rc);
  }
  return oru::sOk;
}

oru::result_t TmEvents::ReadStoredConfiguration(const char* profile, cProfileConfig* config) {
  // The operation takes plain words, so both pointers are passed as integers; config is the
  // structure the caller reads afterwards.
  return CallTaskManagerObject(locator(), belvok::kTmOpGetProfileInfo, reinterpret_cast<uintptr_t>(profile),
                               reinterpret_cast<uintptr_t>(config));
}

oru::result_t TmEvents::GetStatistics(uint32_t, cSerializable* statistics) {
  if (statistics == nullptr) return oru::eInvalidArgument;
  const oru::result_t first = FirstAnswer(&IStatisticsRequestEvents::OnGetStatistics, statistics);
  // Only kTmNotHandled leads on to the legacy subscribers. Another answer, a failure included, is
  // final.
  if (first != kTmNotHandled) return first;
  const oru::result_t legacy = FirstAnswer(&ILegacyStatisticsRequestEvents::OnGetStatistics, statistics);
  if (oru::Failed(legacy)) {
    ORU_TRACE(tracer(), 300, << "GetStatistics failed, iid: " << statistics->GetSerId());
  }
  return legacy;
}

// The host passes untyped words: the third is read as a text pointer and the fourth as the place
// for an object reference. The first two are not used.
oru::result_t TmEvents::OnRequest(uint32_t, uint32_t, uintptr_t c, uintptr_t d) {
  return FirstAnswer(&IServiceObjectRequestEvents::OnServiceObjectRequest, reinterpret_cast<const char*>(c),
                     reinterpret_cast<belvok::ObjectRef**>(d));
}

oru::result_t TmEvents::AskAction(void* task, uint32_t action, cSerializable* action_data, void* routing,
                                  uint32_t* wait_for_ui) {
  // The task pointer selects the path: with one, the task manager wants a start or schedule
  // decision; without one, this is an alert.
  if (task != nullptr) return TaskManagerAction(static_cast<const TaskStartRequest*>(task), action, action_data);
  ORU_TRACE(tracer(), 700, << "AskAction: received action id " << action);
  const oru::result_t legacy = FirstAnswer(&ILegacyServiceAskActionEvents::OnLegacyServiceAskAction, action,
                                           action_data);
  // A legacy subscriber that handled the action has the last word, whether its code is a success
  // or a failure; the newer alert events are then not fired.
  if (legacy != kTmNotHandled) {
    ORU_TRACE(tracer(), 700, << "AskAction: legacy BL service returns error: " << oru::detail::HexValue32(legacy));
    return legacy;
  }
  if (action_data == nullptr) {
    ORU_TRACE(tracer(), 300, << "AskAction: alert without action info");
    return kTmNotHandled;
  }
  for (const uint32_t legacy_ui : kLegacyUiActions) {
    // IsBasedOn also accepts types derived from the listed ones, so these stay with the older
    // interface too.
    if (action_data->IsBasedOn(legacy_ui)) {
      ORU_TRACE(tracer(), 700,
                << "AskAction: legacy GUI action, actionId is " << action << ", actionInfo is "
                << Describe(action_data));
      return kTmNotHandled;
    }
  }
  ITmAlertHandler* handler = this;
  const oru::result_t rc = handler->AskAction(action_data, action, static_cast<GuiId*>(routing), wait_for_ui);
  // The meaning flips here: sOk from the handler means the alert is to be shown, which the host is
  // told as "not handled". Another result, such as kAlertDefaultAnswerSet, becomes 1.
  return rc != oru::sOk ? 1 : kTmNotHandled;
}

oru::result_t TmEvents::FilterTaskMessage(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  ORU_TRACE(tracer(), 700, << "FilterTaskMessage: entered");
  Notify(&ITaskMessageFilterEvents::OnFilterTaskMessage, a, b, c, d, e);
  // The subscribers are only informed; the answer is the same whatever they do.
  return oru::eUnspecified;
}

// ---- ITmAlertHandler ------------------------------------------------------------

oru::result_t TmEvents::AskAction(cSerializable* action, uint32_t action_id, GuiId* routing, uint32_t* wait_for_ui) {
  ORU_TRACE(tracer(), 700, << "AskAction: alert, actionId is " << action_id << ", actionInfo is " << Describe(action));
  // The wrapper is kept because the routing event gets the outer structure, while the other alert
  // events get the nested one.
  cSerializable* const outer = action;
  if (action != nullptr && action->IsBasedOn(cCancelableAskAction::eIID)) {
    // The nested action may be null, so the code below tests action again before reading its type.
    action = static_cast<cCancelableAskAction*>(action)->nestedAskAction;
    ORU_TRACE(tracer(), 700,
              << "cCancelableAskAction nestedAskAction iid: "
              << (action != nullptr ? action->GetSerId() : 0u));
  }
  // The event comes first in the condition, so subscribers are asked even when the action is null
  // or has no default; the type test guards only the cast in the trace.
  if (AnyTrue(&IAskActionDefaultChangeEvents::OnChangeDefaultAction, action_id, action) && action != nullptr &&
      action->IsBasedOn(cAskActionWithDefault::eIID)) {
    ORU_TRACE(tracer(), 700,
              << "Default action for actionId - " << action_id << " is changed on "
              << static_cast<cAskActionWithDefault*>(action)->defaultAction);
  }
  // One false answer is a veto; ShouldShowAlertLogic::ShouldShowAskAction implements this event.
  if (!AllTrue(&IAskActionShowVetoEvents::ShouldShowAskAction, action_id, action)) {
    ORU_TRACE(tracer(), 700, << "Alert will not be shown, looking for default action");
    // A veto suppresses the alert only if some subscriber also supplies an answer. Otherwise the
    // alert is shown after all, since the action would be left with no answer.
    if (AnyTrue(&IAskActionDefaultAnswerEvents::SetDefaultAnswer, action_id, action)) return kAlertDefaultAnswerSet;
    ORU_TRACE(tracer(), 300, << "Unknown alert, no answer was set, lets show it");
  }
  ORU_TRACE(tracer(), 700, << "Alert will be shown, adjusting appearance");
  uint32_t wait = 0;
  uint32_t* wait_flag = &wait;
  // Subscribers get the same flag by pointer, so what one sets the next can see. A non-zero value
  // reaches the caller as 1.
  Notify(&IAskActionAppearanceEvents::AdjustAppearance, action, action_id, routing, wait_flag);
  if (routing != nullptr) Notify(&IAskActionRoutingEvents::SetRoutingParams, outer, routing);
  // Written only on the way to showing the alert; after a default answer the caller's variable
  // keeps its old value.
  if (wait_for_ui != nullptr) {
    *wait_for_ui = wait != 0 ? 1 : 0;
    ORU_TRACE(tracer(), 700, << "Alert should wait for GUI: " << (wait != 0 ? "yes" : "no"));
  }
  return oru::sOk;
}

// ---- the task manager's actions ---------------------------------------------------

oru::result_t TmEvents::TaskManagerAction(const TaskStartRequest* task, uint32_t action_id, cSerializable* action) {
  const char* text = ActionText(action_id);
  ORU_TRACE(tracer(), 700, << text << " for " << TaskNameText(task) << " received");
  oru::result_t rc;
  switch (action_id) {
    case kPreprocessScheduledEvent: {
      ITmPreprocessor* preprocessor = this;
      // The preprocessor's result is mapped to the older framework's codes, because this value
      // goes straight back to the task manager. SleepingModeCheck does its own mapping where
      // needed.
      rc = bv_oru::OruResultToBelvokError(preprocessor->PreprocessScheduledEvent(task, action));
      break;
    }
    case kPreprocessStartTask: {
      ITmPreprocessor* preprocessor = this;
      rc = bv_oru::OruResultToBelvokError(preprocessor->PreprocessStartTask(task, action));
      break;
    }
    case kPreprocessSleepingMode:
      rc = SleepingModeCheck(action);
      break;
    // These three are approved without asking a subscriber.
    case kPreprocessRestartTask:
    case kPreprocessContinueTask:
    case kPreprocessStartService:
      rc = oru::sOk;
      break;
    default:
      ORU_TRACE(tracer(), 300, << "Unknown TM action");
      return kTmNotHandled;
  }
  ORU_TRACE(tracer(), 700, << text << " returned result: " << oru::detail::HexValue32(rc));
  return rc;
}

oru::result_t TmEvents::PreprocessStartTask(const TaskStartRequest* task, cSerializable* action) {
  const oru::result_t rc = StopAtFailure(&ITaskPreprocessStartEvents::OnPreprocessStartTask, task, action);
  // Fired with the outcome in either case, so subscribers also learn of a start that was refused.
  // It must follow StopAtFailure, which yields rc.
  Notify(&ITaskStartPreprocessedEvents::OnTaskStartPreprocessed, task, action, rc);
  return rc;
}

oru::result_t TmEvents::PreprocessScheduledEvent(const TaskStartRequest* task, cSerializable* action) {
  // One false answer cancels the scheduled start and keeps later subscribers from being asked. The
  // event after it still reports the outcome, allowed or not.
  const bool allowed = AllTrue(&ITaskStartEvents::OnTaskStarting, task, action);
  Notify(&IScheduledEventPreprocessedEvents::OnScheduledEventPreprocessed, task, action, allowed);
  if (allowed) return oru::sOk;
  ORU_TRACE(tracer(), 700,
            << "Task type " << TaskTypeText(task).c_str() << ", name " << TaskNameText(task) << " cancelled by BL");
  return kOperationCancelled;
}

// Looks for running processes whose image path matches an enabled app's pattern, and records in
// each such app's found field whether one was seen. That field lives in the caller's structure and
// links one call to the next: with a single enabled app, the first match returns 1, a repeated
// match 0, and no match eNotFound.
oru::result_t TmEvents::SleepingModeCheck(cSerializable* action) {
  if (action == nullptr) return oru::eInvalidArgument;
  // The structure is the sleeping-mode part of a profile configuration; any
  // other type is refused rather than read as one.
  if (!action->IsBasedOn(cSleepingModeSettings::eIID)) return oru::eInvalidArgument;
  auto& settings = *static_cast<cSleepingModeSettings*>(action);
  oru::result_t result = oru::eNotFound;
  void* raw = nullptr;
  const oru::result_t found = locator()->GetInterface(IProcessMonitor::iid, 0, &raw);
  if (oru::Failed(found) || raw == nullptr) {
    ORU_TRACE(tracer(), 300,
              << "Failed to get process monitor, err = "
              << oru::detail::HexValue32(oru::Failed(found) ? found : oru::eUnexpected));
    return kNotReady;
  }
  const oru::objptr_t<IProcessMonitor> monitor(static_cast<IProcessMonitor*>(raw));
  oru::objptr_t<IProcessEnumerator> enumerator;
  oru::result_t rc = monitor->GetEnumerator(enumerator.put());
  if (rc != oru::sOk) return bv_oru::OruResultToBelvokError(rc);
  // used is divided by the element size, so it counts bytes; an incomplete element at the end is
  // left out.
  const uint32_t count = settings.apps.used / sizeof(cSleepingModeApp);
  for (uint32_t i = 0; i < count; ++i) {
    cSleepingModeApp& app = settings.apps.data[i];
    // A disabled app keeps its found value and does not affect the result.
    if (app.enabled == 0) continue;
    // The apps share one enumerator, and the previous search may have stopped anywhere, so each
    // app starts from the first process again.
    rc = enumerator->Reset();
    if (rc != oru::sOk) return bv_oru::OruResultToBelvokError(rc);
    bool matched = false;
    for (;;) {
      oru::objptr_t<IMonitoredProcess> process;
      // A failed or empty Next ends the search for this app. Below, a process whose image or path
      // cannot be had is only skipped, so it does not hide the ones after it.
      if (enumerator->Next(process.put()) != oru::sOk || !process) break;
      oru::objptr_t<IProcessImage> image;
      oru::objptr_t<IProcessImagePath> path;
      oru::string16_t text;
      if (process->GetImage(image.put()) != oru::sOk || !image) continue;
      if (image->GetPath(path.put()) != oru::sOk || !path) continue;
      if (path->GetText(&text) != oru::sOk) continue;
      if (PathPatternMatch(text.c_str(), text.size(), app.pattern.data != nullptr ? app.pattern.data : u"",
                           app.pattern.length) == oru::sOk) {
        matched = true;
        break;
      }
    }
    if (matched) {
      // Read before found is set on the next line: 0 means the app has just appeared and gives 1,
      // a value already set gives 0.
      result = app.found == 0 ? 1 : 0;
      app.found = 1;
    } else {
      // Cleared so that the next time the app is found it counts as newly started.
      app.found = 0;
    }
  }
  return result;
}

// ---- the host's sources ---------------------------------------------------------

void TmEvents::OnSettingsChange(uintptr_t first, uintptr_t, uintptr_t third) {
  Notify(&IHostSettingsChangeEvents::OnHostSettingsChange, first, third);
}

void TmEvents::OnConfigurationNotice(uintptr_t first, uintptr_t second) {
  // The host hands the service's name and the configuration being stored.
  if (first == 0 || second == 0) return;
  // Both words are turned into references, which is why a zero in either ends the method before
  // this point.
  Notify(&IServiceConfigurationStoreEvents::CustomizeOruServiceConfigurationOnStore,
         *reinterpret_cast<const oru::string16_t*>(first), *reinterpret_cast<const OruServiceConfiguration*>(second));
}

void TmEvents::OnConfigurationUpdate(uintptr_t first, uintptr_t second) {
  Notify(&IServiceConfigurationEvents5::OnServiceConfiguration, first, second);
}

oru::result_t TmEvents::OnServiceConfigured(const char16_t* service_name, uintptr_t value) {
  const std::u16string_view name = service_name != nullptr ? std::u16string_view(service_name) : std::u16string_view();
  // Names such as "bl.x" are left out along with the one resolver service. substr(0, 3) also copes
  // with shorter and empty names, as position 0 is valid in either.
  if (name.substr(0, 3) == u"bl." || name == u"dns_client.HostResolver") return oru::sOk;
  // The host's value is the settings holder. Each subscriber customises its
  // own services, so every one hears every name, whatever another answered.
  NotifyEach(&IServiceConfigurationCustomizeEvents::OnServiceConfiguration, service_name,
             service_name + name.size(), reinterpret_cast<const oru::anydescrptr_holder_t<>*>(value));
  return oru::sOk;
}

oru::result_t TmEvents::OnTaskManagerMessage(uint32_t message_id, void* buffer, uint32_t size) {
  if (buffer == nullptr || size != kStructureSize) return oru::sOk;
  auto* structure = static_cast<cSerializable*>(buffer);
  switch (message_id) {
    case kMessageProfileState: {
      // Fired for each structure with this id, before its type is looked at; the profile test
      // applies only to the event that follows.
      Notify(&ITmProfileMessageEvents::OnTmMessage, structure);
      // Only a profile record has a state to read.
      if (!structure->IsBasedOn(cProfileBase::eIID)) break;
      const uint32_t state = static_cast<const cProfileBase*>(structure)->state;
      // A profile in state 0xA0, for example, gives two events, the general one and then the
      // stopped one; in state 0x95 it gives only the first.
      if (std::find(std::begin(kProfileStoppingStates), std::end(kProfileStoppingStates), state) !=
          std::end(kProfileStoppingStates)) {
        Notify(&ITmProfileStoppedEvents::OnTmMessage, structure);
      }
      break;
    }
    case 0x1002:
      Notify(&ITmMessage1002Events::OnTmMessage, structure);
      break;
    case 0x1003:
      Notify(&ITmMessage1003Events::OnTmMessage, structure);
      break;
    case 0x1004:
      Notify(&ITmMessage1004Events::OnTmMessage, structure);
      break;
    case 0x1005:
      Notify(&ITmMessage1005Events::OnTmMessage, structure);
      break;
    case 0x1009:
      Notify(&ITmMessage1009Events::OnTmMessage, structure);
      break;
    // Other ids of the class are ignored and still answered with sOk.
    default:
      break;
  }
  return oru::sOk;
}

}  // namespace ui_bridge
