/*
 * Drives the update-state logic from the outside, through task states, profile changes, product
 * stop and migration events, and checks what it leaves behind. The fixture prepares services and
 * storage but not the logic itself; a test stores its text first and then calls Make, because the
 * saved categories are loaded from there. Results show up in the shared sync data, the stored
 * category text, the journals of the doubles and the trace. Delays run on a manual clock, so a
 * timed step happens when a test advances it, and pool work happens when a test runs the pool.
 */
#include "updates/update_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "core/public/profile_structures.h"
#include "core/public/tm_interfaces.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/product_data_doubles.h"
#include "doubles/recording_timer.h"
#include "doubles/task_state_record.h"
#include "doubles/temp_folder.h"
#include "doubles/update_controller_doubles.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/framework/timer.h"
#include "oru_host/storage/storage_components.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "win32/system/clock.h"

namespace updates {
namespace {

using product_platform::FireEvent;

// The manual clock starts at this value. A completed run has to report exactly it as the last
// update, which holds as long as the test does not advance the clock first.
constexpr uint64_t kNow = 132'696'144'000'000'000;
constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";

// The logic is made and destroyed separately from the fixture, so a test can change services or
// stored values between two lives of it while storage, doubles and clock carry on.
class UpdateStateTest : public ::testing::Test {
 protected:
  UpdateStateTest() {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*host, folder.path()), oru::sOk);
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), oru::sOk);
    // The logic gets the same storage object that StoreText and StoredText use, so both sides see
    // one set of values.
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    setting.core.Provide(IUpdateCategoriesExtension::iid, &last);
    setting.core.Provide(IUpdateCategoriesProvider::iid, &categories);
    setting.core.Provide(bl_lib::IProductState::iid, &states);
    setting.core.Provide(IUpdateController::iid, &controller);
    setting.core.Provide(bl_lib::IProductSyncData::iid, &sync);
    setting.locator.Provide(ITimer::iid, &timer);
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    setting.locator.Provide(IMigrationEventsSubscription::iid, &migration_source);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    // The pool is built from the locator, so the fake pool factory is registered there beforehand.
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    // Answers the task manager's method 2: args[0] is the profile name and args[1] the record to
    // fill. Names other than "Updater" get an error code. The lambda reads schedule_mode when it
    // is called, so a test may change the mode after Make.
    loaded.root.TaskManagerObject().SetHandler(2, [this](const auto& args) -> uintptr_t {
      if (std::strcmp(reinterpret_cast<const char*>(args[0]), "Updater") != 0) return 0x80000040u;
      reinterpret_cast<cProfileInfo*>(args[1])->scheduleMode = schedule_mode;
      return 0;
    });
  }
  ~UpdateStateTest() override {
    // The logic goes first, while the services it uses still exist. The handler captures this
    // fixture and is removed before the fixture's members die, and the storage reference is
    // dropped before the host that opened it is cleared.
    Destroy();
    setting.core.SetThreadPool(nullptr);
    loaded.root.TaskManagerObject().SetHandler(2, nullptr);
    storage.reset();
    host->Clear();
  }

  // Builds the logic through its registration and then lets it fetch its dependencies. The
  // returned reference is kept as a raw pointer and released by Destroy; call Destroy before a
  // second Make, since the pointer is simply overwritten.
  UpdateState* Make() {
    product_platform::ILogic* made = nullptr;
    kUpdateStateRegistration.creator(&made, setting.context);
    logic = static_cast<UpdateState*>(made);
    logic->AcquireDependencies();
    return logic;
  }
  // Clearing the pointer makes a second call harmless, which matters because tests call this
  // themselves and the destructor calls it again.
  void Destroy() {
    if (logic != nullptr) logic->Release();
    logic = nullptr;
  }
  // Writes the value the logic loads its categories from, so it belongs before Make. A failed
  // ASSERT leaves only this helper: the test is marked as failed, but its body goes on.
  void StoreText(const oru::string16_t& text) {
    oru::objptr_t<bl::IPersistentValue> stored(
        storage->GetValue("UpdateState", "UpToDateCategories", oru::variant_t(oru::string16_t())));
    ASSERT_GE(stored->Set(oru::variant_t(text)), 0);
  }
  oru::string16_t StoredText() {
    oru::objptr_t<bl::IPersistentValue> stored(
        storage->GetValue("UpdateState", "UpToDateCategories", oru::variant_t(oru::string16_t())));
    return stored->Get().get<oru::string16_t>();
  }
  // Searches the lines recorded so far. The tests of this fixture do not clear the tracer, so a
  // match can come from an earlier step of the same test.
  bool Traced(const std::string& text) const {
    for (const std::string& line : setting.tracer.Texts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Announces a profile as switched on: the old settings are a default config, the new ones have
  // enabled set to 1.
  void Enable(const char* profile) {
    cProfileConfig before;
    cProfileConfig after;
    after.enabled = 1;
    FireEvent(bus[ISettingsChangedByUIAsyncEvent::iid], &ISettingsChangedByUIAsyncEvent::OnSettingsChangedByUIAsync,
              profile, static_cast<const cProfileConfig*>(&before), static_cast<const cProfileConfig*>(&after));
  }
  std::vector<std::string> StateJournal() const { return states.Journal(); }

  // Members are built in this order and destroyed in reverse. Later ones hold references to
  // earlier ones: the clock override to the clock, the setting to the environment, the bus to the
  // locator, the timer to host_timer and the factory to the pool. Keep each after what it refers
  // to.
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::TempFolder folder;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> storage;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator,
                                       {ISettingsChangedByUIAsyncEvent::iid, bl_lib::IProductGoingToStopEvents::iid,
                                        ITmProfileMessageEvents::iid, IUpdateStateEvents::iid}};
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::test::RecordingTimer timer{host_timer.get()};
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  oru::test::LastCategoriesDouble last;
  oru::test::CategoriesProviderDouble categories;
  bl_lib::test::ProductStateDouble states;
  bl_lib::test::ProductSyncDataDouble sync;
  oru::test::UpdateControllerDouble controller;
  oru::test::SinkSourceDouble<IMigrationEventsSubscription::iid> migration_source;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  // With mode 2 a missed category may start the updater; with mode 1 it only raises the flag.
  uint32_t schedule_mode = 2;
  UpdateState* logic = nullptr;
};

// A migration notifier of the host that nothing asks.
class MigrationNotifierDouble final : public oru::UncountedObjectImpl<IMigrationNotifier> {
 public:
  oru::result_t Reserved3() override { return oru::sOk; }
  oru::result_t IsServiceNotRestartedAfterMigration(bool*) override { return oru::sOk; }

 protected:
  // Instances live on a test's stack, so there is nothing to free.
  void DeleteThis() override {}
};

TEST_F(UpdateStateTest, StoredCategoriesLoadWithoutEmptyPieces) {
  // Splitting at the semicolons gives "b", "", "a" and "". The empty pieces are dropped and the
  // rest comes back sorted, as a, b.
  StoreText(u"b;;a;");
  Make();
  EXPECT_EQ(logic->UpToDateCategories(), (std::vector<oru::string16_t>{u"a", u"b"}));
  uint64_t time = 0;
  // All bits set is the answer while no update has been recorded.
  EXPECT_EQ(*static_cast<IUpdateState*>(logic)->GetLastUpdate(&time), ~uint64_t{0}) << "never";
  EXPECT_FALSE(static_cast<IUpdateState*>(logic)->IsLastUpdateFailed());
}

TEST_F(UpdateStateTest, TheBeginningOfARunMarksItRunningAndClearsTheFlag) {
  Make();
  logic->OnTaskState(kTaskStateUpdaterBegins);
  EXPECT_TRUE(sync.GetData()->updaterRunning);
  // The exact comparison also proves that creating the logic does not touch the product state by
  // itself.
  EXPECT_EQ(StateJournal(), (std::vector<std::string>{"reset SomeBasesNeedUpdate"}));
}

TEST_F(UpdateStateTest, ACompletedRunCoveringTheUsedCategoriesIsRecorded) {
  Make();
  int fired = 0;
  struct Sink final : oru::UncountedObjectImpl<IUpdateStateEvents> {
    int* count;
    explicit Sink(int* c) : count(c) {}
    void OnUpdateStateChanged() override { ++*count; }
    void DeleteThis() override {}
  } sink(&fired);
  bus[IUpdateStateEvents::iid]->Subscribe(&sink);
  // Set beforehand, so that finding it false at the end shows that the completed run cleared it.
  sync.GetData()->updaterRunning = true;
  // The delivered and the used categories hold the same names in different order. The run still
  // counts as complete, and the text is stored sorted and joined as "a;b".
  last.SetLast({u"b", u"a"});
  categories.SetUsed({u"a", u"b"});
  logic->OnTaskState(kTaskStateCompleted);
  EXPECT_TRUE(Traced("Did some categories miss update: no"));
  EXPECT_EQ(StoredText(), u"a;b");
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(sync.GetData()->updaterRunning);
  uint64_t time = 0;
  EXPECT_EQ(*static_cast<IUpdateState*>(logic)->GetLastUpdate(&time), kNow);
  EXPECT_TRUE(StateJournal().empty());
  // The sink is a local object while the bus belongs to the fixture, so it has to leave the bus
  // before the test returns.
  bus[IUpdateStateEvents::iid]->Unsubscribe(&sink);
}

// In each row "b" is used but was not delivered. Only a completed run under mode 2 answers with a
// new start; mode 1 or a failed run sets the SomeBasesNeedUpdate state instead.
TEST_F(UpdateStateTest, AMissedCategoryStartsTheUpdaterOnceOrRaisesTheFlag) {
  const struct {
    uint32_t schedule_mode;
    uint32_t state;
    bool started;
  } cases[] = {{2, kTaskStateCompleted, true}, {1, kTaskStateCompleted, false}, {2, kTaskStateFailed, false}};
  for (const auto& c : cases) {
    Make();
    schedule_mode = c.schedule_mode;
    last.SetLast({u"a"});
    categories.SetUsed({u"a", u"b"});
    // The doubles keep their records across rows, so the row is judged by growth from these two
    // counts.
    const size_t journal = StateJournal().size();
    const size_t starts = controller.Calls().size();
    logic->OnTaskState(c.state);
    EXPECT_TRUE(Traced("Did some categories miss update: yes"));
    // The start is delayed by 20 seconds, so the controller hears of it only after the clock has
    // moved that far.
    clock.Advance(20'000);
    EXPECT_EQ(controller.Calls().size(), starts + (c.started ? 1 : 0)) << c.schedule_mode << " " << c.state;
    EXPECT_EQ(StateJournal().size(), journal + (c.started ? 0 : 1));
    if (c.started) {
      EXPECT_EQ(controller.Calls().back(), "start 1 0");
      EXPECT_TRUE(Traced("Updater successfully started."));
      // The server again leaves out "b": no endless restarts.
      logic->OnTaskState(kTaskStateCompleted);
      // Waiting the full delay again shows that no second start was armed. The still missing "b"
      // now raises the flag, which ends the chain after one restart.
      clock.Advance(20'000);
      EXPECT_EQ(controller.Calls().size(), starts + 1);
      EXPECT_EQ(StateJournal().back(), "set SomeBasesNeedUpdate 1");
    } else {
      EXPECT_EQ(StateJournal().back(), "set SomeBasesNeedUpdate 1");
    }
    // Whatever the logic object remembers, such as a restart already used, must not reach the next
    // row.
    Destroy();
  }
}

TEST_F(UpdateStateTest, EnablingAProfileChecksTheCategoriesFiveSecondsLater) {
  StoreText(u"a");
  Make();
  // The duplicate counts once, so a stored "a" covers this list.
  categories.SetUsed({u"a", u"a"});
  // These two profile names do not arm the timer; "Foo" below does, with a delay of 5000
  // milliseconds.
  Enable("Protection");
  Enable("Product");
  EXPECT_TRUE(timer.Ops().empty());
  Enable("Foo");
  ASSERT_EQ(timer.Ops().back(), "Set 5000");
  clock.Advance(5'000);
  EXPECT_TRUE(Traced("All categories for enabled profiles are up-to-date - no update needed"));

  categories.SetUsed({u"a", u"b"});
  // A missing category does not lead to a start while a run is in progress, since that run may
  // still bring it.
  sync.GetData()->updaterRunning = true;
  // Calling the check directly skips the five-second delay.
  logic->CheckCategories();
  EXPECT_TRUE(Traced("but updating now - no update needed"));
  sync.GetData()->updaterRunning = false;
  // With the same categories and no run in progress, the check arms the delayed start.
  logic->CheckCategories();
  EXPECT_TRUE(Traced("Some components for enabled profiles not up-to-date, run update"));
  EXPECT_EQ(timer.Ops().back(), "Set 20000");

  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  const auto ops = timer.Ops();
  // Protects the two index expressions below, which would wrap around on a shorter list.
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[ops.size() - 1], "CancelAndWait");
  EXPECT_EQ(ops[ops.size() - 2], "CancelAndWait");
  // The start armed above would be due now; the empty call list shows that the stop cancelled it.
  clock.Advance(20'000);
  EXPECT_TRUE(controller.Calls().empty()) << "cancelled";
}

TEST_F(UpdateStateTest, OnlyTheUpdatersOwnTaskStatesAreHandledAsynchronously) {
  Make();
  // The task type and the profile both have to fit, and the reference has to be zero: the last row
  // differs from the first only in its 7 and is ignored.
  const struct {
    const char16_t* type;
    const char16_t* profile;
    uint32_t reference;
    bool handled;
  } cases[] = {
      {u"Updater", u"Updater", 0, true},       {u"RollbackUpdate", u"Rollback", 0, true},
      {u"Scanner", u"Scanner", 0, false},      {u"Updater", u"Product", 0, false},
      {u"Updater", u"Protection", 0, false},   {u"Updater", u"Updater", 7, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    ++row;
    sync.GetData()->updaterRunning = false;
    // The event only queues work. The flag must still be false afterwards and may change once the
    // pool has run.
    product_platform::test::FireTaskState(bus[ITmProfileMessageEvents::iid], c.type, c.profile, c.reference, 0u,
                                          kTaskStateUpdaterBegins);
    EXPECT_FALSE(sync.GetData()->updaterRunning) << "not on the event's thread";
    pool.RunAll();
    EXPECT_EQ(sync.GetData()->updaterRunning, c.handled) << "case " << row;
  }
  // The same event as in the first, handled row, so the stopping state is the only reason for it
  // to be ignored.
  setting.core.SetStopping(true);
  sync.GetData()->updaterRunning = false;
  product_platform::test::FireTaskState(bus[ITmProfileMessageEvents::iid], u"Updater", u"Updater", 0, 0,
                                        kTaskStateUpdaterBegins);
  pool.RunAll();
  EXPECT_FALSE(sync.GetData()->updaterRunning) << "ignored while the product stops";
  setting.core.SetStopping(false);
}

TEST_F(UpdateStateTest, AFinishedMigrationChecksTheCategories) {
  Make();
  // The logic subscribes during creation, and only if the core offers a migration notifier. That
  // is why the notifier is provided before the second Make.
  EXPECT_EQ(migration_source.Count(), 0u) << "no notifier, no subscription";
  Destroy();
  MigrationNotifierDouble notifier;
  setting.core.Provide(IMigrationNotifier::iid, &notifier);
  Make();
  auto* sink = migration_source.First<IMigrationEvents>();
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->OnMigrationStarted(), oru::sOk);
  EXPECT_FALSE(Traced("no update needed"));
  // The check runs inside this call, with no need to run the pool or advance the clock. No used
  // categories were set in this test, so nothing is missing.
  EXPECT_EQ(sink->OnMigrationFinished(), oru::sOk);
  EXPECT_TRUE(Traced("All categories for enabled profiles are up-to-date - no update needed"));
  Destroy();
  // A refused subscription makes the creator throw. The creator is called directly here, so the
  // fixture's pointer stays null and teardown has nothing to release.
  migration_source.Refuse(static_cast<oru::result_t>(0x80000063));
  product_platform::ILogic* made = nullptr;
  EXPECT_THROW(kUpdateStateRegistration.creator(&made, setting.context), oru::CheckResultFailedException);
  // The notifier is local to this test and must not stay registered after it is gone.
  setting.core.Provide(IMigrationNotifier::iid, nullptr);
}

}  // namespace
}  // namespace updates
