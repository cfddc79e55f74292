/*
 * Checks the automatic-update logic as a whole: created from its registration record, fed with
 * events, and judged by the profiles it writes, the starts it makes, the sinks it tells and the
 * lines it traces. The fixture provides the doubles, Make creates the logic, and DelayedStart
 * fires the event from which rescheduling takes effect. Two handlers on the task manager double
 * answer profile reads from the fixture's members and keep each write in a list. Notifications to
 * sinks wait in a fake pool until a test runs it. A derived fixture adds a host with storage, to
 * follow settings through a restart.
 */
#include "updates/auto_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "core/public/profile_structures.h"
#include "core/public/tm_interfaces.h"
#include "device_modes/public/task_start_reason.h"
#include "doubles/auto_update_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/product_data_doubles.h"
#include "doubles/system_info_provider_double.h"
#include "doubles/temp_folder.h"
#include "doubles/update_controller_doubles.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/simulations/bases_info_provider.h"
#include "oru_host/simulations/idle_service.h"
#include "oru_host/storage/storage_components.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "win32/system/clock.h"

namespace updates {
namespace {

using product_platform::FireEvent;
using auto_update::kUnitsPerMinute;

constexpr uint64_t kNow = 132'539'328'000'000'000;  // 2021-01-01 00:00 UTC
constexpr oru::result_t kDenied = static_cast<oru::result_t>(0x80000051);
// Used both as the double's template argument and as its key in the locator, so the two cannot
// drift apart.
constexpr oru::iid_t kUpdaterEventsSource = 0x932D78D5;

// The product state's flags as a set, its writer failing on demand.
class StatesDouble final : public oru::UncountedObjectImpl<bl_lib::IProductState> {
 public:
  oru::result_t GetStates(bl_lib::StateList&) override { return oru::sOk; }
  // The answer is filled in even when query_answer is a failure, so a caller has to go by the
  // result and not by the flag.
  oru::result_t HasState(const char* name, bool* has) override {
    std::lock_guard lock(mutex);
    *has = set.count(name) != 0;
    return query_answer;
  }
  // A failure is returned before a writer exists and leaves the output untouched. Otherwise detach
  // passes the new writer's reference to the caller. The writer keeps a plain pointer to this
  // double, which must outlive it.
  oru::result_t CreateWriter(bl_lib::IProductStateWriter** writer) override {
    if (writer_failure < 0) return writer_failure;
    *writer = oru::objptr_t<Writer>(new Writer(this)).detach();
    return oru::sOk;
  }

  // Guards the set, which this double and its writers both use.
  std::mutex mutex;
  std::set<std::string> set;
  oru::result_t writer_failure = oru::sOk;
  oru::result_t query_answer = oru::sOk;

 protected:
  // The double is a member of the fixture and not on the heap, so dropping references must not
  // delete it.
  void DeleteThis() override {}

 private:
  class Writer final : public oru::UncountedObjectImpl<bl_lib::IProductStateWriter> {
   public:
    explicit Writer(StatesDouble* owner) : m_owner(owner) {}
    oru::result_t GetStateChange(const char*, uint32_t*) override { return oru::eNotImplemented; }
    oru::result_t WasSet(const char*, bool*) override { return oru::eNotImplemented; }
    oru::result_t GetLists(bl_lib::StateList&, bl_lib::StateList&) override { return oru::eNotImplemented; }
    oru::result_t GetReportedNames(bl_lib::StateList&) override { return oru::eNotImplemented; }
    oru::result_t RequestStateChanged() override { return oru::sOk; }
    // The change shows in the set at once. RequestStateChanged does nothing here, so a test sees a
    // flag whether or not the change was announced.
    oru::result_t SetState(const char* name, uint16_t) override {
      std::lock_guard lock(m_owner->mutex);
      m_owner->set.insert(name);
      return oru::sOk;
    }
    oru::result_t ResetState(const char* name) override {
      std::lock_guard lock(m_owner->mutex);
      m_owner->set.erase(name);
      return oru::sOk;
    }
    oru::result_t ResetAll() override { return oru::sOk; }

   private:
    ~Writer() override = default;
    StatesDouble* m_owner;
  };
};

class UpdateStateDouble final : public oru::UncountedObjectImpl<IUpdateState> {
 public:
  bool IsLastUpdateFailed() override { return failed; }
  uint64_t* GetLastUpdate(uint64_t* time) override {
    *time = last;
    return time;
  }
  bool failed = false;
  // The starting value means that no update has been made yet. Tests about periods set a real
  // time.
  uint64_t last = auto_update::kNoTime;

 protected:
  void DeleteThis() override {}
};

// Keeps every notification in the order heard, so tests can check how many came and in which
// order, not just the last state.
class StateSink final : public oru::UncountedObjectImpl<IAutoUpdateStateEvents> {
 public:
  void OnUpdateAutoChanged(bool is_auto) override { heard.push_back(is_auto); }
  std::vector<bool> heard;

 protected:
  void DeleteThis() override {}
};

// A written-back profile: its flags and first-run fields.
struct Written {
  std::string name;
  uint32_t flags;
  // The third and fourth arguments of the write call, kept as raw words.
  uintptr_t third;
  uintptr_t fourth;
};

class AutoUpdateTest : public ::testing::Test {
 protected:
  // Everything the logic looks up has to be provided before Make, because the creator already
  // subscribes to the power and Internet events. Some interfaces are found through the core and
  // others through the locator.
  AutoUpdateTest() {
    setting.core.Provide(bl_lib::IProductLifeCycleState::iid, &life_cycle);
    setting.core.Provide(IUpdateState::iid, &update_state);
    setting.core.Provide(bl_lib::IProductState::iid, &states);
    setting.core.Provide(IUpdateController::iid, &controller);
    setting.core.Provide(bl_lib::IProductSyncData::iid, &sync);
    setting.core.Provide(network_state_provider::IInternetStateEventsSubscription::iid, &internet);
    setting.locator.Provide(bl_lib::IPowerEventsSubscription::iid, &power);
    setting.locator.Provide(IBasesTypeSource::iid, &bases_source);
    setting.locator.Provide(kUpdaterEventsSource, &updater_events);
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta_info);
    setting.locator.Provide(ITaskManagerFacade::iid, &facade);
    // The pool is created from the locator, so the factory that hands out the fake pool must have
    // been provided by now. Posted work then waits until a test calls RunAll.
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    meta_info.Add(oru::SerObjTraits<AutoUpdateSettings>::descriptor);
    meta_info.Add(oru::SerObjTraits<UpdaterTaskSettings>::descriptor);
    UpdaterTaskSettings updater;
    // One enabled source of 2 makes the schedule need the Internet, which the tests of the start
    // guard rely on.
    updater.sources.push_back(UpdateSourceSettings{2, {}, {}, 0, true});
    facade.SetTask(u"Updater", updater);
    // Answers a profile read. Any name but "Updater" fails, and so does every read while
    // read_failure is set. Otherwise the profile gets the current run_mode and flags, so a test
    // changes what the logic reads by setting these members.
    loaded.root.TaskManagerObject().SetHandler(2, [this](const auto& args) -> uintptr_t {
      if (std::strcmp(reinterpret_cast<const char*>(args[0]), "Updater") != 0) return 0x80000040u;
      if (read_failure != 0) return read_failure;
      auto* info = reinterpret_cast<cProfileInfo*>(args[1]);
      info->scheduleMode = run_mode;
      auto_update::AutoUpdateSchedule::Flags(*info) = flags;
      return 0;
    });
    // Answers a profile write. The name and flags are copied out during the call, because the
    // profile belongs to the caller and may be gone afterwards.
    loaded.root.TaskManagerObject().SetHandler(3, [this](const auto& args) -> uintptr_t {
      auto* info = reinterpret_cast<cProfileInfo*>(args[1]);
      written.push_back({reinterpret_cast<const char*>(args[0]), auto_update::AutoUpdateSchedule::Flags(*info),
                         args[2], args[3]});
      return 0;
    });
  }
  // The logic goes first, while the doubles it uses still exist. The two handlers capture this
  // fixture, so they are removed before its members are destroyed.
  ~AutoUpdateTest() override {
    Destroy();
    setting.core.SetThreadPool(nullptr);
    loaded.root.TaskManagerObject().SetHandler(2, nullptr);
    loaded.root.TaskManagerObject().SetHandler(3, nullptr);
  }

  // The fixture keeps one reference, which Destroy gives back. A test that calls Make again must
  // call Destroy first, or the earlier logic is lost without being stopped.
  AutoUpdate* Make() {
    product_platform::ILogic* made = nullptr;
    kAutoUpdateRegistration.creator(&made, setting.context);
    logic = static_cast<AutoUpdate*>(made);
    logic->AcquireDependencies();
    return logic;
  }
  void Destroy() {
    // Returning on null lets a test destroy the logic itself and the destructor call this again
    // without harm.
    if (logic == nullptr) return;
    logic->OnStop();
    logic->Release();
    logic = nullptr;
  }
  // The delayed start of the product, its posted notifications run.
  void DelayedStart() {
    FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
    pool.RunAll();
  }
  // Fires the event that comes before a task start and returns the listeners' result, so a denial
  // by the guard arrives here as kDenied. Only a nonzero scheduled value marks a start made by the
  // schedule.
  oru::result_t StartTask(const char16_t* name, uint32_t scheduled) {
    TaskStartRequest request{0, 0, 0, cStringObj(u"updater"), name};
    cTaskStartParams params;
    params.scheduled = scheduled;
    return FireEvent(bus[ITaskPreprocessStartEvents::iid], &ITaskPreprocessStartEvents::OnPreprocessStartTask,
                     static_cast<const TaskStartRequest*>(&request), static_cast<cSerializable*>(&params));
  }
  // Serves both message events used here, since each has an OnTmMessage that takes an object whose
  // sName tells the profile.
  template <class Events>
  void TmMessage(const char16_t* profile) {
    cProfileBase message;
    message.sName = cStringObj(profile);
    FireEvent(bus[Events::iid], &Events::OnTmMessage, static_cast<cSerializable*>(&message));
  }
  size_t Count(const std::string& text) const { return setting.CountContaining(text); }
  // Goes through the interface for initial settings, which does not reschedule, so it adds nothing
  // to written. It returns void because ASSERT_EQ can only be used in such a function.
  void SetSettings(const AutoUpdateSettings& settings) {
    IAutoUpdateSettingsInit* init = logic;
    ASSERT_EQ(init->SetInitialSettings(&settings), oru::sOk);
  }

  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  // The bus is built with the list of events it offers. An event fired through bus[...] in a test
  // has to be listed here.
  product_platform::test::EventBus bus{
      setting.locator,
      {IAutoUpdateRescheduleEvents::iid, IUpdateStateEvents::iid, ITmMessage1005Events::iid,
       bl_lib::IDelayedStartupEvents::iid, ITaskPreprocessStartEvents::iid, ITaskSettingsChangedEvents::iid,
       ITmMessage1004Events::iid}};
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  bl_lib::test::LifeCycleStateDouble life_cycle;
  UpdateStateDouble update_state;
  StatesDouble states;
  oru::test::UpdateControllerDouble controller;
  bl_lib::test::ProductSyncDataDouble sync;
  oru::test::SinkSourceDouble<network_state_provider::IInternetStateEventsSubscription::iid> internet;
  oru::test::SinkSourceDouble<bl_lib::IPowerEventsSubscription::iid> power;
  oru::test::SinkSourceDouble<IBasesTypeSource::iid> bases_source;
  oru::test::SinkSourceDouble<kUpdaterEventsSource> updater_events;
  oru::test::FakeMetaInfoProvider meta_info;
  oru::test::TaskManagerFacadeDouble facade;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  // Becomes the profile's scheduleMode at each read. Mode 2 is the one in which the logic rewrites
  // the schedule.
  uint32_t run_mode = 2;
  uint32_t flags = 0;
  uintptr_t read_failure = 0;
  std::vector<Written> written;
  AutoUpdate* logic = nullptr;
};

TEST_F(AutoUpdateTest, TheRecordNamesWhatTheLogicNeedsServesAndHears) {
  const product_platform::LogicRegistration& r = kAutoUpdateRegistration;
  // The record's lists end with a zero, and a null pointer counts as an empty list.
  auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  EXPECT_EQ(r.clsid, 0x288A7440u);
  EXPECT_EQ(r.displayName, nullptr);
  EXPECT_EQ(list(r.requiredInterfaces), (std::vector<uint32_t>{0x3CA4ECE4, 0x7911C7F5, 0x6353DAEC, 0x0D639D2D}));
  EXPECT_EQ(list(r.optionalInterfaces), (std::vector<uint32_t>{0x43953185, 0x32450566}));
  EXPECT_EQ(list(r.exclusiveInterfaces), (std::vector<uint32_t>{0xC4A7A6E5, 0xCCF243A3, 0xEBF4608F}));
  EXPECT_EQ(list(r.publishedInterfaces), (std::vector<uint32_t>{0x0467F56F, 0x041C7E93}));
  EXPECT_EQ(list(r.receivedEvents), (std::vector<uint32_t>{0x79BD5D10, 0xD88596DA, 0x74E98FB3, 0xDDB75E2C}));
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0x9FAA1937, 0x37678630, 0x96CC6D04, 0xBD759B4F,
                                                             0x927B0B20, 0x1089CD62, 0x816B16DB}));
  // The host finds the settings by service name, so its row must carry the same class id as the
  // record.
  EXPECT_EQ(oru_host::FindServiceSettingsRow(u"bl.AutoUpdate")->class_id, r.clsid);

  Make();
  EXPECT_EQ(bases_source.Count(), 1u);
  EXPECT_EQ(power.Count(), 1u);
  EXPECT_EQ(internet.Count(), 1u);
  EXPECT_EQ(updater_events.Count(), 0u) << "the updater's events wait for the delayed start";
  for (const oru::iid_t e : {IAutoUpdateRescheduleEvents::iid, IUpdateStateEvents::iid, ITmMessage1005Events::iid,
                             bl_lib::IDelayedStartupEvents::iid, ITaskPreprocessStartEvents::iid,
                             ITaskSettingsChangedEvents::iid, ITmMessage1004Events::iid}) {
    EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  }
  // The two published and the three exclusive interfaces must all be answered. A successful query
  // adds a reference, which is given back at once so that Destroy still drops the last one.
  for (const oru::iid_t iid : {0x0467F56Fu, 0x041C7E93u, 0xC4A7A6E5u, 0xCCF243A3u, 0xEBF4608Fu}) {
    void* out = nullptr;
    EXPECT_EQ(logic->QueryInterface(iid, &out), oru::sOk) << std::hex << iid;
    static_cast<oru::IObject*>(out)->Release();
  }
  Destroy();
  EXPECT_EQ(power.Count(), 0u);
  EXPECT_EQ(internet.Count(), 0u);
}

TEST_F(AutoUpdateTest, ARefusedPowerOrInternetSubscriptionFailsTheCreation) {
  // Each pass refuses one subscription and grants the other, which shows that either refusal is
  // enough to make the creator throw. The member logic stays null, so the fixture has nothing to
  // destroy.
  for (const bool power_refuses : {true, false}) {
    power.Refuse(power_refuses ? static_cast<oru::result_t>(0x80000001) : oru::sOk);
    internet.Refuse(power_refuses ? oru::sOk : static_cast<oru::result_t>(0x80000001));
    product_platform::ILogic* made = nullptr;
    EXPECT_THROW(kAutoUpdateRegistration.creator(&made, setting.context), oru::CheckResultFailedException);
  }
  // The bases-type news is optional.
  power.Refuse(oru::sOk);
  internet.Refuse(oru::sOk);
  bases_source.Refuse(static_cast<oru::result_t>(0x80000001));
  EXPECT_NE(Make(), nullptr);
}

TEST_F(AutoUpdateTest, NothingIsRescheduledBeforeTheDelayedStartWhichWritesTheScheduleOnce) {
  Make();
  // Reasons that come too early are dropped and not saved up: after the delayed start there is one
  // write, not three.
  FireEvent(bus[IAutoUpdateRescheduleEvents::iid], &IAutoUpdateRescheduleEvents::OnRescheduleNeeded);
  FireEvent(bus[IUpdateStateEvents::iid], &IUpdateStateEvents::OnUpdateStateChanged);
  EXPECT_TRUE(written.empty());

  // Bit 4 is clear in 0x11, so inverting it gives 0x15 and leaves the other bits as they were.
  flags = 0x11;
  DelayedStart();
  EXPECT_EQ(updater_events.Count(), 1u);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].name, "Updater");
  EXPECT_EQ(written[0].flags, 0x15u) << "the bit of value 4 is inverted";
  EXPECT_EQ(written[0].third, 0u);
  EXPECT_EQ(written[0].fourth, 0u);

  // Each later reason writes it again.
  FireEvent(bus[IAutoUpdateRescheduleEvents::iid], &IAutoUpdateRescheduleEvents::OnRescheduleNeeded);
  FireEvent(bus[IUpdateStateEvents::iid], &IUpdateStateEvents::OnUpdateStateChanged);
  // One write from the delayed start and one for each of the two events.
  EXPECT_EQ(written.size(), 3u);
}

TEST_F(AutoUpdateTest, ARefusedUpdaterSubscriptionStopsTheDelayedStart) {
  // Creation still succeeds, because this source is only asked at the delayed start. The refusal
  // then ends that start before the state is refreshed or a schedule is written.
  updater_events.Refuse(static_cast<oru::result_t>(0x80000001));
  Make();
  DelayedStart();
  EXPECT_EQ(Count("Can't subscribe to updater::IUpdateProcessEventsSubscription"), 1u);
  EXPECT_EQ(Count("Refreshing auto-update state"), 0u);
  EXPECT_TRUE(written.empty());
}

TEST_F(AutoUpdateTest, TheRunModePublishesUpdateNotAutoToTheFlagAndEverySink) {
  struct Case {
    uint32_t run_mode;
    bool is_auto;
  };
  // The states double lives through all the passes, so the order counts: mode 0 sets the flag,
  // mode 1 has to clear it, and the last mode 0 has to set it again.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{0, false}}) {
    run_mode = c.run_mode;
    Make();
    StateSink sink;
    IAutoUpdateStateSubscription* subscription = logic;
    ASSERT_EQ(subscription->Subscribe(&sink), oru::sOk);
    // A sink subscribed twice is kept twice. It hears each change twice and needs two Unsubscribe
    // calls, and only the third finds nothing.
    ASSERT_EQ(subscription->Subscribe(&sink), oru::sOk);
    DelayedStart();
    EXPECT_EQ(sink.heard, std::vector<bool>(2, c.is_auto)) << c.run_mode;
    EXPECT_EQ(states.set.count("UpdateNotAuto"), c.is_auto ? 0u : 1u) << c.run_mode;
    EXPECT_EQ(Count(c.is_auto ? "Is update auto: yes" : "Is update auto: no"), 1u);
    // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails the
    // test.
    bool is_auto = !c.is_auto;
    IAutoUpdate* auto_update = logic;
    EXPECT_EQ(auto_update->IsUpdateAuto(&is_auto), oru::sOk);
    EXPECT_EQ(is_auto, c.is_auto);
    EXPECT_EQ(subscription->Unsubscribe(&sink), oru::sOk);
    EXPECT_EQ(subscription->Unsubscribe(&sink), oru::sOk);
    EXPECT_EQ(subscription->Unsubscribe(&sink), oru::eNotFound);
    Destroy();
    // Cleared because the next pass again expects its trace line exactly once.
    setting.tracer.ClearRecords();
  }
}

TEST_F(AutoUpdateTest, TheStateIsRefreshedOnTheUpdatersProfileModifiedAndOnTheFirstQuestion) {
  Make();
  StateSink sink;
  IAutoUpdateStateSubscription* subscription = logic;
  ASSERT_EQ(subscription->Subscribe(&sink), oru::sOk);
  run_mode = 0;
  bool is_auto = true;
  IAutoUpdate* auto_update = logic;
  EXPECT_EQ(auto_update->IsUpdateAuto(&is_auto), oru::sOk);
  EXPECT_FALSE(is_auto) << "asked before any refresh: refreshed first";
  EXPECT_EQ(auto_update->IsUpdateAuto(nullptr), oru::eInvalidArgument);

  run_mode = 2;
  // Another profile's message refreshes nothing: the single refresh counted below is the one made
  // by the first question.
  TmMessage<ITmMessage1004Events>(u"Scan_My_Computer");
  EXPECT_EQ(Count("Refreshing auto-update state"), 1u);
  TmMessage<ITmMessage1004Events>(u"Updater");
  EXPECT_EQ(Count("Updater profile modified"), 1u);
  EXPECT_EQ(auto_update->IsUpdateAuto(&is_auto), oru::sOk);
  EXPECT_TRUE(is_auto);
  // Both refreshes only posted their notifications, so the sink hears them here, after the state
  // itself has already changed twice.
  pool.RunAll();
  EXPECT_EQ(sink.heard, (std::vector<bool>{false, true})) << "in the order of the refreshes";

  // A profile that cannot be read counts as not automatic and leaves the flag.
  read_failure = 0x80000040u;
  TmMessage<ITmMessage1004Events>(u"Updater");
  pool.RunAll();
  EXPECT_EQ(Count("Can't get profile info for updater task"), 1u);
  EXPECT_EQ(sink.heard, (std::vector<bool>{false, true, false}));
  // The sink was told false, yet UpdateNotAuto is still unset from the last good read. A failed
  // read changes what is announced but not the stored flag.
  EXPECT_EQ(states.set.count("UpdateNotAuto"), 0u);
  EXPECT_EQ(subscription->Unsubscribe(&sink), oru::sOk);
}

TEST_F(AutoUpdateTest, AFailingWriterThrowsBeforeAnythingIsToldAndAFailedQueryCountsAsAuto) {
  Make();
  StateSink sink;
  IAutoUpdateStateSubscription* subscription = logic;
  ASSERT_EQ(subscription->Subscribe(&sink), oru::sOk);
  states.writer_failure = static_cast<oru::result_t>(0x80000001);
  run_mode = 0;
  bool is_auto = false;
  IAutoUpdate* auto_update = logic;
  // The interface call turns the failure into a result code, while RefreshAutoUpdateState, called
  // directly below, lets it out as an exception.
  EXPECT_EQ(auto_update->IsUpdateAuto(&is_auto), static_cast<oru::result_t>(0x80000001));
  EXPECT_THROW(logic->RefreshAutoUpdateState(), oru::ResultCodeException);
  pool.RunAll();
  EXPECT_TRUE(sink.heard.empty());
  // The writer is created before the profile is read, so a failed writer ends the refresh with no
  // read and no notification.
  EXPECT_EQ(loaded.root.TaskManagerObject().CallCount(2), 0u) << "nothing read";

  states.writer_failure = oru::sOk;
  logic->RefreshAutoUpdateState();
  // From here writing works and only the query fails. The caller then gets sOk and true, and the
  // failure of the query is not passed on.
  states.query_answer = static_cast<oru::result_t>(0x80000001);
  states.set.clear();
  EXPECT_EQ(auto_update->IsUpdateAuto(&is_auto), oru::sOk);
  EXPECT_TRUE(is_auto);
  EXPECT_EQ(subscription->Unsubscribe(&sink), oru::sOk);
}

TEST_F(AutoUpdateTest, SettingsAreCopiedInAndOutAndNullPointersRefused) {
  Make();
  SetSettings({60, 15, true});
  uint32_t minutes = 0;
  IAutoUpdate* auto_update = logic;
  EXPECT_EQ(auto_update->GetSuccessPeriod(&minutes), oru::sOk);
  EXPECT_EQ(minutes, 60u);
  EXPECT_EQ(auto_update->GetFailurePeriod(&minutes), oru::sOk);
  EXPECT_EQ(minutes, 15u);
  EXPECT_TRUE(written.empty()) << "the initial settings reschedule nothing";

  DelayedStart();
  IAutoUpdateSettings* settings = logic;
  const AutoUpdateSettings changed{90, 20, false};
  EXPECT_EQ(settings->SetSettings(&changed), oru::sOk);
  // One write comes from the delayed start and one from the change. Settings given through
  // SetInitialSettings caused none.
  EXPECT_EQ(written.size(), 2u) << "a delivered change reschedules";
  AutoUpdateSettings out;
  EXPECT_EQ(settings->GetSettings(&out), oru::sOk);
  EXPECT_EQ(out.successPeriod, 90u);
  EXPECT_EQ(out.failurePeriod, 20u);

  IAutoUpdateSettingsInit* init = logic;
  EXPECT_EQ(init->SetInitialSettings(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(settings->SetSettings(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(settings->GetSettings(nullptr), oru::eInvalidArgument);
  // Each of the three null pointers refused above leaves one line at level 300.
  EXPECT_EQ(setting.Lines(300).size(), 3u);
}

TEST_F(AutoUpdateTest, TheStartGuardHearsTheInternetThePowerEventsAndTheResume) {
  Make();
  // Another profile, or a start the schedule did not make.
  EXPECT_EQ(StartTask(u"Scan_My_Computer", 1), oru::sOk);
  EXPECT_EQ(StartTask(u"Updater", 0), oru::sOk);
  // Before any Internet event the Internet counts as missing.
  EXPECT_EQ(StartTask(u"Updater", 1), kDenied);
  EXPECT_EQ(Count("No internet access, update bases interrupted"), 1u);

  auto* online = internet.First<network_state_provider::IInternetStateEvents>();
  ASSERT_NE(online, nullptr);
  EXPECT_EQ(online->OnStateChanged(1), oru::sOk);
  // The second report of the same state changes nothing, so the controller gets one start and the
  // trace one line.
  EXPECT_EQ(online->OnStateChanged(1), oru::sOk);
  EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"start 1 0"}));
  EXPECT_EQ(Count("Update is missed - start update bases"), 1u);
  EXPECT_EQ(Count("Internet is available"), 1u);

  auto* power_events = power.First<bl_lib::IPowerEvents>();
  ASSERT_NE(power_events, nullptr);
  EXPECT_EQ(power_events->OnSystemSuspending(), oru::sOk);
  EXPECT_EQ(StartTask(u"Updater", 1), kDenied);
  EXPECT_EQ(Count("Sleep mode: deny start"), 1u);
  // Waking up sets the resume time to kNow. Ten minutes later is still within the 15 minute start
  // delay, and exactly 15 minutes is enough.
  EXPECT_EQ(power_events->OnSystemWakedUp(), oru::sOk);
  clock.SetSystemTime(kNow + 10 * kUnitsPerMinute);
  EXPECT_EQ(StartTask(u"Updater", 1), kDenied);
  EXPECT_EQ(Count("Deny Updater start, not enough time passed since OS start"), 1u);
  clock.SetSystemTime(kNow + 15 * kUnitsPerMinute);
  EXPECT_EQ(StartTask(u"Updater", 1), oru::sOk);
  // One minute before the resume, as after a clock correction: the elapsed time cannot be trusted,
  // so the start is allowed.
  clock.SetSystemTime(kNow - kUnitsPerMinute);
  EXPECT_EQ(StartTask(u"Updater", 1), oru::sOk);
  EXPECT_EQ(Count("Current time is less than last resume time, allow update"), 1u);
}

TEST_F(AutoUpdateTest, TheMissedUpdateIsStartedOutsideTheLogicsLock) {
  Make();
  EXPECT_EQ(StartTask(u"Updater", 1), kDenied);
  // The task manager asks the start guard again while the start is made.
  std::vector<oru::result_t> guarded;
  // Runs inside the controller's start call, on the same thread, and goes back into the logic. If
  // the logic still held its lock there, this would hang.
  controller.OnStart([&] { guarded.push_back(StartTask(u"Updater", 1)); });
  auto* online = internet.First<network_state_provider::IInternetStateEvents>();
  ASSERT_NE(online, nullptr);
  EXPECT_EQ(online->OnStateChanged(1), oru::sOk);
  // The callback refers to the local vector, so it is removed before that vector goes away.
  controller.OnStart(nullptr);
  EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"start 1 0"}));
  // The nested question is granted, so the Internet already counts as available before the missed
  // update is started.
  EXPECT_EQ(guarded, (std::vector<oru::result_t>{oru::sOk}));
  EXPECT_EQ(online->OnStateChanged(1), oru::sOk);
  EXPECT_EQ(controller.Calls().size(), 1u);
}

TEST_F(AutoUpdateTest, TheEventsThatRescheduleAndThoseThatDoNot) {
  Make();
  DelayedStart();
  written.clear();
  struct Case {
    const char* what;
    std::function<void()> fire;
    size_t writes;
    const char* trace;
  };
  // The traced value comes from this field, so 7 must appear in the line of the accepted event.
  BasesTypeRecord record;
  record.field = 7;
  // Where a source has its own double, First fetches the sink the logic subscribed, so the case
  // goes the way a real event would. A null trace means that no line is checked.
  const Case cases[] = {
      {"bases type, kind 3", [&] { bases_source.First<IBasesTypeEvents>()->OnBasesTypeChanged(&record, 3); }, 0,
       nullptr},
      {"bases type", [&] { bases_source.First<IBasesTypeEvents>()->OnBasesTypeChanged(&record, 1); }, 1,
       "OnBasesTypeChanged: 7"},
      {"run started", [&] { updater_events.First<updater::IUpdateProcessEvents>()->OnUpdateStarted(); }, 0, nullptr},
      {"run finished", [&] { updater_events.First<updater::IUpdateProcessEvents>()->OnUpdateFinished(true); }, 1,
       "Update is finished"},
      {"power leave", [&] { power.First<bl_lib::IPowerEvents>()->OnSystemWakedUp(); }, 1, "Leave power save mode"},
      {"other profile's settings", [&] { TmMessage<ITmMessage1005Events>(u"Scan_My_Computer"); }, 0, nullptr},
      {"Updater's settings", [&] { TmMessage<ITmMessage1005Events>(u"Updater"); }, 1, "Updater settings changed"},
  };
  for (const Case& c : cases) {
    // Both are emptied for each case, so the number of writes and the single trace line belong to
    // the event just fired.
    written.clear();
    setting.tracer.ClearRecords();
    c.fire();
    EXPECT_EQ(written.size(), c.writes) << c.what;
    if (c.trace != nullptr) {
      EXPECT_EQ(Count(c.trace), 1u) << c.what;
    }
  }
}

TEST_F(AutoUpdateTest, ReschedulingWaitsForARunningUpdaterAndTracesAFailedRead) {
  Make();
  DelayedStart();
  written.clear();
  // The logic reads this flag from the shared product data at each attempt. While it is set, the
  // reschedule is only traced as postponed.
  sync.GetData()->updaterRunning = true;
  FireEvent(bus[IUpdateStateEvents::iid], &IUpdateStateEvents::OnUpdateStateChanged);
  EXPECT_EQ(Count("Rescheduling was postponed because updater running"), 1u);
  sync.GetData()->updaterRunning = false;
  read_failure = 0x80000040u;
  FireEvent(bus[IUpdateStateEvents::iid], &IUpdateStateEvents::OnUpdateStateChanged);
  EXPECT_TRUE(written.empty());
  // Just the failed read is traced at level 300, since the postponement above left no line at that
  // level.
  ASSERT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_NE(setting.Lines(300)[0].find("Failed to query updater schedule, err = 0x80000040"), std::string::npos)
      << setting.Lines(300)[0];
  // Mode 1 counts as automatic for the UpdateNotAuto flag, but rescheduling is stricter and writes
  // only in mode 2.
  run_mode = 1;
  read_failure = 0;
  FireEvent(bus[IUpdateStateEvents::iid], &IUpdateStateEvents::OnUpdateStateChanged);
  EXPECT_TRUE(written.empty()) << "a schedule of the user's own is left alone";
}

TEST_F(AutoUpdateTest, TheUpdatersSettingsAreCustomisedOnlyForItsProfileInfo) {
  Make();
  // Set after the logic was made and still followed, since the delay is looked up when it is
  // needed. It comes out below as 20 minutes.
  environment.SetVariable(u"UpdaterOsStartDelay", u"20");
  auto customise = [&](const char* profile, cSerializable* settings, uint32_t kind) {
    FireEvent(bus[ITaskSettingsChangedEvents::iid], &ITaskSettingsChangedEvents::OnTaskSettingsChanged, profile,
              settings, uint32_t{0}, kind, uint32_t{0});
  };
  cProfileInfo info;
  info.scheduleMode = 2;
  customise("Updater", &info, 2);
  EXPECT_EQ(Count("Updater settings customized"), 1u);
  EXPECT_EQ(info.scheduleType, 4u);
  EXPECT_EQ(auto_update::AutoUpdateSchedule::NeedsInternet(info), 1u);
  EXPECT_EQ(auto_update::AutoUpdateSchedule::StartDelayMinutes(info), 20u);
  EXPECT_EQ(auto_update::AutoUpdateSchedule::FirstRunFlag(info), 1u);
  EXPECT_EQ(auto_update::AutoUpdateSchedule::AfterFlags(info), 2u);

  cProfileInfo untouched;
  untouched.scheduleMode = 2;
  cProfileBase other;
  // Each of these three calls breaks one condition: the kind, the profile name, or the type of the
  // settings object. The count of customised lines therefore stays at 1.
  customise("Updater", &untouched, 1);
  customise("Scan_My_Computer", &untouched, 2);
  customise("Updater", &other, 2);
  EXPECT_EQ(untouched.scheduleType, 2u);
  EXPECT_EQ(Count("Updater settings customized"), 1u);
}

class OnBatteryDouble final : public oru::test::SystemInfoProviderDouble {
 public:
  oru::result_t IsOnBattery(bool* on_battery) override {
    *on_battery = true;
    return oru::sOk;
  }
};

TEST_F(AutoUpdateTest, TheHostsIdleServiceAndBasesInformationFeedTheSchedule) {
  const auto idle = oru_host::CreateIdleService();
  const auto bases = oru_host::CreateBasesInfoProvider();
  setting.locator.Provide(IIdleService::iid, idle.get());
  setting.locator.Provide(IAVBasesInfoProvider2::iid, bases.get());
  // Seen by the schedule as the first start after an installation. Together with reduced bases and
  // the handling switched on below, it removes the start delay.
  life_cycle.start_kind = 3;
  bases->SetBasesSetType(kBasesSetReduced);
  Make();
  IAutoUpdate* auto_update = logic;
  ASSERT_EQ(auto_update->SetHandleReducedBases(true), oru::sOk);
  cProfileInfo info;
  auto customise = [&] {
    // Set again on each call, because only a profile in mode 2 gets the full customising.
    info.scheduleMode = 2;
    FireEvent(bus[ITaskSettingsChangedEvents::iid], &ITaskSettingsChangedEvents::OnTaskSettingsChanged, "Updater",
              static_cast<cSerializable*>(&info), uint32_t{0}, uint32_t{2}, uint32_t{0});
  };
  customise();
  EXPECT_EQ(auto_update::AutoUpdateSchedule::StartDelayMinutes(info), 0u) << "reduced bases go at once";
  EXPECT_EQ(Count("ShouldUpdateReducedBases: should update reduced bases"), 1u);

  // An idle computer halves the success period.
  SetSettings({60, 15, false});
  // With the last update at kNow, the idle period of 60 / 2 = 30 minutes, or 1800 seconds, runs
  // from here. The update is due exactly at kNow plus 30 minutes, where the answer changes from 1
  // to 0.
  update_state.last = kNow;
  idle->SetIdle(true);
  customise();
  EXPECT_EQ(Count("next update period: 1800 sec"), 1u);
  EXPECT_EQ(auto_update->IsIdleUpdateNeeded(), 1) << "not due yet";
  clock.SetSystemTime(kNow + 30 * kUnitsPerMinute);
  EXPECT_EQ(auto_update->IsIdleUpdateNeeded(), 0);
  // A failing idle service counts as not idle.
  idle->Fail(static_cast<oru::result_t>(0x80000001));
  customise();
  EXPECT_EQ(Count("next update period: 3600 sec"), 1u);

  // Saving the battery while on battery: no idle update.
  OnBatteryDouble system_info;
  setting.locator.Provide(ISystemInfoProvider::iid, &system_info);
  BatterySavingOption(sync.settings()) = 1;
  EXPECT_EQ(auto_update->IsIdleUpdateNeeded(), 1);
  // The result 1 is the same for every reason not to update, so the trace has to show that it was
  // the battery.
  EXPECT_EQ(Count("Idle update isn't needed: working on battery"), 1u);
  // The computer is still on battery, yet the line about the mode is traced, so the battery check
  // does not hide it.
  run_mode = 1;
  EXPECT_EQ(auto_update->IsIdleUpdateNeeded(), 1);
  EXPECT_EQ(Count("Idle update isn't needed: update schedule isn't automatic"), 1u);
  // The double is a local object, while the logic lives until the fixture is destroyed, so the
  // locator must let go of it here.
  setting.locator.Provide(ISystemInfoProvider::iid, nullptr);
}

// The periods an outside party proposes, stored through the host's service
// manager, which hands them back.
class AutoUpdateServiceTest : public AutoUpdateTest {
 protected:
  // Tells the host where to get objects by class id. Only the logic's own id is served, and the
  // output is null in the refused case.
  static oru::result_t Module(oru::IServiceLocator*, uint32_t class_id, oru::IObjectFactory** out) {
    *out = nullptr;
    if (class_id != kAutoUpdateClassId) return oru::eNotImplemented;
    *out = new Factory();
    return oru::sOk;
  }
  class Factory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
   public:
    oru::result_t CreateInstance(oru::IServiceLocator*, oru::iid_t iid, void** out) override {
      // Hands out the logic the test already made instead of creating another, so test and host
      // work on the same object. The reference it adds belongs to the caller.
      return s_served->QueryInterface(iid, out);
    }

   protected:
    // Factories are allocated with new in Module, so unlike the fixture's doubles they delete
    // themselves.
    void DeleteThis() override { delete this; }
  };

  // Builds a host over the fixture's folder. Because the folder stays the same, a second call
  // finds what the first host stored.
  void MakeHost() {
    host = oru_host::CreateMinimalLocator();
    ASSERT_EQ(oru_host::RegisterStorageComponents(*host, folder.path()), 0);
    host->SetModuleObjectFactory(&Module);
    void* raw = nullptr;
    ASSERT_EQ(host->GetInterface(IServiceManager::iid, 0, &raw), 0);
    // Takes over the reference that GetInterface returned without adding one.
    manager.attach(static_cast<IServiceManager*>(raw));
    setting.locator.Provide(IServiceManager::iid, manager.get());
  }
  // The service object as the host's service manager makes it: the
  // logic, handed its settings.
  void MakeService() {
    // Set before the host is asked, because the factory reads it during that call.
    s_served = logic;
    void* raw = nullptr;
    ASSERT_EQ(host->GetInterface(0, kAutoUpdateClassId, &raw), 0);
    // The call was made for its effect on the logic, so the returned reference is given back at
    // once.
    static_cast<oru::IObject*>(raw)->Release();
  }
  // Runs before the base fixture's destructor. The logic goes first, then the manager leaves the
  // locator, and the host is cleared last, so nothing is taken away while it is still in use.
  void TearDown() override {
    Destroy();
    setting.locator.Provide(IServiceManager::iid, nullptr);
    manager.reset();
    if (host) host->Clear();
    host.reset();
    s_served = nullptr;
  }

  // Static because Module is a plain function and gets no pointer to the fixture. It outlives a
  // test, so TearDown sets it back to null.
  static inline AutoUpdate* s_served = nullptr;
  oru::test::TempFolder folder;
  oru::objptr_t<oru_host::ServiceLocator> host;
  oru::objptr_t<IServiceManager> manager;
};

TEST_F(AutoUpdateServiceTest, AcceptedPeriodsAreStoredHandedBackAndFollowedAfterARestart) {
  MakeHost();
  Make();
  MakeService();
  AutoUpdateSettings current;
  IAutoUpdateSettings* settings = logic;
  ASSERT_EQ(settings->GetSettings(&current), oru::sOk);
  EXPECT_EQ(current.successPeriod, 120u) << "the host's defaults";
  EXPECT_FALSE(current.acceptNotifiedPeriods);

  IUpdateAutoPeriodNotify* notify = logic;
  // Not accepted: nothing goes anywhere.
  EXPECT_EQ(notify->NotifyUpdateAutoPeroid(90, 20), oru::sOk);
  EXPECT_EQ(pool.KeptCount(), 0u);

  const AutoUpdateSettings accepting{120, 30, true};
  ASSERT_EQ(settings->SetSettings(&accepting), oru::sOk);
  // Proposals that are zero in either period, or equal to the current 120 and 30, are dropped
  // before anything is posted. They are still traced, as the line with 0 and 15 shows.
  EXPECT_EQ(notify->NotifyUpdateAutoPeroid(0, 15), oru::sOk);
  EXPECT_EQ(notify->NotifyUpdateAutoPeroid(90, 0), oru::sOk);
  EXPECT_EQ(notify->NotifyUpdateAutoPeroid(120, 30), oru::sOk);
  EXPECT_EQ(pool.KeptCount(), 0u);
  EXPECT_EQ(Count("NotifyUpdateAutoPeroid successPeriod: 0 failurePeriod: 15"), 1u);

  // This one is accepted, but only posts a task. When the pool runs, the periods are stored
  // through the service manager, which hands them back to the logic, and only then do they apply.
  EXPECT_EQ(notify->NotifyUpdateAutoPeroid(90, 20), oru::sOk);
  ASSERT_EQ(settings->GetSettings(&current), oru::sOk);
  EXPECT_EQ(current.successPeriod, 120u) << "not before the host hands them back";
  pool.RunAll();
  ASSERT_EQ(settings->GetSettings(&current), oru::sOk);
  EXPECT_EQ(current.successPeriod, 90u);
  EXPECT_EQ(current.failurePeriod, 20u);

  // The next time follows the new success period.
  update_state.last = kNow;
  cProfileInfo info;
  info.scheduleMode = 2;
  FireEvent(bus[ITaskSettingsChangedEvents::iid], &ITaskSettingsChangedEvents::OnTaskSettingsChanged, "Updater",
            static_cast<cSerializable*>(&info), uint32_t{0}, uint32_t{2}, uint32_t{0});
  // The new success period of 90 minutes is 5400 seconds.
  EXPECT_EQ(Count("next update period: 5400 sec"), 1u);

  // Over the same registry.db, a new host hands the stored record to a new
  // logic.
  Destroy();
  // Whatever refers to the first host is released before the second one opens the same storage.
  setting.locator.Provide(IServiceManager::iid, nullptr);
  manager.reset();
  host->Clear();
  MakeHost();
  Make();
  // Must come after Make, since it points the factory at the new logic before the host hands over
  // the stored settings.
  MakeService();
  ASSERT_EQ(static_cast<IAutoUpdateSettings*>(logic)->GetSettings(&current), oru::sOk);
  EXPECT_EQ(current.successPeriod, 90u);
  EXPECT_EQ(current.failurePeriod, 20u);
  EXPECT_TRUE(current.acceptNotifiedPeriods);
}

TEST_F(AutoUpdateServiceTest, ARefusedStoreLeavesTheSettingsAsTheyWere) {
  Make();  // no service manager at all
  SetSettings({120, 30, true});
  IUpdateAutoPeriodNotify* notify = logic;
  // Succeeds although nothing can be stored, because storing is left to the pool. The failure
  // shows only in the trace, and the settings stay at 120 since no one handed new ones back.
  EXPECT_EQ(notify->NotifyUpdateAutoPeroid(90, 20), oru::sOk);
  pool.RunAll();
  AutoUpdateSettings current;
  ASSERT_EQ(static_cast<IAutoUpdateSettings*>(logic)->GetSettings(&current), oru::sOk);
  EXPECT_EQ(current.successPeriod, 120u);
  EXPECT_FALSE(setting.Lines(300).empty()) << "the asynchronous task traced its failure";
}

}  // namespace
}  // namespace updates
