/*
 * Tests the gaming mode from its inputs to its effects: detected games, full-screen reports, heavy
 * usage and settings go in, and the task manager, statistics, alert decisions, balloons and trace
 * are read back. The fixture provides the doubles first, then creates the logic, sends the
 * settings and the product start, and runs the queued work. Time comes from a manual clock and
 * work from a fake pool, so the 5500 ms delay and the 24-hour limit are crossed without waiting.
 * Tests about stored times release the logic and open the storage again. A derived fixture swaps
 * the task manager double for the product's own one.
 */
#include "device_modes/gaming_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "belvok_host/task_manager.h"
#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "core/logics/legacy_event_sink_stub.h"
#include "core/public/bl_settings.h"
#include "core/public/profile_structures.h"
#include "device_modes/decider_doubles.h"
#include "device_modes/public/profile_fields.h"
#include "device_modes/resource_saving_task_manager.h"
#include "doubles/balloon_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/recording_timer.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/framework/timer.h"
#include "oru_host/simulations/diagnostics_components.h"
#include "oru_host/storage/storage_components.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/ui_transport/game_detection_reports.h"
#include "runtime/exception.h"
#include "win32/system/clock.h"

namespace device_modes {
namespace {

using test::ActivitiesDouble;
using test::BalloonRegistryDouble;
using test::FeatureUsageDouble;
using test::ResumeDouble;
using test::TaskManagerDouble;

constexpr const char* kPath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
// File time counts in units of 100 ns: 3600 s times 10,000,000 units per second gives this value.
constexpr uint64_t kHour = 36'000'000'000;  // file-time units

// An object without fields whose type id is the template argument, so a decision about it can rest
// on nothing but that id. With nothing to copy, CopyFields succeeds at once.
template <uint32_t Id>
class AlwaysShownObject final : public cSerializableOf<AlwaysShownObject<Id>, cSerializable, Id> {
 public:
  oru::result_t CopyFields(const AlwaysShownObject&) noexcept { return oru::sOk; }
};

class FullScreenListener final : public oru::UncountedObjectImpl<IFullScreenStateChangedEvents> {
 public:
  void OnFullScreenStateChanged(bool on) override { states.push_back(on); }
  std::vector<bool> states;

 protected:
  void DeleteThis() override {}
};

// The storages of a host over one data folder.
struct StorageHost {
  explicit StorageHost(const oru::test::TempFolder& folder) : locator(oru_host::CreateMinimalLocator()) {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*locator, folder.path()), oru::sOk);
  }
  ~StorageHost() { locator->Clear(); }
  // Each call opens the storage over the same folder, which is how a test reads back what an
  // earlier logic has stored.
  oru::objptr_t<bl::IPersistentStorage> Open() {
    oru::objptr_t<bl::IPersistentStorage> storage;
    EXPECT_EQ(bl::OpenPersistentStorageAt(locator.get(), kPath, storage.put()), oru::sOk);
    return storage;
  }
  oru::objptr_t<oru_host::ServiceLocator> locator;
};

class GamingModeTest : public ::testing::Test {
 protected:
  GamingModeTest() {
    setting.locator.Provide(ITimer::iid, static_cast<ITimer*>(&timer));
    // Provided before the thread pool is created from this locator on the next line, so that the
    // pool can find the fake factory.
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(statistics::feature_usage::IFeatureUsageStatistics::iid,
                            static_cast<statistics::feature_usage::IFeatureUsageStatistics*>(&usage));
    setting.locator.Provide(IRecordEventsSubscription::iid, &observer);
    setting.locator.Provide(IHipsServiceStateController::iid, hips.get());
    setting.core.Provide(IUserActivities::iid, static_cast<IUserActivities*>(&activities));
    setting.core.Provide(IUserActivitySubscription::iid, static_cast<IUserActivitySubscription*>(&activities));
    setting.core.Provide(bl_lib::IBalloonShowDecisionMakerRegistry::iid, &balloons);
    setting.core.Provide(IResourceSavingTaskManager::iid, &tasks);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
  }
  ~GamingModeTest() override {
    // The logic is released while the thread pool and the doubles are still in place. After that
    // the pool is taken away and whatever is still queued is dropped without being run.
    Drop();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  // Creates the logic without starting it, so a test can configure it before the settings and the
  // start event arrive. Everything the logic looks up has to be provided by then.
  void Make() {
    product_platform::ILogic* made = nullptr;
    kGamingModeRegistration.creator(&made, setting.context);
    logic = static_cast<GamingMode*>(made);
    logic->AcquireDependencies();
  }
  // Follows a product's stop: the stop event, then the work queued so far, then the release.
  // Clearing the pointer makes a second call harmless, which the destructor relies on after a test
  // has dropped the logic itself.
  void Drop() {
    if (logic == nullptr) return;
    GoingToStop();
    pool.RunAll();
    logic->Release();
    logic = nullptr;
  }
  // Made, started, with the switch as given.
  void Start(bool allowed) {
    Make();
    Settings(allowed);
    product_platform::FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted,
                                true);
    pool.RunAll();
  }
  void Settings(bool allowed) {
    cBLSettings settings;
    settings.dnd.gamingModeAllowed = allowed ? 1 : 0;
    product_platform::FireEvent(bus[bl_lib::IProductSettingsSetEvents::iid],
                                &bl_lib::IProductSettingsSetEvents::OnSettingsSet, &settings);
  }
  // Sends the settings before and after the change together, so the mode can tell whether the
  // switch moved at all. The pool is not run here; the caller does that.
  void ChangeSettings(bool before, bool after) {
    cBLSettings old_settings;
    old_settings.dnd.gamingModeAllowed = before ? 1 : 0;
    cBLSettings new_settings;
    new_settings.dnd.gamingModeAllowed = after ? 1 : 0;
    product_platform::FireEvent(bus[bl_lib::IProductSettingsChangedEvents::iid],
                                &bl_lib::IProductSettingsChangedEvents::OnSettingsChanged,
                                static_cast<const cSerializable*>(&old_settings),
                                static_cast<const cSerializable*>(&new_settings));
  }
  void GoingToStop() {
    product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                                &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }
  void TaskState(const char16_t* name, uint32_t state) {
    cProfileBase profile;
    profile.sName.assign_utf16(name);
    profile.state = state;
    product_platform::FireEvent(bus[ITmProfileMessageEvents::iid], &ITmProfileMessageEvents::OnTmMessage, &profile);
  }
  void Activated(uint64_t pid, uint32_t flags, std::vector<ObservableProcessCategory> categories = {}) {
    ObservableProcessActivatedEvent event;
    event.processId = pid;
    event.flags = flags;
    for (const auto& c : categories) event.categories.push_back(c);
    Publish(&event, kObservableProcessActivatedEventId);
  }
  void Exited(uint64_t pid) {
    ObservableProcessExitEvent event;
    event.processId = pid;
    Publish(&event, kObservableProcessExitEventId);
  }
  // The record carries a bare pointer and a type id, so the id has to match the event's real type.
  // The event lives on the caller's stack and is valid during this call. The logic must have
  // subscribed first. A failed ASSERT leaves this helper but not the test that called it.
  void Publish(void* event, oru::types::serid_t serid) {
    oru::anyptr_holder_t record;
    record.value = event;
    record.serid = serid;
    ASSERT_NE(observer.First<IObservableEvents>(), nullptr);
    observer.First<IObservableEvents>()->OnPublish(kGamingDetectionSource, record);
    pool.RunAll();
  }
  void FullScreen(bool on) {
    static_cast<IFullScreenStateSink*>(logic)->OnFullScreenStateChanged(on);
    pool.RunAll();
  }
  // Moves the manual clock and then runs the pool, so work that falls due within the step has been
  // done when this returns.
  void Advance(uint64_t ms) {
    clock.Advance(ms);
    pool.RunAll();
  }
  // Looks for the line at level 700, while Count below does not ask for a level. Both search
  // everything traced since the last ClearRecords, so a line from an earlier step still counts.
  bool Has(const std::string& text) const { return setting.HasLine(700, "bl\t[GamingMode]\t" + text); }
  size_t Count(const std::string& text) const { return setting.CountLine("bl\t[GamingMode]\t" + text); }
  std::vector<std::string> Statistics() const { return usage.Journal(); }
  void ListUpdater() {
    TaskTypeModeEntryList entries;
    entries.push_back(TaskTypeModeEntry{oru::string8_t("updater"), 3, 1});
    logic->SetSuppressedTaskTypes(entries);
  }
  static bl_lib::IdList Ids(std::initializer_list<uint32_t> ids) {
    bl_lib::IdList list;
    for (uint32_t id : ids) list.push_back(id);
    return list;
  }
  IAlertDecisionMaker* Alerts() { return static_cast<IAlertDecisionMaker*>(logic); }
  uint32_t DecideRecord(uint32_t id) {
    AlertRequestView view;
    view.serid = id;
    // The start value 99 shows up in the result if the call reports success without writing an
    // answer.
    uint32_t answer = 99;
    EXPECT_EQ(Alerts()->Decide(&answer, nullptr, &view), oru::sOk);
    return answer;
  }
  uint32_t DecideObject(cSerializable* object) {
    uint32_t answer = 99;
    EXPECT_EQ(Alerts()->DecideForAskAction(&answer, 1, object), oru::sOk);
    return answer;
  }
  // Asks the maker that the mode has registered, so a logic has to exist: First() is null without
  // one.
  uint32_t DecideBalloon(uint32_t number) {
    bl_lib::BalloonInfo balloon;
    balloon.sequenceNumber = number;
    uint32_t answer = 99;
    EXPECT_EQ(balloons.First()->Decide(balloon, nullptr, false, &answer), oru::sOk);
    return answer;
  }

  // The order of the members matters, because each is built after the ones above it and destroyed
  // before them. The clock override is in place before anything below reads the time. The storage
  // needs the host and the host needs the folder; the recording timer wraps host_timer, the bus
  // uses the locator in setting, and the factory points at the pool.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  product_platform::test::LogicTestSetting setting;
  oru::test::TempFolder folder;
  StorageHost host{folder};
  oru::objptr_t<bl::IPersistentStorage> storage = host.Open();
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::test::RecordingTimer timer{host_timer.get()};
  oru::objptr_t<oru_host::HipsControlHost> hips = oru_host::HipsControlHost::Create();
  oru::test::FakeMetaInfoProvider meta;
  FeatureUsageDouble usage;
  ui_bridge::test::SubscriptionDouble<IRecordEventsSubscription> observer;
  ActivitiesDouble activities;
  BalloonRegistryDouble balloons;
  TaskManagerDouble tasks;
  product_platform::test::EventBus bus{
      setting.locator,
      {bl_lib::IProductStartedEvents::iid, bl_lib::IProductSettingsSetEvents::iid,
       bl_lib::IProductSettingsChangedEvents::iid, bl_lib::IProductGoingToStopEvents::iid, ITmProfileMessageEvents::iid,
       IFullScreenStateChangedEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  GamingMode* logic = nullptr;
};

// Fills the category with the bytes A0 to AF in a row. The mode writes them in that order, as
// A0A1A2A3-A4A5-A6A7 and so on, without the swap of the first three fields that a Windows GUID
// would show.
ObservableProcessCategory GameCategory() {
  ObservableProcessCategory entry;
  for (uint8_t i = 0; i < 16; ++i) entry.category[i] = static_cast<uint8_t>(0xA0 + i);
  entry.group = kGamesGroupId;
  return entry;
}

TEST_F(GamingModeTest, AGameTurnsTheModeOnAndItsExitTurnsItOff5500msLater) {
  Start(true);
  tasks.Clear();
  // This second lies before the detection and must not count: the duration checked below is 90,
  // while from the start of the mode it would be 91.
  Advance(1000);
  ObservableProcessCategory other;
  // The first category belongs to another group, so the mode has to look past it to the second one
  // to report the right id.
  other.group[15] = 0x41;
  Activated(100, 1, {other, GameCategory()});
  EXPECT_TRUE(Has("OnPublish - ObservableProcessActivatedEvent"));
  EXPECT_TRUE(Has("process:100"));
  EXPECT_TRUE(Has("Gaming mode enabled"));
  EXPECT_TRUE(Has("Mode activated"));
  EXPECT_EQ(tasks.Calls(), (std::vector<std::string>{"EnableMode ModeId_GamingMode"}));
  // The host records the opposite of the mode here: false while gaming lasts, and true again after
  // it has ended.
  EXPECT_EQ(hips->GamingModes().back(), false);
  EXPECT_EQ(activities.Updates().back(), (ActivitiesDouble::Update{GuiId::Any(), kUserActivityFullscreen, true}));
  EXPECT_TRUE(Has("Trigger: gameDetected, categoryId: A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF"));
  ASSERT_EQ(Statistics(), (std::vector<std::string>{"GameMode/activated"}));
  const auto* activated = usage.Details<GamingModeActivatedDetails>(0);
  ASSERT_NE(activated, nullptr);
  EXPECT_STREQ(activated->trigger.c_str(), "gameDetected");
  EXPECT_STREQ(activated->categoryId.c_str(), "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF");

  Advance(85'000);
  Exited(100);
  EXPECT_TRUE(Has("OnPublish - ObservableProcessExitEvent, process: 100"));
  // One millisecond short of the delay. Together the steps make 85,000 + 5,499 + 1 = 90,500 ms
  // since the detection, reported as 90 whole seconds.
  Advance(5499);
  EXPECT_FALSE(Has("Gaming mode disabled"));
  Advance(1);  // 90.5 s after the detection
  EXPECT_TRUE(Has("Gaming mode disabled"));
  EXPECT_EQ(tasks.Calls().back(), "DisableMode ModeId_GamingMode");
  EXPECT_EQ(hips->GamingModes().back(), true);
  EXPECT_EQ(activities.Updates().back(), (ActivitiesDouble::Update{GuiId::Any(), kUserActivityFullscreen, false}));
  // The statistics control gets its finish together with the deactivation, so one control spans
  // the whole situation.
  ASSERT_EQ(Statistics(), (std::vector<std::string>{"GameMode/activated", "GameMode/deactivated", "finish"}));
  const auto* deactivated = usage.Details<GamingModeDeactivatedDetails>(1);
  ASSERT_NE(deactivated, nullptr);
  EXPECT_EQ(deactivated->duration, 90);
  EXPECT_STREQ(deactivated->categoryId.c_str(), "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF");
}

// The host's game detection reaches the mode through the real event-sink
// stub, and its full-screen reports through the mode's own interface.
TEST_F(GamingModeTest, TheHostsReportsReachTheModeThroughTheEventSinkStub) {
  product_platform::ILogic* made = nullptr;
  bl_lib::kLegacyEventSinkStubRegistration.creator(&made, setting.context);
  oru::objptr_t<product_platform::ILogic> stub;
  // The creator hands over a reference, which attach takes without adding one. The pointers from
  // QueryInterface below are wrapped on the same terms.
  stub.attach(made);
  void* raw = nullptr;
  ASSERT_EQ(stub->QueryInterface(IRecordEventsSubscription::iid, &raw), 0);
  const oru::objptr_t<IRecordEventsSubscription> subscription(static_cast<IRecordEventsSubscription*>(raw));
  // Replaces the fixture's observer before Start makes the logic, so the mode subscribes to the
  // real stub instead of the double.
  setting.locator.Provide(IRecordEventsSubscription::iid, subscription.get());
  ASSERT_EQ(stub->QueryInterface(IRecordEventReceiver::iid, &raw), 0);
  oru::objptr_t<IRecordEventReceiver> receiver(static_cast<IRecordEventReceiver*>(raw));
  Start(true);
  ASSERT_EQ(logic->QueryInterface(IFullScreenStateSink::iid, &raw), 0);
  oru_host::GameDetectionReports reports(std::move(receiver),
                                         oru::objptr_t<IFullScreenStateSink>(static_cast<IFullScreenStateSink*>(raw)));
  tasks.Clear();

  EXPECT_EQ(reports.ProcessActivated(100, kObservableProcessGameCandidate, {GameCategory()}), 0);
  pool.RunAll();
  EXPECT_TRUE(Has("process:100"));
  EXPECT_EQ(tasks.Calls(), (std::vector<std::string>{"EnableMode ModeId_GamingMode"}));
  EXPECT_EQ(reports.FullScreen(true), 0);
  EXPECT_TRUE(Has("Full screen state activated"));
  // The game and the full screen both end at the same clock time, so a single advance of 5500 ms
  // covers the delay after the later one.
  EXPECT_EQ(reports.ProcessExited(100), 0);
  EXPECT_EQ(reports.FullScreen(false), 0);
  Advance(5500);
  EXPECT_TRUE(Has("Gaming mode disabled"));
  EXPECT_EQ(tasks.Calls().back(), "DisableMode ModeId_GamingMode");
  // The stub is local and goes away before the fixture's destructor runs, so the logic is released
  // now. Putting the observer back keeps the locator from pointing at the stub's subscription
  // afterwards.
  Drop();
  setting.locator.Provide(IRecordEventsSubscription::iid, &observer);
}

TEST_F(GamingModeTest, TheSituationEndsOnlyAfterTheLastGameAndOnlyForProcessesFlaggedAsGames) {
  struct Case {
    const char* name;
    std::vector<uint64_t> activated;
    uint32_t flags;
    std::vector<uint64_t> exits;  // the last one starts the 5500 ms
    bool detected;
    bool ended;
  };
  // With games 1 and 2 running, the exit of 1 leaves 2, so no delay ends the situation. Pid 7
  // reported twice is held once, so one exit is enough. Flags of 2 have bit 0 clear: the event is
  // traced, but the process does not count as a game and its exit ends nothing.
  const Case cases[] = {
      {"two games, the first exits", {1, 2}, 1, {1}, true, false},
      {"two games, both exit", {1, 2}, 1, {1, 2}, true, true},
      {"one pid twice, one exit", {7, 7}, 1, {7}, true, true},
      {"no bit 0", {9}, 2, {9}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(true);
    for (uint64_t pid : c.activated) Activated(pid, c.flags, {GameCategory()});
    EXPECT_EQ(Has("Gaming mode enabled"), c.detected);
    EXPECT_EQ(Count("OnPublish - ObservableProcessActivatedEvent"), c.activated.size());
    for (uint64_t pid : c.exits) {
      // The exits are 1000 ms apart, well within the delay, so the 5500 ms are counted from the
      // last one.
      Advance(1000);
      Exited(pid);
    }
    Advance(5500);
    EXPECT_EQ(Has("Gaming mode disabled"), c.ended);
    Drop();
    // Without this, the "Gaming mode enabled" line of an earlier case would satisfy the check of
    // the next one.
    setting.tracer.ClearRecords();
  }
}

TEST_F(GamingModeTest, AGameWithoutAGamesGroupCategoryReportsAnEmptyCategory) {
  Start(true);
  ObservableProcessCategory other;
  other.group[15] = 0x41;
  // Bit 0 of the flags alone makes the process a game. The category is used for the report and
  // stays empty when no entry is in the games group.
  Activated(5, 1, {other});
  EXPECT_TRUE(Has("Trigger: gameDetected, categoryId: "));
  const auto* activated = usage.Details<GamingModeActivatedDetails>(0);
  ASSERT_NE(activated, nullptr);
  EXPECT_STREQ(activated->categoryId.c_str(), "");
}

TEST_F(GamingModeTest, DeniedSettingsKeepTheModeInactiveWhileAGameStillCounts) {
  Start(false);
  EXPECT_TRUE(Has("Gaming mode denied by settings"));
  EXPECT_TRUE(Has("Mode inactive"));
  std::vector<std::string> calls = tasks.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "DisableMode ModeId_GamingMode"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetModeSuppressions ModeId_GamingMode [] 80000051"), calls.end());
  tasks.Clear();
  Activated(3, 1, {GameCategory()});
  EXPECT_TRUE(Has("Gaming mode enabled"));
  EXPECT_EQ(Statistics(), (std::vector<std::string>{"GameMode/activated"}));
  // The game is noticed and counted in the statistics, but the manager is told to disable the
  // mode, because the settings still deny it.
  EXPECT_EQ(tasks.Calls(), (std::vector<std::string>{"DisableMode ModeId_GamingMode"}));
  EXPECT_EQ(DecideRecord(0x1234), kAlertMakerNoOpinion) << "the mode is not active";

  ChangeSettings(false, false);
  pool.RunAll();
  EXPECT_EQ(Statistics().size(), 1u) << "the switch did not change";

  // The list is given while the mode is denied. It reaches the manager as [updater] once the
  // switch is turned on, and the calls made up to that point are cleared first.
  ListUpdater();
  tasks.Clear();
  ChangeSettings(false, true);
  pool.RunAll();
  EXPECT_TRUE(Has("Gaming mode allowed by settings"));
  EXPECT_EQ(Statistics(), (std::vector<std::string>{"GameMode/activated", "GameMode/turnedOn", "finish"}));
  // The game with pid 3 has not exited, so allowing the mode activates it at once, without a new
  // detection.
  EXPECT_EQ(tasks.Calls(), (std::vector<std::string>{"EnableMode ModeId_GamingMode",
                                                     "SetModeSuppressions ModeId_GamingMode [updater] a191000a"}));
  EXPECT_EQ(DecideRecord(0x1234), kAlertMakerHide);
}

TEST_F(GamingModeTest, FullScreenOffAndOnAgainWithinTheDelayKeepsTheSituationAndRepeatsNothing) {
  Start(true);
  FullScreenListener listener;
  ASSERT_EQ(bus[IFullScreenStateChangedEvents::iid]->Subscribe(&listener), oru::sOk);
  FullScreen(true);
  FullScreen(true);
  EXPECT_EQ(Count("Full screen state activated"), 1u);
  bool on = false;
  EXPECT_EQ(static_cast<IFullScreenState*>(logic)->IsFullScreen(&on), oru::sOk);
  EXPECT_TRUE(on);
  FullScreen(false);
  Advance(3000);
  // The mode goes back on 3000 ms after it went off, and the next step ends at 8500 ms, past the
  // 5500 ms at which the pending end would have come. Nothing may be disabled by then.
  FullScreen(true);
  Advance(5500);
  EXPECT_FALSE(Has("Gaming mode disabled"));
  EXPECT_EQ(Statistics(), (std::vector<std::string>{"GameMode/activated"}));
  EXPECT_TRUE(Has("Trigger: fullScreenDetected, categoryId: "));
  // Listeners hear each real change at once, without the delay, so the short break shows up here
  // although the situation lasted. The repeated report of true at the beginning is not passed on.
  EXPECT_EQ(listener.states, (std::vector<bool>{true, false, true}));
  FullScreen(false);
  EXPECT_EQ(static_cast<IFullScreenState*>(logic)->IsFullScreen(&on), oru::sOk);
  EXPECT_FALSE(on);
  Advance(5500);
  EXPECT_TRUE(Has("Gaming mode disabled"));
  // The listener is a local object and the bus is not, so it has to be taken off before the test
  // ends.
  bus[IFullScreenStateChangedEvents::iid]->Unsubscribe(&listener);
}

TEST_F(GamingModeTest, HeavyUsageKeepsTheModeOnAlsoWhenAGameEndsMeanwhile) {
  Start(true);
  tasks.Clear();
  const GuiId session = GuiId::FromSession(1);
  activities.Set(session, {test::Activity(kUserActivityHeavyApplicationUsage)});
  EXPECT_TRUE(Has("Saving mode activated"));
  // Heavy usage alone turns the mode on for the task manager. It is a reason of its own next to
  // the gaming situation, and the mode stays enabled while either of them holds.
  EXPECT_EQ(tasks.Calls(), (std::vector<std::string>{"EnableMode ModeId_GamingMode"}));

  Activated(4, 1);
  Exited(4);
  Advance(5500);
  // The gaming situation does end and is traced as ended, but DisableMode is held back until the
  // usage stops too.
  EXPECT_TRUE(Has("Gaming mode disabled"));
  const std::vector<std::string> calls = tasks.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "DisableMode ModeId_GamingMode"), 0) << "heavy usage lasts";

  activities.Set(session, {});
  EXPECT_TRUE(Has("Saving mode deactivated"));
  EXPECT_EQ(tasks.Calls().back(), "DisableMode ModeId_GamingMode");
}

TEST_F(GamingModeTest, WhileActiveAlertsAreSuppressedButTheAlwaysShownAndBalloonsPostponed) {
  Start(true);
  logic->SetAlwaysShownAlerts(Ids({0xAA4AF5B6, 0x20AA3EB6}));
  EXPECT_EQ(DecideBalloon(7), bl_lib::kShowDecisionShow);
  FullScreen(true);

  EXPECT_EQ(DecideRecord(0x20AA3EB6), kAlertMakerNoOpinion);
  // Checked before the next decision, since a suppressed alert would leave this line in the trace
  // and a later check could not tell the two apart.
  EXPECT_FALSE(Has("Alert is suppressed"));
  EXPECT_EQ(DecideRecord(0x11111111), kAlertMakerHide);
  EXPECT_TRUE(Has("Alert is suppressed"));

  // For this alert type the kind decides: 5 is let through, 4 is hidden.
  cGamingAskActionAlert ask;
  ask.kind = 5;
  EXPECT_EQ(DecideObject(&ask), kAlertMakerNoOpinion);
  ask.kind = 4;
  EXPECT_EQ(DecideObject(&ask), kAlertMakerHide);
  // Neither id is in the list set above, and the mode still leaves both object types alone.
  AlwaysShownObject<0x130700> first_kind;
  AlwaysShownObject<0xC0F80F00> second_kind;
  EXPECT_EQ(DecideObject(&first_kind), kAlertMakerNoOpinion);
  EXPECT_EQ(DecideObject(&second_kind), kAlertMakerNoOpinion);

  EXPECT_EQ(DecideBalloon(7), bl_lib::kShowDecisionPostpone);
  EXPECT_TRUE(Has("Balloon 7 is postponed"));

  std::vector<std::string> journal;
  // The balloon sink and the postponed callbacks write into one vector. The result shows the
  // registry being told to ask again first, then the callbacks resuming in the order in which they
  // were postponed.
  balloons.JournalInto(&journal, "sinks");
  ResumeDouble first(&journal, "first");
  ResumeDouble second(&journal, "second");
  TaskDescriptor task;
  task.first = oru::string16_t(u"update");
  task.second = oru::string16_t(u"ask");
  AlertRequestView view;
  view.serid = 0x42;
  EXPECT_FALSE(Alerts()->Postpone(&task, &view, &first)) << "nothing is delayed yet";
  // Postpone accepts an alert when its id is in this list and the mode is active. Id 0x42 is
  // refused before this call, accepted after it, and refused again once the mode is over.
  Alerts()->SetDelayedAlerts(Ids({0x50, 0x42}));
  EXPECT_TRUE(Alerts()->Postpone(&task, &view, &first));
  EXPECT_TRUE(Has("Delay alert: 0x00000042 for: update/ask"));
  EXPECT_TRUE(Alerts()->Postpone(&task, &view, &second));

  FullScreen(false);
  Advance(5500);
  EXPECT_EQ(journal, (std::vector<std::string>{"sinks", "first", "second"}));
  EXPECT_EQ(DecideRecord(0x11111111), kAlertMakerNoOpinion);
  EXPECT_EQ(DecideBalloon(7), bl_lib::kShowDecisionShow);
  EXPECT_FALSE(Alerts()->Postpone(&task, &view, &first)) << "the mode is over";
  // The vector is local while the registry belongs to the fixture, whose destructor still stops
  // the logic. A change reported then must not write through a stale pointer.
  balloons.JournalInto(nullptr, "");
}

TEST_F(GamingModeTest, AHeldBackTaskIsForcedAfter24HoursAndItsFirstHoldBackSurvivesTheLogic) {
  Start(true);
  ListUpdater();
  EXPECT_FALSE(tasks.ForceRun("ods", "K$1"));
  EXPECT_EQ(setting.CountContaining("Will force"), 0u) << "an unlisted type leaves no trace";
  // With the mode off the answer is false and no time is taken. The 24 hours start with the first
  // question asked while the mode is active.
  EXPECT_FALSE(tasks.ForceRun("updater", "K$1"));
  EXPECT_TRUE(Has("Mode not active. Will force: false"));

  FullScreen(true);
  const uint64_t first = win32::FileTimeToUint64([] {
    win32::FILETIME now{};
    win32::GetSystemTimeAsFileTime(&now);
    return now;
  }());
  EXPECT_FALSE(tasks.ForceRun("updater", "K$1"));
  EXPECT_TRUE(Has("Update decision time for 'K'. Will force: false"));
  clock.SetSystemTime(first + 24 * kHour);
  // The time is kept for the part before the dollar sign, so "K$1" and "K$2" share the entry "K".
  // At exactly 24 hours the task is still held back; one unit of 100 ns later it is forced.
  EXPECT_FALSE(tasks.ForceRun("updater", "K$2")) << "the same key";
  clock.SetSystemTime(first + 24 * kHour + 1);
  EXPECT_TRUE(tasks.ForceRun("updater", "K$1"));
  EXPECT_EQ(setting.CountContaining("Task 'K' last decision at 2021-01-01T00:00:00.000Z. Will force: true"), 1u);

  // State 0x94 leaves the stored time in place, while state 0xA0 further down clears it, after
  // which the next question starts a new period.
  TaskState(u"K$1", 0x94);
  EXPECT_TRUE(tasks.ForceRun("updater", "K$1")) << "0x94 keeps the time";

  // A new logic over the same registry reads the time.
  Drop();
  storage = host.Open();
  setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
  Start(true);
  ListUpdater();
  FullScreen(true);
  EXPECT_TRUE(tasks.ForceRun("updater", "K$1"));

  TaskState(u"K$1", 0xA0);
  EXPECT_TRUE(Has("Task 'K$1' timestamp cleared"));
  // The same "Update decision time" line was traced at the first question, so the old records have
  // to go before it can prove anything here.
  setting.tracer.ClearRecords();
  EXPECT_FALSE(tasks.ForceRun("updater", "K$1"));
  EXPECT_TRUE(Has("Update decision time for 'K'. Will force: false"));
}

TEST_F(GamingModeTest, OfTwoStoredRecordsOfOneTaskTheLaterIsUsed) {
  {
    GamingModeLastTaskRunLog log;
    GamingModeLastTaskRun older;
    std::memcpy(older.profile, "K", 1);
    // A time of 1 lies centuries back, so using this record would force the task. The answer false
    // below shows that the later one was taken.
    older.timestamp = 1;
    GamingModeLastTaskRun later = older;
    later.timestamp = win32::FileTimeToUint64([] {
      win32::FILETIME now{};
      win32::GetSystemTimeAsFileTime(&now);
      return now;
    }());
    log.value.push_back(older);
    log.value.push_back(later);
    const oru::SerObjDescriptor* descriptor = nullptr;
    ASSERT_EQ(meta.GetMetaInfo(GamingModeLastTaskRunLog_SerObjTraits::eIID, &descriptor), oru::sOk);
    GamingModeLastTaskRunLog empty;
    // Writes under the names from which the logic reads, before any logic is made, so Start finds
    // both records as if an earlier run had left them.
    oru::objptr_t<bl::IPersistentStructure> value(
        storage->GetStructure("GamingMode", "LastTaskRun", oru::anydescrptr_holder_t<>(&empty, descriptor, nullptr)));
    ASSERT_EQ(value->Set(oru::anydescrptr_holder_t<>(&log, descriptor, nullptr)), oru::sOk);
  }
  storage = host.Open();
  setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
  Start(true);
  ListUpdater();
  FullScreen(true);
  EXPECT_FALSE(tasks.ForceRun("updater", "K")) << "the later time is recent";
  EXPECT_EQ(setting.CountContaining("Task 'K' last decision at"), 1u);
}

TEST_F(GamingModeTest, AKeyLongerThanTheStoredTextIsKeptInMemoryButNeverStoredCut) {
  Start(true);
  ListUpdater();
  FullScreen(true);
  // At 40 characters the key does not fit the stored record, while "short" does, so both outcomes
  // are seen within one log.
  const std::string long_key(40, 'L');
  EXPECT_FALSE(tasks.ForceRun("updater", (long_key + "$1").c_str()));
  EXPECT_FALSE(tasks.ForceRun("updater", "short$1"));
  // The suffix differs but the key is the same. The time found for it can only come from memory,
  // as this key is refused by the storage.
  EXPECT_FALSE(tasks.ForceRun("updater", (long_key + "$2").c_str()));
  EXPECT_EQ(setting.CountContaining("Task key '" + long_key + "' does not fit the stored record, not stored"), 2u);
  EXPECT_EQ(setting.CountContaining("Task '" + long_key + "' last decision at"), 1u) << "kept in memory";
  // A line with the full key also contains 31 L's. If a shortened key were traced anywhere, the
  // first count would be higher than the second.
  EXPECT_EQ(setting.CountContaining(std::string(31, 'L')), setting.CountContaining(long_key))
      << "no cut form of the key anywhere";

  Drop();
  storage = host.Open();
  setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
  setting.tracer.ClearRecords();
  Start(true);
  ListUpdater();
  FullScreen(true);
  // The new logic knows just what was stored: the long key is treated as asked for the first time,
  // while the short one still has its earlier time.
  EXPECT_FALSE(tasks.ForceRun("updater", (long_key + "$1").c_str()));
  EXPECT_TRUE(Has("Update decision time for '" + long_key + "'. Will force: false"));
  EXPECT_FALSE(tasks.ForceRun("updater", "short$1"));
  EXPECT_EQ(setting.CountContaining("Task 'short' last decision at"), 1u) << "the short key was stored";
}

// A storage whose every structure holds a record of another type.
class OtherTypeStorage final : public oru::UncountedObjectImpl<bl::IPersistentStorage, bl::IPersistentStructure> {
 public:
  explicit OtherTypeStorage(const oru::SerObjDescriptor* descriptor) : m_descriptor(descriptor) {}
  void Lock() override {}
  bool TryLock() override { return true; }
  void Unlock() override {}
  bl::IPersistentValue* GetValue(const std::string&, const std::string&, const oru::variant_t&, bool) override {
    return nullptr;
  }
  bl::IPersistentStructure* GetStructure(const std::string&, const std::string&, const oru::anydescrptr_holder_t<>&,
                                         bool) override {
    // The object serves as its own structure, whatever names are asked for, and adds a reference
    // for the pointer it returns.
    AddRef();
    return this;
  }
  oru::result_t Set(const oru::anydescrptr_holder_t<>&) override { return oru::sOk; }
  oru::anydescrptr_holder_t<> Get() override { return oru::anydescrptr_holder_t<>(&m_record, m_descriptor, nullptr); }

 protected:
  void DeleteThis() override {}

 private:
  const oru::SerObjDescriptor* m_descriptor;
  GamingModeLastTaskRun m_record;
};

TEST_F(GamingModeTest, AStoredValueOfAnotherTypeRefusesTheLogic) {
  const oru::SerObjDescriptor* descriptor = nullptr;
  // This is the descriptor of a single run, not of the log of runs that the logic stores, so the
  // value read back has the wrong type.
  ASSERT_EQ(meta.GetMetaInfo(GamingModeLastTaskRun_SerObjTraits::eIID, &descriptor), oru::sOk);
  OtherTypeStorage other(descriptor);
  setting.core.Provide(bl::IPersistentStorage::iid, static_cast<bl::IPersistentStorage*>(&other));
  product_platform::ILogic* made = nullptr;
  try {
    // The exception leaves the creator, so the fixture's logic pointer stays null and its Drop has
    // nothing to release.
    kGamingModeRegistration.creator(&made, setting.context);
    ADD_FAILURE() << "made";
    made->Release();
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 306u);
    EXPECT_STREQ(e.file(), "persistent_storage");
  }
}

TEST(GamingTaskKeyTest, TheNameUpToItsFirstDollar) {
  // Cut at the first dollar sign, not the last: "updater$1$2" does not become "updater$1". A name
  // that starts with the sign has an empty key.
  EXPECT_EQ(GamingTaskKey("updater$1$2"), "updater");
  EXPECT_EQ(GamingTaskKey("updater"), "updater");
  EXPECT_EQ(GamingTaskKey("$x"), "");
}

// The gaming mode over the product's own resource-saving task manager and
// the framework's task manager, in place of the double.
class GamingModeOverTheTaskManagerTest : public GamingModeTest {
 protected:
  // The framework's task manager is installed first, because the bridge is created from it, and
  // the bridge is provided before the manager logic is made. The last step replaces the double
  // that the base constructor provided, so the gaming mode finds this manager when a test makes
  // it.
  GamingModeOverTheTaskManagerTest() {
    belvok_host::InstallTaskManager(loaded.root);
    bridge = oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    product_platform::ILogic* made = nullptr;
    kResourceSavingTaskManagerRegistration.creator(&made, setting.context);
    manager_logic = made;
    void* raw = nullptr;
    EXPECT_EQ(made->QueryInterface(IResourceSavingTaskManager::iid, &raw), 0);
    manager = static_cast<IResourceSavingTaskManager*>(raw);
    setting.core.Provide(IResourceSavingTaskManager::iid, manager);
  }
  // The gaming mode is dropped first because it works with this manager; the base destructor then
  // finds nothing left to drop. Creation and QueryInterface each gave a reference, hence the two
  // releases.
  ~GamingModeOverTheTaskManagerTest() override {
    Drop();
    if (manager != nullptr) manager->Release();
    if (manager_logic != nullptr) manager_logic->Release();
  }
  // A scheduled start of "Updater" as the framework's task manager asks it.
  bool ScheduledUpdater() {
    TaskStartRequest request{0, 0, 0, cStringObj(u"updater"), u"K$1"};
    cProfileInfo info;
    ScheduleRunMissedStart(info) = 1;
    bool allowed = true;
    const auto sinks = product_platform::EventsDispatcher::FromInterface(task_bus[ITaskStartEvents::iid])
                           ->sinks()
                           .TakeSnapshot();
    for (oru::IObject* sink : sinks) {
      if (!static_cast<ITaskStartEvents*>(sink)->OnTaskStarting(&request, &info)) allowed = false;
    }
    return allowed;
  }

  // Built before the constructor body runs, so the task events can already be found through the
  // locator when the manager logic is created there.
  product_platform::test::EventBus task_bus{
      setting.locator,
      {ITaskStartEvents::iid, IScheduledEventPreprocessedEvents::iid, ITaskPreprocessStartEvents::iid,
       ITaskStartPreprocessedEvents::iid, bl_lib::ITracesEnabledEvents::iid}};
  oru::objptr_t<oru_host::BelvokBridge> bridge;
  product_platform::ILogic* manager_logic = nullptr;
  IResourceSavingTaskManager* manager = nullptr;
};

TEST_F(GamingModeOverTheTaskManagerTest, AHeldBackScheduledStartIsForcedAfter24Hours) {
  // Configured before the start, as the edition configures it.
  Make();
  ListUpdater();
  Settings(true);
  product_platform::FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted,
                              true);
  pool.RunAll();
  EXPECT_TRUE(ScheduledUpdater()) << "the mode is off";
  FullScreen(true);
  const uint64_t first = win32::FileTimeToUint64([] {
    win32::FILETIME now{};
    win32::GetSystemTimeAsFileTime(&now);
    return now;
  }());
  // This refused start is also the first question for the key "K", so the 24 hours run from here.
  EXPECT_FALSE(ScheduledUpdater()) << "held back while the game runs";
  EXPECT_TRUE(Has("Update decision time for 'K'. Will force: false"));
  clock.SetSystemTime(first + 24 * kHour + 1);
  EXPECT_TRUE(ScheduledUpdater()) << "forced a day after it was first held back";
  // The mode is still active, so this line proves that the start went through because it was
  // forced and not because suppression had ended.
  EXPECT_TRUE(setting.HasLine(700, "bl\t[ResourceSavingTaskManager]\ttask 'updater' ('K$1') is forced to run and is "
                                   "not suppressed"));
  FullScreen(false);
  Advance(5500);
  // With the mode over the start is allowed in the ordinary way again.
  EXPECT_TRUE(ScheduledUpdater());
}

}  // namespace
}  // namespace device_modes
