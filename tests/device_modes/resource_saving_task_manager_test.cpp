#include "device_modes/resource_saving_task_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "doubles/task_manager_fixture.h"
#include "doubles/record_ids.h"

namespace device_modes {
namespace {

const oru::string8_t kMode("ModeId_HibernationOrShortlyAfter");
constexpr int32_t kReason = kHibernationCancelReason;
constexpr uint32_t kRunning = 0x300021;

std::string Line(const std::string& text) { return "bl\t[ResourceSavingTaskManager]\t" + text; }

TaskTypeModeEntryList Entries(std::initializer_list<TaskTypeModeEntry> entries) {
  TaskTypeModeEntryList list;
  for (const auto& e : entries) list.push_back(e);
  return list;
}

class ResourceSavingTaskManagerTest : public test::TaskManagerFixture {
 protected:
  ResourceSavingTaskManagerTest() { Make(); }
  ~ResourceSavingTaskManagerTest() override { Destroy(); }

  void Make() {
    product_platform::ILogic* made = nullptr;
    kResourceSavingTaskManagerRegistration.creator(&made, setting.context);
    logic = static_cast<ResourceSavingTaskManager*>(made);
    void* raw = nullptr;
    ASSERT_EQ(logic->QueryInterface(IResourceSavingTaskManager::iid, &raw), 0);
    manager = static_cast<IResourceSavingTaskManager*>(raw);
  }
  void Destroy() {
    if (manager != nullptr) manager->Release();
    manager = nullptr;
    if (logic != nullptr) logic->Release();
    logic = nullptr;
  }

  void Suppress(uint32_t flags, uint32_t kinds, int32_t reason = kReason) {
    manager->TaskTypes()->SetModeSuppressions(kMode, Entries({{oru::string8_t("updater"), flags, kinds}}), reason);
  }
  void On() { manager->Modes()->EnableMode(kMode); }
  void Off() { manager->Modes()->DisableMode(kMode); }
  bool Has(const std::string& text) const { return setting.CountLine(Line(text)) > 0; }

  ResourceSavingTaskManager* logic = nullptr;
  IResourceSavingTaskManager* manager = nullptr;
  boost::shared_ptr<int> owner{new int(0)};  // what the handlers track
};

TEST_F(ResourceSavingTaskManagerTest, TheRecordAndTheSubscriptions) {
  const product_platform::LogicRegistration& r = kResourceSavingTaskManagerRegistration;
  EXPECT_EQ(r.clsid, 0x6E2315E1u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x90DC697D}));
  EXPECT_EQ(r.exclusiveInterfaces, nullptr);
  for (const oru::iid_t e : {0xBDF9D8BCu, 0x007949A6u, 0x927B0B20u, 0xDA445B43u, 0xF9783FCEu, 0xE0A669ACu}) {
    EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  }
}

// One case: the mode's list, how the task starts, and what becomes of it.
struct SuppressionCase {
  const char* what;
  int32_t reason;     // of the mode
  uint32_t flags;     // of "updater"
  uint32_t kinds;     // of "updater"
  bool name_listed;   // "Updater" is a suppressed scheduled name
  bool scheduled;     // a scheduled start (else a user start of kind 0)
  bool start_passes;  // the start is let through
  std::vector<uint32_t> running_requests;  // asked of the running task when the mode comes on
  bool suppressed_handler;                 // the task-suppressed handlers heard of it
};

TEST_F(ResourceSavingTaskManagerTest, SuppressionOfStartsAndRunningTasks) {
  const SuppressionCase cases[] = {
      {"reason 0 suppresses nothing", 0, 3, 7, true, true, true, {}, false},
      {"flags 2: the start passes, the running task is stopped", kReason, 2, 2, false, false, true, {4}, true},
      {"flags 1: the start is refused, a running task is left", kReason, 1, 2, false, false, false, {}, false},
      {"a service kind leaves a user start", kReason, 3, 4, false, false, true, {}, false},
      {"a listed name is refused and stopped whatever the flags", kReason, 0, 1, true, true, false, {4}, true},
      {"a listed name with the type's flags 2", kReason, 2, 2, true, true, false, {4}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Destroy();
    Make();
    loaded.root.Profiles().Clear();
    AddTask("Updater", "updater");
    boost::signals2::connection connection;
    std::vector<std::string> told;
    manager->ConnectTaskSuppressed(
        &connection, [&](const oru::string8_t& type, const oru::string8_t& name) {
          told.push_back(std::string(type.c_str()) + "/" + name.c_str());
        },
        owner);
    Suppress(c.flags, c.kinds, c.reason);
    if (c.name_listed) manager->ScheduledNames()->SuppressScheduledTask(kMode, oru::string8_t("Updater"), c.reason);
    On();
    // The start while the mode is on.
    if (c.scheduled) {
      EXPECT_EQ(ScheduledStart("updater", "Updater"), c.start_passes);
    } else {
      EXPECT_EQ(Start("updater", "Updater", 1) >= 0, c.start_passes);
      if (!c.start_passes) {
        EXPECT_EQ(Start("updater", "Updater", 2), kReason);
      }
    }
    // A task that runs already when the mode comes on.
    Off();
    loaded.root.Profiles().Update("Updater", [](belvok_host::TaskProfile& p) { p.state_requests.clear(); });
    if (c.scheduled) {
      manager->ScheduledNames()->UnsuppressScheduledTask(kMode, oru::string8_t("Updater"));
      ASSERT_TRUE(ScheduledStart("updater", "Updater"));
      if (c.name_listed) manager->ScheduledNames()->SuppressScheduledTask(kMode, oru::string8_t("Updater"), c.reason);
    } else {
      ASSERT_GE(Start("updater", "Updater", 1), 0);
    }
    told.clear();
    On();
    EXPECT_EQ(RequestedStates("Updater"), c.running_requests);
    EXPECT_EQ(told, c.suppressed_handler ? std::vector<std::string>{"updater/Updater"} : std::vector<std::string>{});
    if (!c.running_requests.empty() && !Requests("Updater").empty()) {
      EXPECT_EQ(Requests("Updater")[0].client, 0u);
      EXPECT_EQ(Requests("Updater")[0].delay, 0);
    }
    connection.disconnect();
  }
}

TEST_F(ResourceSavingTaskManagerTest, AStartMarkedScheduledIsLeftToTheScheduledPath) {
  Suppress(3, 7);
  On();
  EXPECT_EQ(Start("updater", "Updater", 1, true), 0);
  EXPECT_TRUE(Has("Task is marked as scheduled: Updater"));
  EXPECT_FALSE(ScheduledStart("updater", "Updater"));
}

TEST_F(ResourceSavingTaskManagerTest, TheStartReasonDecidesTheKind) {
  // Only manual starts are held back: a user request (kinds 1 to 3 here, the
  // host keeps no property of value 0) is refused, a start without a
  // requester is a service one.
  Suppress(1, 2);
  On();
  for (const int64_t kind : {1, 2, 3}) EXPECT_EQ(Start("updater", "Updater", kind), kReason) << kind;
  EXPECT_EQ(Start("updater", "Updater", -1), 0);
  EXPECT_EQ(Start("updater", "Updater", 7), 0) << "an unknown kind is a service start";
  EXPECT_TRUE(Has("Start of task with type: updater and name: Updater was rejected with reason: 0xa1910006"));
}

TEST_F(ResourceSavingTaskManagerTest, GetSuppressingModesListsATypeWhateverItsFlags) {
  Suppress(0, 2);
  manager->ScheduledNames()->SuppressScheduledTask(oru::string8_t("ConnectedStandby"), oru::string8_t("Updater"),
                                                   kConnectedStandbyCancelReason);
  EXPECT_TRUE(manager->TaskTypes()->GetSuppressingModes(oru::string8_t("updater"), oru::string8_t("Updater"), 7).empty());
  On();
  manager->Modes()->EnableMode(oru::string8_t("ConnectedStandby"));
  EXPECT_EQ(manager->TaskTypes()->GetSuppressingModes(oru::string8_t("updater"), oru::string8_t("Updater"), 2),
            (std::set<oru::string8_t>{kMode}));
  EXPECT_EQ(manager->TaskTypes()->GetSuppressingModes(oru::string8_t("updater"), oru::string8_t("Updater"), 1),
            (std::set<oru::string8_t>{oru::string8_t("ConnectedStandby")}));
  EXPECT_EQ(manager->TaskTypes()->GetSuppressingModes(oru::string8_t("updater"), oru::string8_t("Updater"), 4),
            (std::set<oru::string8_t>{}));
  TaskTypeSuppressionList manual;
  manager->TaskTypes()->GetManualTaskTypesToSuppress(kMode, manual);
  ASSERT_EQ(manual.size(), 1u);
  EXPECT_EQ(manual[0].flags, 0u);
}

TEST_F(ResourceSavingTaskManagerTest, TheFirstForceRunHandlerAnsweringTrueWins) {
  Suppress(1, 2);
  On();
  std::vector<int> asked;
  boost::signals2::connection a;
  boost::signals2::connection b;
  boost::signals2::connection c;
  boost::shared_ptr<int> tracked(new int(0));
  manager->ConnectForceRunCheck(&a, [&](const oru::string8_t&, const oru::string8_t&) { asked.push_back(1); return false; },
                                owner);
  manager->ConnectForceRunCheck(&b, [&](const oru::string8_t&, const oru::string8_t&) { asked.push_back(2); return true; },
                                tracked);
  manager->ConnectForceRunCheck(&c, [&](const oru::string8_t&, const oru::string8_t&) { asked.push_back(3); return true; },
                                owner);
  EXPECT_EQ(Start("updater", "Updater", 1), 0);
  EXPECT_EQ(asked, (std::vector<int>{1, 2}));
  EXPECT_TRUE(Has("task 'updater' ('Updater') is forced to run and is not suppressed"));
  asked.clear();
  c.disconnect();
  // The second handler's tracked object goes: its connection ends.
  tracked.reset();
  EXPECT_EQ(Start("updater", "Updater", 1), kReason);
  EXPECT_EQ(asked, (std::vector<int>{1}));
  a.disconnect();
}

TEST_F(ResourceSavingTaskManagerTest, APausedTypeIsPausedAndResumed) {
  AddTask("Updater", "updater");
  manager->SetTaskSuppressState(oru::string8_t("updater"), TaskSuppressState::Paused);
  EXPECT_TRUE(Has("Set suppress state for updater: Paused"));
  Suppress(2, 2);
  ASSERT_GE(Start("updater", "Updater", 1), 0);
  On();
  EXPECT_EQ(RequestedStates("Updater"), (std::vector<uint32_t>{2}));
  EXPECT_EQ(StateOf("Updater"), 0x100062u);
  Off();
  EXPECT_EQ(RequestedStates("Updater"), (std::vector<uint32_t>{2, 1}));
  EXPECT_TRUE(Has("Starting task 'Updater' priority: 0"));
}

TEST_F(ResourceSavingTaskManagerTest, ATaskPausedBySomeoneElseIsNotTakenOver) {
  AddTask("Updater", "updater");
  manager->SetTaskSuppressState(oru::string8_t("updater"), TaskSuppressState::Paused);
  Suppress(2, 2);
  ASSERT_GE(Start("updater", "Updater", 1), 0);
  SetState("Updater", 0x100062);
  On();
  EXPECT_TRUE(Has("Task 'Updater' will not be suppressed because it is already paused"));
  Off();
  EXPECT_TRUE(RequestedStates("Updater").empty()) << "never resumed";
}

TEST_F(ResourceSavingTaskManagerTest, ACompletedPausedTaskIsNotStartedAgainAndStaysSuppressed) {
  AddTask("Updater", "updater");
  manager->SetTaskSuppressState(oru::string8_t("updater"), TaskSuppressState::Paused);
  Suppress(2, 2);
  ASSERT_GE(Start("updater", "Updater", 1), 0);
  On();
  ReportStates(belvok_host::StateReport::kAfterCall);
  loaded.root.Profiles().Update("Updater", [](belvok_host::TaskProfile& p) { p.state = 0xD0; });
  Off();
  EXPECT_TRUE(Has("Will not start task 'Updater' because it has been completed already"));
  EXPECT_EQ(RequestedStates("Updater"), (std::vector<uint32_t>{2}));
  setting.tracer.ClearRecords();
  logic->OnTracesEnabled();
  EXPECT_TRUE(setting.CountContaining("isSuppressed = yes") == 1);
}

// A paused task that has ended in any of the end states is not run again.
TEST_F(ResourceSavingTaskManagerTest, APausedTaskThatHasEndedIsNotStartedAgain) {
  manager->SetTaskSuppressState(oru::string8_t("updater"), TaskSuppressState::Paused);
  Suppress(2, 2);
  for (const uint32_t ended : {0x94u, 0xA0u, 0x4000F0u}) {
    const std::string name = "Updater" + std::to_string(ended);
    SCOPED_TRACE(name);
    AddTask(name, "updater");
    ASSERT_GE(Start("updater", name, 1), 0);
    On();
    ReportStates(belvok_host::StateReport::kAfterCall);
    loaded.root.Profiles().Update(name, [ended](belvok_host::TaskProfile& p) { p.state = ended; });
    Off();
    EXPECT_TRUE(Has("Will not start task '" + name + "' because it has been completed already"));
    EXPECT_EQ(RequestedStates(name), (std::vector<uint32_t>{2}));
  }
}

TEST_F(ResourceSavingTaskManagerTest, AStopReportedInsideTheCallErasesItsRecordAndTheOthersAreStillChecked) {
  AddTask("Updater", "updater");
  AddTask("Updater2", "updater");
  AddTask("Updater3", "updater");
  Suppress(2, 2);
  for (const char* name : {"Updater", "Updater2", "Updater3"}) ASSERT_GE(Start("updater", name, 1), 0);
  // Each stop reports the end (0xA0) inside the call: the record goes while
  // the re-check walks.
  On();
  for (const char* name : {"Updater", "Updater2", "Updater3"}) {
    EXPECT_EQ(RequestedStates(name), (std::vector<uint32_t>{4})) << name;
    EXPECT_TRUE(Has(std::string("Erase task with key updater;") + name + ", session 1")) << name;
  }
  Off();
  for (const char* name : {"Updater", "Updater2", "Updater3"}) {
    EXPECT_EQ(RequestedStates(name), (std::vector<uint32_t>{4})) << name;
  }
}

TEST_F(ResourceSavingTaskManagerTest, ARefusedStartIsRestartedWhenTheModeEnds) {
  AddTask("Updater", "updater");
  Suppress(1, 2);
  On();
  EXPECT_EQ(Start("updater", "Updater", 1), kReason);
  Off();
  EXPECT_TRUE(RequestedStates("Updater").empty()) << "posted, not yet run";
  RunJobs();
  ASSERT_EQ(Requests("Updater").size(), 1u);
  EXPECT_EQ(Requests("Updater")[0].state, 1u);
  EXPECT_EQ(Requests("Updater")[0].delay, -1);
  EXPECT_EQ(setting.CountContaining("Restarting task 'Updater', thread priority: 0, was scheduled: 0, start time: "), 1u);
}

TEST_F(ResourceSavingTaskManagerTest, TheTraceDumpForOneModeTwoTypesOneRefusedStartAndOneTask) {
  AddTask("Scan", "ods");
  manager->SetTaskSuppressState(oru::string8_t("updater"), TaskSuppressState::Stopped);
  manager->TaskTypes()->SetModeSuppressions(
      kMode, Entries({{oru::string8_t("updater"), 3, 3}, {oru::string8_t("ods"), 1, 2}}), kReason);
  ASSERT_GE(Start("ods", "Scan", 1), 0);
  On();
  EXPECT_EQ(Start("updater", "Updater", 1), kReason);
  setting.tracer.ClearRecords();
  product_platform::FireEvent(bus[bl_lib::ITracesEnabledEvents::iid], &bl_lib::ITracesEnabledEvents::OnTracesEnabled);
  EXPECT_EQ(setting.Lines(700), (std::vector<std::string>{
                                    Line("OnTracesEnabled: suppressedStates"),
                                    Line("taskType = updater, suppressed state = [Stopped]"),
                                    Line("modes"),
                                    Line("modeId = ModeId_HibernationOrShortlyAfter, data = [isOn = yes, reason = "
                                         "-1584332794, manualTaskTypesToSuppress = [taskType = ods, data = "
                                         "[suppressFlags = 1]taskType = updater, data = [suppressFlags = 3]], "
                                         "scheduledTaskTypesToSuppress = [taskType = updater, data = [suppressFlags = "
                                         "3]], scheduledTasksToSuppress = []]"),
                                    Line("rejectedTasksStart"),
                                    Line("key = updater;Updater, info = [priority = 0, schedule is empty]"),
                                    Line("tasksState"),
                                    Line("key = ods;Scan, state = [threadPriority = 0, isScheduled = no, "
                                         "isStartedByUser = yes, isSuppressed = no, sessionId = 1]"),
                                }));
}

}  // namespace
}  // namespace device_modes
