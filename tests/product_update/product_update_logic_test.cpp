/*
 * Runs ProductUpdateLogic as its container would: it is created through its registration record,
 * given doubles for the interfaces it asks for, and driven by events fired on a bus or through the
 * sinks it subscribed. Results are read from the trace lines written under the logic's name, from
 * the doubles' counters and from the logic's core. Creation subscribes a first set of events, and
 * a delayed start-up followed by a user interface brings the rest, so a test that needs the later
 * sinks calls Initialise after Make. The container test checks the same record against the
 * container's own validation, and the last test covers the host's licence answers.
 */
#include "product_update/product_update_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/framework/factory_container.h"
#include "core/framework/fire_event.h"
#include "doubles/container_fixture.h"
#include "doubles/logic_double.h"
#include "doubles/custom_build_info_double.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/memory_tracer.h"
#include "product_update/logic_trace.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/scheduler_double.h"
#include "doubles/update_controller_doubles.h"
#include "doubles/version_content_service_double.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/simulations/license_info.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/module_tracer.h"
#include "win32/processes/handles.h"
#include "win32/registry/registry.h"

namespace bl::product_update {
namespace {

using product_platform::FireEvent;

// Stands for a required interface the logic only holds.
class HeldOnly final : public oru::UncountedObjectImpl<oru::IObject> {
 protected:
  // The doubles here are members or locals, not heap objects, so a release must not delete them.
  void DeleteThis() override {}
};

class SilentModeDouble final : public oru::UncountedObjectImpl<bl_lib::IBalloonSilentMode> {
 public:
  bool IsSilent() override { return false; }

 protected:
  void DeleteThis() override {}
};

class SwitchDouble final : public oru::UncountedObjectImpl<::IUpdatePatchesSwitch> {
 public:
  oru::result_t EnableAp(const bool&) override { return 0; }

 protected:
  void DeleteThis() override {}
};

class PaidNetworkDouble final : public oru::UncountedObjectImpl<ICostAwareNetworking> {
 public:
  void SetSuppressedTaskTypes(const TaskTypeModeEntryList&) override {}
  void SubscribeToCostChanges(boost::signals2::connection* out, std::function<void(bool)> callback,
                              const boost::weak_ptr<void>&) override {
    // The parameter hides the member of the same name, hence this->. Tests call the stored
    // function to play a change of network cost.
    this->callback = std::move(callback);
    *out = boost::signals2::connection();
  }
  bool IsPaidConnection() override {
    // Counts the queries, so a test can tell the single question at initialisation from the later
    // callbacks. The answer is always a paid connection.
    ++asked;
    return true;
  }
  std::function<void(bool)> callback;
  int asked = 0;

 protected:
  void DeleteThis() override {}
};

// Holds one sink at a time in a plain pointer. The reference taken in Subscribe is given back in
// Unsubscribe, so a logic that forgets to unsubscribe leaves sink set and its count one too high.
class AcceptanceSourceDouble final
    : public oru::UncountedObjectImpl<licensing::agreements::IAgreementChangedEventsSubscription> {
 public:
  oru::result_t Subscribe(licensing::agreements::IAcceptanceFactChangedEvent* sink) override {
    sink->AddRef();
    this->sink = sink;
    return 0;
  }
  oru::result_t Unsubscribe(licensing::agreements::IAcceptanceFactChangedEvent* sink) override {
    // Just the stored sink can be removed; another pointer, or a second removal, gets eNotFound
    // and changes no count.
    if (sink != this->sink) return oru::eNotFound;
    // Cleared before the release, because that release may destroy the sink and the slot must not
    // name a dead object.
    this->sink = nullptr;
    sink->Release();
    return 0;
  }
  oru::result_t UnsubscribeAndWait(licensing::agreements::IAcceptanceFactChangedEvent* sink) override {
    // Tests call the sink directly on their own thread, so no delivery can be in progress that
    // would have to be waited for.
    return Unsubscribe(sink);
  }
  licensing::agreements::IAcceptanceFactChangedEvent* sink = nullptr;

 protected:
  void DeleteThis() override {}
};

// Owns the surroundings of one logic at a time. Host services sit in setting.locator and product
// interfaces in setting.core, and both are filled before Make, because the logic looks up its
// dependencies while it is created and in AcquireDependencies.
class ProductUpdateLogicTest : public ::testing::Test {
 protected:
  ProductUpdateLogicTest() {
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.locator.Provide(vpn::IVpnActionDecidersSubscription::iid, &deciders);
    setting.locator.Provide(updater::IUpdateProcessEventsSubscription::iid, &update_runs);
    setting.locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid, &acceptances);
    loaded.root.SetHostLocator(&setting.locator);
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&module_tracer);
    auto& core = setting.core;
    core.Provide(bl_lib::IProductLifeCycleState::iid, &life_cycle);
    core.Provide(IScheduler::iid, &scheduler);
    core.Provide(ipm::IIPMService::iid, &ipm);
    core.Provide(IPersistentStorage::iid, &storage);
    core.Provide(edition::ICustomBuildInfoProvider::iid, &custom);
    // One HeldOnly object is given out for six interfaces although it implements none of their
    // methods. That works while the logic just stores the pointers; a test whose path calls one of
    // them needs a proper double there.
    core.Provide(bl_lib::IBalloonQueue::iid, &held);
    core.Provide(bl_lib::IBalloonSilentMode::iid, &silent);
    core.Provide(diagnostics::IMachineId::iid, &held);
    core.Provide(IAgreementFilesLocator::iid, &held);
    core.Provide(::IUpdatePatchesSwitch::iid, &patches);
    core.Provide(IRebootManager::iid, &held);
    core.Provide(IErrorReport::iid, &held);
    core.Provide(IShutdownBlocker::iid, &held);
    core.Provide(::IUpdateController::iid, &controller);
    core.Provide(ICostAwareNetworking::iid, &paid);
  }
  ~ProductUpdateLogicTest() override {
    // The logic goes first, while the doubles it may still call exist. Jobs left in the pool are
    // dropped next, and the global tracer holder is emptied last, before module_tracer is
    // destroyed.
    if (logic != nullptr) logic->Release();
    pool.DropAll();
    oru::detail::GetModuleTracerHolder().reset();
  }

  // The fixture owns the reference that the creator returns. A test that wants a second logic must
  // release the first and set the member to null, or the destructor would release it again.
  ProductUpdateLogic* Make() {
    product_platform::ILogic* made = nullptr;
    kProductUpdateRegistration.creator(&made, setting.context);
    logic = static_cast<ProductUpdateLogic*>(made);
    // Needed after the creator; the interfaces the constructor of the fixture provided are picked
    // up here.
    logic->AcquireDependencies();
    return logic;
  }
  // What the logic wrote under its name, through the tracer its context gave it.
  bool Traced(uint32_t level, const std::string& part) const { return test::LogicTraced(setting.tracer, level, part); }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    // Counts messages, not occurrences: a message that contains the part twice still adds one.
    for (const std::string& text : test::LogicTexts(setting.tracer)) n += text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  void Initialise() {
    // The init machine needs both events, and sending the start-up first lets a test look at what
    // changes with the user interface.
    FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
    FireEvent(bus[IGuiReadyEvents::iid], &IGuiReadyEvents::OnGuiReady, 7u);
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeEnvironment environment;
  // Takes the address of environment, so that member has to be declared before this one.
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  // Knows just the events listed here. An event that the logic newly subscribes to has to be
  // added, or the tests cannot fire it or count its sinks.
  product_platform::test::EventBus bus{
      setting.locator,
      {bl_lib::IObjectInitDoneEvents::iid, bl_lib::IBalloonSilentModeEvents::iid, IGuiReadyEvents::iid,
       IPostInstallEvents::iid, bl_lib::IDelayedStartupEvents::iid, bl_lib::IInitializationEvents::iid,
       ITaskPreprocessStartEvents::iid, ITmProfileStoppedEvents::iid, ITaskSettingsChangedEvents::iid,
       bl_lib::ITracesEnabledEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
       bl_lib::IProductSettingsChangedEvents::iid, ISchedulerEvents::iid}};
  oru::test::MemoryTracer module_tracer{1000};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  oru::test::SinkSourceDouble<vpn::IVpnActionDecidersSubscription::iid> deciders;
  oru::test::SinkSourceDouble<updater::IUpdateProcessEventsSubscription::iid> update_runs;
  bl_lib::test::LifeCycleStateDouble life_cycle;
  bl::test::SchedulerDouble scheduler;
  oru::test::MemoryPersistentStorage storage;
  oru::test::CustomBuildInfoDouble custom;
  SilentModeDouble silent;
  SwitchDouble patches;
  oru::test::UpdateControllerDouble controller;
  PaidNetworkDouble paid;
  AcceptanceSourceDouble acceptances;
  HeldOnly held;
  bl::test::VersionContentServiceDouble ipm;
  ProductUpdateLogic* logic = nullptr;
};

// Reads a registration list, which ends with a 0 id. A null pointer counts as an empty list.
std::vector<uint32_t> Ids(const uint32_t* list) {
  std::vector<uint32_t> ids;
  for (; list != nullptr && *list != 0; ++list) ids.push_back(*list);
  return ids;
}

// Compares whole vectors, so a changed order, a duplicate or a missing id fails just as a wrong id
// does.
TEST(ProductUpdateRegistrationTest, TheRecordListsTheLogicsInterfacesAndEventsInOrder) {
  const product_platform::LogicRegistration& r = kProductUpdateRegistration;
  EXPECT_EQ(r.clsid, 0xD5976219u);
  EXPECT_EQ(r.displayName, nullptr);
  struct Case {
    const char* list;
    const uint32_t* ids;
    std::vector<uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {"required", r.requiredInterfaces,
       {0x3CA4ECE4, 0xD802FAB0, 0x656DB87A, 0xE2E06DE0, 0xDC2F2BDB, 0x3B24E030, 0xD0C2F082, 0x74371600, 0x17AC95E8,
        0x526E61AC, 0x884ABD03, 0x8CCF2DAC, 0x308A1115, 0x0D639D2D}},
      {"optional", r.optionalInterfaces, {0xDDA4CFE9, 0x95116D4E, 0xCA7C3510, 0xB89061A1, 0x66B2FFD6, 0xCF5935EC, 0x54E84F5B}},
      {"exclusive", r.exclusiveInterfaces, {0xF793A41D}},
      {"published", r.publishedInterfaces, {0xDA441056, 0xAD0FCFF7}},
      {"received", r.receivedEvents,
       {0x3483E482, 0x7974AD5F, 0x7179329B, 0xD88596DA, 0xFFCC79A5, 0xF8F56BF1, 0x66C0FC6A, 0x5B3A6075, 0x2000CB96}},
      {"subscribed", r.subscribedEvents,
       {0x7F0A13D9, 0xBC2CBCFF, 0x2414FBAA, 0x84E07622, 0xBD759B4F, 0x0CFFE8A9, 0x927B0B20, 0x8B1B98A2, 0x1089CD62,
        0xE0A669AC}},
  };
  // The name of the list is printed with a mismatch, because the loop would otherwise not tell
  // which of the six lists differs.
  for (const Case& c : cases) EXPECT_EQ(Ids(c.ids), c.expected) << c.list;
  EXPECT_EQ(Ids(r.firedEvents), std::vector<uint32_t>{});
}

TEST_F(ProductUpdateLogicTest, TheCreatorSubscribesItsSinksAndInitialisationTheRest) {
  Make();
  for (oru::iid_t e : {bl_lib::IObjectInitDoneEvents::iid, bl_lib::IBalloonSilentModeEvents::iid, IGuiReadyEvents::iid,
                       IPostInstallEvents::iid, bl_lib::IDelayedStartupEvents::iid, bl_lib::IInitializationEvents::iid,
                       ITaskPreprocessStartEvents::iid, ITmProfileStoppedEvents::iid, ITaskSettingsChangedEvents::iid,
                       bl_lib::ITracesEnabledEvents::iid}) {
    // Exactly one sink: 0 would mean that the creator forgot the event, 2 that it would be handled
    // twice.
    EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  }
  const oru::iid_t received[] = {bl_lib::IProductGoingToStopEvents::iid, bl_lib::IProductSettingsChangedEvents::iid,
                                 ISchedulerEvents::iid};
  // These three wait for the initialisation. Together with the zeros below, this shows that
  // creation alone neither follows update runs nor asks for the network's cost.
  for (oru::iid_t e : received) EXPECT_EQ(bus.Sinks(e), 0u) << std::hex << e;
  EXPECT_EQ(update_runs.Count(), 0u);
  EXPECT_EQ(paid.asked, 0);

  Initialise();
  // A restart of the service is no start-up of the product.
  EXPECT_TRUE(Traced(700, "On startup, was startup: 0"));
  EXPECT_TRUE(Traced(700, "Init state machine transition NotInitialized -> Initializing"));
  for (oru::iid_t e : received) EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  EXPECT_EQ(update_runs.Count(), 1u);
  // The version content: subscribed to once, and the current one asked for.
  EXPECT_EQ(ipm.subscribed, std::vector<oru::types::serid_t>{ipm::serids::kVerCheck});
  EXPECT_EQ(ipm.asked, std::vector<oru::types::serid_t>{ipm::serids::kVerCheck});
  EXPECT_TRUE(Traced(700, "Using real IPM"));
  // The paid-network state now, then every change.
  EXPECT_EQ(paid.asked, 1);
  // One event from the query itself; the callback fired below must bring the total to 2.
  EXPECT_EQ(Count("Event: struct bl::product_update::ProductUpdate::Event::PaidNetwork"), 1u);
  ASSERT_TRUE(paid.callback);
  // Called with false, the opposite of what IsPaidConnection answered: a change is passed on in
  // either direction.
  paid.callback(false);
  EXPECT_EQ(Count("Event: struct bl::product_update::ProductUpdate::Event::PaidNetwork"), 2u);

  // The accepted licence agreement and a bases update's run, through their
  // sources.
  ASSERT_NE(acceptances.sink, nullptr);
  struct Acceptance {
    const char* id;
    bool accepted;
    size_t events;
  };
  // Both conditions are needed before the settings are read again: another agreement's acceptance
  // and a refused Eula give no event, the accepted Eula gives one.
  for (const Acceptance& a : {Acceptance{"Dnx", true, 0}, Acceptance{"Eula", false, 0}, Acceptance{"Eula", true, 1}}) {
    // Cleared for each case, since Count looks at the whole trace and would add up the earlier
    // cases.
    setting.tracer.ClearRecords();
    licensing::agreements::AcceptanceFact fact;
    fact.agreementId = oru::string8_t(a.id);
    fact.accepted = a.accepted;
    // The sink reports success even for a fact it ignores, so the source never sees an error for
    // another agreement.
    EXPECT_EQ(acceptances.sink->OnAcceptanceFactChanged(fact), 0);
    EXPECT_EQ(Count("Event: struct bl::product_update::ProductUpdate::Event::SettingsChanged"), a.events) << a.id;
  }
  updater::IUpdateProcessEvents* runs = update_runs.First<updater::IUpdateProcessEvents>();
  ASSERT_NE(runs, nullptr);
  EXPECT_EQ(runs->OnUpdateStarted(), 0);
  // A null component has to be accepted; the call must succeed without touching it.
  EXPECT_EQ(runs->OnComponentUpdated(nullptr), 0);

  // A later user interface subscribes nothing twice.
  FireEvent(bus[IGuiReadyEvents::iid], &IGuiReadyEvents::OnGuiReady, 8u);
  for (oru::iid_t e : received) EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  EXPECT_EQ(ipm.subscribed.size(), 1u);

  // The content subscription ends with the logic's subscriptions.
  ASSERT_EQ(ipm.sinks.size(), 1u);
  // Drops the fixture's reference early. The pointer is then cleared so that the destructor does
  // not release it a second time.
  logic->Release();
  logic = nullptr;
  EXPECT_TRUE(ipm.sinks.empty());
}

// The core and the parts it owns write under the logic's name, through the
// tracer the logic's context gave it; none of it goes to the module's tracer.
TEST_F(ProductUpdateLogicTest, ItsMessagesCarryTheLogicsName) {
  Make();
  Initialise();
  // Also the expected order: both state changes are traced before the work on the version content
  // and the network starts, and the final message closes it.
  const std::vector<std::string> messages = {
      "On startup, was startup: 0",
      "Init state machine transition NotInitialized -> Initializing",
      "Init state machine transition Initializing -> Initialized",
      "Using real IPM",
      "Event: struct bl::product_update::ProductUpdate::Event::PaidNetwork",
      "Initialize done",
  };
  for (const std::string& message : messages) {
    // Matches the full line with channel and name, exactly once. A message written through another
    // tracer, or twice, fails here.
    EXPECT_EQ(setting.CountLine("bl\t[ProductUpdate]\t" + message), 1u) << message;
    for (const auto& line : module_tracer.Lines()) EXPECT_EQ(line.text.find(message), std::string::npos) << line.text;
  }
  // In the order the initialisation wrote them.
  std::vector<std::string> written;
  for (const std::string& text : test::LogicTexts(setting.tracer)) {
    // Other messages in between are skipped but the order is kept, so the comparison below checks
    // the sequence without fixing the rest of the trace.
    if (std::find(messages.begin(), messages.end(), text) != messages.end()) written.push_back(text);
  }
  EXPECT_EQ(written, messages);
}

TEST_F(ProductUpdateLogicTest, ANewNotificationsSubscriberCountsAsAUserInterface) {
  Make();
  FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  // The start-up alone is not enough. This makes sure that the transition seen further down was
  // caused by the subscriber.
  EXPECT_FALSE(Traced(700, "NotInitialized -> Initializing"));
  oru::objptr_t<IProductUpdateNotificationsSubscription> source;
  // The smart pointer's reference ends with the test body, before the fixture releases the logic.
  ASSERT_EQ(logic->QueryInterface(IProductUpdateNotificationsSubscription::iid, source.put_void()), 0);
  // A plain object is enough, as the act of subscribing is what counts as a user interface; no
  // notification is sent to it here.
  HeldOnly subscriber;
  EXPECT_EQ(source->Subscribe(&subscriber), 0);
  // The flag tells whether one had subscribed before.
  EXPECT_EQ(setting.CountLine("bl\t[ProductUpdate]\tOn new subscriber, has subscr: 0"), 1u);
  EXPECT_TRUE(Traced(700, "NotInitialized -> Initializing"));
  HeldOnly second;
  EXPECT_EQ(source->Subscribe(&second), 0);
  EXPECT_EQ(setting.CountLine("bl\t[ProductUpdate]\tOn new subscriber, has subscr: 1"), 1u);
  // Both subscribers are locals, so they have to be taken out before the test body ends and
  // destroys them.
  EXPECT_EQ(source->Unsubscribe(&second), 0);
  EXPECT_EQ(source->Unsubscribe(&subscriber), 0);
}

TEST_F(ProductUpdateLogicTest, TheEditionsSettingSetsTheWaitForAWindowsReboot) {
  Make();
  oru::objptr_t<IProductUpdateSettings> settings;
  ASSERT_EQ(logic->QueryInterface(IProductUpdateSettings::iid, settings.put_void()), 0);
  oru::objptr_t<IProductUpdate> product_update;
  ASSERT_EQ(logic->QueryInterface(IProductUpdate::iid, product_update.put_void()), 0);
  // Waiting is the default, before a mode was set. Mode 0 turns it off and mode 1 turns it on
  // again, so the setting can be changed more than once.
  EXPECT_TRUE(logic->core().waitForWindowsReboot());
  settings->SetMode(0);
  EXPECT_FALSE(logic->core().waitForWindowsReboot());
  settings->SetMode(1);
  EXPECT_TRUE(logic->core().waitForWindowsReboot());
}

TEST_F(ProductUpdateLogicTest, OnlyTheUpdatersStartIsAskedOfTheMachines) {
  Make();
  // Calls go straight to the logic's event interface, which gives the test the result of each
  // call.
  ITaskPreprocessStartEvents* sink = logic;
  struct Case {
    const char16_t* name;
    bool asked;
  };
  // A task without a name counts as some other task: the null has to be handled before the name is
  // compared with Updater.
  for (const Case& c : {Case{u"Other", false}, Case{nullptr, false}, Case{u"Updater", true}}) {
    setting.tracer.ClearRecords();
    const TaskStartRequest request{0, 0, 0, cStringObj(u"task"), c.name};
    // Succeeds in all three cases. No initialisation has run, so the updater's question is
    // answered by the init machine, which grants it.
    EXPECT_EQ(sink->OnPreprocessStartTask(&request, nullptr), 0);
    EXPECT_EQ(Traced(700, "Wait for UpdaterTryStart event processing"), c.asked);
    EXPECT_EQ(Traced(700, "Can start updater: 0x00000000"), c.asked);
  }
}

TEST_F(ProductUpdateLogicTest, TheInitialisationDoneSubscribesTheOptionalSources) {
  Make();
  FireEvent(bus[bl_lib::IObjectInitDoneEvents::iid], &bl_lib::IObjectInitDoneEvents::OnObjectInitDone);
  // Of the optional sources, the fixture's locator provides this one. The two it lacks each leave
  // a line in the trace and do not stop the others from being subscribed.
  EXPECT_EQ(deciders.Count(), 1u);
  EXPECT_EQ(setting.CountLine("bl\t[ProductUpdate]\tImport cfg subscription not found"), 1u);
  EXPECT_EQ(setting.CountLine("bl\t[ProductUpdate]\tSettings upgrade notifications not found"), 1u);
  EXPECT_EQ(setting.CountLine("bl\t[ProductUpdate]\tConditions extension not found"), 0u);
  vpn::IVpnActionDecider* decider = deciders.First<vpn::IVpnActionDecider>();
  ASSERT_NE(decider, nullptr);
  // Plays a closed VPN connection. The value arrives as the permission to start an installation,
  // which the trace then shows as 0.
  EXPECT_EQ(decider->OnVpnConnectionChanged(false), 0);
  EXPECT_TRUE(Traced(700, "Start install allowed: 0"));

  // Makes the source turn the next subscription away. The logic reports that in the same words as
  // a source that is not there, and goes on.
  deciders.Refuse(static_cast<oru::result_t>(0x80000040));
  FireEvent(bus[bl_lib::IObjectInitDoneEvents::iid], &bl_lib::IObjectInitDoneEvents::OnObjectInitDone);
  EXPECT_EQ(setting.CountLine("bl\t[ProductUpdate]\tConditions extension not found"), 1u);
}

TEST_F(ProductUpdateLogicTest, GoingToStopAndTheStopEndTheSetupWatches) {
  Make();
  Initialise();
  // A timeout of 0 only looks at the event: WAIT_TIMEOUT means not signalled yet, WAIT_OBJECT_0
  // further down means signalled.
  EXPECT_EQ(win32::WaitForSingleObjectEx(logic->core().stopEvent(), 0, win32::kFalse), win32::WAIT_TIMEOUT);
  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(win32::WaitForSingleObjectEx(logic->core().stopEvent(), 0, win32::kFalse), win32::WAIT_OBJECT_0);
  EXPECT_TRUE(Traced(700, "OnGoingToStop"));

  // The stop event stays set once signalled, so the second path is tried on a fresh logic.
  logic->Release();
  logic = nullptr;
  Make();
  // Called without an initialisation before it: the stop has to signal the event even if the logic
  // never got that far.
  logic->OnStop();
  EXPECT_EQ(win32::WaitForSingleObjectEx(logic->core().stopEvent(), 0, win32::kFalse), win32::WAIT_OBJECT_0);
}

TEST_F(ProductUpdateLogicTest, UntilTheSettingsRecordIsReadSetupKeepsNoProtection) {
  // An empty registry in memory, put in place before the logic is made, so that no settings record
  // can be found and the default decides.
  win32::MemoryRegistryStore store;
  win32::ScopedRegistryStoreOverride installed(store);
  Make();
  environment.SetVariable(u"ProductType", u"Free");
  oru::string16_t path;
  oru::string16_t parameters;
  ASSERT_EQ(logic->GetSetupCommand(&path, &parameters), 0);
  // The search text begins with a space, so the match is a parameter of its own and not the tail
  // of another one.
  EXPECT_NE(std::u16string(parameters.c_str()).find(u" /pDAZ_OFF=1"), std::u16string::npos);
}

TEST_F(ProductUpdateLogicTest, AnUpgradeBySilentUpdateRunsTheBasesUpdaterWhenTheUpdatersScheduleAllows) {
  // Has to be in the locator before the post-install event, as it is the way to the task manager
  // whose handler supplies the updater's schedule.
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  setting.locator.Provide(IBelvokBridge::iid, bridge.get());
  struct Case {
    uint32_t reason;
    uint32_t mode;
    std::vector<std::string> calls;
  };
  // The two conditions are varied one at a time: reason 1 fails although the mode would allow it,
  // reason 3 fails on mode 0, and reason 3 with mode 2 starts the update.
  for (const Case& c : {Case{1, 2, {}}, Case{3, 0, {}}, Case{3, 2, {"start 1 0"}}}) {
    std::vector<std::string> asked;
    // Answers the profile query in place of the task manager: the first argument is the profile's
    // name, which is recorded, and the second is the structure to fill.
    loaded.root.TaskManagerObject().SetHandler(belvok::kTmOpGetProfileInfo, [&](const auto& args) -> uintptr_t {
      asked.emplace_back(reinterpret_cast<const char*>(args[0]));
      reinterpret_cast<cProfileInfo*>(args[1])->scheduleMode = c.mode;
      return 0;
    });
    // The upgrade's success was decided before: shown.
    storage.Seed("ProductUpdate", "ShouldShowUpgradeSuccess", oru::variant_t(uint32_t{1}));
    // The controller double lives through all the cases and keeps its calls, so the calls of one
    // case are what was added after this snapshot.
    const std::vector<std::string> before = controller.Calls();
    // The logic of the case before must go before Make overwrites the pointer. In the first case
    // there is none yet.
    if (logic != nullptr) logic->Release();
    logic = nullptr;
    Make();
    FireEvent(bus[IPostInstallEvents::iid], &IPostInstallEvents::OnPostInstall, c.reason);
    const std::vector<std::string> after = controller.Calls();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
              c.calls)
        << c.reason << " " << c.mode;
    // The schedule is looked at for reason 3 alone; with reason 1 the logic decides without asking
    // for a profile.
    EXPECT_EQ(asked, c.reason == 3 ? std::vector<std::string>{"Updater"} : std::vector<std::string>{});
  }
  // The handler refers to asked and c, which are gone after the loop, so it is removed before the
  // logic is released.
  loaded.root.TaskManagerObject().SetHandler(belvok::kTmOpGetProfileInfo, nullptr);
  if (logic != nullptr) logic->Release();
  logic = nullptr;
  // Last, so that the bridge is still there while the logic shuts down.
  bridge.reset();
}

class ProductUpdateContainerTest : public product_platform::test::ContainerFixture {
 protected:
  // Turns the outcome of the container's start into a text: the message of the failed check, or an
  // empty string if the start went through. Other exceptions are passed on and fail the test.
  std::string Validation() {
    try {
      container->Start();
    } catch (const oru::CheckFailedException& e) {
      return Narrow(e.message());
    }
    return "";
  }
};

TEST_F(ProductUpdateContainerTest, TheRecordValidatesOnceEachRequiredInterfaceHasOneImplementer) {
  struct Case {
    const char* name;
    bool with_error_report;
    const char* refusal;  // empty: accepted
  };
  for (const Case& c : {Case{"all", true, ""},
                        Case{"no setup error report", false, "Logic 0xd5976219 requires interface 0x8ccf2dac that implemented 0 times."}}) {
    SCOPED_TRACE(c.name);
    // The framework sets the fixture up once per test, so each case after the first would
    // otherwise register the same logics in a used container.
    TearDown();
    SetUp();
    std::vector<uint32_t> provided;
    // Builds the provider's list from the record itself. A newly required interface is then
    // covered without a change here.
    for (const uint32_t* id = kProductUpdateRegistration.requiredInterfaces; *id != 0; ++id) {
      if (*id != IErrorReport::iid || c.with_error_report) provided.push_back(*id);
    }
    container->RegisterLogic(product_platform::kOrdinaryLogicMode, &kProductUpdateRegistration);
    Register(product_platform::kOrdinaryLogicMode, 0x0B, {.exclusive = provided},
             &product_platform::test::CreateLogicDouble<0x0B>);
    const std::string refusal = Validation();
    if (*c.refusal == 0) {
      EXPECT_EQ(refusal, "");
    } else {
      // Looks for a part of the message, because the check may wrap it in further text; the
      // brackets in the output make an empty one visible.
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << "[" << refusal << "]";
    }
  }
}

TEST(LicenseInfoHostTest, TheHostAnswersNoLicence) {
  oru::objptr_t<oru_host::ServiceLocator> locator = oru_host::ServiceLocator::Create();
  ASSERT_EQ(oru_host::RegisterLicenseInfo(*locator), 0);
  oru::objptr_t<ILicenseInfo> info;
  ASSERT_EQ(locator->GetInterface(ILicenseInfo::iid, 0, info.put_void()), 0);
  // Filled with values that are not the expected answer, so the empty id and the type 0 must have
  // been written by the call.
  oru::string8_t id("x");
  uint32_t type = 9;
  EXPECT_EQ(info->GetLicenseInfo(&id, &type), 0);
  EXPECT_TRUE(id.empty());
  EXPECT_EQ(type, 0u);
  // A missing place for the id is refused with an error, although the place for the type is valid.
  EXPECT_EQ(info->GetLicenseInfo(nullptr, &type), static_cast<oru::result_t>(0x80000046));
  // Given back before the locator is cleared, so the test holds nothing of what the locator owned.
  info.reset();
  locator->Clear();
}

}  // namespace
}  // namespace bl::product_update
