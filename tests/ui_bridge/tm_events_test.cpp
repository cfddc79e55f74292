/*
 * Tests the logic that stands between the task manager and the event subscribers. It takes calls
 * and host notifications, fires the matching events, and turns the subscribers' answers into one
 * result. The fixture supplies the host sources, the bridge, a process monitor and an emulator
 * double, while the subscribers write what they hear into one shared journal, so a test can
 * compare the order across different events. Each test subscribes only what it needs, because some
 * results depend on an event having no subscriber. Subscribers that are local to a test must be
 * unsubscribed before it ends.
 */
#include "ui_bridge/tm_events.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "contracts/ui/alerts.h"
#include "core/public/ask_action_params.h"
#include "doubles/event_bus.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/process_monitor_double.h"
#include "doubles/record_ids.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/ui_transport/tm_event_sources.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "ui_bridge/public/ask_action_structures.h"

namespace ui_bridge {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;

std::string Line(const std::string& text) { return "bl\t[TmEvents]\t" + text; }
// Lower case without a prefix. Callers cast a result code to uint32_t first, so that 0x80000066
// prints as 80000066 and is not widened with its sign.
std::string Hex(uintptr_t value) {
  // Room for the 16 digits of a 64-bit value and the terminator.
  char text[24];
  std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(value));
  return text;
}

// What the subscribers heard, in order, as "event:arguments".
class Journal {
 public:
  void Add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(m_mutex);
    // Taking clears the journal, so each case is compared with its own lines only. An entry left
    // behind would show up as a failure of the next case.
    return std::exchange(m_lines, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// The alert's and the task manager's events, with settable answers.
class AlertSubscriber final
    : public oru::UncountedObjectImpl<ILegacyServiceAskActionEvents, IAskActionDefaultChangeEvents,
                                      IAskActionShowVetoEvents, IAskActionDefaultAnswerEvents,
                                      IAskActionAppearanceEvents, IAskActionRoutingEvents> {
 public:
  // The journal is kept by reference and must outlive the subscriber.
  explicit AlertSubscriber(Journal& journal) : m_journal(journal) {}
  oru::result_t OnLegacyServiceAskAction(uint32_t id, cSerializable* action) override {
    m_journal.Add("legacy:" + Hex(id));
    return legacy;
  }
  bool OnChangeDefaultAction(uint32_t id, cSerializable* action) override {
    // Records the structure's serial id instead of the alert id. This lets a test see whether an
    // event was given the outer action or the one nested in it.
    m_journal.Add("default-change:" + Hex(action != nullptr ? action->GetSerId() : 0));
    return changed;
  }
  bool ShouldShowAskAction(uint32_t id, cSerializable* action) override {
    m_journal.Add("veto:" + Hex(action != nullptr ? action->GetSerId() : 0));
    return show;
  }
  bool SetDefaultAnswer(uint32_t id, cSerializable* action) override {
    m_journal.Add("answer:" + Hex(id));
    return answered;
  }
  void AdjustAppearance(cSerializable* action, uint32_t id, GuiId* routing, uint32_t* wait) override {
    // The wait flag travels through this event: what is written here is what AskAction later
    // reports to its caller.
    m_journal.Add("appearance:" + Hex(action != nullptr ? action->GetSerId() : 0));
    *wait = wait_for_ui;
  }
  void SetRoutingParams(cSerializable* action, GuiId* routing) override {
    // Session 3 serves as a mark: a test that finds it in its routing argument knows that the
    // value came from this subscriber.
    m_journal.Add("routing:" + Hex(action != nullptr ? action->GetSerId() : 0));
    *routing = GuiId::FromSession(3);
  }

  // The defaults let an alert run through the whole chain: the legacy service does not handle it,
  // nobody vetoes it and no wait is requested.
  oru::result_t legacy = kTmNotHandled;
  bool changed = false;
  bool show = true;
  bool answered = false;
  uint32_t wait_for_ui = 0;

 protected:
  void DeleteThis() override {}

 private:
  Journal& m_journal;
};

// Plays both sides of two exchanges. One event asks whether a scheduled event or a task start may
// go on, and a second event reports the verdict, so the journal shows the question followed by its
// outcome.
class TaskSubscriber final
    : public oru::UncountedObjectImpl<ITaskStartEvents, IScheduledEventPreprocessedEvents, ITaskPreprocessStartEvents,
                                      ITaskStartPreprocessedEvents> {
 public:
  explicit TaskSubscriber(Journal& journal) : m_journal(journal) {}
  bool OnTaskStarting(const TaskStartRequest*, cSerializable*) override {
    m_journal.Add("scheduled");
    // False cancels the scheduled event; the logic then returns 0x80000051 and reports 0 in the
    // event that follows.
    return allowed;
  }
  void OnScheduledEventPreprocessed(const TaskStartRequest*, cSerializable*, bool is_allowed) override {
    m_journal.Add(std::string("scheduled-done:") + (is_allowed ? "1" : "0"));
  }
  oru::result_t OnPreprocessStartTask(const TaskStartRequest*, cSerializable*) override {
    m_journal.Add("start");
    return start_answer;
  }
  void OnTaskStartPreprocessed(const TaskStartRequest*, cSerializable*, oru::result_t result) override {
    m_journal.Add("start-done:" + Hex(static_cast<uint32_t>(result)));
  }

  bool allowed = true;
  oru::result_t start_answer = 0;

 protected:
  void DeleteThis() override {}

 private:
  Journal& m_journal;
};

// One events interface whose one operation is recorded under `name`.
template <class E>
class Listener;
// Matches each message event, since these are one interface template with different ids. The
// general template has no body, so a listener for an event of another shape does not compile.
template <oru::iid_t Iid>
class Listener<ITmMessageEventsOf<Iid>> final : public oru::UncountedObjectImpl<ITmMessageEventsOf<Iid>> {
 public:
  Listener(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
  void OnTmMessage(cSerializable* message) override { m_journal.Add(m_name + ":" + Hex(message->GetSerId())); }

 protected:
  void DeleteThis() override {}

 private:
  Journal& m_journal;
  std::string m_name;
};
// The same for statistics requests, which return an answer and take part in a chain, so this one
// has a settable result.
template <oru::iid_t Iid>
class Listener<IStatisticsRequestEventsOf<Iid>> final : public oru::UncountedObjectImpl<IStatisticsRequestEventsOf<Iid>> {
 public:
  Listener(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
  oru::result_t OnGetStatistics(cSerializable*) override {
    m_journal.Add(m_name);
    return answer;
  }
  // Not handled by default, which passes the request on to the legacy event.
  oru::result_t answer = kTmNotHandled;

 protected:
  void DeleteThis() override {}

 private:
  Journal& m_journal;
  std::string m_name;
};

// Hears the notifications that come from the host and the task manager. Pointers that a test fakes
// are written down as numbers and not followed.
class HostSubscriber final
    : public oru::UncountedObjectImpl<IServiceConfigurationCustomizeEvents, IHostSettingsChangeEvents,
                                      ITaskSettingsChangedEvents, INotifySettingsChangedEvents,
                                      IProfileBaseChangedEvents, ITaskMessageFilterEvents, IServiceObjectRequestEvents> {
 public:
  explicit HostSubscriber(Journal& journal) : m_journal(journal) {}
  oru::result_t OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                       const oru::anydescrptr_holder_t<>* settings) override {
    // The name is a range with a separate end, so its length comes from the two pointers.
    // Narrowing each character suffices for the ASCII names used here. The settings pointer is
    // printed only, which allows the tests to pass 7.
    m_journal.Add("service:" + std::string(name_first, name_last) + "," + Hex(reinterpret_cast<uintptr_t>(settings)));
    return oru::sOk;
  }
  void OnHostSettingsChange(uintptr_t first, uintptr_t third) override {
    m_journal.Add("host-settings:" + Hex(first) + "," + Hex(third));
  }
  void OnTaskSettingsChanged(const char* profile, cSerializable*, uint32_t level, uint32_t kind,
                             uint32_t extra) override {
    m_journal.Add("settings:'" + std::string(profile) + "'," + Hex(level) + "," + Hex(kind) + "," + Hex(extra));
  }
  void OnNotifySettingsChanged(const char* profile, cSerializable*) override {
    m_journal.Add("notify:'" + std::string(profile) + "'");
  }
  void OnProfileBaseChanged(cSerializable*) override { m_journal.Add("profile-base"); }
  void OnFilterTaskMessage(uint32_t a, uint32_t, uint32_t, uint32_t, uint32_t e) override {
    // Writes down the first and the last of the five values, enough to show that the arguments
    // arrive in order.
    m_journal.Add("filter:" + Hex(a) + "," + Hex(e));
  }
  oru::result_t OnServiceObjectRequest(const char* name, belvok::ObjectRef** out) override {
    m_journal.Add("request:" + std::string(name));
    *out = nullptr;
    return 0;
  }

 protected:
  void DeleteThis() override {}

 private:
  Journal& m_journal;
};

// The required interface, recording what it was given.
class EmulatorDouble final : public oru::UncountedObjectImpl<ISettingsChangedByUiEmulator> {
 public:
  oru::result_t OnSettingsChangedByUi(const char* profile, cSerializable* old_settings, cSerializable* new_settings,
                                      uint32_t new_level) override {
    // The cast relies on the logic handing over a cProfileConfig that it built from the stored
    // profile. The fields are turned into text at once, so nothing of the object is needed after
    // the call.
    const auto* stored = static_cast<const cProfileConfig*>(old_settings);
    calls.push_back(std::string(profile) + ",enabled " + std::to_string(stored->enabled) + ",level " +
                    std::to_string(stored->level) + ",mode " + std::to_string(stored->schedule.scheduleMode) +
                    ",new level " + std::to_string(new_level));
    return answer;
  }
  std::vector<std::string> calls;
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

class TmEventsTest : public ::testing::Test {
 protected:
  TmEventsTest() {
    // The two host sources must be in the locator before the creator runs, because creation throws
    // without either of them.
    setting.locator.Provide(ISettingsChangeSource::iid, static_cast<ISettingsChangeSource*>(sources.get()));
    setting.locator.Provide(IServiceConfigurationSource::iid,
                            static_cast<IServiceConfigurationSource*>(sources.get()));
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    setting.locator.Provide(IProcessMonitor::iid, &monitor);
    setting.core.Provide(ISettingsChangedByUiEmulator::iid, &emulator);
    product_platform::ILogic* made = nullptr;
    kTmEventsRegistration.creator(&made, setting.context);
    logic = static_cast<TmEvents*>(made);
    // The emulator is a required interface provided through the core, not the locator, and has to
    // be there before this call.
    logic->AcquireDependencies();
    // Only the name is filled in; the traces about a task identify it by this name.
    task.name = u"Scan_Objects";
  }
  ~TmEventsTest() override {
    // The subscribers are taken off the bus before the fixture gives up its reference to the
    // logic.
    UnsubscribeAll();
    logic->Release();
  }

  // Before a test's own subscribers go.
  void UnsubscribeAll() {
    // Uses the very pointer that was subscribed, which is why the list stores the converted
    // address and not the subscriber's own.
    for (auto& [iid, sink] : subscribed) bus[iid]->Unsubscribe(sink);
    subscribed.clear();
  }

  // The caller names the event, so the argument converts to that interface first and to IObject
  // after it. A subscriber with several interfaces has one IObject base for each, and a direct
  // conversion would be ambiguous.
  template <class E>
  void Subscribe(E* sink) {
    bus[E::iid]->Subscribe(static_cast<oru::IObject*>(sink));
    subscribed.emplace_back(E::iid, static_cast<oru::IObject*>(sink));
  }
  // The veto can be left out because an alert without a veto subscriber follows a rule of its own:
  // it is shown.
  void SubscribeAlert(bool with_veto) {
    Subscribe<ILegacyServiceAskActionEvents>(&alert);
    Subscribe<IAskActionDefaultChangeEvents>(&alert);
    if (with_veto) Subscribe<IAskActionShowVetoEvents>(&alert);
    Subscribe<IAskActionDefaultAnswerEvents>(&alert);
    Subscribe<IAskActionAppearanceEvents>(&alert);
    Subscribe<IAskActionRoutingEvents>(&alert);
  }
  ITmEvents* Events() { return logic; }

  // Declared first because the bridge below is created from objects of this root.
  oru::test::LoadedBelvokRoot loaded;
  LogicTestSetting setting;
  oru::objptr_t<oru_host::TmEventSources> sources = oru_host::TmEventSources::Create();
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  test::ProcessMonitorDouble monitor;
  EmulatorDouble emulator;
  Journal journal;
  AlertSubscriber alert{journal};
  TaskSubscriber tasks{journal};
  HostSubscriber host{journal};
  // Gets the ids at positions 0 to 27, which gives every event that a test subscribes a place on
  // the bus.
  EventBus bus{setting.locator,
               {kTmEventsFired[0],  kTmEventsFired[1],  kTmEventsFired[2],  kTmEventsFired[3],  kTmEventsFired[4],
                kTmEventsFired[5],  kTmEventsFired[6],  kTmEventsFired[7],  kTmEventsFired[8],  kTmEventsFired[9],
                kTmEventsFired[10], kTmEventsFired[11], kTmEventsFired[12], kTmEventsFired[13], kTmEventsFired[14],
                kTmEventsFired[15], kTmEventsFired[16], kTmEventsFired[17], kTmEventsFired[18], kTmEventsFired[19],
                kTmEventsFired[20], kTmEventsFired[21], kTmEventsFired[22], kTmEventsFired[23], kTmEventsFired[24],
                kTmEventsFired[25], kTmEventsFired[26], kTmEventsFired[27]}};
  std::vector<std::pair<oru::iid_t, oru::IObject*>> subscribed;
  TmEvents* logic = nullptr;
  TaskStartRequest task{};
};

TEST_F(TmEventsTest, TheRecordTheHostSubscriptionsAndWhatTheLogicAnswers) {
  const auto& record = kTmEventsRegistration;
  EXPECT_EQ(record.clsid, 0x3C33001Cu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.requiredInterfaces), bl_test::Ids{0x34C350DB}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.exclusiveInterfaces), bl_test::Ids{0x3EED275C}));
  EXPECT_EQ(std::vector<uint32_t>(record.publishedInterfaces, record.publishedInterfaces + 2),
            (std::vector<uint32_t>{0x21AD69B0, 0x693AAB69}));
  // Reads 29 entries on purpose: 28 event ids and the zero that closes the list.
  EXPECT_EQ(std::vector<uint32_t>(record.firedEvents, record.firedEvents + 29),
            (std::vector<uint32_t>{0xF7C82FD3, 0xA2E2F478, 0x582B0050, 0x54F2E6F7, 0xE50DCEF8, 0x5716C89F,
                                   0x9394618B, 0xC34C73D1, 0xA799358A, 0x966C44DE, 0x65CB392A, 0xB4F6435D,
                                   0x799EBF03, 0xBDF9D8BC, 0x007949A6, 0x493D672A, 0xB949B824, 0xEBE5FA25,
                                   0x96CC6D04, 0xE0B508C7, 0xBE39DC0C, 0x728C0726, 0xF9783FCE, 0x927B0B20,
                                   0xDA445B43, 0x8B1B98A2, 0x1089CD62, 0x816B16DB, 0}));
  EXPECT_EQ(sources->SettingsChangeSinks(), 1u);
  EXPECT_EQ(sources->ServiceConfigurationSinks(), 1u);
  for (const oru::iid_t iid : {ITmEvents::iid, ITmPreprocessor::iid, ITmAlertHandler::iid}) {
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(iid, &raw), 0) << std::hex << iid;
    EXPECT_NE(raw, nullptr);
    // Each successful query added a reference, which is given back here so that the release in the
    // destructor stays the last one.
    if (raw != nullptr) static_cast<oru::IObject*>(raw)->Release();
  }
  void* raw = nullptr;
  // The logic does implement this sink, and another test converts to it directly, yet a query for
  // it has to fail.
  EXPECT_EQ(logic->QueryInterface(ISettingsChangeSink::iid, &raw), oru::kInterfaceNotSupported)
      << "the sinks are not the logic's interfaces";
}

TEST_F(TmEventsTest, WithoutAHostSourceTheLogicIsNotMade) {
  struct Case {
    oru::iid_t missing;
    uint32_t line;
  };
  // The number carried by the exception tells which check failed. With nothing provided the
  // configuration source is missed first, at 116. With that source alone provided the creator gets
  // further and fails at 121.
  for (const Case c : {Case{IServiceConfigurationSource::iid, 116}, Case{ISettingsChangeSource::iid, 121}}) {
    LogicTestSetting other;
    if (c.missing != IServiceConfigurationSource::iid) {
      other.locator.Provide(IServiceConfigurationSource::iid,
                            static_cast<IServiceConfigurationSource*>(sources.get()));
    }
    product_platform::ILogic* made = nullptr;
    try {
      kTmEventsRegistration.creator(&made, other.context);
      // Reached only if the creator did not throw, so a logic made without its source fails the
      // test.
      ADD_FAILURE() << "made without " << std::hex << c.missing;
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.line(), c.line);
    }
  }
}

// Without a veto the alert goes on as not handled, and the flag says whether to wait. A veto makes
// the logic look for a default answer. If a subscriber supplies one, AskAction returns 1; if none
// does, the alert is shown after all.
TEST_F(TmEventsTest, AlertsAreDecidedByTheSubscribersRules) {
  struct Case {
    const char* name;
    bool with_veto;
    bool show;
    bool answered;
    uint32_t wait_for_ui;
    oru::result_t expected;
    uint32_t expected_flag;
    const char* trace;
  };
  const Case cases[] = {
      {"no veto subscriber shows the alert", false, true, false, 0, kTmNotHandled, 0,
       "Alert should wait for GUI: no"},
      {"a subscriber makes it wait", false, true, false, 1, kTmNotHandled, 1, "Alert should wait for GUI: yes"},
      {"vetoed with a default answer", true, false, true, 1, 1, 77, "Alert will not be shown, looking for default action"},
      {"vetoed without one", true, false, false, 0, kTmNotHandled, 0, "Alert should wait for GUI: no"},
  };
  cAskActionParams action;
  for (const Case& c : cases) {
    UnsubscribeAll();
    SubscribeAlert(c.with_veto);
    alert.show = c.show;
    alert.answered = c.answered;
    alert.wait_for_ui = c.wait_for_ui;
    setting.tracer.ClearRecords();
    // 77 is a value that the logic does not write in these cases. Finding it again after a vetoed
    // and answered alert shows that the flag was left alone, although the subscriber was set to
    // request a wait.
    uint32_t flag = 77;
    GuiId routing = GuiId::Invalid();
    EXPECT_EQ(Events()->AskAction(nullptr, 0x42, &action, &routing, &flag), c.expected) << c.name;
    EXPECT_EQ(flag, c.expected_flag) << c.name;
    EXPECT_TRUE(setting.HasLine(700, Line(c.trace))) << c.name;
    // The events themselves are not compared here; they are thrown away to keep the journal from
    // growing over the cases.
    journal.Take();
  }
  // The records are cleared for each case, so this line belongs to the last one, the veto without
  // an answer.
  EXPECT_TRUE(setting.HasLine(300, Line("Unknown alert, no answer was set, lets show it")));
}

// The outer action is only a wrapper. The default change, the veto and the appearance events
// receive the nested structure, 161600, while the routing event receives the outer one, 9a2900.
TEST_F(TmEventsTest, ACancelableActionIsJudgedByItsNestedOneAndRoutedAsTheOuter) {
  SubscribeAlert(true);
  cAskActionParams nested;
  cCancelableAskAction outer;
  outer.nestedAskAction = &nested;
  GuiId routing = GuiId::Invalid();
  uint32_t flag = 5;
  EXPECT_EQ(Events()->AskAction(nullptr, 0x42, &outer, &routing, &flag), kTmNotHandled);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"legacy:42", "default-change:161600", "veto:161600",
                                                      "appearance:161600", "routing:9a2900"}));
  EXPECT_EQ(routing, GuiId::FromSession(3));
  // The trace prints the id in decimal: 1447424 is 0x161600, the nested structure.
  EXPECT_TRUE(setting.HasLine(700, Line("cCancelableAskAction nestedAskAction iid: 1447424")));

  // Without a routing argument the routing event is not fired.
  EXPECT_EQ(Events()->AskAction(nullptr, 0x42, &outer, nullptr, nullptr), kTmNotHandled);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"legacy:42", "default-change:161600", "veto:161600",
                                                      "appearance:161600"}));
}

// The legacy service is asked before anything else. Any answer but "not handled", and that
// includes 0, is returned as it is and no further event fires.
TEST_F(TmEventsTest, TheRoadOfAnAskActionWithoutATask) {
  SubscribeAlert(true);
  cProfileBase legacy_ui_like;  // stands for any structure below
  struct Case {
    const char* name;
    oru::result_t legacy;
    bool with_action;
    oru::result_t expected;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"the legacy service answers", 5, true, 5, {"legacy:7"}},
      {"the legacy service answers 0", 0, true, 0, {"legacy:7"}},
      {"no action structure", kTmNotHandled, false, kTmNotHandled, {"legacy:7"}},
  };
  for (const Case& c : cases) {
    alert.legacy = c.legacy;
    EXPECT_EQ(Events()->AskAction(nullptr, 7, c.with_action ? &legacy_ui_like : nullptr, nullptr, nullptr),
              c.expected)
        << c.name;
    EXPECT_EQ(journal.Take(), c.heard) << c.name;
  }
  EXPECT_TRUE(setting.HasLine(700, Line("AskAction: legacy BL service returns error: 0x00000005")));
  EXPECT_TRUE(setting.HasLine(300, Line("AskAction: alert without action info")));
  alert.legacy = kTmNotHandled;
  // A legacy user-interface action is never handled here.
  class cLegacyUiAction : public cSerializableOf<cLegacyUiAction, cSerializable, 0x00130200> {
   public:
    // The structure has no fields of its own, so there is nothing to copy and the answer is
    // success.
    oru::result_t CopyFields(const cLegacyUiAction&) noexcept { return 0; }
  } legacy_ui;
  // The legacy event still fires for this structure; the later alert events do not, although all
  // of them are subscribed.
  EXPECT_EQ(Events()->AskAction(nullptr, 7, &legacy_ui, nullptr, nullptr), kTmNotHandled);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"legacy:7"}));
  EXPECT_TRUE(setting.HasLine(700, Line("AskAction: legacy GUI action, actionId is 7, actionInfo is {serid 0x00130200}")));
}

// With a task given, the action id selects the road. A scheduled event and a task start ask their
// subscribers and then report the outcome, while a restart, a continue and a service start answer
// 0 without firing, even with subscribers present. An unknown id comes back as not handled.
TEST_F(TmEventsTest, TheTaskManagersActions) {
  cAskActionParams action;
  struct Case {
    const char* name;
    uint32_t action_id;
    bool subscribed;
    bool allowed;
    oru::result_t start_answer;
    oru::result_t expected;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"a scheduled event without subscribers", kPreprocessScheduledEvent, false, true, 0, 0, {}},
      {"a scheduled event allowed", kPreprocessScheduledEvent, true, true, 0, 0, {"scheduled", "scheduled-done:1"}},
      {"a scheduled event cancelled", kPreprocessScheduledEvent, true, false, 0, static_cast<oru::result_t>(0x80000051),
       {"scheduled", "scheduled-done:0"}},
      {"a start refused", kPreprocessStartTask, true, true, static_cast<oru::result_t>(0x80000066),
       static_cast<oru::result_t>(0x80000066), {"start", "start-done:80000066"}},
      {"a start allowed", kPreprocessStartTask, true, true, 0, 0, {"start", "start-done:0"}},
      {"a restart", kPreprocessRestartTask, true, true, 0, 0, {}},
      {"a continue", kPreprocessContinueTask, true, true, 0, 0, {}},
      {"a service start", kPreprocessStartService, true, true, 0, 0, {}},
      {"an unknown action", 0x00160D01, true, true, 0, kTmNotHandled, {}},
  };
  for (const Case& c : cases) {
    UnsubscribeAll();
    if (c.subscribed) {
      Subscribe<ITaskStartEvents>(&tasks);
      Subscribe<IScheduledEventPreprocessedEvents>(&tasks);
      Subscribe<ITaskPreprocessStartEvents>(&tasks);
      Subscribe<ITaskStartPreprocessedEvents>(&tasks);
    }
    tasks.allowed = c.allowed;
    tasks.start_answer = c.start_answer;
    EXPECT_EQ(Events()->AskAction(&task, c.action_id, &action, nullptr, nullptr), c.expected) << c.name;
    EXPECT_EQ(journal.Take(), c.heard) << c.name;
  }
  // The lines below come from different cases and can be looked for together because this test
  // does not clear the tracer.
  EXPECT_TRUE(setting.HasLine(700, Line("Task type , name Scan_Objects cancelled by BL")));
  EXPECT_TRUE(setting.HasLine(700, Line("PREPROCESS_SHEDULED_EVENT for Scan_Objects received")));
  EXPECT_TRUE(setting.HasLine(700, Line("PREPROCESS_START_TASK returned result: 0x80000066")));
  EXPECT_TRUE(setting.HasLine(700, Line("UNKNOWN for Scan_Objects received")));
  EXPECT_TRUE(setting.HasLine(300, Line("Unknown TM action")));
}

// Each enabled entry has its found mark brought up to date against the images of the running
// processes. The call returns 1 if the last matching entry was newly found, 0 if it was marked
// already, and eNotFound if nothing matched.
TEST_F(TmEventsTest, TheSleepingModeCheckMatchesRunningProcesses) {
  monitor.Add({.pid = 10, .image = u"C:\\Games\\game.exe"});
  monitor.Add({.pid = 11, .image = u"C:\\Tools\\editor.exe"});
  monitor.Add({.pid = 12});  // no image: passed over
  cSleepingModeSettings smode;
  const auto add = [&](uint32_t enabled, const char16_t* pattern, uint32_t found) {
    // The pointer is used only until the next Append, so it does not matter whether the list moves
    // its elements when it grows.
    cSleepingModeApp* app = smode.apps.Append();
    app->enabled = enabled;
    bv_oru::CopyString(app->pattern, cStringObj(pattern));
    app->found = found;
  };
  add(1, u"C:\\Games\\*", 0);       // newly found
  add(0, u"C:\\Nothing\\*", 1);     // disabled: kept
  add(1, u"C:\\Missing\\*.exe", 1); // no longer running
  add(1, u"**\\editor.exe", 1);     // still found: the last match decides
  // Entry 0 is newly found, but entry 3 matches later and was marked before, so the result is 0.
  // Entry 1 keeps its mark because it is disabled, and entry 2 loses its mark because no process
  // matches.
  EXPECT_EQ(Events()->AskAction(&task, kPreprocessSleepingMode, &smode, nullptr, nullptr), 0);
  EXPECT_EQ(smode.apps[0].found, 1u);
  EXPECT_EQ(smode.apps[1].found, 1u);
  EXPECT_EQ(smode.apps[2].found, 0u);
  EXPECT_EQ(smode.apps[3].found, 1u);
  // Found again: the first is already set now.
  smode.apps[3].enabled = 0;
  // With entry 3 disabled, entry 0 is the last match. The first call marked it, so the result is
  // again 0.
  EXPECT_EQ(Events()->AskAction(&task, kPreprocessSleepingMode, &smode, nullptr, nullptr), 0);
  smode.apps[0].found = 0;
  // Once the mark is cleared, the same process counts as newly found and the result becomes 1.
  EXPECT_EQ(Events()->AskAction(&task, kPreprocessSleepingMode, &smode, nullptr, nullptr), 1);

  cSleepingModeSettings none_running;
  // The list is empty, so no entry can match, whatever processes are running.
  EXPECT_EQ(Events()->AskAction(&task, kPreprocessSleepingMode, &none_running, nullptr, nullptr), oru::eNotFound);
  cProfileBase not_sleeping_mode;
  EXPECT_EQ(Events()->AskAction(&task, kPreprocessSleepingMode, &not_sleeping_mode, nullptr, nullptr),
            oru::eInvalidArgument);
  EXPECT_EQ(Events()->AskAction(&task, kPreprocessSleepingMode, nullptr, nullptr, nullptr), oru::eInvalidArgument);
  setting.locator.Provide(IProcessMonitor::iid, nullptr);
  // The caller gets 0x80000063, while the trace below keeps 0x80000001, the code with which the
  // lookup of the monitor failed.
  EXPECT_EQ(Events()->AskAction(&task, kPreprocessSleepingMode, &smode, nullptr, nullptr),
            static_cast<oru::result_t>(0x80000063));
  EXPECT_TRUE(setting.HasLine(300, Line("Failed to get process monitor, err = 0x80000001")));
}

// The kind chooses the event. Kinds 1 and 3 fire the general settings event, 4 the notification
// event, and 7 the profile base event, which needs settings based on cProfileBase. A missing name
// is accepted with level 0 and recorded as an empty one; with level 5 it is refused, and so are
// missing settings. Refused calls fire nothing.
TEST_F(TmEventsTest, SettingsChangesByKind) {
  Subscribe<ITaskSettingsChangedEvents>(&host);
  Subscribe<INotifySettingsChangedEvents>(&host);
  Subscribe<IProfileBaseChangedEvents>(&host);
  // The stored state that the emulator must receive as the old configuration: enabled, level 2
  // and, after the update below, schedule mode 1.
  loaded.root.Profiles().Add({.name = "Updater", .enabled = true, .level = 2});
  cProfileInfo schedule;
  schedule.scheduleMode = 1;
  loaded.root.Profiles().Update("Updater", [&](belvok_host::TaskProfile& p) { p.schedule.info.CopyFields(schedule); });
  cTaskSettings settings;
  cProfileBase profile_base;
  struct Case {
    const char* name;
    const char* profile;
    cSerializable* settings;
    uint32_t level;
    uint32_t kind;
    oru::result_t expected;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"kind 1", "Updater", &settings, 5, 1, 0, {"settings:'Updater',5,1,9"}},
      {"kind 4", "Updater", &settings, 5, 4, 0, {"notify:'Updater'"}},
      {"kind 7", "Updater", &profile_base, 5, 7, 0, {"profile-base"}},
      {"kind 7 without a profile", "Updater", &settings, 5, 7, oru::eInvalidArgument, {}},
      {"no name, level 0", nullptr, &settings, 0, 3, 0, {"settings:'',0,3,9"}},
      {"no name, a level", nullptr, &settings, 5, 1, oru::eInvalidArgument, {}},
      {"no settings", "Updater", nullptr, 5, 1, oru::eInvalidArgument, {}},
      {"kind 3", "Updater", &settings, 0xFFFFFFFF, 3, 0, {"settings:'Updater',ffffffff,3,9"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Events()->OnSettingsChanged(c.profile, c.settings, c.level, c.kind, 9), c.expected) << c.name;
    EXPECT_EQ(journal.Take(), c.heard) << c.name;
  }
  // Left by the kind 7 case whose settings are not based on cProfileBase.
  EXPECT_TRUE(setting.HasLine(
      300, Line("zad_platform/src/bl_lib/logic/tmevents:140(settings->isBasedOn(cProfileBase::eIID)),(bool) failed: "
                "result = false")));
  // Only kind 3 with a name reaches the emulator, with the stored settings.
  EXPECT_EQ(emulator.calls, (std::vector<std::string>{"Updater,enabled 1,level 2,mode 1,new level 4294967295"}));

  // A failing emulator is traced, not returned; an unknown profile is not reported.
  emulator.answer = oru::eUnexpected;
  EXPECT_EQ(Events()->OnSettingsChanged("Updater", &settings, 1, 3, 0), 0);
  EXPECT_EQ(setting.CountContaining("OnSettingsChangedByUi(profile, &oldCfg, newCfg, newLevel)"), 1u);
  EXPECT_EQ(Events()->OnSettingsChanged("Unknown", &settings, 1, 3, 0), 0);
  // One call from the table and one from the failing emulator. The unknown profile added none,
  // though its change was still answered with 0.
  EXPECT_EQ(emulator.calls.size(), 2u);
}

// Statistics are asked from two events in turn. The legacy one is reached only while the first
// answers "not handled"; any other answer, such as 3, is final.
TEST_F(TmEventsTest, StatisticsRequestsAndTheMessageFilter) {
  Listener<IStatisticsRequestEvents> first(journal, "statistics");
  Listener<ILegacyStatisticsRequestEvents> legacy(journal, "legacy-statistics");
  cProfileBase statistics;
  EXPECT_EQ(Events()->GetStatistics(0, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(Events()->GetStatistics(0, &statistics), kTmNotHandled);
  // 1444864 is 0x160c00 in decimal, the id of the structure that nobody filled.
  EXPECT_TRUE(setting.HasLine(300, Line("GetStatistics failed, iid: 1444864")));
  Subscribe<IStatisticsRequestEvents>(&first);
  Subscribe<ILegacyStatisticsRequestEvents>(&legacy);
  legacy.answer = 0;
  EXPECT_EQ(Events()->GetStatistics(0, &statistics), 0);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"statistics", "legacy-statistics"}));
  first.answer = 3;
  EXPECT_EQ(Events()->GetStatistics(0, &statistics), 3);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"statistics"}));

  Subscribe<IServiceObjectRequestEvents>(&host);
  Subscribe<ITaskMessageFilterEvents>(&host);
  belvok::ObjectRef* object = nullptr;
  // The request passes its arguments as plain integers: the third is the address of the name and
  // the fourth the address that receives the object.
  EXPECT_EQ(Events()->OnRequest(1, 2, reinterpret_cast<uintptr_t>("CryptoHelperService"),
                                reinterpret_cast<uintptr_t>(&object)),
            0);
  // The event has no answer to give, so the result is eUnspecified even though a subscriber heard
  // the message.
  EXPECT_EQ(Events()->FilterTaskMessage(1, 2, 3, 4, 5), oru::eUnspecified);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"request:CryptoHelperService", "filter:1,5"}));
  EXPECT_TRUE(setting.HasLine(700, Line("FilterTaskMessage: entered")));
  // The two listeners are locals of this test and are destroyed before the fixture's destructor
  // could unsubscribe them.
  UnsubscribeAll();
}

// Each subscriber customises its own services: every one hears every name,
// whatever the one before it answered.
TEST_F(TmEventsTest, EveryServiceConfigurationSubscriberHearsEachName) {
  HostSubscriber other{journal};
  Subscribe<IServiceConfigurationCustomizeEvents>(&host);
  Subscribe<IServiceConfigurationCustomizeEvents>(&other);
  // The value 7 stands where a settings pointer goes. It may be any number, because the
  // subscribers only print it.
  EXPECT_EQ(sources->FireServiceConfigured(u"updater", 7), 0);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"service:updater,7", "service:updater,7"}));
  UnsubscribeAll();
}

TEST_F(TmEventsTest, HostNotificationsAndTaskManagerMessages) {
  Subscribe<IServiceConfigurationCustomizeEvents>(&host);
  Subscribe<IHostSettingsChangeEvents>(&host);
  // Names that begin with "bl." or "dns_client." are kept from the subscribers. The comparison
  // minds the case, so "BL.VpnClientLogic" passes, and so does "vpn", which has no such prefix.
  for (const char16_t* name : {u"bl.VpnClientLogic", u"dns_client.HostResolver", u"BL.VpnClientLogic", u"vpn"}) {
    EXPECT_EQ(sources->FireServiceConfigured(name, 7), 0);
  }
  // Three values are sent and two arrive: the subscriber gets the first and the third, recorded as
  // 1,3.
  sources->FireSettingsChange(1, 2, 3);
  EXPECT_EQ(journal.Take(), (std::vector<std::string>{"service:BL.VpnClientLogic,7", "service:vpn,7",
                                                      "host-settings:1,3"}));
  // The sink is no interface that a query would return, so the test converts the pointer itself.
  ISettingsChangeSink* settings_sink = logic;
  EXPECT_EQ(settings_sink->OnServiceSettingsChanged(u"bl.VpnClientLogic", nullptr), oru::eNotImplemented);

  Listener<ITmProfileMessageEvents> profile_message(journal, "1000");
  Listener<ITmProfileStoppedEvents> stopped(journal, "stopped");
  Listener<ITmMessage1002Events> m1002(journal, "1002");
  Listener<ITmMessage1003Events> m1003(journal, "1003");
  Listener<ITmMessage1004Events> m1004(journal, "1004");
  Listener<ITmMessage1005Events> m1005(journal, "1005");
  Listener<ITmMessage1009Events> m1009(journal, "1009");
  Subscribe<ITmProfileMessageEvents>(&profile_message);
  Subscribe<ITmProfileStoppedEvents>(&stopped);
  Subscribe<ITmMessage1002Events>(&m1002);
  Subscribe<ITmMessage1003Events>(&m1003);
  Subscribe<ITmMessage1004Events>(&m1004);
  Subscribe<ITmMessage1005Events>(&m1005);
  Subscribe<ITmMessage1009Events>(&m1009);
  cProfileBase stopping;
  // This state makes message 0x1000 fire the stopped event as well, after the general one. The
  // state 0x10 below does not.
  stopping.state = 0x94;
  cProfileBase running;
  running.state = 0x10;
  // Is not based on cProfileBase, so it has no profile state to judge: message 0x1000 fires only
  // the general event for it.
  cProfileInfo not_a_profile;
  struct Case {
    uint32_t id;
    cSerializable* structure;
    uint32_t size;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {0x1000, &stopping, 0xFFFFFFFF, {"1000:160c00", "stopped:160c00"}},
      {0x1000, &running, 0xFFFFFFFF, {"1000:160c00"}},
      {0x1000, &not_a_profile, 0xFFFFFFFF, {"1000:e2b80200"}},
      {0x1000, &stopping, 16, {}},
      {0x1000, nullptr, 0xFFFFFFFF, {}},
      {0x1001, &running, 0xFFFFFFFF, {}},
      {0x1002, &running, 0xFFFFFFFF, {"1002:160c00"}},
      {0x1003, &running, 0xFFFFFFFF, {"1003:160c00"}},
      {0x1004, &running, 0xFFFFFFFF, {"1004:160c00"}},
      {0x1005, &running, 0xFFFFFFFF, {"1005:160c00"}},
      {0x1008, &running, 0xFFFFFFFF, {}},
      {0x1009, &running, 0xFFFFFFFF, {"1009:160c00"}},
  };
  for (const Case& c : cases) {
    // Each message answers 0, whether it was passed on, ignored like 0x1001 and 0x1008, or dropped
    // for its size or a null structure. Only the journal tells these apart.
    EXPECT_EQ(logic->OnTaskManagerMessage(c.id, c.structure, c.size), 0);
    EXPECT_EQ(journal.Take(), c.heard) << std::hex << c.id;
  }
  // The seven listeners are locals and must leave the bus before they are destroyed at the end of
  // the test.
  UnsubscribeAll();
}

}  // namespace
}  // namespace ui_bridge
