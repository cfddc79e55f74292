/*
 * Drives the cost-aware networking logic through its registration record, its interfaces and the
 * product events, with doubles in place of the task manager, updater and pool. A connection cost
 * set by a test is evaluated on the logic's own network thread, which switches the mode in the
 * task manager and then tells the subscribers. A held-back updater task takes another path: from
 * the manager's signal through the fake pool to the question put to the user. Both paths write to
 * one journal, so its entries prove order as well as content. Tests wait on the journal or the
 * tracer instead of sleeping, and the logic is stopped before the doubles it uses go away.
 */
#include "network/cost_aware_networking.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "belvok_host/belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/update_controller_doubles.h"
#include "network/public/configuration.h"
#include "oru_host/simulations/bases_info_provider.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/security/self_defence_control.h"
#include "runtime/belvok_root.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"
#include "win32/network/network_information.h"

namespace network {
namespace {

using product_platform::FireEvent;

constexpr uint64_t kNow = 132'539'328'000'000'000;  // 2021-01-01 00:00 UTC
// In the same 100-nanosecond ticks as kNow: 3600 seconds times 10,000,000.
constexpr uint64_t kHour = 36'000'000'000;
constexpr uint32_t kTmOpAskAction = 20;

// What the logic did, in order, from any thread; a test waits for entries.
class Journal {
 public:
  // Called from the test's thread and from the network thread, hence the lock around every access
  // to the entries.
  void Add(std::string entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
    m_changed.notify_all();
  }
  // Once at least `count` entries are there.
  std::vector<std::string> Await(size_t count) {
    // There is no timeout, so an entry that never comes hangs the test instead of failing it. The
    // count runs from the last Clear, not from the last Await, and the result may hold more than
    // `count` entries if others have already arrived.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_entries.size() >= count; });
    return m_entries;
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(m_mutex);
    // A copy made under the lock, so the caller can compare it while the network thread goes on
    // adding.
    return m_entries;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_entries;
};

// The resource-saving task manager: modes journalled, the suppressing modes
// answered from a set, task suppressions fired by the test.
class TaskManagerDouble final : public oru::UncountedObjectImpl<IResourceSavingTaskManager>,
                                IResourceSavingModes,
                                IResourceSavingTaskTypes {
 public:
  explicit TaskManagerDouble(Journal& journal) : m_journal(journal) {}

  oru::result_t SetTaskSuppressState(const oru::string8_t&, TaskSuppressState) override { return oru::sOk; }
  // Hands out an empty connection: no test here forces a run, so the handler is dropped.
  void ConnectForceRunCheck(boost::signals2::connection* out, ForceRunHandler, const boost::weak_ptr<void>&) override {
    *out = boost::signals2::connection();
  }
  // The slot tracks the caller's weak pointer: once that object is gone, boost drops the slot and
  // a later suppression no longer reaches the handler.
  void ConnectTaskSuppressed(boost::signals2::connection* out, TaskSuppressedHandler handler,
                             const boost::weak_ptr<void>& tracked) override {
    *out = m_suppressed.connect(decltype(m_suppressed)::slot_type(handler).track(tracked));
  }
  // The double is its own modes and task types object, so calls through either interface end in
  // the same journal and sets.
  IResourceSavingModes* Modes() override { return this; }
  IResourceSavingScheduledNames* ScheduledNames() override { return nullptr; }
  IResourceSavingTaskTypes* TaskTypes() override { return this; }

  void Reserved() override {}
  void EnableMode(const oru::string8_t& mode) override { m_journal.Add(std::string("EnableMode ") + mode.c_str()); }
  void DisableMode(const oru::string8_t& mode) override { m_journal.Add(std::string("DisableMode ") + mode.c_str()); }
  // Flattens the call into one entry: the mode, then type/flags/kinds for each task type, then the
  // reason in hex. One updater entry with flags 1 and kinds 1 gives "SetModeSuppressions
  // CostAwareNetworking updater/1/1 a1910009".
  void SetModeSuppressions(const oru::string8_t& mode, const TaskTypeModeEntryList& entries, int32_t reason) override {
    std::string text = std::string("SetModeSuppressions ") + mode.c_str();
    for (const TaskTypeModeEntry& e : entries) {
      // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
      // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
      text += ' ';
      text += e.type.c_str();
      text += '/';
      text += std::to_string(e.flags);
      text += '/';
      text += std::to_string(e.kinds);
    }
    char code[16];
    // The reason is signed and has its top bit set in the tested case; the cast gives %x the
    // unsigned value it expects. A space, eight digits and the terminator take 10 of the 16 bytes.
    std::snprintf(code, sizeof code, " %08x", static_cast<uint32_t>(reason));
    m_journal.Add(text + code);
  }
  void SuppressScheduledTaskTypes(const oru::string8_t&, const TaskTypeSuppressionList&, int32_t) override {}
  void GetScheduledTaskTypesToSuppress(const oru::string8_t&, TaskTypeSuppressionList&) override {}
  void SuppressManualTaskTypes(const oru::string8_t&, const TaskTypeSuppressionList&, int32_t) override {}
  void GetManualTaskTypesToSuppress(const oru::string8_t&, TaskTypeSuppressionList&) override {}
  void SuppressServiceTaskTypes(const oru::string8_t&, const TaskTypeSuppressionList&, int32_t) override {}
  void GetServiceTaskTypesToSuppress(const oru::string8_t&, TaskTypeSuppressionList&) override {}
  std::set<oru::string8_t> GetSuppressingModes(const oru::string8_t& type, const oru::string8_t& name,
                                               uint32_t kinds) override {
    // Guards the set that a test changes while the logic is running; tests take the same mutex
    // before they touch `suppressing`.
    std::lock_guard lock(m_mutex);
    // Keeps the query as well as answering it, so a test can see which kinds were asked about and
    // whether the logic asked at all.
    asked.push_back(std::string(type.c_str()) + "/" + name.c_str() + "/" + std::to_string(kinds));
    return suppressing;
  }

  // The manager held a task of `type` back.
  void Suppressed(const char* type) { m_suppressed(oru::string8_t(type), oru::string8_t("Updater")); }

  std::mutex m_mutex;
  std::set<oru::string8_t> suppressing;
  std::vector<std::string> asked;

 protected:
  // The double is a plain member of the fixture, so dropping a reference must not delete it.
  void DeleteThis() override {}

 private:
  Journal& m_journal;
  boost::signals2::signal<void(const oru::string8_t&, const oru::string8_t&)> m_suppressed;
};

// The logic's tracer; a test waits for a line from the network thread.
class WaitableTracer final : public oru::test::MemoryTracer {
 public:
  oru::result_t Commit(char* buffer, uint32_t length) override {
    const oru::result_t rc = MemoryTracer::Commit(buffer, length);
    // The base class has stored the line before this lock is taken. Passing through the mutex
    // closes the gap between a waiter's count and its sleep; without it the notification could
    // fall into that gap and be lost.
    std::lock_guard lock(m_mutex);
    m_committed.notify_all();
    return rc;
  }
  // Counts lines, not occurrences: a line that holds `part` twice adds one.
  size_t CountContaining(const std::string& part) const {
    size_t n = 0;
    for (const std::string& line : Texts()) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  // Once `count` lines hold `part`.
  void AwaitContaining(const std::string& part, size_t count = 1) {
    std::unique_lock lock(m_mutex);
    // Waits without a timeout, and counts from the last ClearRecords, so earlier matching lines
    // satisfy it at once.
    m_committed.wait(lock, [&] { return CountContaining(part) >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_committed;
};

// Goes by the stored length and not by a terminator. Each character is cut to one byte, which is
// enough for the ASCII task names compared here.
std::string Narrow(const cStringObj& text) {
  std::string narrow;
  for (uint32_t i = 0; i < text.length; ++i) narrow.push_back(static_cast<char>(text.data[i]));
  return narrow;
}

// Sets the cost type alone and leaves the other fields at their defaults, among them the presence
// of a profile.
win32::ConnectionCostSetting Cost(uint32_t type) {
  win32::ConnectionCostSetting cost;
  cost.networkCostType = type;
  return cost;
}

// The framework's root the module's strings and the task manager live on;
// no plug-in load, so no kernel functions outlive the test.
struct RootInstalled {
  // The body runs after the member `root` has been built, so the installed pointer refers to a
  // complete object.
  RootInstalled() { bv_oru::SetBelvokRoot(root.Object()); }
  // Runs before `root` is destroyed, so the global pointer never outlives its object.
  ~RootInstalled() { bv_oru::SetBelvokRoot(nullptr); }
  belvok_host::BelvokRoot root;
};

// Builds the surroundings of one logic object but not the object itself: tests set the cost, the
// driver's availability or a call failure first and then call Make. The usual order is cost, Make,
// Subscribe, since the first subscriber starts the network thread and its first evaluation.
class CostAwareNetworkingTest : public ::testing::Test {
 protected:
  CostAwareNetworkingTest() {
    // Forgotten at both ends of a test, so that an answer obtained under one test's availability
    // is not reused in another.
    ForgetCostAwareDriverAnswer();
    win32::SetConnectionCost(win32::ConnectionCostSetting{});
    setting.locator.Provide(oru::ITracer::iid, &tracer);
    setting.core.Provide(IResourceSavingTaskManager::iid, &manager);
    setting.core.Provide(IUpdateController::iid, &updater);
    setting.locator.Provide(ISelfDefenceControl::iid, self_defence.get());
    setting.locator.Provide(IAVBasesInfoProvider2::iid, bases.get());
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    // Built from the locator, so the fake pool's factory is provided first.
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    self_defence->SetAvailability(0);
    // Stands in for the user's dialog. The journal gets both leading arguments and the task, for
    // example "{updater,Updater,1}". The result has two parts that tests set separately: the
    // user's answer, written into the parameters, and the return value of the operation.
    loaded.root.TaskManagerObject().SetHandler(kTmOpAskAction, [this](const auto& args) -> uintptr_t {
      auto* params = reinterpret_cast<cProductAskActionParams*>(args[2]);
      journal.Add("AskAction " + std::to_string(args[0]) + " " + std::to_string(args[1]) + " {" +
                  Narrow(params->taskType) + "," + Narrow(params->taskName) + "," + std::to_string(params->kind) +
                  "}");
      params->answer = user_answer;
      return ask_result;
    });
  }
  ~CostAwareNetworkingTest() override {
    // Comes first: the network thread has to end and the logic be released while the pool, the ask
    // handler and the journal still exist.
    Destroy();
    setting.core.SetThreadPool(nullptr);
    // The handler captures this fixture, so it is taken out before the fixture's members go.
    loaded.root.TaskManagerObject().SetHandler(kTmOpAskAction, nullptr);
    win32::ClearCallFailures();
    win32::SetConnectionCost(win32::ConnectionCostSetting{});
    ForgetCostAwareDriverAnswer();
  }

  // Creates the logic as the product would, through the registration's creator, then casts to the
  // concrete class for ask_flag() and supported(). It overwrites `logic` without releasing an
  // earlier one, so a test that makes several calls Destroy between them.
  CostAwareNetworking* Make() {
    product_platform::ILogic* made = nullptr;
    kCostAwareNetworkingRegistration.creator(&made, setting.context);
    logic = static_cast<CostAwareNetworking*>(made);
    logic->AcquireDependencies();
    return logic;
  }
  // May be called twice: the destructor calls it again after a test has done so, and the null
  // check makes that harmless. OnStop joins the network thread, so it has to precede the release.
  void Destroy() {
    if (logic == nullptr) return;
    logic->OnStop();
    logic->Release();
    logic = nullptr;
  }
  ICostAwareNetworking* Interface() { return logic; }
  // Subscribes a callback that journals what it hears.
  void Subscribe() {
    // Dropping this object does not disconnect the slot, as a plain boost connection only refers
    // to it. The callback stays connected until `token` expires or the signal itself goes.
    boost::signals2::connection connection;
    Interface()->SubscribeToCostChanges(
        &connection, [this](bool limit) { journal.Add(limit ? "limit" : "allow"); }, boost::weak_ptr<void>(token));
  }
  // Sends both settings objects over the bus as the product does; they are built alike and then
  // only the limit is set on the new one.
  void SettingsChanged(uint32_t limit) {
    const cBLSettings old_settings;
    cBLSettings new_settings;
    new_settings.limitTrafficOnMeteredConnections = limit;
    FireEvent(bus[bl_lib::IProductSettingsChangedEvents::iid], &bl_lib::IProductSettingsChangedEvents::OnSettingsChanged,
              static_cast<const cSerializable*>(&old_settings), static_cast<const cSerializable*>(&new_settings));
  }
  // A metered connection evaluated on the thread: the mode on, subscribers told.
  void StartMetered() {
    // Set before Make and Subscribe, so that the very first evaluation already sees a paid
    // connection.
    win32::SetConnectionCost(Cost(win32::kNetworkCostFixed));
    Make();
    Subscribe();
    // Needs no Await, because the first Subscribe returns only after the first evaluation. As this
    // is a helper, a failed assertion leaves the helper alone and not the calling test.
    ASSERT_EQ(journal.Entries(), (std::vector<std::string>{"EnableMode CostAwareNetworking", "limit"}));
    // Later Await counts start from zero here and do not include the two starting entries.
    journal.Clear();
  }
  // The signal runs the logic's handler on this thread, which may queue an ask; RunAll then
  // carries it out, so its outcome can be checked on return.
  void Suppressed(const char* type) {
    manager.Suppressed(type);
    pool.RunAll();
  }

  win32::ManualClock clock{kNow};
  // Members are built in this order and destroyed in reverse, so what a member refers to stands
  // above it: the clock above its override, the journal above the manager, the pool above its
  // factory.
  win32::ScopedClockOverride clock_installed{clock};
  RootInstalled loaded;
  product_platform::test::LogicTestSetting setting;
  WaitableTracer tracer;
  product_platform::test::EventBus bus{
      setting.locator,
      {bl_lib::IProductGoingToStopEvents::iid, bl_lib::IProductSettingsSetEvents::iid,
       bl_lib::IProductSettingsChangedEvents::iid}};
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  oru::objptr_t<oru_host::SelfDefenceControlHost> self_defence = oru_host::SelfDefenceControlHost::Create();
  oru::objptr_t<oru_host::BasesInfoProvider> bases = oru_host::CreateBasesInfoProvider();
  Journal journal;
  TaskManagerDouble manager{journal};
  oru::test::UpdateControllerDouble updater;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  // The object that subscriptions track. It lives as long as the fixture, so subscribers stay
  // connected for a whole test.
  boost::shared_ptr<int> token = boost::make_shared<int>(0);
  // Defaults for an ask that is carried out but declined: the operation returns 1 and the user's
  // answer is 0.
  uintptr_t ask_result = 1;
  uint32_t user_answer = 0;
  CostAwareNetworking* logic = nullptr;
};

TEST_F(CostAwareNetworkingTest, TheRecordNamesWhatTheLogicNeedsAndHears) {
  const product_platform::LogicRegistration& r = kCostAwareNetworkingRegistration;
  // Reads an interface list up to its terminating zero; a null pointer counts as an empty list.
  auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  EXPECT_EQ(r.clsid, 0xF843FA8Eu);
  EXPECT_EQ(r.displayName, nullptr);
  EXPECT_EQ(list(r.requiredInterfaces), (std::vector<uint32_t>{0x90DC697D, 0x0D639D2D}));
  EXPECT_EQ(list(r.optionalInterfaces), (std::vector<uint32_t>{0x32450566}));
  EXPECT_EQ(list(r.exclusiveInterfaces), (std::vector<uint32_t>{0xDDA4CFE9}));
  EXPECT_EQ(list(r.receivedEvents), (std::vector<uint32_t>{0x3483E482, 0xA6711ADA, 0x7974AD5F}));

  Make();
  EXPECT_TRUE(logic->supported());
  EXPECT_EQ(bus.Sinks(bl_lib::IProductGoingToStopEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(bl_lib::IProductSettingsSetEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(bl_lib::IProductSettingsChangedEvents::iid), 1u);
  EXPECT_EQ(win32::NetworkStatusChangedHandlerCount(), 0u) << "no thread before the first subscriber";
}

TEST_F(CostAwareNetworkingTest, TheConfiguratorsTaskTypesGoToTheModeWithItsCancelReason) {
  Make();
  // The settings interface works without a subscriber: the call reaches the task manager directly,
  // before any network thread exists, so the journal can be read at once.
  ICostAwareNetworkingSettings* settings = logic;
  TaskTypeModeEntryList entries;
  entries.push_back(TaskTypeModeEntry{oru::string8_t("updater"), kSuppressStart, kTaskKindScheduled});
  settings->SetSuppressedTaskTypes(entries);
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"SetModeSuppressions CostAwareNetworking updater/1/1 a1910009"}));
}

TEST_F(CostAwareNetworkingTest, AFreeConnectionAtTheFirstEvaluationChangesNothing) {
  Make();
  Subscribe();  // returns after the first evaluation
  EXPECT_TRUE(journal.Entries().empty()) << "no mode call, no subscriber call";
  EXPECT_FALSE(Interface()->IsPaidConnection());
  // The default connection setting evaluates to cost type 1, the unrestricted one; the other tests
  // see fixed as 2 and variable as 3.
  EXPECT_EQ(tracer.CountContaining("Connection cost type: 1, is paid = no, was changed = no"), 1u);
  EXPECT_EQ(win32::NetworkStatusChangedHandlerCount(), 1u) << "added before the first evaluation";
}

TEST_F(CostAwareNetworkingTest, AMeteredConnectionSwitchesTheModeAndTellsSubscribers) {
  StartMetered();
  EXPECT_TRUE(Interface()->IsPaidConnection());

  // The runtime reports a free connection on a host thread.
  win32::SetConnectionCost(Cost(win32::kNetworkCostUnrestricted));
  // Evaluated on the network thread, so the test has to wait. Expecting the mode call before the
  // subscriber's entry also fixes the order of the two.
  EXPECT_EQ(journal.Await(2), (std::vector<std::string>{"DisableMode CostAwareNetworking", "allow"}));
  EXPECT_FALSE(Interface()->IsPaidConnection());

  win32::SetConnectionCost(Cost(win32::kNetworkCostVariable));
  // The journal was not cleared in between, so the count is cumulative: two entries from the free
  // connection and two from the variable one.
  EXPECT_EQ(journal.Await(4), (std::vector<std::string>{"DisableMode CostAwareNetworking", "allow",
                                                        "EnableMode CostAwareNetworking", "limit"}));
}

TEST_F(CostAwareNetworkingTest, FixedToVariableIsNoChange) {
  StartMetered();
  win32::SetConnectionCost(Cost(win32::kNetworkCostVariable));
  // Waits for this evaluation before the cost moves on, since a change without effect leaves no
  // journal entry to wait for.
  tracer.AwaitContaining("Connection cost type: 3, is paid = yes, was changed = no");
  // A later free connection shows nothing came of the first change.
  win32::SetConnectionCost(Cost(win32::kNetworkCostUnrestricted));
  EXPECT_EQ(journal.Await(2), (std::vector<std::string>{"DisableMode CostAwareNetworking", "allow"}));
  EXPECT_EQ(tracer.CountContaining("Connection cost type: 3, is paid = yes, was changed = no"), 1u);
}

TEST_F(CostAwareNetworkingTest, TheSettingSwitchesTheModeWhileMetered) {
  StartMetered();
  user_answer = 0;
  Suppressed("updater");  // bases never updated: asked and declined
  ASSERT_EQ(logic->ask_flag(), 1u);
  journal.Clear();

  SettingsChanged(0);
  EXPECT_EQ(journal.Await(2), (std::vector<std::string>{"DisableMode CostAwareNetworking", "allow"}));
  // Turning the limit off also forgets the declined question, so a later suppression may ask
  // again.
  EXPECT_EQ(logic->ask_flag(), 0u);
  EXPECT_TRUE(Interface()->IsPaidConnection()) << "paid whatever the setting";
  EXPECT_EQ(tracer.CountContaining("Use limitTrafficOnMeteredConnections = no"), 1u);

  SettingsChanged(1);
  EXPECT_EQ(journal.Await(4), (std::vector<std::string>{"DisableMode CostAwareNetworking", "allow",
                                                        "EnableMode CostAwareNetworking", "limit"}));
}

TEST_F(CostAwareNetworkingTest, SettingsBeforeTheFirstSubscriberAreQueued) {
  // Paid from the start, with the limit switched off before any thread exists to evaluate it.
  win32::SetConnectionCost(Cost(win32::kNetworkCostFixed));
  Make();
  cBLSettings off;
  off.limitTrafficOnMeteredConnections = 0;
  FireEvent(bus[bl_lib::IProductSettingsSetEvents::iid], &bl_lib::IProductSettingsSetEvents::OnSettingsSet,
            static_cast<const cBLSettings*>(&off));
  // The update is only queued here; the handler count of zero below shows that the event itself
  // starts no thread.
  EXPECT_EQ(tracer.CountContaining("Network status update task was pushed, forceNotify = true"), 1u);
  EXPECT_EQ(win32::NetworkStatusChangedHandlerCount(), 0u);

  // Two evaluations follow, each giving "DisableMode" and "allow", hence four entries. The second
  // would be silent as an unchanged state if it were not forced.
  Subscribe();
  // The first evaluation finds a paid connection with the setting off, the
  // queued forced one tells the subscriber so.
  EXPECT_EQ(journal.Await(4), (std::vector<std::string>{"DisableMode CostAwareNetworking", "allow",
                                                        "DisableMode CostAwareNetworking", "allow"}));
}

TEST_F(CostAwareNetworkingTest, WithoutTheDriverTheLogicIsPassive) {
  // Has to come before Make: the logic settles in its creation whether it is supported.
  self_defence->SetAvailability(static_cast<oru::result_t>(0x80000042));
  win32::SetConnectionCost(Cost(win32::kNetworkCostFixed));
  Make();
  EXPECT_FALSE(logic->supported());
  Subscribe();
  EXPECT_EQ(tracer.CountContaining("UpdateNetworkStateThread started"), 0u);
  EXPECT_EQ(win32::NetworkStatusChangedHandlerCount(), 0u);
  EXPECT_FALSE(Interface()->IsPaidConnection());
  // A passive logic does not even listen for settings, so a later change cannot start it either.
  EXPECT_EQ(bus.Sinks(bl_lib::IProductSettingsChangedEvents::iid), 0u);
  Suppressed("updater");
  EXPECT_TRUE(journal.Entries().empty());
}

TEST_F(CostAwareNetworkingTest, AFailingRuntimeReleasesTheFirstSubscriber) {
  struct Case {
    const char* call;
    const char* trace;
  };
  const Case cases[] = {
      {"LoadLibraryW", "Check failed: libraryLoaded"},
      {"RoInitialize", "Check failed: RoInitialize"},
      {"RoGetActivationFactory", "Check failed: RoGetActivationFactory"},
  };
  for (const Case& c : cases) {
    // Lives to the end of the round, so the failure is in force while the thread starts and until
    // Destroy has ended it.
    win32::ScopedCallFailure failure(c.call, 5);
    win32::SetConnectionCost(Cost(win32::kNetworkCostFixed));
    Make();
    // The first subscriber waits for the first evaluation. The thread fails before it gets that
    // far, so the wait has to be released on the failure path as well.
    Subscribe();  // must return
    EXPECT_EQ(tracer.CountContaining(c.trace), 1u) << c.call;
    EXPECT_EQ(tracer.CountContaining("UpdateNetworkState started"), 0u) << c.call;
    EXPECT_FALSE(Interface()->IsPaidConnection()) << c.call;
    EXPECT_TRUE(journal.Entries().empty()) << c.call;
    Destroy();
    // Each round expects exactly one line of its own; records left from the round before would
    // spoil the count.
    tracer.ClearRecords();
  }
}

TEST_F(CostAwareNetworkingTest, AFailedEvaluationChangesNothingAndTheThreadGoesOn) {
  struct Case {
    const char* call;
    const char* trace;
  };
  const Case cases[] = {
      {"GetInternetConnectionProfile", "GetInternetConnectionProfile failed: 0x80070005; GetLastError: "},
      {"GetConnectionCost", "GetConnectionCost failed: 0x80070005; GetLastError: "},
      {"get_NetworkCostType", "UpdateNetworkState started"},
  };
  for (const auto& [call, trace] : cases) {
    win32::SetConnectionCost(Cost(win32::kNetworkCostUnrestricted));
    Make();
    Subscribe();
    // Injected after Subscribe, so the first evaluation succeeds on a free connection and the
    // failure meets the next one. Win32 error 5 appears in the trace as HRESULT 0x80070005.
    win32::InjectCallFailure(call, 5);
    win32::SetConnectionCost(Cost(win32::kNetworkCostFixed));  // fails
    win32::SetConnectionCost(Cost(win32::kNetworkCostVariable));
    // Only the variable cost gets through, so one pair of entries arrives. Had the fixed cost been
    // evaluated, a line with type 2 would exist and the variable one would have been no change.
    EXPECT_EQ(journal.Await(2), (std::vector<std::string>{"EnableMode CostAwareNetworking", "limit"})) << call;
    EXPECT_GE(tracer.CountContaining(trace), 1u) << call;
    EXPECT_EQ(tracer.CountContaining("Connection cost type: 2"), 0u) << call;
    Destroy();
    journal.Clear();
    tracer.ClearRecords();
  }
  win32::ConnectionCostSetting none;
  // Without a profile there is no cost to read, yet Subscribe still has to return.
  none.hasProfile = false;
  win32::SetConnectionCost(none);
  Make();
  Subscribe();
  EXPECT_FALSE(Interface()->IsPaidConnection());
  EXPECT_EQ(tracer.CountContaining("Connection cost type:"), 0u) << "no profile: nothing evaluated";
}

// A subscriber that throws is traced and passed over: the subscriber after
// it still hears the change.
TEST_F(CostAwareNetworkingTest, ASubscriberThatThrowsKeepsNoOtherFromTheChange) {
  win32::SetConnectionCost(Cost(win32::kNetworkCostFixed));
  Make();
  boost::signals2::connection thrown;
  // Being the first subscriber, this one starts the thread and is called by the first evaluation
  // while it is the only one connected.
  Interface()->SubscribeToCostChanges(
      &thrown, [](bool) { throw std::runtime_error("subscriber failed"); }, boost::weak_ptr<void>(token));
  Subscribe();
  // No "limit" here: the second subscriber joined after the change and is not told the current
  // state, only the next change.
  ASSERT_EQ(journal.Entries(), (std::vector<std::string>{"EnableMode CostAwareNetworking"}));

  win32::SetConnectionCost(Cost(win32::kNetworkCostUnrestricted));
  tracer.AwaitContaining("Connection cost type: 1,");
  // The next evaluation begins only once this one has ended.
  win32::SetConnectionCost(Cost(win32::kNetworkCostVariable));
  // The third start belongs to the variable cost, after the first evaluation and the free one.
  // Once it shows, the second has ended and its entries are complete.
  tracer.AwaitContaining("UpdateNetworkState started", 3);
  const std::vector<std::string> heard = journal.Entries();
  ASSERT_GE(heard.size(), 3u);
  // Compares the first three entries only, because the third evaluation may already have added its
  // own.
  EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + 3),
            (std::vector<std::string>{"EnableMode CostAwareNetworking", "DisableMode CostAwareNetworking", "allow"}));
  // One throw from the first evaluation and one from the free connection; the third may add
  // another, so the count is a lower bound.
  EXPECT_GE(tracer.CountContaining("subscriber failed"), 2u);
}

TEST_F(CostAwareNetworkingTest, AFailedHandlerRegistrationLeavesSettingsChangesServed) {
  // In place before the thread starts, since the handler is registered there ahead of the first
  // evaluation.
  win32::ScopedCallFailure failure("add_NetworkStatusChanged", 5);
  StartMetered();
  EXPECT_EQ(tracer.CountContaining("Add_NetworkStatusChanged failed, hr = "), 1u);
  EXPECT_EQ(win32::NetworkStatusChangedHandlerCount(), 0u);
  // With no handler registered, a settings event is the remaining way to wake the thread, and it
  // must still work.
  SettingsChanged(0);
  EXPECT_EQ(journal.Await(2), (std::vector<std::string>{"DisableMode CostAwareNetworking", "allow"}));
}

TEST_F(CostAwareNetworkingTest, TheStopEventEndsTheThread) {
  Make();
  Subscribe();
  ASSERT_EQ(win32::NetworkStatusChangedHandlerCount(), 1u);
  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  Destroy();  // joins the thread
  // Counted after the join, when the thread can write no more. Destroy stops the logic again after
  // the event, and the exit is still traced once.
  EXPECT_EQ(tracer.CountContaining("Stop event signaled, exit thread"), 1u);
  EXPECT_EQ(tracer.CountContaining("UpdateNetworkStateThread exited, rc = 0x00000000"), 1u);
  EXPECT_EQ(win32::NetworkStatusChangedHandlerCount(), 0u);
}

TEST_F(CostAwareNetworkingTest, AnUpdaterHeldBackOnAPaidConnectionAsksWhenTheBasesAreOld) {
  struct Case {
    const char* name;
    uint64_t last_update;
    bool asks;
  };
  // The limit is 48 hours and includes its edge: 47 hours do not ask, 48 do. Zero stands for no
  // update at all and asks. For a time after now, a plain unsigned difference would wrap to a huge
  // age; the expected result is no question.
  const Case cases[] = {
      {"1 d 23 h old", kNow - 47 * kHour, false},
      {"2 d old", kNow - 48 * kHour, true},
      {"never updated", 0, true},
      {"updated later than now", kNow + kHour, false},
  };
  const std::string ask = "AskAction 0 " + std::to_string(kPaidUpdateAskAction) + " {updater,Updater,1}";
  for (const Case& c : cases) {
    bases->SetLastUpdate(c.last_update);
    StartMetered();
    Suppressed("updater");
    EXPECT_EQ(journal.Entries(), c.asks ? std::vector<std::string>{ask} : std::vector<std::string>{}) << c.name;
    // A new logic for each case, so a question declined in one round does not silence the next.
    Destroy();
    // StartMetered compares the whole journal, so the question from this round has to be gone
    // before the next one.
    journal.Clear();
  }
}

TEST_F(CostAwareNetworkingTest, NoAskWithoutReasonToAsk) {
  StartMetered();
  Suppressed("ods");
  EXPECT_TRUE(journal.Entries().empty()) << "another task type";

  {
    std::lock_guard lock(manager.m_mutex);
    manager.suppressing.insert(oru::string8_t("GamingMode"));
  }
  Suppressed("updater");
  EXPECT_TRUE(journal.Entries().empty()) << "a mode suppresses the user's update too";
  // One query in all: the "ods" task was turned away before the modes were asked. The query is for
  // kinds 2, not for the scheduled kind, which is 1.
  EXPECT_EQ(manager.asked, (std::vector<std::string>{"updater/Updater/2"}));

  {
    std::lock_guard lock(manager.m_mutex);
    // Lets the next suppression past the modes, so that it gets as far as the bases check.
    manager.suppressing.clear();
  }
  bases->Fail(static_cast<oru::result_t>(0x80000063));
  Suppressed("updater");
  EXPECT_TRUE(journal.Entries().empty()) << "the bases status failed";
  EXPECT_EQ(tracer.CountContaining("bl::CostAwareNetworking::IsAvBasesTooOld failed: "), 1u);
}

// An ask the core's pool does not take leaves the next suppression free to
// ask; left marked as asking, the user would never be asked again.
TEST_F(CostAwareNetworkingTest, AnAskThePoolRefusesIsAskedAtTheNextSuppression) {
  StartMetered();
  pool.SetAddTaskResult(oru::eOutOfMemory);
  Suppressed("updater");
  // Had the mark been set and kept although no task was queued, nothing would ever clear it.
  EXPECT_EQ(logic->ask_flag(), 0u);
  pool.SetAddTaskResult(0);
  Suppressed("updater");
  EXPECT_EQ(journal.Entries().size(), 1u) << "asked";
}

TEST_F(CostAwareNetworkingTest, ADeclinedAskIsNotRepeatedAnAgreedOneStartsTheUpdater) {
  StartMetered();
  user_answer = 0;
  Suppressed("updater");
  Suppressed("updater");
  // The second suppression finds the flag set by the refusal and stops there.
  EXPECT_EQ(journal.Entries().size(), 1u) << "asked once";
  EXPECT_EQ(logic->ask_flag(), 1u);
  EXPECT_TRUE(updater.Calls().empty());

  // The connection stops being paid and becomes paid again: a new ask.
  win32::SetConnectionCost(Cost(win32::kNetworkCostUnrestricted));
  // Used only as a wait. The declined question is still in the journal, so the free connection
  // brings it to 3 entries and the paid one below to 5.
  journal.Await(3);
  win32::SetConnectionCost(Cost(win32::kNetworkCostFixed));
  journal.Await(5);
  journal.Clear();
  // The change of connection cleared the refusal, which opens the way for the question below.
  EXPECT_EQ(logic->ask_flag(), 0u);

  user_answer = 1;
  Suppressed("updater");
  EXPECT_EQ(journal.Entries().size(), 1u);
  EXPECT_EQ(updater.Calls(), (std::vector<std::string>{"start 0 0"}));
  // Consent leaves the flag clear, unlike a refusal, and that is why the next suppression asks
  // again.
  EXPECT_EQ(logic->ask_flag(), 0u);
  EXPECT_EQ(tracer.CountContaining("Asking user about update in paid Internet result: true"), 1u);

  Suppressed("updater");
  EXPECT_EQ(journal.Entries().size(), 2u) << "a later report may ask again";
}

TEST_F(CostAwareNetworkingTest, AnAnswerOfTheTaskManagerOtherThanOneIsNoConsent) {
  StartMetered();
  user_answer = 1;
  // The answer field says yes but the operation did not return 1. Both are needed, so this counts
  // as a refusal: no start, and the flag stays set.
  ask_result = 0;
  Suppressed("updater");
  EXPECT_EQ(journal.Entries().size(), 1u);
  EXPECT_TRUE(updater.Calls().empty());
  EXPECT_EQ(logic->ask_flag(), 1u);
}

}  // namespace
}  // namespace network
