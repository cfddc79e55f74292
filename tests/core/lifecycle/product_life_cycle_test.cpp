/*
 * Drives the product life cycle logic from creation to stop and checks which events, messages,
 * host calls and trace lines it gives out, and in which order. The fixture surrounds the logic
 * with doubles: scripted logics journal the calls they receive, an event bus carries fired events
 * to one listener, and a fake pool keeps jobs until a test runs them. Input comes as host
 * messages, fired events or direct calls. The usual path is Init, start-up, a delayed start in two
 * pool steps, and a stop that runs once. The last tests cover loading a test facade library.
 */
#include "core/lifecycle/product_life_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/factory_container.h"
#include "core/framework/fire_event.h"
#include "core/framework/message_dispatcher.h"
#include "core/framework/thread_pool_impl.h"
#include "core/lifecycle/product_sync_data.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/fixture_files.h"
#include "doubles/locator_answer.h"
#include "doubles/recording_core.h"
#include "doubles/scripted_logic.h"
#include "doubles/temp_folder.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/processes/library_loader.h"
#include "win32/registry/registry.h"
#include "win32/system/clock.h"

namespace bl_lib {
namespace {

using product_platform::EventsDispatcher;
using product_platform::FactoryContainer;
using product_platform::FireEvent;
using product_platform::FiringIdOf;
using product_platform::SubscriptionIdOf;
using product_platform::test::EventBus;
using product_platform::test::LocatorAnswer;
using product_platform::test::RecordingCoreSetting;
using product_platform::test::Scripted;
using product_platform::test::ScriptedCall;
using product_platform::test::ScriptedJournal;
using product_platform::test::ScriptedLogic;
using product_platform::test::ScriptedSpec;

// Expected from Init when the locator has no dispatcher for the object-init-done event.
constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000040);

// The ids the task manager's events logic and the host fire these by.
static_assert(FiringIdOf(ITaskStartEvents::iid) == 0x26112688);
static_assert(SubscriptionIdOf(IStartStageEvents::iid) == (0x5D165D09 ^ 0x7C33C70A));

// The host's configuration object: operations 40 and 41 count and answer.
struct FakeConfiguration {
  // Has to stay the first member: the operations receive a pointer to ref and cast it back to the
  // whole object, which the assertion on the offset guards.
  belvok::ObjectRef ref;
  std::atomic<int> services{0};
  std::atomic<int> tasks{0};
  oru::result_t services_answer = 0;
  oru::result_t tasks_answer = 0;

  static oru::result_t StartServices(belvok::ObjectRef* self) {
    auto* me = reinterpret_cast<FakeConfiguration*>(self);
    ++me->services;
    return me->services_answer;
  }
  static oru::result_t StartTasks(belvok::ObjectRef* self) {
    auto* me = reinterpret_cast<FakeConfiguration*>(self);
    ++me->tasks;
    return me->tasks_answer;
  }
  // Built once and shared by all instances. Slots other than the two set here stay null, so the
  // code under test can use just these two operations of the configuration object.
  static const belvok::Operation* Table() {
    static const auto table = [] {
      std::array<belvok::Operation, 64> t{};
      t[kOpStartDelayedServices] = reinterpret_cast<belvok::Operation>(&StartServices);
      t[kOpStartDelayedTasks] = reinterpret_cast<belvok::Operation>(&StartTasks);
      return t;
    }();
    return table.data();
  }

  FakeConfiguration() : ref{Table(), nullptr} {}
};
static_assert(offsetof(FakeConfiguration, ref) == 0);

// An event source of the host, behind its own subscription interface.
template <class Subscription>
class HostSource final : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<Subscription>> {
 protected:
  // The sources are plain members of the fixture, so dropping the last reference must not delete
  // them.
  void DeleteThis() override {}
};

// The journal files calls under these ids, so doubles whose calls are to be told apart by class
// need different ones.
constexpr oru::clsid_t kInitModeClass = 0xF5DE3142;
constexpr oru::clsid_t kRebootClass = 0xA128D98C;
constexpr oru::clsid_t kRemoteFactoryClass = 0xBDD5F0E1;
constexpr oru::clsid_t kHostClass = 0x0057A9E0;  // every host component double
constexpr oru::clsid_t kListenerClass = 0x00E7E000;

// What the life cycle's events reached, in order: "<events iid>:<text>".
std::vector<std::string> EventLog() {
  std::vector<std::string> log;
  for (const ScriptedCall& call : ScriptedJournal::Calls(kListenerClass)) {
    char id[16];
    // Padded to eight digits, so 0x0CFFE8A9 is logged as "0cffe8a9" and the expectations can
    // compare whole strings.
    std::snprintf(id, sizeof id, "%08x", call.iid);
    // The text is what a listener handler has put into the call; events without such a handler are
    // logged by their id alone.
    log.push_back(std::string(id) + (call.text.empty() ? "" : ":" + call.text));
  }
  return log;
}

class BlConstructionTest : public ::testing::Test {
 protected:
  // host_stages decides whether the host offers its start stages. Without them the delayed start
  // does not wait for stage 1, which changes the number of conditions a test has to meet.
  explicit BlConstructionTest(bool host_stages = false) {
    ScriptedJournal::Clear();
    win32::ClearRegistry();
    // Installed before the sync data and the logic are created, and cleared in the destructor
    // after both have been released.
    bv_oru::SetBelvokRoot(root.Object());

    ScriptedSpec init_spec{{Scripted<IInitModeProcessing>(5)}};
    // The handlers read the fixture's members at the time of the call, so a test can change
    // init_mode or interrupt even after Init and the logic sees the new value.
    init_spec.Handle(IInitModeProcessing::iid, 3, [this](ScriptedCall&) { return uintptr_t{init_mode.load()}; });
    init_spec.Handle(IInitModeProcessing::iid, 4, [this](ScriptedCall&) { return uintptr_t{interrupt.load()}; });
    init_resetter = ScriptedLogic::Create(kInitModeClass, nullptr, init_spec);
    ScriptedSpec reboot_spec{{Scripted<IRebootCounters>(11)}};
    // The answer travels through the caller's two out pointers; the returned 0 is the result code.
    reboot_spec.Handle(IRebootCounters::iid, 3, [this](ScriptedCall& call) {
      *reinterpret_cast<bool*>(call.args[0]) = after_reboot;
      *reinterpret_cast<uint32_t*>(call.args[1]) = start_kind;
      return uintptr_t{0};
    });
    reboot_manager = ScriptedLogic::Create(kRebootClass, nullptr, reboot_spec);
    ScriptedSpec factory_spec{{Scripted<IRemoteClientFactory>(4)}};
    remote_factory = ScriptedLogic::Create(kRemoteFactoryClass, nullptr, factory_spec);
    ScriptedSpec host_spec{{Scripted<IHostServiceControl>(7), Scripted<IHostLongRunStop>(4),
                            Scripted<IHostLifeCycleComponent>(3), Scripted<IReportDb>(3),
                            Scripted<IHostStartStages>(3)}};
    host = ScriptedLogic::Create(kHostClass, nullptr, host_spec);
    ScriptedSpec listener_spec{{Scripted<IObjectInitDoneEvents>(4), Scripted<IProductSettingsSetEvents>(4),
                                Scripted<IProductStartedEvents>(4), Scripted<IDelayedStartupEvents>(4),
                                Scripted<IDelayedTasksStartedEvents>(4), Scripted<IStartupFinishedEvents>(4),
                                Scripted<IProductSettingsChangedEvents>(4), Scripted<ITracesEnabledEvents>(4),
                                Scripted<IProductPrepareToStopEvents>(4), Scripted<IProductGoingToStopEvents>(4),
                                Scripted<IInitializationEvents>(4)}};
    // The answer goes through uint32_t first, so that a failing code such as 0x80000046 is not
    // widened with its sign.
    listener_spec.Handle(IObjectInitDoneEvents::iid, 3,
                         [this](ScriptedCall&) { return static_cast<uintptr_t>(static_cast<uint32_t>(init_done_answer)); });
    listener_spec.Handle(IProductStartedEvents::iid, 3, [](ScriptedCall& call) {
      // A bool argument fills just the low byte of the register-wide value, so the upper bits are
      // masked off before the comparison.
      call.text = (call.args[0] & 0xFF) != 0 ? "true" : "false";
      return uintptr_t{0};
    });
    listener_spec.Handle(IProductSettingsSetEvents::iid, 3, [this](ScriptedCall& call) {
      const auto* settings = reinterpret_cast<const cBLSettings*>(call.args[0]);
      // Tells whether the subscriber was handed the shared settings object itself or a copy of it.
      // sync is assigned further down, which is early enough because the handler does not run
      // before a start-up.
      call.text = std::to_string(settings->InitMode) + (settings == sync->GetData()->settingsHolder->settings ? " same" : " copy");
      return uintptr_t{0};
    });
    listener_spec.Handle(IProductSettingsChangedEvents::iid, 3, [](ScriptedCall& call) {
      const auto* old_settings = reinterpret_cast<const cBLBaseSettings*>(call.args[0]);
      const auto* new_settings = reinterpret_cast<const cBLBaseSettings*>(call.args[1]);
      call.text = std::to_string(old_settings->InitMode) + "->" + std::to_string(new_settings->InitMode);
      return uintptr_t{0};
    });
    listener = ScriptedLogic::Create(kListenerClass, nullptr, listener_spec);

    setting.core.Provide(IInitModeProcessing::iid, init_resetter->Interface(IInitModeProcessing::iid));
    setting.core.Provide(IRebootCounters::iid, reboot_manager->Interface(IRebootCounters::iid));
    setting.core.SetConfigurationObject(&configuration.ref);
    setting.locator.Provide(IRemoteClientFactory::iid, remote_factory->Interface(IRemoteClientFactory::iid));
    // One double stands for four host interfaces, which is why HostCalls tells the calls apart by
    // interface id and slot.
    for (const oru::iid_t iid : {IHostServiceControl::iid, IHostLongRunStop::iid, IHostLifeCycleComponent::iid,
                                 IReportDb::iid}) {
      setting.locator.Provide(iid, host->Interface(iid));
    }
    if (host_stages) setting.locator.Provide(IHostStartStages::iid, host->Interface(IHostStartStages::iid));
    setting.locator.Provide(IPowerEventsSubscription::iid, &power);
    setting.locator.Provide(IHostTracesEnabledSubscription::iid, &traces);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));

    for (const oru::iid_t e : kFiredEvents) {
      // Subscribed before a logic exists, so the event fired during Init is already in the
      // journal.
      bus[e]->Subscribe(listener->Interface(e));
    }
    // The raw pointer owns the reference from new. The destructor first withdraws the interface
    // from the core and then releases it.
    sync = new ProductSyncData(setting.context);
    setting.core.Provide(IProductSyncData::iid, static_cast<IProductSyncData*>(sync));
    container = std::make_shared<FactoryContainer>(setting.context);
  }

  ~BlConstructionTest() override {
    // The logic goes first, while the container, the pool and the sync data it works with still
    // exist. Jobs that a test left unrun are dropped before the sync data is released.
    if (logic != nullptr) logic->Release();
    container.reset();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    setting.core.Provide(IProductSyncData::iid, nullptr);
    sync->Release();
    bv_oru::SetBelvokRoot(nullptr);
  }

  // The fixture's raw pointer takes over the reference of the new logic and overwrites the old
  // pointer, so a test that makes a second logic has to release the first one itself.
  BlConstruction* Make() {
    product_platform::ILogic* made = nullptr;
    kBlConstructionRegistration.creator(&made, setting.context);
    logic = static_cast<BlConstruction*>(made);
    return logic;
  }
  // Made and initialised.
  BlConstruction* Started() {
    Make();
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(logic->Init(container), 0);
    return logic;
  }
  // Delivers a life cycle message by way of the root to the configuration object the dispatcher
  // was built for, so the message route is tested too and not just the logic's methods.
  oru::result_t Send(uint32_t message_id) {
    return root.Deliver(&configuration.ref, kLifeCycleMessageClass, message_id);
  }
  // Runs the pool's jobs until none is left.
  void RunJobs() {
    while (pool.KeptCount() != 0) pool.RunAll();
  }
  size_t HostCalls(oru::iid_t iid, uint32_t slot) const {
    size_t n = 0;
    for (const ScriptedCall& call : ScriptedJournal::Calls(kHostClass, iid)) n += call.slot == slot;
    return n;
  }
  // Trace lines carry module, class in brackets and text, parted by tabs; the helpers below
  // compare in this form.
  static std::string Line(const std::string& text) { return "bl\t[BlConstruction]\t" + text; }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, Line(text)); }
  size_t TraceCount(const std::string& text) const { return setting.CountLine(Line(text)); }

  // The events the listener subscribes to. An entry here also needs its interface in listener_spec
  // and its dispatcher in bus. The bus has two more, task start and start stage, which the logic
  // itself listens to.
  static constexpr oru::iid_t kFiredEvents[] = {
      IObjectInitDoneEvents::iid,       IProductSettingsSetEvents::iid, IProductStartedEvents::iid,
      IDelayedStartupEvents::iid,       IDelayedTasksStartedEvents::iid, IStartupFinishedEvents::iid,
      IProductSettingsChangedEvents::iid, ITracesEnabledEvents::iid,    IProductPrepareToStopEvents::iid,
      IProductGoingToStopEvents::iid,   IInitializationEvents::iid};

  // Members are built in this order and destroyed in reverse, and several take the address of an
  // earlier one: dispatcher needs configuration, setting needs dispatcher, and bus needs
  // setting.locator.
  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
  belvok_host::BelvokRoot root;
  FakeConfiguration configuration;
  product_platform::MessageDispatcher dispatcher{&configuration.ref};
  RecordingCoreSetting setting{&dispatcher};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  HostSource<IPowerEventsSubscription> power;
  HostSource<IHostTracesEnabledSubscription> traces;
  EventBus bus{setting.locator,
               {IObjectInitDoneEvents::iid, IProductSettingsSetEvents::iid, IProductStartedEvents::iid,
                IDelayedStartupEvents::iid, IDelayedTasksStartedEvents::iid, IStartupFinishedEvents::iid,
                IProductSettingsChangedEvents::iid, ITracesEnabledEvents::iid, IProductPrepareToStopEvents::iid,
                IProductGoingToStopEvents::iid, ITaskStartEvents::iid, IStartStageEvents::iid,
                IInitializationEvents::iid}};

  // Read by the scripted handlers on whichever thread calls them; one test runs Startup on a
  // second thread.
  std::atomic<bool> init_mode{false};
  std::atomic<bool> interrupt{false};
  bool after_reboot = true;
  uint32_t start_kind = kStartKindAfterReboot;
  oru::result_t init_done_answer = 0;

  oru::objptr_t<ScriptedLogic> init_resetter;
  oru::objptr_t<ScriptedLogic> reboot_manager;
  oru::objptr_t<ScriptedLogic> remote_factory;
  oru::objptr_t<ScriptedLogic> host;
  oru::objptr_t<ScriptedLogic> listener;
  ProductSyncData* sync = nullptr;
  std::shared_ptr<FactoryContainer> container;
  BlConstruction* logic = nullptr;
};

// ---- record and construction -------------------------------------------------

TEST_F(BlConstructionTest, TheRecordNamesTheLogicAndItsLists) {
  const LogicRegistration& r = kBlConstructionRegistration;
  EXPECT_EQ(r.clsid, 0x1E08E1D0u);
  // A list ends at its 0 entry, and a null list is read as empty.
  auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> v;
    for (; ids != nullptr && *ids != 0; ++ids) v.push_back(*ids);
    return v;
  };
  EXPECT_EQ(list(r.requiredInterfaces), (std::vector<uint32_t>{0x1E997752, 0x6ED7209B}));
  EXPECT_EQ(list(r.optionalInterfaces), (std::vector<uint32_t>{0x28694238, 0xBD7DEE72, 0x4DC285EB}));
  EXPECT_EQ(list(r.exclusiveInterfaces), (std::vector<uint32_t>{0x63261D05, 0x3CA4ECE4}));
  EXPECT_EQ(list(r.publishedInterfaces), (std::vector<uint32_t>{0xCFD3CCAD}));
  EXPECT_EQ(list(r.receivedEvents), (std::vector<uint32_t>{0x74E98FB3, 0x431E8ACE}));
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0xBDF9D8BC, 0x5D165D09}));
  // The same eleven ids come back in lower-case hex in the event logs below, for instance
  // 0x7F0A13D9 for object init done and 0xCDFA4100 for the started event.
  EXPECT_EQ(list(r.firedEvents), (std::vector<uint32_t>{0x7EB7F09C, 0x14580CB6, 0x7F0A13D9, 0xCDFA4100, 0xBD759B4F,
                                                        0x639775C8, 0x3483E482, 0xA6711ADA, 0x7974AD5F, 0xE0A669AC,
                                                        0x0CFFE8A9}));
  EXPECT_NE(r.creator, nullptr);
}

TEST_F(BlConstructionTest, TheCreatorSubscribesTheSinks) {
  Make();
  // The sinks are in place as soon as the creator returns; Init has not been called here.
  EXPECT_EQ(bus.Sinks(ITaskStartEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(IStartStageEvents::iid), 1u);
  EXPECT_EQ(power.sinks().TakeSnapshot().size(), 1u);
  EXPECT_EQ(traces.sinks().TakeSnapshot().size(), 0u) << "only when the delayed start begins";
  void* out = nullptr;
  for (const oru::iid_t iid : {IProductLifeCycle::iid, IProductLifeCycleState::iid, IDelayedTasksStart::iid}) {
    ASSERT_EQ(logic->QueryInterface(iid, &out), 0) << std::hex << iid;
    // A successful query adds a reference, which has to be given back or the logic would outlive
    // the fixture's release.
    static_cast<oru::IObject*>(out)->Release();
  }
}

// ---- Init ----------------------------------------------------------------------

TEST_F(BlConstructionTest, InitTakesTheStartInformationAndSignalsObjectInitDone) {
  Started();
  uint32_t kind = 0;
  EXPECT_EQ(logic->GetStartKind(&kind), 0);
  EXPECT_EQ(kind, kStartKindAfterReboot);
  EXPECT_TRUE(logic->IsStartAfterReboot());
  EXPECT_FALSE(logic->IsStopping());
  EXPECT_EQ(EventLog(), (std::vector<std::string>{"7f0a13d9"}));
  // The mode is asked from its source at each call and not kept by Init, so a later change shows
  // at once.
  init_mode = true;
  EXPECT_TRUE(logic->IsInitMode());
}

TEST_F(BlConstructionTest, InitFailsWithoutTheReportDatabase) {
  setting.locator.Provide(IReportDb::iid, nullptr);
  Make();
  EXPECT_EQ(logic->Init(container), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(setting.CountContaining("Can't init product logic: "), 1u);
  EXPECT_EQ(setting.CountContaining("ObjectInitDone failed: "), 1u);
  EXPECT_TRUE(EventLog().empty()) << "object init done is not fired";
}

TEST_F(BlConstructionTest, AFailingObjectInitDoneSubscriberFailsInit) {
  // answer is what the subscriber returns and init what Init must make of it. 1 is a success and
  // ends as 0, 0x8000004C is translated to 0x800000C5, and the other two failures pass through
  // unchanged.
  struct Case {
    oru::result_t answer;
    oru::result_t init;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{static_cast<oru::result_t>(0x80027001), static_cast<oru::result_t>(0x80027001)},
                       Case{static_cast<oru::result_t>(0x8000004C), static_cast<oru::result_t>(0x800000C5)},
                       Case{static_cast<oru::result_t>(0x80000046), static_cast<oru::result_t>(0x80000046)}}) {
    init_done_answer = c.answer;
    // A second subscriber sees the firing only when the first did not fail.
    oru::objptr_t<ScriptedLogic> second =
        ScriptedLogic::Create(0x0000BEEF, nullptr, ScriptedSpec{{Scripted<IObjectInitDoneEvents>(4)}});
    bus[IObjectInitDoneEvents::iid]->Subscribe(second->Interface(IObjectInitDoneEvents::iid));
    // Both records are cleared in each round, because the counts below are those of a single Init.
    ScriptedJournal::Clear();
    setting.tracer.ClearRecords();
    if (logic != nullptr) logic->Release();
    Make();
    EXPECT_EQ(logic->Init(container), c.init) << std::hex << c.answer;
    EXPECT_EQ(ScriptedJournal::Calls(0x0000BEEF).size(), oru::Failed(c.answer) ? 0u : 1u) << std::hex << c.answer;
    EXPECT_EQ(setting.CountContaining("ObjectInitDone signal failed"), oru::Failed(c.answer) ? 1u : 0u);
    // The second subscriber dies at the end of the round, so it has to leave the bus first.
    // Otherwise the next firing would reach a released object.
    bus[IObjectInitDoneEvents::iid]->Unsubscribe(second->Interface(IObjectInitDoneEvents::iid));
  }
}

TEST_F(BlConstructionTest, WithoutAnObjectInitDoneDispatcherInitFails) {
  // Withdrawn under the firing id, the one an event's dispatcher is looked up by when the event is
  // fired.
  setting.locator.Provide(FiringIdOf(IObjectInitDoneEvents::iid), nullptr);
  Make();
  EXPECT_EQ(logic->Init(container), kNotReady);
  EXPECT_EQ(setting.CountContaining("ObjectInitDone signal failed"), 1u);
}

TEST_F(BlConstructionTest, InitCreatesEveryRegisteredLogic) {
  product_platform::test::SetScriptedLogic(0x0000A001, ScriptedSpec{{}});
  const uint32_t none[] = {0};
  const LogicRegistration record{0x0000A001, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, none,
                                 &product_platform::test::CreateScriptedLogic<0x0000A001>, nullptr};
  container->RegisterLogic(0, &record);
  Make();
  // Registration alone creates nothing; the live count goes from none to one within Init.
  EXPECT_TRUE(product_platform::test::LiveScriptedLogics(0x0000A001).empty());
  ASSERT_EQ(logic->Init(container), 0);
  EXPECT_EQ(product_platform::test::LiveScriptedLogics(0x0000A001).size(), 1u);
  // The script is kept by class id outside the fixture, so the fixture's teardown does not remove
  // it.
  product_platform::test::ClearScriptedLogics();
}

// ---- start-up ----------------------------------------------------------------

TEST_F(BlConstructionTest, StartupDeliversTheSettingsAndCompletesOnce) {
  Started();
  // 0x41 is 65 in decimal, the form in which the listener writes it into the log.
  sync->GetData()->settingsHolder->settings->InitMode = 0x41;
  EXPECT_EQ(Send(kStartupMessageId), 0);
  EXPECT_TRUE(logic->startup_done());
  EXPECT_EQ(EventLog(), (std::vector<std::string>{"7f0a13d9", "a6711ada:65 copy", "cdfa4100:true"}));
  const auto requests = setting.locator.Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(),
                      oru::test::FakeServiceLocator::Request{IRemoteClientFactory::iid, kRemoteClientFactoryClassId}),
            requests.end());
  for (const char* text : {"startup: entered", "OnSetSettings", "startup (default mode)", "startup: done"}) {
    EXPECT_TRUE(Traced(700, text)) << text;
  }

  // A second start-up message: already done.
  EXPECT_EQ(Send(kStartupMessageId), static_cast<oru::result_t>(0x80000067));
  EXPECT_TRUE(Traced(700, "startup already completed"));
  EXPECT_EQ(setting.CountContaining("Startup returned error, err = 0x80000067"), 1u);
  EXPECT_EQ(TraceCount("OnSetSettings"), 1u) << "the settings go out once";
  EXPECT_EQ(TraceCount("startup: done"), 1u);
}

TEST_F(BlConstructionTest, TheStartedEventTellsWhetherThisIsMoreThanAServiceRestart) {
  for (const uint32_t kind : {kStartKindServiceRestart, kStartKindAfterReboot, kStartKindFirstStart}) {
    if (logic != nullptr) logic->Release();
    logic = nullptr;
    ScriptedJournal::Clear();
    start_kind = kind;
    Started();
    ASSERT_EQ(logic->Startup(), 0);
    const auto log = EventLog();
    ASSERT_EQ(log.size(), 3u);
    // log[2] is the started event, after object init done and settings set. Just the service
    // restart kind turns its flag to false.
    EXPECT_EQ(log[2], kind == kStartKindServiceRestart ? "cdfa4100:false" : "cdfa4100:true") << kind;
  }
}

TEST_F(BlConstructionTest, TheInitialisationNotificationComesOnceOnAPoolThreadAfterTheStartup) {
  Started();
  ASSERT_EQ(Send(kStartupMessageId), 0);
  EXPECT_EQ(EventLog().back(), "cdfa4100:true") << "not on the firing thread";
  RunJobs();
  auto log = EventLog();
  const auto started = std::find(log.begin(), log.end(), "cdfa4100:true");
  const auto notified = std::find(log.begin(), log.end(), "0cffe8a9");
  ASSERT_NE(notified, log.end());
  EXPECT_LT(started, notified);
  EXPECT_EQ(std::count(log.begin(), log.end(), "0cffe8a9"), 1);

  // Nothing brings it back while the product runs.
  Send(kStartupMessageId);
  Send(kStartupFinishedMessageId);
  RunJobs();
  log = EventLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "0cffe8a9"), 1);
}

TEST_F(BlConstructionTest, NoInitialisationNotificationWhenTheProductStopsFirst) {
  Started();
  ASSERT_EQ(logic->Startup(), 0);
  // The start-up has already queued the notification job. The stop has to make that job end
  // without firing when it runs later.
  logic->PrepareToStop();
  RunJobs();
  const auto log = EventLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "0cffe8a9"), 0);
}

TEST_F(BlConstructionTest, StartupAfterPrepareToStopAnswersThreeWithoutAnError) {
  Started();
  logic->PrepareToStop();
  // The answer is a success code other than 0: no error is traced, yet the caller can tell that
  // nothing was started.
  EXPECT_EQ(logic->Startup(), kStartupAfterStop);
  EXPECT_TRUE(Traced(700, "startup: entered"));
  EXPECT_EQ(setting.CountContaining("Startup returned error"), 0u);
  EXPECT_FALSE(logic->startup_done());
}

// A start-up that found no stop requested, then waited for the state while
// the whole stop ran, must not start the product after it.
TEST_F(BlConstructionTest, AStartupWaitingForTheStateWhileTheStopRunsAnswersThreeAfterIt) {
  Started();
  // Holding the state lock stops the other thread inside Startup, after it has traced its entry.
  // The loop below waits for exactly that line, so the stop cannot begin too early.
  std::unique_lock held(logic->state_lock());
  std::atomic<oru::result_t> answer{1};
  std::thread startup([&] { answer = logic->Startup(); });
  while (!Traced(700, "startup: entered")) std::this_thread::yield();
  // The stop runs to its end on the thread that owns the lock. When the lock is given up, Startup
  // must look at the stop state again, because its first look was made before the stop.
  logic->PrepareToStop();
  held.unlock();
  startup.join();
  EXPECT_EQ(answer.load(), kStartupAfterStop);
  EXPECT_FALSE(logic->startup_done());
  EXPECT_FALSE(Traced(700, "startup: done"));
}

TEST_F(BlConstructionTest, AnInterruptedStartupIsRetriedByTheNextMessage) {
  Started();
  interrupt = true;
  // The break falls between the delivery of the settings and the default mode step. The logic
  // remembers the delivery, so the retry goes on from there and does not send the settings twice.
  EXPECT_EQ(logic->Startup(), static_cast<oru::result_t>(0x8000004B));
  EXPECT_FALSE(logic->startup_done());
  EXPECT_FALSE(Traced(700, "startup (default mode)"));
  interrupt = false;
  EXPECT_EQ(logic->Startup(), 0);
  EXPECT_TRUE(logic->startup_done());
  EXPECT_EQ(TraceCount("OnSetSettings"), 1u) << "the delivery is kept";
}

TEST_F(BlConstructionTest, AFailedRemoteClientFactoryEndsTheStartup) {
  setting.locator.Provide(IRemoteClientFactory::iid, nullptr);
  // This is the locator's answer for an interface it does not have. It goes through the same
  // translation as in Init, from 0x8000004C to 0x800000C5.
  setting.locator.SetMissingResult(static_cast<oru::result_t>(0x8000004C));
  Started();
  EXPECT_EQ(logic->Startup(), static_cast<oru::result_t>(0x800000C5)) << "the older framework's code";
  EXPECT_FALSE(logic->startup_done());
  // The settings go out before the factory is asked for, so their event is in the log while the
  // started event is not.
  EXPECT_EQ(EventLog(), (std::vector<std::string>{"7f0a13d9", "a6711ada:0 copy"}));
}

TEST_F(BlConstructionTest, TheStartupFinishedMessageCountsOnlyAfterTheStartup) {
  Started();
  // A message that comes too early is still answered with 0, but it leaves no trace line.
  EXPECT_EQ(Send(kStartupFinishedMessageId), 0);
  EXPECT_FALSE(Traced(700, "Startup finished event"));
  ASSERT_EQ(logic->Startup(), 0);
  EXPECT_EQ(Send(kStartupFinishedMessageId), 0);
  EXPECT_TRUE(Traced(700, "Startup finished event"));
  EXPECT_EQ(EventLog().back(), "14580cb6");
  EXPECT_EQ(Send(0x12345678), 0) << "other ids of the class";
}

TEST_F(BlConstructionTest, TasksAreRefusedUntilTheStartupIsDone) {
  Started();
  cStringObj type;
  TaskStartRequest named{1, 2, 3, std::move(type), u"Backup"};
  // The null name has to end as an empty text in the trace line, not as a failure.
  TaskStartRequest unnamed{1, 2, 3, cStringObj(), nullptr};
  // As the task-manager events logic asks: every subscriber of the dispatcher.
  const auto subscribers = EventsDispatcher::FromInterface(bus[ITaskStartEvents::iid])->sinks().TakeSnapshot();
  ASSERT_EQ(subscribers.size(), 1u);
  EXPECT_FALSE(static_cast<ITaskStartEvents*>(*subscribers.begin())->OnTaskStarting(&named, nullptr));
  EXPECT_TRUE(Traced(700, "Not started up yet. Cancel task Backup"));
  EXPECT_FALSE(logic->OnTaskStarting(&unnamed, nullptr));
  EXPECT_TRUE(Traced(700, "Not started up yet. Cancel task "));
  ASSERT_EQ(logic->Startup(), 0);
  EXPECT_TRUE(logic->OnTaskStarting(&named, nullptr));
  // Still the two refusals from above: the accepted request adds no line.
  EXPECT_EQ(setting.CountContaining("Cancel task"), 2u);
}

// ---- delayed start -------------------------------------------------------------

class BlConstructionStagesTest : public BlConstructionTest {
 protected:
  // With the host's start stages on offer, the completion of stage 1 joins the start-up and the
  // host's call as a third condition.
  BlConstructionStagesTest() : BlConstructionTest(true) {}
};

TEST_F(BlConstructionStagesTest, TheDelayedStartRunsOnceInAnyOrderOfItsConditions) {
  enum Step { kStartup, kDelayedTasks, kStage1 };
  // The steps start in ascending order, which is the first permutation, so the loop goes through
  // all 3! = 6 orders before next_permutation returns false.
  std::vector<Step> order = {kStartup, kDelayedTasks, kStage1};
  do {
    if (logic != nullptr) logic->Release();
    logic = nullptr;
    ScriptedJournal::Clear();
    setting.tracer.ClearRecords();
    // The configuration object is shared by all rounds, so its counters go back to zero for each
    // new logic.
    configuration.services = 0;
    configuration.tasks = 0;
    Started();
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(TraceCount("Ready for delayed start"), 0u) << "before all three";
      switch (order[i]) {
        case kStartup:
          ASSERT_EQ(logic->Startup(), 0);
          break;
        case kDelayedTasks:
          ASSERT_EQ(logic->OnStartDelayedTasks(), 0);
          break;
        case kStage1:
          FireEvent(bus[IStartStageEvents::iid], &IStartStageEvents::OnStartStageComplete, 2u);  // ignored
          EXPECT_EQ(TraceCount("1-st stage complete"), 0u);
          FireEvent(bus[IStartStageEvents::iid], &IStartStageEvents::OnStartStageComplete, 1u);
          break;
      }
    }
    EXPECT_EQ(TraceCount("Ready for delayed start"), 1u);
    RunJobs();
    // A repeated condition starts nothing more.
    logic->OnStartDelayedTasks();
    logic->OnStartStageComplete(1);
    RunJobs();
    EXPECT_EQ(TraceCount("Ready for delayed start"), 1u);
    EXPECT_EQ(configuration.services.load(), 1);
    EXPECT_EQ(configuration.tasks.load(), 1);
    const auto log = EventLog();
    ASSERT_GE(log.size(), 2u);
    // The two pool steps fire one event each, bd759b4f from the first and 7eb7f09c from the
    // second, so they close the log in this order.
    EXPECT_EQ(log[log.size() - 2], "bd759b4f");
    EXPECT_EQ(log.back(), "7eb7f09c");
    // The source outlives each round's logic. A count of one therefore also shows that the
    // released logic took its own sink away.
    EXPECT_EQ(traces.sinks().TakeSnapshot().size(), 1u);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(BlConstructionStagesTest, WithoutTheFirstStageNothingStarts) {
  Started();
  ASSERT_EQ(logic->Startup(), 0);
  ASSERT_EQ(logic->OnStartDelayedTasks(), 0);
  // The completion of stage 2 does not stand in for the missing stage 1.
  logic->OnStartStageComplete(2);
  RunJobs();
  EXPECT_EQ(TraceCount("Ready for delayed start"), 0u);
  EXPECT_EQ(configuration.services.load(), 0);
}

TEST_F(BlConstructionTest, WithoutHostStagesTheStartupAndTheHostCallSuffice) {
  Started();
  ASSERT_EQ(logic->OnStartDelayedTasks(), 0);
  EXPECT_TRUE(Traced(700, "OnStartDelayedTasks notification"));
  // The host's call alone just marks its condition as met; no job is queued until the start-up is
  // done as well.
  EXPECT_EQ(pool.KeptCount(), 0u);
  ASSERT_EQ(logic->Startup(), 0);
  EXPECT_EQ(pool.KeptCount(), 2u);  // the initialisation notification, then step A
  // Runs the jobs kept so far. Step A queues step B, which then waits for the next RunAll, so the
  // state between the two can be checked.
  pool.RunAll();
  EXPECT_TRUE(Traced(700, "Delayed startup started"));
  // The first step fires its event but does not touch the host's services yet.
  EXPECT_EQ(configuration.services.load(), 0);
  EXPECT_EQ(EventLog().back(), "bd759b4f");
  pool.RunAll();  // step B
  for (const char* text : {"Starting delayed persistent tasks/services", "All delayed tasks have been started"}) {
    EXPECT_TRUE(Traced(700, text)) << text;
  }
  EXPECT_EQ(configuration.services.load(), 1);
  EXPECT_EQ(configuration.tasks.load(), 1);
  EXPECT_EQ(EventLog().back(), "7eb7f09c");
}

TEST_F(BlConstructionTest, FailedDelayedStartsAreTracedAndTheRestGoesOn) {
  // Both answers fail, so a single run shows that a failure with the services keeps neither the
  // tasks from being started nor the closing line from being traced.
  configuration.services_answer = static_cast<oru::result_t>(0x8000004B);
  configuration.tasks_answer = static_cast<oru::result_t>(0x80000046);
  Started();
  logic->OnStartDelayedTasks();
  ASSERT_EQ(logic->Startup(), 0);
  RunJobs();
  EXPECT_EQ(setting.CountContaining("Failed to start delayed persistent services, err = 0x8000004b"), 1u);
  EXPECT_EQ(setting.CountContaining("Failed to start delayed persistent tasks, err = 0x80000046"), 1u);
  EXPECT_EQ(configuration.tasks.load(), 1);
  EXPECT_TRUE(Traced(700, "All delayed tasks have been started"));
}

TEST_F(BlConstructionTest, AStopBeforeTheFirstStepCancelsTheDelayedStart) {
  Started();
  logic->OnStartDelayedTasks();
  ASSERT_EQ(logic->Startup(), 0);
  // The shutdown event is enough to put the logic into the stopping state, without a
  // PrepareToStop. The delayed start is already queued here and finds the stop when it runs.
  FireEvent(power.sinks(), &IPowerEvents::OnSystemShutdown);
  EXPECT_TRUE(logic->IsStopping());
  RunJobs();
  EXPECT_TRUE(Traced(500, "Ready to start delayed tasks but stop is signaled"));
  EXPECT_EQ(configuration.services.load(), 0);
  // bd759b4f is the event of the first step, which therefore ended before firing it.
  EXPECT_NE(EventLog().back(), "bd759b4f");
}

TEST_F(BlConstructionTest, AStopBetweenTheStepsStartsNothing) {
  Started();
  logic->OnStartDelayedTasks();
  ASSERT_EQ(logic->Startup(), 0);
  pool.RunAll();  // step A
  // Step B is already queued when the stop comes, so it has to check for the stop itself and
  // cannot rely on the check made in step A.
  logic->PrepareToStop();
  pool.RunAll();  // step B
  EXPECT_FALSE(Traced(700, "Starting delayed persistent tasks/services"));
  EXPECT_EQ(configuration.services.load(), 0);
}

TEST_F(BlConstructionTest, TheHostsTracesEventIsPassedOnOnceTheDelayedStartBegan) {
  Started();
  logic->OnStartDelayedTasks();
  ASSERT_EQ(logic->Startup(), 0);
  // The subscription is made by the time Startup returns, before a pool job has run.
  ASSERT_EQ(traces.sinks().TakeSnapshot().size(), 1u);
  FireEvent(traces.sinks(), &IHostTracesEnabledEvents::OnHostTracesEnabled);
  EXPECT_EQ(EventLog().back(), "e0a669ac");
  // Power operations 3 and 4 change nothing.
  FireEvent(power.sinks(), &IPowerEvents::OnSystemSuspending);
  FireEvent(power.sinks(), &IPowerEvents::OnSystemWakedUp);
  EXPECT_FALSE(logic->IsStopping());
}

// ---- settings ----------------------------------------------------------------

TEST_F(BlConstructionTest, SettingsSetBeforeTheDeliveryFireNothing) {
  Started();
  cBLBaseSettings incoming;
  incoming.InitMode = 0x40;
  // Before the first delivery the new value is just stored in the shared settings. Subscribers get
  // it later, as part of the full settings sent by the start-up.
  EXPECT_EQ(logic->SetSettings(&incoming), 0);
  EXPECT_EQ(sync->GetData()->settingsHolder->settings->InitMode, 0x40u);
  EXPECT_EQ(EventLog(), (std::vector<std::string>{"7f0a13d9"}));
  EXPECT_FALSE(Traced(700, "OnSettingsChanged"));
  EXPECT_EQ(setting.core.CountMessages(kSettingsChangedClass, kSettingsChangedId), 0u);

  ASSERT_EQ(logic->Startup(), 0);
  EXPECT_EQ(EventLog()[1], "a6711ada:64 copy") << "the start-up delivers the full settings";
  incoming.InitMode = 0x200;
  EXPECT_EQ(logic->SetSettings(&incoming), 0);
  // The event carries the old and the new settings; 0x40 and 0x200 are logged as 64 and 512.
  EXPECT_EQ(EventLog().back(), "7974ad5f:64->512");
  EXPECT_TRUE(Traced(700, "OnSettingsChanged"));
  EXPECT_TRUE(Traced(700, "Settings were set successfully"));
  EXPECT_EQ(setting.core.CountMessages(kSettingsChangedClass, kSettingsChangedId), 0u)
      << "the write batch sends no SETTINGS_CHANGED";
  // A temporary settings object left over from either SetSettings call would raise this count
  // above one.
  EXPECT_EQ(root.Records().Count(), 1u) << "only the product's own settings remain";
}

TEST_F(BlConstructionTest, GetSettingsCopiesIntoBaseSettingsOnly) {
  Started();
  sync->GetData()->settingsHolder->settings->InitMode = 0x41;
  cBLSettings out;
  EXPECT_EQ(logic->GetSettings(&out), 0);
  EXPECT_EQ(out.InitMode, 0x41u);
  EXPECT_TRUE(Traced(700, "GetSettings, init mode: 0x00000041"));
  // A settings object of another kind gets the same refusal as a null pointer.
  cProxySettings other;
  EXPECT_EQ(logic->GetSettings(&other), oru::eInvalidArgument);
  EXPECT_EQ(logic->GetSettings(nullptr), oru::eInvalidArgument);
}

TEST_F(BlConstructionTest, AFailedSettingsCreationFailsSetSettings) {
  Started();
  // Makes the creation of a settings object fail; SetSettings must hand that code on unchanged.
  root.FailOperation(belvok_host::BelvokRoot::Table::Object, 30, static_cast<oru::result_t>(0x80000041));
  cBLBaseSettings incoming;
  EXPECT_EQ(logic->SetSettings(&incoming), static_cast<oru::result_t>(0x80000041));
  EXPECT_EQ(setting.CountContaining("SetSettings failed"), 1u);
  // A result of 0 lifts the forced failure, so the teardown runs against a working root.
  root.FailOperation(belvok_host::BelvokRoot::Table::Object, 30, 0);
}

// ---- stop ----------------------------------------------------------------------

TEST_F(BlConstructionTest, PrepareToStopRunsOnceInItsOrder) {
  Started();
  ASSERT_EQ(logic->Startup(), 0);
  // Init and the start-up have already left events and messages, so both records are emptied to
  // hold the stop alone.
  ScriptedJournal::Clear();
  setting.core.ClearMessages();
  EXPECT_EQ(Send(kPrepareToStopMessageId), 0);
  EXPECT_TRUE(logic->IsStopping());
  EXPECT_EQ(HostCalls(IHostServiceControl::iid, 5), 1u);
  EXPECT_EQ(setting.core.Messages(),
            (std::vector<product_platform::test::RecordingCore::Message>{
                {kGoingToStopMessageClass, kGoingToStopMessageId, nullptr, nullptr}}));
  EXPECT_EQ(EventLog(), (std::vector<std::string>{"639775c8", "3483e482"}));
  EXPECT_EQ(ScriptedJournal::Calls(kRemoteFactoryClass).size(), 1u) << "the factory is shut down";
  EXPECT_EQ(HostCalls(IHostLongRunStop::iid, 3), 0u) << "within 120 s of the start-up";
  const std::vector<std::string> expected = {Line("PrepareToStop"), Line("Before sysSendMsg pm_PRODUCT_GOING_TO_STOP"),
                                             Line("StartShutdown done."), Line("PrepareToStop done")};
  // Other lines may lie between the expected ones, so just those four are picked out and compared
  // as a sequence. A missing, doubled or swapped line makes the comparison fail.
  std::vector<std::string> seen;
  for (const std::string& line : setting.Lines(700)) {
    if (std::find(expected.begin(), expected.end(), line) != expected.end()) seen.push_back(line);
  }
  EXPECT_EQ(seen, expected);

  // Stop (and a second message) find it done.
  EXPECT_EQ(logic->Stop(), 0);
  EXPECT_EQ(Send(kPrepareToStopMessageId), 0);
  EXPECT_EQ(TraceCount("PrepareToStop"), 1u);
  EXPECT_EQ(setting.core.Messages().size(), 1u);
}

TEST_F(BlConstructionTest, AStopMoreThanTwoMinutesAfterTheStartupTellsTheHost) {
  struct Case {
    bool started;
    uint64_t after_ms;
    size_t calls;
  };
  // The limit itself does not count: exactly 120000 ms after the start-up the host is not told, at
  // 121000 ms it is. A logic that never started up tells the host at once.
  for (const Case c : {Case{true, 120'000, 0}, Case{true, 121'000, 1}, Case{false, 0, 1}}) {
    if (logic != nullptr) logic->Release();
    logic = nullptr;
    ScriptedJournal::Clear();
    Started();
    if (c.started) {
      ASSERT_EQ(logic->Startup(), 0);
    }
    // The age of the start-up is measured on the manual clock, so two minutes pass without
    // waiting.
    clock.Advance(c.after_ms);
    EXPECT_EQ(logic->Stop(), 0);
    EXPECT_EQ(HostCalls(IHostLongRunStop::iid, 3), c.calls) << c.started << " " << c.after_ms;
  }
}

TEST_F(BlConstructionTest, PrepareToStopReleasesTheShortLivedLogicsAndDropsTheContainer) {
  product_platform::test::SetScriptedLogic(0x0000A002, ScriptedSpec{{}});
  const LogicRegistration record{0x0000A002, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 &product_platform::test::CreateScriptedLogic<0x0000A002>, nullptr};
  container->RegisterLogic(0, &record);
  Started();
  ASSERT_EQ(product_platform::test::LiveScriptedLogics(0x0000A002).size(), 1u);
  // Taken while the logic holds its own share of the container. The drop by one below shows that
  // PrepareToStop gave it back.
  const long uses = container.use_count();
  logic->PrepareToStop();
  // The created logic is gone although the fixture still keeps the container alive, so it was
  // released by the stop and not by the container's end.
  EXPECT_TRUE(product_platform::test::LiveScriptedLogics(0x0000A002).empty());
  EXPECT_EQ(container.use_count(), uses - 1);
  // The core's own pass finds it done.
  container->ReleaseNotLongLivingLogics();
  product_platform::test::ClearScriptedLogics();
}

// ---- the test facade -------------------------------------------------------------

// A copy of the versioned fixture library with its version's last part set.
void CopyWithVersion(const std::string& to, uint16_t revision) {
  std::ifstream in(oru::test::FixturePath("product_info.so"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each part takes two bytes, low byte first. The explicit length of 8 is needed because the
  // literal contains zero bytes, which would otherwise end it early.
  const std::string version("\x16\x00\x01\x00\x05\x00\x07\x00", 8);  // 22.1.5.7
  const size_t at = bytes.find(version);
  // A failed ASSERT leaves this helper and not the calling test, and it needs the void return
  // type.
  ASSERT_NE(at, std::string::npos);
  bytes[at + 6] = static_cast<char>(revision & 0xFF);
  bytes[at + 7] = static_cast<char>(revision >> 8);
  std::ofstream(to, std::ios::binary) << bytes;
}

class BlConstructionFacadeTest : public BlConstructionTest {
 protected:
  std::string Loader(const std::string& text) const { return "bl\tTestFacadeLoader\t" + text; }

  // Declared before exe, whose path is built from it. With the override the process seems to run
  // from this folder, where the tests put their library copies.
  oru::test::TempFolder dir;
  win32::ScopedExecutablePath exe{dir.Wide("ztr-service")};
};

constexpr const char16_t* kEnvironmentKey = u"Software\\MorvaneLab\\ZTR21.3\\environment";

void SetMarker(const std::u16string& name, const std::u16string& value) {
  // The terminating zero is part of the stored data, so u"1" gives 2 characters or 4 bytes.
  std::vector<win32::BYTE> data(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, name, win32::REG_SZ, data);
}

#ifdef ZTR_TEST_FACADE

TEST_F(BlConstructionFacadeTest, AFacadeOfAnotherVersionFailsInit) {
  ZTR_REQUIRE_FIXTURES();
  SetMarker(u"AutotestFacadeAssembly", u"1");
  CopyWithVersion(dir.File("bl.so"), 7);
  CopyWithVersion(dir.File("morvanelab.platform.facade.so"), 8);
  Make();
  EXPECT_EQ(logic->Init(container), static_cast<oru::result_t>(0x8000005B));
  EXPECT_TRUE(setting.HasLine(
      300, Loader("morvanelab.platform.facade.so version (22.1.5.8) doesn't match bl.dll version")));
  EXPECT_EQ(setting.CountContaining("ObjectInitDone failed: "), 1u);
  EXPECT_FALSE(logic->facade().loaded());
  // The version check comes before the object-init-done event, so a refused facade means that
  // subscribers hear nothing.
  EXPECT_TRUE(EventLog().empty());
}

TEST_F(BlConstructionFacadeTest, AMissingFacadeOnlyTraces) {
  SetMarker(u"AutotestFacadeAssembly", u"1");
  // No library was copied into the folder, so opening it fails. That failure is traced and Init
  // goes on, while a version mismatch ends it.
  Make();
  EXPECT_EQ(logic->Init(container), 0);
  EXPECT_EQ(setting.CountContaining("m_testFacadeModule.Open(testFacadeLibPath.c_str())"), 1u);
  EXPECT_EQ(setting.CountContaining("ORU_SUCCEEDED(_result)"), 1u);
  EXPECT_FALSE(logic->facade().loaded());
  EXPECT_EQ(EventLog(), (std::vector<std::string>{"7f0a13d9"}));
}

TEST_F(BlConstructionFacadeTest, AFacadeWithoutInitializeFailsInit) {
  ZTR_REQUIRE_FIXTURES();
  // A different marker from the two tests before; either one alone turns the loader on.
  SetMarker(u"AutotestEnvironment", u"1");
  CopyWithVersion(dir.File("bl.so"), 7);
  CopyWithVersion(dir.File("morvanelab.platform.facade.so"), 7);
  Make();
  EXPECT_EQ(logic->Init(container), oru::windows::ResultFromWin32Error(127)) << "the missing export's error";
  EXPECT_EQ(setting.CountContaining("loaded at 0x"), 1u);
  EXPECT_EQ(setting.CountContaining("platform/include/platform/bl/test_facade_loader"), 1u);
  // The versions match, so the library was loaded before the lookup of its export failed. That
  // failure does not unload it; Stop does.
  EXPECT_TRUE(logic->facade().loaded());
  // Stop unloads it; the missing Uninitialize is traced and swallowed.
  EXPECT_EQ(logic->Stop(), 0);
  EXPECT_TRUE(setting.HasLine(700, Loader("Unloading morvanelab.platform.facade.so")));
  EXPECT_FALSE(logic->facade().loaded());
}

#else

TEST_F(BlConstructionFacadeTest, ABuildWithoutTheLoaderIgnoresTheMarkers) {
  SetMarker(u"AutotestFacadeAssembly", u"1");
  CopyWithVersion(dir.File("bl.so"), 7);
  // The versions differ as in the mismatch test, so a loader at work would make Init fail. The
  // expected 0 shows that the marker had no effect.
  CopyWithVersion(dir.File("morvanelab.platform.facade.so"), 8);
  Make();
  EXPECT_EQ(logic->Init(container), 0);
  EXPECT_EQ(setting.CountContaining("TestFacadeLoader"), 0u);
  EXPECT_FALSE(logic->facade().loaded());
}

#endif

TEST_F(BlConstructionFacadeTest, OutsideAnAutotestEnvironmentNoFacadeIsLookedFor) {
  CopyWithVersion(dir.File("bl.so"), 7);
  // This pair would be refused if it were looked at. With neither marker set, Init succeeds and
  // the loader leaves no line.
  CopyWithVersion(dir.File("morvanelab.platform.facade.so"), 8);
  Make();
  EXPECT_EQ(logic->Init(container), 0);
  EXPECT_EQ(setting.CountContaining("TestFacadeLoader"), 0u);
}

}  // namespace
}  // namespace bl_lib
