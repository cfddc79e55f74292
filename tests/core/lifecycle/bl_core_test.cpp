/*
 * Runs the core against a host double, calling it through the framework's function tables, with
 * scripted logics that journal the calls they receive. Start builds the logics from the installed
 * edition tables and calls Init on the life-cycle logic; after that, task manager calls are passed
 * to the events logic or the life-cycle logic. Stop or the release message turns new guarded calls
 * away, waits for those inside and takes the logics down. Journal, scripts and edition tables are
 * shared state, so they must be set before a core starts and stay valid while it runs.
 */
#include "core/lifecycle/bl_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/lifecycle/product_sync_data.h"
#include "core/public/bl_core_object.h"
#include "core/public/init_mode.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/core_hosts.h"
#include "doubles/scripted_logic.h"
#include "oru_host/framework/life_cycle_components.h"
#include "product/edition_core.h"
#include "product/production_logics.h"
#include "runtime/belvok_result.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "ui_bridge/tm_events.h"

namespace bl_lib {
namespace {

using product_platform::LogicRegistration;
using product_platform::test::CoreHosts;
using product_platform::test::CreateScriptedLogic;
using product_platform::test::Scripted;
using product_platform::test::ScriptedCall;
using product_platform::test::ScriptedJournal;
using product_platform::test::ScriptedSpec;

constexpr oru::clsid_t kSyncDataClass = 0xA95147E1;
constexpr oru::clsid_t kLifeCycleClass = 0x1E08E1D0;
constexpr oru::clsid_t kTmEventsClass = 0x3C33001C;

// The answer of client slots 2, 4 and 6; slot 8 differs and gives eNotImplemented.
constexpr oru::result_t kNotHandled = static_cast<oru::result_t>(0x80027001);

// The logics the core asks for at start, as scripted doubles.
class CoreTables {
 public:
  CoreTables() {
    Add(kSyncDataClass, {IProductSyncData::iid}, {}, &CreateScriptedLogic<kSyncDataClass>);
    Add(kLifeCycleClass, {IProductLifeCycle::iid, IProductLifeCycleState::iid}, {},
        &CreateScriptedLogic<kLifeCycleClass>);
    Add(kTmEventsClass, {ITmEvents::iid}, {}, &CreateScriptedLogic<kTmEventsClass>);
    product_platform::test::SetScriptedLogic(kSyncDataClass, ScriptedSpec{{Scripted<IProductSyncData>(8)}});
    product_platform::test::SetScriptedLogic(
        kLifeCycleClass, ScriptedSpec{{Scripted<IProductLifeCycle>(7), Scripted<IProductLifeCycleState>(7)}});
    SetTmEvents(ScriptedSpec{{Scripted<ITmEvents>(8)}});
  }

  // Replaces the script set by the constructor. It has to be called before Start, which creates
  // the logic.
  void SetTmEvents(ScriptedSpec spec) { product_platform::test::SetScriptedLogic(kTmEventsClass, std::move(spec)); }

  // A further record, ordinary.
  void Add(oru::clsid_t clsid, std::vector<uint32_t> exclusive, std::vector<uint32_t> required,
           product_platform::LogicCreator creator) {
    // The record stores bare pointers to the id lists, so the lists are moved into this object
    // first and the object must outlive any table made from it.
    const uint32_t* exclusive_list = Keep(std::move(exclusive));
    const uint32_t* required_list = Keep(std::move(required));
    m_records.push_back(LogicRegistration{clsid, required_list, nullptr, exclusive_list, nullptr, nullptr, nullptr,
                                          nullptr, creator, nullptr});
  }

  // Rebuilds the pointer list from the records, so a record added later shows up only after
  // another call. The pointers lead into this object.
  RegistrationTables Tables() {
    m_pointers.clear();
    for (const LogicRegistration& record : m_records) m_pointers.push_back(&record);
    return RegistrationTables{m_pointers, {}};
  }

 private:
  // Returns a list closed by a zero, or null when there are no ids: {5, 6} is stored as {5, 6, 0}.
  // An id of 0 inside the list would therefore end it early.
  const uint32_t* Keep(std::vector<uint32_t> ids) {
    if (ids.empty()) return nullptr;
    ids.push_back(0);
    m_lists.push_back(std::move(ids));
    return m_lists.back().data();
  }

  // Deques, because push_back leaves the addresses of existing elements alone. In a vector, growth
  // would move the records and leave the pointers handed out by Tables dangling.
  std::deque<std::vector<uint32_t>> m_lists;
  std::deque<LogicRegistration> m_records;
  std::vector<const LogicRegistration*> m_pointers;
};

// Installs the scripted tables for each test and owns the host. Tests that build their own
// CoreHosts leave this host's core null, so the destructor then has no core to destroy.
class BlCoreTest : public ::testing::Test {
 protected:
  BlCoreTest() {
    // The journal outlives a single test, so calls left by an earlier one would spoil the counts.
    ScriptedJournal::Clear();
    tables = core_tables.Tables();
    // Only the address is handed over, which is why tables is a member and is unset again in the
    // destructor.
    SetEditionTables(&tables);
  }
  ~BlCoreTest() override {
    // The core goes first, while the tables and scripts its logics came from are still in place.
    if (hosts.core != nullptr) hosts.DestroyCore();
    SetEditionTables(nullptr);
    product_platform::test::ClearScriptedLogics();
  }

  BlCore& Core() { return *BlCore::FromHead(static_cast<belvok::FrameworkObjectHead*>(hosts.core)); }

  oru::result_t SettingsChanged(const char* profile, void* settings, uint32_t kind) {
    return hosts.CallTaskManagerClient<belvok::TmSettingsChangedOp>(belvok::kTmSettingsChanged, profile, settings,
                                                                    uint32_t{0}, kind, uint32_t{0});
  }

  // Slots 2, 4, 6 and 8, which answer the same in every state.
  void ExpectConstantSlots(const char* state) {
    for (uint32_t slot : {2u, 4u, 6u}) {
      EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmUnhandledOp>(slot), kNotHandled) << state << " slot " << slot;
    }
    EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmUnhandledOp>(8), oru::eNotImplemented) << state;
  }

  CoreHosts hosts;
  CoreTables core_tables;
  RegistrationTables tables;
};

// The code Start answers for an exception of this kind.
template <class E>
oru::result_t TranslatedCode(const E& exception) {
  // ManageException is given no exception object, so it has to be called inside a handler, where
  // the thrown one is current. Throwing a copy here lets the tests compute the expected code
  // instead of spelling it out.
  try {
    throw exception;
  } catch (...) {
    return bv_oru::OruResultToBelvokError(oru::ManageException(nullptr, nullptr));
  }
}

// One full life: the module tracer, heap blocks and object count that came with the core must be
// gone after DestroyCore, while some parts, such as the thread pool, already go at Stop.
TEST_F(BlCoreTest, StartsAndStopsThroughTheFrameworksTables) {
  const int32_t baseline = oru::GetModuleObjectCount();
  ASSERT_NE(hosts.MakeCore(), nullptr);
  EXPECT_EQ(hosts.Start(), 0);
  // Init got the container; the module tracer is the host's.
  const auto inits = ScriptedJournal::Calls(kLifeCycleClass, IProductLifeCycle::iid);
  ASSERT_EQ(inits.size(), 1u);
  // Slot 3 of the life-cycle interface is Init and slot 4, seen after the stop, is Stop.
  EXPECT_EQ(inits[0].slot, 3u);
  EXPECT_NE(oru::detail::GetModuleTracerHolder().get(), nullptr);
  EXPECT_FALSE(Core().IsStopping());
  EXPECT_EQ(Core().GetConfigurationObject(), hosts.root.ConfigurationObject().Ref());
  product_platform::ThreadPoolImpl* pool = nullptr;
  ASSERT_NE(*Core().GetThreadPool(&pool), nullptr);
  // GetThreadPool hands out a reference of its own; left unreleased, it would keep the pool alive
  // and upset the final object count.
  pool->Release();

  EXPECT_EQ(hosts.Stop(), 0);
  const auto stops = ScriptedJournal::Calls(kLifeCycleClass, IProductLifeCycle::iid);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[1].slot, 4u);
  for (const char* text : {"blCore\tUnregister service locator", "blCore\tBefore FreeUnusedServices",
                           "blCore\tBlCore::DestroyLogic finished"}) {
    EXPECT_EQ(hosts.Count(text), 1u) << text;
  }
  EXPECT_TRUE(Core().IsStopping());
  // After the stop the lookup writes null, so a caller has to test the pointer before using it.
  EXPECT_EQ(*Core().GetThreadPool(&pool), nullptr);
  EXPECT_EQ(hosts.DestroyCore(), 0);
  EXPECT_EQ(oru::detail::GetModuleTracerHolder().get(), nullptr);
  EXPECT_EQ(hosts.root.Heap().LiveBlocks(), 0u);
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline);
}

// Both properties are needed to start, yet only the configuration object decides whether Stop does
// its work: with it set and the task manager missing, the start fails but the teardown lines still
// appear once.
TEST_F(BlCoreTest, AnUnsetPropertyFailsTheStartAtLine239) {
  struct Case {
    bool task_manager;
    bool configuration;
    bool stop_runs;  // the stop sequence runs when the configuration object is set
  };
  for (const Case c : {Case{false, true, true}, Case{true, false, false}, Case{false, false, false}}) {
    // A fresh host for each case hides the fixture's, so the message counts start from zero.
    CoreHosts hosts;
    ASSERT_NE(hosts.MakeCore(c.task_manager, c.configuration), nullptr);
    EXPECT_EQ(hosts.Start(), TranslatedCode(oru::CheckFailedException(kBlCoreSource, 239)));
    EXPECT_EQ(hosts.CountContaining("tolvan/zad_platform/src/bl_lib/bl_core(239)"), 1u);
    EXPECT_TRUE(ScriptedJournal::Calls().empty());
    EXPECT_EQ(hosts.Stop(), 0);
    EXPECT_EQ(hosts.Count("blCore\tBlCore::DestroyLogic finished"), c.stop_runs ? 1u : 0u);
    EXPECT_EQ(hosts.Count("blCore\tUnregister service locator"), c.stop_runs ? 1u : 0u);
  }
}

// These slots are answered without the events logic, so they need no started core and no guard;
// the empty journal confirms that nothing was forwarded.
TEST_F(BlCoreTest, UnhandledClientSlotsAnswerTheSameInEveryState) {
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ExpectConstantSlots("constructed");
  ASSERT_EQ(hosts.Start(), 0);
  ExpectConstantSlots("started");
  hosts.Stop();
  ExpectConstantSlots("stopped");
  EXPECT_TRUE(ScriptedJournal::Calls(kTmEventsClass).empty());
}

// Two groups of calls behave differently. Guarded ones give eUnexpected before Start and
// 0x80000063 after Stop, while the settings calls depend only on the life-cycle logic being there
// and give eUnexpected in both states.
TEST_F(BlCoreTest, GuardedCallsNeedTheEventsLogicAndStopWithTheCore) {
  ASSERT_NE(hosts.MakeCore(), nullptr);
  int settings = 0;
  EXPECT_EQ(SettingsChanged("profile", &settings, 1), oru::eUnexpected);  // before Start
  // The settings slots have no life-cycle logic yet either.
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmSettingsOp>(belvok::kTmSetSettings, static_cast<void*>(&settings)),
            oru::eUnexpected);

  ASSERT_EQ(hosts.Start(), 0);
  EXPECT_EQ(SettingsChanged("profile", &settings, 1), 0);
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmSettingsOp>(belvok::kTmSetSettings, static_cast<void*>(&settings)),
            0);
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmSettingsOp>(belvok::kTmGetSettings, static_cast<void*>(&settings)),
            0);
  const auto forwarded = ScriptedJournal::Calls(kTmEventsClass, ITmEvents::iid);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].slot, 3u);
  EXPECT_EQ(forwarded[0].args[1], reinterpret_cast<uintptr_t>(&settings));
  const auto settings_calls = ScriptedJournal::Calls(kLifeCycleClass, IProductLifeCycle::iid);
  // The first entry is the Init call from Start, so the two settings calls are at 1 and 2: setting
  // uses slot 5 and getting uses slot 6.
  ASSERT_EQ(settings_calls.size(), 3u);
  EXPECT_EQ(settings_calls[1].slot, 5u);
  EXPECT_EQ(settings_calls[2].slot, 6u);

  hosts.Stop();
  // Clears what was recorded up to the stop, so the empty journal checked below speaks only for
  // the refused calls.
  ScriptedJournal::Clear();
  EXPECT_EQ(SettingsChanged("profile", &settings, 1), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmGetStatisticsOp>(belvok::kTmGetStatistics, uint32_t{0},
                                                                   static_cast<void*>(&settings)),
            static_cast<oru::result_t>(0x80000063));
  EXPECT_TRUE(ScriptedJournal::Calls(kTmEventsClass).empty());
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmSettingsOp>(belvok::kTmSetSettings, static_cast<void*>(&settings)),
            oru::eUnexpected);
}

// Client slots 3, 5, 7 and 9 arrive at slots 4, 5, 6 and 7 of the events logic, with the argument
// order kept.
TEST_F(BlCoreTest, GuardedSlotsForwardTheirArgumentsUnchanged) {
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ASSERT_EQ(hosts.Start(), 0);
  ScriptedJournal::Clear();
  int data = 0;
  uint32_t flag = 0;
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmGetStatisticsOp>(3, uint32_t{7}, static_cast<void*>(&data)), 0);
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmRequestOp>(5, 1u, 2u, 3u, 4u), 0);
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmAskActionOp>(
                7, static_cast<void*>(&data), 9u, static_cast<void*>(&data), static_cast<void*>(&flag), &flag),
            0);
  EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmFilterTaskMessageOp>(9, 1u, 2u, 3u, 4u, 5u), 0);
  const auto calls = ScriptedJournal::Calls(kTmEventsClass, ITmEvents::iid);
  ASSERT_EQ(calls.size(), 4u);
  const auto word = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  EXPECT_EQ(calls[0].slot, 4u);
  // The journal keeps pointer-sized words. A 32-bit argument is narrowed before it is compared,
  // because the upper half of its word need not be zero.
  EXPECT_EQ(static_cast<uint32_t>(calls[0].args[0]), 7u);
  EXPECT_EQ(calls[0].args[1], word(&data));
  EXPECT_EQ(calls[1].slot, 5u);
  EXPECT_EQ(static_cast<uint32_t>(calls[1].args[3]), 4u);
  EXPECT_EQ(calls[2].slot, 6u);
  EXPECT_EQ(static_cast<uint32_t>(calls[2].args[1]), 9u);
  EXPECT_EQ(calls[2].args[4], word(&flag));
  EXPECT_EQ(calls[3].slot, 7u);
  EXPECT_EQ(static_cast<uint32_t>(calls[3].args[4]), 5u);
}

// Holds one guarded call inside the events logic while another thread stops the core. The order is
// fixed by the condition variable and by polling for the refusal code, not by sleeping.
TEST_F(BlCoreTest, DestroyLogicWaitsForTheCallInFlight) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  ScriptedSpec spec{{Scripted<ITmEvents>(8)}};
  spec.Handle(ITmEvents::iid, 3, [&](ScriptedCall&) {
    std::unique_lock lock(mutex);
    // The polling calls below can still get in before the stopping flag is up. If they were held
    // as well, the main thread would block here and never reach the line that sets release.
    if (inside) return uintptr_t{0};  // only the first call is held
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return uintptr_t{0};
  });
  core_tables.SetTmEvents(std::move(spec));
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ASSERT_EQ(hosts.Start(), 0);

  int settings = 0;
  std::thread caller([&] { EXPECT_EQ(SettingsChanged("p", &settings, 1), 0); });
  {
    std::unique_lock lock(mutex);
    // Without this wait the stop could begin before the call has entered, and the call would be
    // refused instead of waited for.
    changed.wait(lock, [&] { return inside; });
  }
  EXPECT_EQ(Core().CallsInFlight(), 1u);
  std::atomic<bool> destroyed{false};
  std::thread stopper([&] {
    hosts.Stop();
    destroyed = true;
  });
  // Once the stopping flag is up, new calls are refused; the one inside
  // keeps the stop waiting.
  while (SettingsChanged("p", &settings, 1) != static_cast<oru::result_t>(0x80000063)) std::this_thread::yield();
  EXPECT_TRUE(Core().IsStopping());
  // The stop cannot have finished, since the held call is let go only further down.
  EXPECT_FALSE(destroyed.load());
  EXPECT_EQ(hosts.Count("blCore\tUnregister service locator"), 0u);
  {
    // Set under the mutex, so the held call cannot miss the change between testing the predicate
    // and going to sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  caller.join();
  stopper.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(Core().CallsInFlight(), 0u);
  EXPECT_EQ(hosts.Count("blCore\tBlCore::DestroyLogic finished"), 1u);
}

// The release message and Stop lead to the same teardown, and whichever comes second finds it
// done: the final line is logged once and the life-cycle logic gets one Stop.
TEST_F(BlCoreTest, ReleaseMessageAndStopTearDownOnce) {
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ASSERT_EQ(hosts.Start(), 0);
  // Another id of the release class reaches both handlers and changes nothing.
  EXPECT_EQ(hosts.root.Deliver(hosts.root.Object(), 0xA4094CA0, 0x12345678), 0);
  EXPECT_EQ(hosts.root.Deliver(hosts.root.Object(), 0xA4094CA0, kIgnoredMessageId), 0);
  EXPECT_FALSE(Core().IsStopping());
  EXPECT_EQ(hosts.SendReleaseMessage(), 0);
  EXPECT_TRUE(Core().IsStopping());
  EXPECT_EQ(hosts.Stop(), 0);
  EXPECT_EQ(hosts.SendReleaseMessage(), 0);  // no handler left
  EXPECT_EQ(hosts.Count("blCore\tBlCore::DestroyLogic finished"), 1u);
  EXPECT_EQ(ScriptedJournal::Calls(kLifeCycleClass, IProductLifeCycle::iid).size(), 2u);  // Init, Stop
}

// The same lookup has a throwing and a quiet form. Outside the started state the first throws
// ProductStopping, even before Start, and only an unknown id in a running core gives UnknownLogic.
TEST_F(BlCoreTest, LogicLookupsThrowOrAnswerFalse) {
  ASSERT_NE(hosts.MakeCore(), nullptr);
  // A non-null start value, so that the null found after the failed lookup must have been written
  // by it.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_THROW(Core().GetLogicInterface(ITmEvents::iid, &out), product_platform::factory_container::ProductStopping);
  EXPECT_FALSE(Core().TryGetLogicInterface(ITmEvents::iid, &out));
  ASSERT_EQ(hosts.Start(), 0);

  try {
    Core().GetLogicInterface(0x12345678, &out);
    ADD_FAILURE() << "no exception";
  } catch (const product_platform::factory_container::UnknownLogic& e) {
    EXPECT_EQ(e.iid(), 0x12345678u);
    EXPECT_EQ(e.clsid(), 0u);
  }
  EXPECT_FALSE(Core().TryGetLogicInterface(0x12345678, &out));
  EXPECT_EQ(out, nullptr);
  ASSERT_TRUE(Core().TryGetLogicInterface(ITmEvents::iid, &out));
  // A successful lookup hands over a reference that the caller must release, or the logic would
  // outlive the stop.
  static_cast<oru::IObject*>(out)->Release();

  hosts.Stop();
  EXPECT_THROW(Core().GetLogicInterface(ITmEvents::iid, &out), product_platform::factory_container::ProductStopping);
  EXPECT_FALSE(Core().TryGetLogicInterface(ITmEvents::iid, &out));
  EXPECT_THROW(Core().AddExternalObject(0x1, nullptr), product_platform::factory_container::ProductStopping);
}

TEST_F(BlCoreTest, ForwardToSystemSendsThroughTheFrameworksSystemTable) {
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ASSERT_EQ(hosts.Start(), 0);
  // Drops the calls made during Start, so that the forwarded message is the only one left in the
  // list.
  hosts.root.ClearCalls();
  EXPECT_EQ(Core().ForwardToSystem(0x2937151D, 0xCDE441E7, nullptr, nullptr, nullptr), 0);
  const auto calls = hosts.root.Calls(belvok_host::BelvokRoot::Table::System);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, 28u);
  EXPECT_EQ(calls[0].args, (std::vector<uintptr_t>{0x2937151D, 0xCDE441E7, 0, 0, 0}));
  EXPECT_EQ(hosts.Count("system message 0x2937151d/0xcde441e7"), 1u);
}

// Gets and sets move one pointer-sized word, and the buffer keeps the running position across
// properties. An unknown property id has an error code of its own, distinct from that of a short
// buffer.
TEST_F(BlCoreTest, PropertiesAreOnePointerWordEach) {
  ASSERT_NE(hosts.MakeCore(), nullptr);
  uintptr_t value = 0;
  EXPECT_EQ(belvok_host::GetCoreProperty(hosts.core, belvok::kPropertyConfigurationObject, &value), 0);
  EXPECT_EQ(value, reinterpret_cast<uintptr_t>(hosts.root.ConfigurationObject().Ref()));
  EXPECT_EQ(belvok_host::GetCoreProperty(hosts.core, 0x23201002, &value), static_cast<oru::result_t>(0x80000188));

  // Table entries are stored under a general function type, so the entry has to be cast back to
  // its real signature before the call.
  auto access = reinterpret_cast<belvok::CoreAccessPropertyOp>(
      static_cast<belvok::FrameworkObjectHead*>(hosts.core)->primary_table[belvok::kCoreOpAccessProperty]);
  auto* head = static_cast<belvok::FrameworkObjectHead*>(hosts.core);
  // A size query counts without writing; a short buffer is refused; mode 3
  // does nothing; a set without a cursor is refused.
  belvok::PropertyBuffer query{nullptr, 0, 0, belvok::PropertyBuffer::kGet};
  EXPECT_EQ(access(head, belvok::kPropertyHostObjectA, &query), 0);
  EXPECT_EQ(query.count, sizeof(uintptr_t));
  uintptr_t word = 0;
  belvok::PropertyBuffer too_small{&word, sizeof(uintptr_t) - 1, 0, belvok::PropertyBuffer::kGet};
  EXPECT_EQ(access(head, belvok::kPropertyHostObjectA, &too_small), static_cast<oru::result_t>(0x80000044));
  EXPECT_EQ(word, 0u);
  belvok::PropertyBuffer nothing{&word, sizeof word, 0, belvok::PropertyBuffer::kNothing};
  EXPECT_EQ(access(head, belvok::kPropertyHostObjectA, &nothing), 0);
  EXPECT_EQ(nothing.count, 0u);
  belvok::PropertyBuffer set_without_cursor{nullptr, sizeof word, 0, belvok::PropertyBuffer::kSet};
  EXPECT_EQ(access(head, belvok::kPropertyHostObjectA, &set_without_cursor), oru::eInvalidArgument);
  // Two properties through one buffer: the cursor moves a word each.
  uintptr_t both[2] = {};
  belvok::PropertyBuffer two{both, sizeof both, 0, belvok::PropertyBuffer::kGet};
  EXPECT_EQ(access(head, belvok::kPropertyHostObjectA, &two), 0);
  EXPECT_EQ(access(head, belvok::kPropertyConfigurationObject, &two), 0);
  EXPECT_EQ(both[0], reinterpret_cast<uintptr_t>(hosts.root.TaskManagerObject().Ref()));
  // The second get continued where the first stopped; had the cursor stayed put, both[0] would
  // hold the configuration object and both[1] would be 0.
  EXPECT_EQ(both[1], reinterpret_cast<uintptr_t>(hosts.root.ConfigurationObject().Ref()));
}

// The added logic requires the init mode interface, which no record in these tables offers. Start
// fails while the requirements are checked, before Init is called on the life-cycle logic.
TEST_F(BlCoreTest, AnUnmetRequirementFailsTheStartWithTheContainersMessage) {
  CoreTables requiring;
  requiring.Add(0x0A000001, {0x0A0000F1}, {IInitModeProcessing::iid}, &CreateScriptedLogic<0x0A000001>);
  RegistrationTables requiring_tables = requiring.Tables();
  SetEditionTables(&requiring_tables);
  ASSERT_NE(hosts.MakeCore(), nullptr);
  EXPECT_LT(hosts.Start(), 0);
  EXPECT_EQ(hosts.CountContaining("Logic 0x0a000001 requires interface 0x1e997752 that implemented 0 times."), 1u);
  EXPECT_TRUE(ScriptedJournal::Calls(kLifeCycleClass).empty());
  // What Start built goes with the stop.
  EXPECT_EQ(hosts.Stop(), 0);
  // A failed start leaves parts behind that only the stop takes down, so Stop must follow even
  // when Start has returned an error.
  EXPECT_EQ(hosts.Count("blCore\tBlCore::DestroyLogic finished"), 1u);
}

// Leaves out one production record at a time and expects the message to name the logic that needed
// its interface, which shows that both records are really required.
TEST_F(BlCoreTest, ProductionTablesWithoutAStandInFailTheStart) {
  struct Case {
    oru::clsid_t left_out;
    const char* message;
  };
  for (const Case c : {Case{0xF5DE3142, "Logic 0x1e08e1d0 requires interface 0x1e997752 that implemented 0 times."},
                       Case{0x80F2ED81, "Logic 0x8d8fab27 requires interface 0x5301fe4f that implemented 0 times."}}) {
    // Filtered into a list of its own, so the shared production tables are not changed for later
    // tests.
    std::vector<const LogicRegistration*> ordinary;
    for (const LogicRegistration* record : ProductionTables().ordinary) {
      if (record->clsid != c.left_out) ordinary.push_back(record);
    }
    RegistrationTables stripped{ordinary, ProductionTables().service};
    SetEditionTables(&stripped);
    CoreHosts production;
    // The production logics take host components that the scripted doubles do without, so these
    // are registered before the core is made.
    ASSERT_EQ(oru_host::RegisterLifeCycleComponents(*production.locator), 0);
    ASSERT_NE(production.MakeCore(), nullptr);
    EXPECT_LT(production.Start(), 0);
    EXPECT_EQ(production.CountContaining(c.message), 1u) << c.message;
    EXPECT_EQ(production.CountContaining("startup"), 0u);
    EXPECT_EQ(production.Stop(), 0);
    EXPECT_EQ(production.Count("blCore\tBlCore::DestroyLogic finished"), 1u);
  }
}

TEST_F(BlCoreTest, TheProductionTablesStart) {
  // Null takes the fixture's scripted tables away, so the core falls back on the production ones.
  SetEditionTables(nullptr);
  CoreHosts production;
  ASSERT_EQ(oru_host::RegisterLifeCycleComponents(*production.locator), 0);
  ASSERT_NE(production.MakeCore(), nullptr);
  EXPECT_EQ(production.Start(), 0);
  EXPECT_EQ(production.Stop(), 0);
  EXPECT_EQ(production.Count("blCore\tBlCore::DestroyLogic finished"), 1u);
}

// A settings call takes its own reference to the life-cycle logic for as long as it runs. Without
// it, a stop during the call would destroy the logic under the running method.
TEST_F(BlCoreTest, SettingsCallsKeepTheLifeCycleLogicAliveWhileTheCoreStops) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  ScriptedSpec spec{{Scripted<IProductLifeCycle>(7), Scripted<IProductLifeCycleState>(7)}};
  spec.Handle(IProductLifeCycle::iid, 5, [&](ScriptedCall&) {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return uintptr_t{0};
  });
  product_platform::test::SetScriptedLogic(kLifeCycleClass, std::move(spec));
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ASSERT_EQ(hosts.Start(), 0);

  int settings = 0;
  std::thread caller([&] {
    EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmSettingsOp>(belvok::kTmSetSettings, static_cast<void*>(&settings)),
              0);
  });
  {
    std::unique_lock lock(mutex);
    // The stop must begin only after the call is inside; earlier than that, the call might find no
    // logic and give eUnexpected.
    changed.wait(lock, [&] { return inside; });
  }
  // The settings calls are not guarded: the stop does not wait for them,
  // and lets go of the logic while the call is inside.
  EXPECT_EQ(hosts.Stop(), 0);
  EXPECT_EQ(hosts.Count("blCore\tBlCore::DestroyLogic finished"), 1u);
  const auto alive = product_platform::test::LiveScriptedLogics(kLifeCycleClass);
  ASSERT_EQ(alive.size(), 1u);
  // A count of 1 means that the core and its container have already let go, although the call has
  // not returned.
  EXPECT_EQ(alive[0]->RefCount(), 1u);  // the call's own reference
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  caller.join();
  // The call's reference was the last one, so the logic is destroyed as the call ends, on the
  // caller's thread.
  EXPECT_TRUE(product_platform::test::LiveScriptedLogics(kLifeCycleClass).empty());
}

}  // namespace
}  // namespace bl_lib
