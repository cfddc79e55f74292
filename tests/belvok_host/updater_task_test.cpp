#include "belvok_host/updater_task.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/task_manager.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/tm_events.h"
#include "runtime/belvok_root.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"

namespace belvok_host {
namespace {

using belvok::ObjectRef;

// The task-state messages and run events in the order they came.
std::vector<std::string>* g_heard = nullptr;

std::string Narrow(const cStringObj& text) {
  return std::string(text_utils::Utf16ToUtf8(oru::string16_t(text.data, text.length)).c_str());
}

oru::result_t Heard(ObjectRef*, uint32_t message_class, uint32_t message_id, ObjectRef*, ObjectRef*, ObjectRef*,
                    void* buffer, uint32_t* length) {
  if (message_class != kTmMessageClass || buffer == nullptr || length == nullptr) return 0;
  const cProfileBase* record = AsTaskStateRecord(static_cast<cSerializable*>(buffer));
  if (message_id != 0x1000 || *length != 0xFFFFFFFF || record == nullptr) {
    g_heard->push_back("malformed");
    return 0;
  }
  char line[160];
  std::snprintf(line, sizeof line, "%s/%s %x code %x session %u", Narrow(record->sType).c_str(),
                Narrow(record->sName).c_str(), record->state, TaskErrorCode(*record), record->number4);
  g_heard->push_back(line);
  return 0;
}

class RunSink final : public oru::UncountedObjectImpl<updater::IUpdateProcessEvents> {
 public:
  oru::result_t OnUpdateStarted() override { return Note("run started"); }
  oru::result_t OnComponentUpdated(const updater::UpdatedComponent* component) override {
    return Note("updated " + std::string(component->name.begin(), component->name.end()));
  }
  oru::result_t OnUpdateFinished(bool outcome) override { return Note(outcome ? "run ok" : "run failed"); }

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t Note(const std::string& event) {
    g_heard->push_back(event);
    return oru::sOk;
  }
};

class UpdaterTaskTest : public ::testing::Test {
 protected:
  UpdaterTaskTest() {
    g_heard = &heard;
    // The task-state records take their texts from the root's heap.
    bv_oru::SetBelvokRoot(root.Object());
    InstallTaskManager(root);
    // The business logic listens where the core registers: the
    // configuration object.
    ObjectRef* receiver = nullptr;
    belvok::SystemOperation<belvok::CreateChildOp>(root.Object(), belvok::kOpCreateChild)(
        root.System(), root.Object(), &receiver, belvok::kInterfaceMessageReceiver, 0, 0);
    belvok::SystemOperation<belvok::SetPointerPropertyOp>(receiver, belvok::kOpSetPointerProperty)(
        belvok::SystemOf(receiver), belvok::kPropertyReceiveCallback, reinterpret_cast<void*>(&Heard));
    belvok::SystemOperation<belvok::FinishCreationOp>(receiver, belvok::kOpFinishCreation)(
        belvok::SystemOf(receiver));
    belvok::SystemOperation<belvok::RegisterMessageClassOp>(receiver, belvok::kOpRegisterMessageClass)(
        belvok::SystemOf(receiver), kTmMessageClass, 0, root.ConfigurationObject().Ref(), 0, 0, 0, 0);
    EXPECT_EQ(runs->Subscribe(static_cast<updater::IUpdateProcessEvents*>(&sink)), 0);
    TaskProfile updater;
    updater.name = "Updater";
    updater.type = "Updater";
    updater.session = 3;
    root.Profiles().Add(updater);
    TaskProfile scanner;
    scanner.name = "Scan";
    scanner.type = "Scanner";
    root.Profiles().Add(scanner);
  }
  ~UpdaterTaskTest() override {
    bv_oru::SetBelvokRoot(nullptr);
    g_heard = nullptr;
  }

  oru::result_t SetProfileState(const char* name, uint32_t request) {
    using Op = uintptr_t (*)(ObjectRef*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    auto op = belvok::ObjectOperation<Op>(root.TaskManagerObject().Ref(), 7);
    return static_cast<oru::result_t>(static_cast<uint32_t>(
        op(root.TaskManagerObject().Ref(), reinterpret_cast<uintptr_t>(name), request, 0, 0, 0, 0)));
  }
  uint32_t StateOf(const char* name) { return root.Profiles().Find(name)->state; }

  std::vector<std::string> heard;
  BelvokRoot root;
  RunSink sink;
  oru::objptr_t<oru_host::UpdateProcessEventsSource> runs = oru_host::UpdateProcessEventsSource::Create();
};

TEST_F(UpdaterTaskTest, AStartedUpdaterRunsItsScriptWithTheRunEventsBetweenItsStates) {
  UpdaterTask task(root, runs);
  const struct {
    UpdaterRunScript script;
    std::vector<std::string> after_start;
  } cases[] = {
      {{0xA0, 0, {u"a", u"b"}, 0},
       {"Updater/Updater 300031 code 0 session 3", "run started", "updated a", "updated b", "run ok",
        "Updater/Updater a0 code 0 session 3"}},
      {{0x004000F0, 0xA042000A, {}, 0},
       {"Updater/Updater 300031 code 0 session 3", "run started", "run failed",
        "Updater/Updater 4000f0 code a042000a session 3"}},
      {{0x94, 0, {}, 0},
       {"Updater/Updater 300031 code 0 session 3", "run started", "run failed", "Updater/Updater 94 code 0 session 3"}},
      // The updater does not come up: no run events.
      {{0xA0, 0, {u"a"}, static_cast<oru::result_t>(0x80000063)},
       {"Updater/Updater 4000f0 code 80000063 session 3"}},
  };
  int row = 0;
  for (const auto& c : cases) {
    ++row;
    heard.clear();
    task.SetScript(c.script);
    ASSERT_EQ(SetProfileState("updater", 1), 0) << "row " << row;
    // The start itself is the task manager's; the run waits to be played.
    EXPECT_EQ(heard, std::vector<std::string>{"Updater/Updater 300021 code 0 session 3"}) << "row " << row;
    EXPECT_EQ(task.Pending(), 1u);
    heard.clear();
    EXPECT_EQ(task.RunStarted(), 1u);
    EXPECT_EQ(heard, c.after_start) << "row " << row;
    EXPECT_EQ(StateOf("Updater"), c.script.start_failure != 0 ? 0x004000F0u : c.script.end_state) << "row " << row;
    EXPECT_EQ(task.Pending(), 0u);
  }
}

// A run's own work comes between its start and its end: the components it
// names are told after the script's, and its failure ends the run failed with
// its code whatever the script's end.
TEST_F(UpdaterTaskTest, ARunsOwnWorkNamesItsComponentsOrFailsTheRunWithItsCode) {
  UpdaterTask task(root, runs);
  const struct {
    oru::result_t outcome;
    std::vector<std::string> after_start;
    uint32_t state;
  } cases[] = {
      {0,
       {"Updater/Updater 300031 code 0 session 3", "run started", "updated a", "updated w", "run ok",
        "Updater/Updater a0 code 0 session 3"},
       0xA0},
      {static_cast<oru::result_t>(0x8000005A),
       {"Updater/Updater 300031 code 0 session 3", "run started", "updated a", "run failed",
        "Updater/Updater 4000f0 code 8000005a session 3"},
       0x004000F0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    UpdaterRunScript script{0xA0, 0, {u"a"}, 0};
    int calls = 0;
    script.work = [&](std::vector<std::u16string>* updated) {
      ++calls;
      // Asked after the run started.
      EXPECT_EQ(heard.size(), 2u);
      if (c.outcome >= 0) updated->push_back(u"w");
      return c.outcome;
    };
    task.SetScript(script);
    ASSERT_EQ(SetProfileState("updater", 1), 0);
    heard.clear();
    EXPECT_EQ(task.RunStarted(), 1u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(heard, c.after_start);
    EXPECT_EQ(StateOf("Updater"), c.state);
  }
}

// Played on the task's own thread, the run of a start comes after the start
// has returned; a run's start made from within a played run (as the product
// asks for a recovery run) is played next, and a stopped player leaves the
// next start queued.
TEST_F(UpdaterTaskTest, ThePlayerThreadPlaysEachStartInTurnUntilStopped) {
  UpdaterTask task(root, runs);
  task.SetScript({0xA0, 0, {u"a"}, 0});
  struct Restarter final : public oru::UncountedObjectImpl<updater::IUpdateProcessEvents> {
    oru::result_t OnUpdateStarted() override { return oru::sOk; }
    oru::result_t OnComponentUpdated(const updater::UpdatedComponent*) override { return oru::sOk; }
    oru::result_t OnUpdateFinished(bool) override {
      if (restarts-- > 0) return restart();
      return oru::sOk;
    }
    std::function<oru::result_t()> restart;
    int restarts = 1;

   protected:
    void DeleteThis() override {}
  } restarter;
  restarter.restart = [this] { return SetProfileState("Updater", 1); };
  ASSERT_EQ(runs->Subscribe(static_cast<updater::IUpdateProcessEvents*>(&restarter)), 0);
  task.PlayOnThread();
  task.PlayOnThread();  // already playing
  ASSERT_EQ(SetProfileState("Updater", 1), 0);
  while (task.Played() < 2) std::this_thread::yield();
  const std::vector<std::string> one_run = {"Updater/Updater 300031 code 0 session 3", "run started", "updated a",
                                            "run ok"};
  std::vector<std::string> expected = {"Updater/Updater 300021 code 0 session 3"};
  expected.insert(expected.end(), one_run.begin(), one_run.end());
  // The restart comes while the first run tells its end.
  expected.push_back("Updater/Updater 300021 code 0 session 3");
  expected.push_back("Updater/Updater a0 code 0 session 3");
  expected.insert(expected.end(), one_run.begin(), one_run.end());
  expected.push_back("Updater/Updater a0 code 0 session 3");
  EXPECT_EQ(heard, expected);
  EXPECT_EQ(task.Pending(), 0u);

  task.StopPlaying();
  task.StopPlaying();  // already stopped
  ASSERT_EQ(SetProfileState("Updater", 1), 0);
  EXPECT_EQ(task.Pending(), 1u);
  EXPECT_EQ(task.Played(), 2u);
  EXPECT_EQ(StateOf("Updater"), 0x300021u);
  EXPECT_EQ(runs->Unsubscribe(static_cast<updater::IUpdateProcessEvents*>(&restarter)), 0);
}

TEST_F(UpdaterTaskTest, OnlyAStartOfTheUpdaterQueuesARunAndEveryStateChangeIsRaised) {
  UpdaterTask task(root, runs);
  ASSERT_EQ(SetProfileState("Scan", 1), 0);
  ASSERT_EQ(SetProfileState("Scan", 4), 0);
  ASSERT_EQ(SetProfileState("Updater", 2), 0);  // paused
  EXPECT_EQ(heard, (std::vector<std::string>{"Scanner/Scan 300021 code 0 session 0", "Scanner/Scan a0 code 0 session 0",
                                             "Updater/Updater 100062 code 0 session 3"}));
  EXPECT_EQ(task.Pending(), 0u);
  EXPECT_EQ(task.RunStarted(), 0u);

  // A start the task manager refuses runs nothing.
  root.Profiles().FailOperation("Updater", ProfileOp::kSetState, static_cast<oru::result_t>(0x80000063));
  heard.clear();
  EXPECT_EQ(SetProfileState("Updater", 1), static_cast<oru::result_t>(0x80000063));
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(task.Pending(), 0u);
}

TEST_F(UpdaterTaskTest, AStartRefusedByTheGateKeepsItsRequestAndLeavesTheState) {
  std::vector<std::string> asked;
  root.Profiles().SetStartGate([&](const std::string& name, const std::string& type) -> oru::result_t {
    asked.push_back(name + "/" + type);
    return name == "Updater" ? static_cast<oru::result_t>(0x80000063) : 0;
  });
  EXPECT_EQ(SetProfileState("updater", 1), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(SetProfileState("Updater", 4), 0) << "only starts are gated";
  EXPECT_EQ(SetProfileState("Scan", 1), 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"Updater/Updater", "Scan/Scanner"}));
  EXPECT_EQ(StateOf("Updater"), 0xA0u);
  EXPECT_EQ(root.Profiles().Find("Updater")->state_requests.size(), 2u);
  EXPECT_EQ(heard, (std::vector<std::string>{"Updater/Updater a0 code 0 session 3",
                                             "Scanner/Scan 300021 code 0 session 0"}));
  root.Profiles().SetStartGate(nullptr);
}

TEST_F(UpdaterTaskTest, WithoutTheUpdaterTaskAStartStaysRunningAndTheTableForgetsAGoneTask) {
  {
    UpdaterTask task(root, runs);
  }
  ASSERT_EQ(SetProfileState("Updater", 1), 0);
  EXPECT_EQ(heard, std::vector<std::string>{"Updater/Updater 300021 code 0 session 3"});
  EXPECT_EQ(StateOf("Updater"), 0x300021u);
}

}  // namespace
}  // namespace belvok_host
