/*
 * Runs the update-history logic against a fake secure store, a test event bus and a recording
 * sink, and checks the state it holds, stores and announces. A typical test puts bytes under key
 * 2, calls Create() so that a new instance reads them, fires an event on the bus, then compares
 * State() and the recorded changes. A completed updater task moves the state to 2, an installation
 * or migration turns 2 into 1, and a reset returns it to 0. Storage outlasts the logic within a
 * test, so a second Create() acts as a restart.
 */
#include "updates/update_history.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/framework/fire_event.h"
#include "core/public/query_profile_by_name.h"
#include "doubles/event_bus.h"
#include "doubles/task_state_record.h"
#include "doubles/fake_secure_storage.h"
#include "doubles/logic_test_core.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace updates {
namespace {

using product_platform::FireEvent;

class HistoryEventsSink final : public oru::UncountedObjectImpl<IUpdateHistoryEvents> {
 public:
  void OnUpdateHistoryChanged(uint32_t previous, uint32_t current) override {
    {
      std::lock_guard lock(m_mutex);
      m_changes.emplace_back(previous, current);
    }
    // Runs after the lock is released, so a hook may call TakeChanges() without deadlocking. The
    // mutex does not cover on_change itself, so set it only while no event is being delivered.
    if (on_change) on_change();
  }
  std::function<void()> on_change;
  std::vector<std::pair<uint32_t, uint32_t>> TakeChanges() {
    std::lock_guard lock(m_mutex);
    // Empties the record as it is read, so each call returns only the changes since the previous
    // one.
    return std::exchange(m_changes, {});
  }

 protected:
  // The fixture holds the sink by value, so dropping the last reference must not free it.
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<std::pair<uint32_t, uint32_t>> m_changes;
};

using Changes = std::vector<std::pair<uint32_t, uint32_t>>;

class UpdateHistoryTest : public ::testing::Test {
 protected:
  UpdateHistoryTest() {
    bv_oru::ForgetProfileCompareFunction();
    bv_oru::SetBelvokRoot(root.Object());
    setting.locator.Provide(ISecureStorage::iid, static_cast<ISecureStorage*>(&storage));
    bus[IUpdateHistoryEvents::iid]->Subscribe(static_cast<IUpdateHistoryEvents*>(&sink));
  }
  ~UpdateHistoryTest() override {
    // The logic goes first, while the root is still set. Left to member destruction, it would be
    // released only after the root had been cleared.
    logic.reset();
    bv_oru::SetBelvokRoot(nullptr);
  }

  void Create() {
    // Releases the previous instance before building the next, so that two of them do not both
    // answer the same event.
    logic.reset();
    product_platform::ILogic* made = nullptr;
    kUpdateHistoryRegistration.creator(&made, setting.context);
    logic.attach(made);
  }
  uint32_t State() {
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IUpdateHistory::iid, &raw), 0);
    const oru::objptr_t<IUpdateHistory> history(static_cast<IUpdateHistory*>(raw));
    // A value no test expects, so a call that leaves the output untouched cannot pass for a real
    // state.
    uint32_t state = 0xFFFF;
    EXPECT_EQ(history->GetUpdateHistoryState(&state), 0);
    return state;
  }
  bool Updated() {
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IUpdateHistoryFlag::iid, &raw), 0);
    const oru::objptr_t<IUpdateHistoryFlag> flag(static_cast<IUpdateHistoryFlag*>(raw));
    bool updated = false;
    EXPECT_EQ(flag->WasUpdated(&updated), 0);
    return updated;
  }
  void TaskState(const char* type, uint32_t state) {
    product_platform::test::FireTaskState(bus[ITmProfileMessageEvents::iid], type, "Updater", 0, 0, state);
  }

 public:
  // The events as their firing parties deliver them.
  void PostInstall() { FireEvent(bus[IPostInstallEvents::iid], &IPostInstallEvents::OnPostInstall, 0u); }
  void PostMigrate() { FireEvent(bus[IPostMigrateEvents::iid], &IPostMigrateEvents::OnPostMigrate); }
  void Reset() { FireEvent(bus[IUpdateHistoryResetEvents::iid], &IUpdateHistoryResetEvents::OnUpdateHistoryReset); }


 protected:
  belvok_host::BelvokRoot root;
  product_platform::test::LogicTestSetting setting;
  oru::test::FakeSecureStorage storage;
  HistoryEventsSink sink;  // outlives the bus that holds it
  // Built from setting.locator, so it must be declared after setting.
  product_platform::test::EventBus bus{setting.locator,
                                       {IUpdateHistoryEvents::iid, IUpdateHistoryResetEvents::iid,
                                        IPostInstallEvents::iid, IPostMigrateEvents::iid,
                                        ITmProfileMessageEvents::iid}};
  oru::objptr_t<product_platform::ILogic> logic;
};

TEST_F(UpdateHistoryTest, AFirstStartTracesTheMissingValueAndAnswersNoUpdate) {
  Create();
  EXPECT_TRUE(setting.HasLine(
      500, "bl\t[UpdateHistory]\t2 is unavailable (first run after install?), err = 0x8000004c (Not found)"))
      << (setting.Lines(500).empty() ? std::string() : setting.Lines(500).front());
  EXPECT_EQ(State(), 0u);
  EXPECT_FALSE(Updated());
  // One subscription per event interface; a second one would handle the same event twice.
  EXPECT_EQ(bus.Sinks(ITmProfileMessageEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(IPostInstallEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(IPostMigrateEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(IUpdateHistoryResetEvents::iid), 1u);
}

TEST_F(UpdateHistoryTest, TheUpdaterTaskStatesMoveTheHistory) {
  // The type must match as a whole word but not in the case of its first letter: "Updater" counts,
  // "update" does not. Of the states listed, only two set the history.
  const struct {
    const char* type;
    uint32_t state;
    bool sets;
  } cases[] = {
      {"updater", kTaskStateCompleted, true}, {"Updater", kTaskStateD0, true},
      {"updater", kTaskStateFailed, false},   {"updater", kTaskStateStopped, false},
      {"updater", kTaskStateRunning, false},  {"ods", kTaskStateCompleted, false},
      {"update", kTaskStateCompleted, false},
  };
  for (const auto& c : cases) {
    // Restores 0 each round, since a preceding case that sets the history leaves 2 in storage.
    storage.SetValue(2, {0, 0, 0, 0});
    Create();
    sink.TakeChanges();
    TaskState(c.type, c.state);
    EXPECT_EQ(State(), c.sets ? 2u : 0u) << c.type << " " << c.state;
    EXPECT_EQ(Updated(), c.sets) << c.type << " " << c.state;
    EXPECT_EQ(sink.TakeChanges(), (c.sets ? Changes{{0, 2}} : Changes{})) << c.type << " " << c.state;
    // The state is stored as four bytes, lowest first, so 2 becomes {2, 0, 0, 0}.
    EXPECT_EQ(storage.Value(2), (std::vector<uint8_t>{static_cast<uint8_t>(c.sets ? 2 : 0), 0, 0, 0}));
  }
  // The last case left the state at 0, so this run announces {0, 2}; the next finds 2 already
  // there and stays silent.
  TaskState("updater", kTaskStateCompleted);
  EXPECT_EQ(sink.TakeChanges(), (Changes{{0, 2}}));
  TaskState("updater", kTaskStateCompleted);
  EXPECT_EQ(sink.TakeChanges(), Changes{}) << "a second completed run changes nothing";
}

TEST_F(UpdateHistoryTest, AMessageThatIsNoTaskProfileIsIgnored) {
  storage.SetValue(2, {0, 0, 0, 0});
  Create();
  sink.TakeChanges();
  // Another structure under the task-state event, however its words read.
  cProfileInfo other;
  // Carries the completed value in a different structure, so the message has to be told apart by
  // its type, not its contents.
  other.scheduleMode = kTaskStateCompleted;
  product_platform::FireEvent(bus[ITmProfileMessageEvents::iid], &ITmProfileMessageEvents::OnTmMessage,
                              static_cast<cSerializable*>(&other));
  product_platform::FireEvent(bus[ITmProfileMessageEvents::iid], &ITmProfileMessageEvents::OnTmMessage,
                              static_cast<cSerializable*>(nullptr));
  EXPECT_EQ(State(), 0u);
  EXPECT_EQ(sink.TakeChanges(), Changes{});
}

TEST_F(UpdateHistoryTest, AnInstallationOrMigrationOverAnUpdateSetsOne) {
  using Step = void (UpdateHistoryTest::*)();
  // Installation and migration act only on 2, and 0 and 1 stay put without an announcement. Stored
  // length is not strict: {2} reads as 2 with the absent bytes as zero, and {2, 0, 0, 0, 9, 9}
  // also reads as 2, so both give the change {2, 1}.
  const struct {
    const char* what;
    Step step;
    std::vector<uint8_t> stored;
    uint32_t state;
    Changes changes;
  } cases[] = {
      {"post-install at 2", &UpdateHistoryTest::PostInstall, {2, 0, 0, 0}, 1, {{2, 1}}},
      {"post-migrate at 2", &UpdateHistoryTest::PostMigrate, {2, 0, 0, 0}, 1, {{2, 1}}},
      {"post-install at 0", &UpdateHistoryTest::PostInstall, {0, 0, 0, 0}, 0, {}},
      {"post-install at 1", &UpdateHistoryTest::PostInstall, {1, 0, 0, 0}, 1, {}},
      {"reset at 2", &UpdateHistoryTest::Reset, {2, 0, 0, 0}, 0, {{2, 0}}},
      {"reset at 0", &UpdateHistoryTest::Reset, {0, 0, 0, 0}, 0, {}},
      {"a short value", &UpdateHistoryTest::PostInstall, {2}, 1, {{2, 1}}},
      {"a long value", &UpdateHistoryTest::PostMigrate, {2, 0, 0, 0, 9, 9}, 1, {{2, 1}}},
  };
  for (const auto& c : cases) {
    storage.SetValue(2, c.stored);
    Create();
    sink.TakeChanges();
    (this->*c.step)();
    EXPECT_EQ(State(), c.state) << c.what;
    EXPECT_EQ(sink.TakeChanges(), c.changes) << c.what;
  }
}

TEST_F(UpdateHistoryTest, TheChangeIsAnnouncedOutsideTheLogicsLock) {
  using Step = void (UpdateHistoryTest::*)();
  const struct {
    const char* what;
    Step step;
    uint32_t state;
  } cases[] = {
      {"post-install", &UpdateHistoryTest::PostInstall, 1},
      {"post-migrate", &UpdateHistoryTest::PostMigrate, 1},
      {"reset", &UpdateHistoryTest::Reset, 0},
  };
  for (const auto& c : cases) {
    storage.SetValue(2, {2, 0, 0, 0});
    Create();
    sink.TakeChanges();
    // A subscriber whose work asks the logic from another thread.
    uint32_t seen = 0xFFFF;
    // The join holds up the announcement until the other thread has its answer. If the logic
    // announced under its lock, State() would wait forever and the test would hang. A second
    // thread is needed because a recursive lock would let the announcing thread through.
    sink.on_change = [&] { std::thread([&] { seen = State(); }).join(); };
    (this->*c.step)();
    // The hook refers to this round's local variable, so it is removed before that goes out of
    // scope.
    sink.on_change = nullptr;
    EXPECT_EQ(seen, c.state) << c.what;
    EXPECT_EQ(sink.TakeChanges(), (Changes{{2, c.state}})) << c.what;
  }
}

TEST_F(UpdateHistoryTest, AFailedWriteStillChangesAndAnnouncesTheState) {
  Create();
  storage.FailWrites(oru::eUnspecified);
  TaskState("updater", kTaskStateCompleted);
  EXPECT_TRUE(setting.HasLine(300, "bl\t[UpdateHistory]\tCan not save 2 value 2, error 0x8000004b (Unspecified error)"))
      << setting.CountContaining("Can not save");
  EXPECT_EQ(State(), 2u);
  EXPECT_EQ(sink.TakeChanges(), (Changes{{0, 2}}));
  // Nothing reached storage, so the new state lives only in this instance.
  EXPECT_TRUE(storage.Value(2).empty());
}

TEST_F(UpdateHistoryTest, ANewInstanceReadsTheStateBack) {
  Create();
  TaskState("updater", kTaskStateCompleted);
  Create();
  EXPECT_EQ(State(), 2u);
  EXPECT_TRUE(Updated());
  // Log lines gather in the shared setting across both instances, so a count of one shows the
  // second found its value.
  EXPECT_EQ(setting.CountContaining("unavailable"), 1u) << "only the first instance found nothing";
}

TEST_F(UpdateHistoryTest, WithoutSecureStorageTheLogicIsNotCreated) {
  // Replaces the fake storage that the constructor provided.
  setting.locator.Provide(ISecureStorage::iid, nullptr);
  product_platform::ILogic* made = nullptr;
  EXPECT_THROW(kUpdateHistoryRegistration.creator(&made, setting.context), oru::CheckResultFailedException);
  // On a throw the output pointer stays null, leaving the caller nothing to release.
  EXPECT_EQ(made, nullptr);
}

}  // namespace
}  // namespace updates
