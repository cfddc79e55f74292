/*
 * Checks how the state provider turns component requests, Internet events, errors and tunnel
 * changes into one published state. The fixture fires events from source doubles straight into the
 * logic, reads the state back at once, and drains the fake pool to see what subscribers heard.
 * Time comes from a manual clock beneath a real host timer, which is wrapped so that the tests can
 * read its call journal and catch a timer call in mid-flight. Changes of state are visible through
 * GetState before they are delivered to subscribers.
 */
#include "vpn/vpn_state_provider.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "oru_host/framework/timer.h"
#include "runtime/object_impl.h"
#include "vpn/vpn_client_sources.h"
#include "win32/system/clock.h"

namespace vpn {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using test::ErrorsSource;
using test::SourceDouble;

using InternetSource = SourceDouble<network_state_provider::IInternetStateEventsSubscription,
                                    network_state_provider::IInternetStateEvents>;
using VpnStateSource = SourceDouble<IVpnConnectionStateSubscription, IVpnConnectionStateEvents>;

// Both codes are negative, but the tests expect a cancelled operation to leave the state alone
// while this one brings it down.
constexpr oru::result_t kFailure = static_cast<oru::result_t>(0x80000005);
constexpr oru::result_t kCancelled = static_cast<oru::result_t>(0x80000051);

// Passes every call to the host's timer, journalled, but arms a stand-in for
// each runnable that tells the test when the timer's thread has entered it.
class GateTimer final : public oru::UncountedObjectImpl<ITimer> {
 public:
  explicit GateTimer(ITimer* inner) : m_inner(oru::objptr_t<ITimer>::share(inner)) {}

  oru::result_t Set(oru::IRunnable* runnable, uint32_t ms) override {
    Record("Set " + std::to_string(ms));
    return m_inner->Set(StandIn(runnable), ms);
  }
  // Forwarded without a journal entry, so it does not show up in Ops.
  oru::result_t Reserved4() override { return m_inner->Reserved4(); }
  oru::result_t SetRepeated(oru::IRunnable* runnable, uint32_t period) override {
    Record("SetRepeated");
    return m_inner->SetRepeated(StandIn(runnable), period);
  }
  oru::result_t Cancel(oru::IRunnable* runnable) override {
    Record("Cancel");
    return m_inner->Cancel(StandIn(runnable));
  }
  // No mutex is held during the wait; otherwise an entry just starting on the timer's thread could
  // never get past its lock, and both threads would hang.
  oru::result_t CancelAndWait(oru::IRunnable* runnable) override {
    Record("CancelAndWait");
    return m_inner->CancelAndWait(StandIn(runnable));
  }

  std::vector<std::string> Ops() {
    std::lock_guard hold(m_mutex);
    return m_ops;
  }
  // Blocks until a stand-in has been entered on the timer's thread.
  void AwaitEntered() {
    // The count never goes down, so once any entry has run this returns at once. It suits a test
    // that waits for the first firing.
    std::unique_lock hold(m_mutex);
    m_changed.wait(hold, [this] { return m_entered > 0; });
  }

 protected:
  void DeleteThis() override {}

 private:
  class Entry final : public oru::UncountedObjectImpl<oru::IRunnable> {
   public:
    Entry(GateTimer* owner, oru::IRunnable* inner) : m_owner(owner), m_inner(inner) {}
    // The entry is announced before the inner call starts, so the test learns of it even when that
    // call then blocks on the logic's lock. The mutex is released first, because the inner call
    // may come back to the timer.
    oru::result_t Run() override {
      {
        std::lock_guard hold(m_owner->m_mutex);
        ++m_owner->m_entered;
      }
      m_owner->m_changed.notify_all();
      return m_inner->Run();
    }

   protected:
    void DeleteThis() override {}

   private:
    // Plain pointers: the owner holds this entry in its map and so outlives it, and the runnable
    // is not kept alive from here.
    GateTimer* m_owner;
    oru::IRunnable* m_inner;
  };

  oru::IRunnable* StandIn(oru::IRunnable* runnable) {
    std::lock_guard hold(m_mutex);
    auto& entry = m_entries[runnable];
    if (!entry) entry = std::make_unique<Entry>(this, runnable);
    return entry.get();
  }
  void Record(std::string op) {
    std::lock_guard hold(m_mutex);
    m_ops.push_back(std::move(op));
  }

  oru::objptr_t<ITimer> m_inner;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint32_t m_entered = 0;
  std::vector<std::string> m_ops;
  std::map<oru::IRunnable*, std::unique_ptr<Entry>> m_entries;
};

// Records the states in the order of delivery. The mutex and the copy returned by Heard let a test
// read while another thread might deliver.
class StateEvents final : public oru::UncountedObjectImpl<IVpnStateProviderEvents> {
 public:
  oru::result_t OnVpnStateProviderStateChanged(uint32_t state) override {
    std::lock_guard hold(m_mutex);
    m_heard.push_back(state);
    return oru::sOk;
  }
  std::vector<uint32_t> Heard() {
    std::lock_guard hold(m_mutex);
    return m_heard;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<uint32_t> m_heard;
};

class VpnStateProviderTest : public ::testing::Test {
 protected:
  // The wrapped timer is registered in place of the host's one before the logic is made, so every
  // timer call of the logic passes through the journal.
  VpnStateProviderTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(ITimer::iid, &timer);
    setting.locator.Provide(IInternalErrorsSubscription::iid, &errors);
    setting.locator.Provide(IVpnConnectionStateSubscription::iid, &vpn_state);
    setting.locator.Provide(network_state_provider::IInternetStateEventsSubscription::iid, &internet);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    logic = oru::objptr_t<VpnStateProvider>(new VpnStateProvider(setting.context));
    EXPECT_EQ(logic->Subscribe(static_cast<IVpnStateProviderEvents*>(&events)), 0);
  }
  // Queued deliveries run while the listener is still subscribed and the logic alive; then the
  // listener leaves, the logic stops and is released, and the pool goes last.
  ~VpnStateProviderTest() override {
    Drain();
    logic->Unsubscribe(static_cast<IVpnStateProviderEvents*>(&events));
    logic->OnStop();
    logic.reset();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  // The level must match exactly, while the text need only contain the part.
  bool Traced(uint32_t level, const std::string& part) const {
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // A task may queue another, so one pass is not enough. The limit of 20 passes keeps a task that
  // requeues itself from hanging the test.
  void Drain() {
    for (int i = 0; i < 20 && pool.KeptCount() > 0; ++i) pool.RunAll();
  }
  uint32_t State() {
    // Starts from a value the tests never expect, so an output left unwritten makes the comparison
    // fail.
    uint32_t state = 99;
    EXPECT_EQ(logic->GetState(&state), 0);
    return state;
  }
  void Internet(uint32_t state) {
    internet.Fire([&](network_state_provider::IInternetStateEvents* sink) { sink->OnStateChanged(state); });
  }
  // The first argument is the same for each call, whatever was fired before; the tests vary only
  // the state inside info.
  void Tunnel(VpnConnectionState state) {
    VpnConnectionInfo info;
    info.state = state;
    vpn_state.Fire([&](IVpnConnectionStateEvents* sink) { sink->OnStateChanged(vpn_state::kDisconnected, info); });
  }
  void Error(uint32_t component, oru::result_t rc) {
    errors.Fire([&](IInternalErrorsEvents* sink) { sink->OnErrorOccurred(component, rc, oru::string8_t()); });
  }
  // Regions requested and completed, Internet detected: Initialized.
  void Initialize() {
    // The order matches the transitions checked elsewhere: the request alone leaves the error
    // state, detection moves it to in progress, completion to initialized. It may be called again
    // when the state is already up.
    logic->RequestCharged(vpn_state_component::kRegions);
    Internet(network_state_provider::kStateDetected);
    logic->RequestCompleted(vpn_state_component::kRegions);
    ASSERT_EQ(State(), kVpnProviderInitialized);
  }

  // The override precedes the host timer so that the timer is created under the manual clock, and
  // the host timer precedes the wrapper that is built from it.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  GateTimer timer{host_timer.get()};
  LogicTestSetting setting;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  EventBus bus{setting.locator, {bl_lib::IProductGoingToStopEvents::iid}};
  ErrorsSource errors;
  VpnStateSource vpn_state;
  InternetSource internet;
  StateEvents events;
  oru::objptr_t<VpnStateProvider> logic;
};

TEST_F(VpnStateProviderTest, StartsInErrorSubscribedToItsSources) {
  const auto& r = kVpnStateProviderRegistration;
  EXPECT_EQ(r.clsid, 0x6EC70877u);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x4A261233, 0x66C89BA4, 0x3CA9FB62}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0x3483E482}));
  EXPECT_EQ(State(), kVpnProviderError);
  Drain();
  // The starting error state is not announced; subscribers hear of changes only.
  EXPECT_TRUE(events.Heard().empty());
  EXPECT_EQ(errors.Sinks(), 1u);
  EXPECT_EQ(vpn_state.Sinks(), 1u);
  EXPECT_EQ(internet.Sinks(), 1u);
  EXPECT_EQ(bus.Sinks(bl_lib::IProductGoingToStopEvents::iid), 1u);
  EXPECT_TRUE(Traced(700, "States -> Regions: no, Internet: no"));
}

TEST_F(VpnStateProviderTest, ComponentsBringItUpAndALaterRequestKeepsItUp) {
  logic->RequestCharged(vpn_state_component::kRegions);
  EXPECT_EQ(State(), kVpnProviderError) << "the Internet is not known yet";
  Internet(network_state_provider::kStateDetected);
  EXPECT_EQ(State(), kVpnProviderInitializationInProgress);
  logic->RequestCompleted(vpn_state_component::kRegions);
  EXPECT_EQ(State(), kVpnProviderInitialized);
  logic->RequestCharged(vpn_state_component::kRegions);
  EXPECT_EQ(State(), kVpnProviderInitialized);
  Internet(network_state_provider::kStateDetected);
  Drain();
  // Two deliveries for five calls: the first request left the state at error, and neither the
  // second request nor the repeated detection changed it.
  EXPECT_EQ(events.Heard(), (std::vector<uint32_t>{kVpnProviderInitializationInProgress, kVpnProviderInitialized}));
  EXPECT_TRUE(Traced(700, "RequestCharged Regions"));
  EXPECT_TRUE(Traced(700, "RequestCompleted Regions"));
  EXPECT_TRUE(Traced(700, "State changed to: Initialized"));
  EXPECT_TRUE(Traced(700, "Internet is available"));
}

TEST_F(VpnStateProviderTest, OnlyRealFailuresOfKnownComponentsBringItDown) {
  struct Case {
    uint32_t component;
    oru::result_t rc;
    uint32_t expected;
  };
  // The rows that leave the state up are a cancelled operation, two components that do not count
  // here, and the result 1, which is not negative and so no failure. A real failure of Regions or
  // of the Internet brings it down.
  const Case cases[] = {
      {vpn_state_component::kRegions, kCancelled, kVpnProviderInitialized},
      {internal_error_component::kVpnConnection, kFailure, kVpnProviderInitialized},
      {1, kFailure, kVpnProviderInitialized},
      {vpn_state_component::kRegions, 1, kVpnProviderInitialized},
      {vpn_state_component::kRegions, kFailure, kVpnProviderError},
      {vpn_state_component::kInternet, kFailure, kVpnProviderError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.component) + " " + std::to_string(c.rc));
    Initialize();
    Error(c.component, c.rc);
    EXPECT_EQ(State(), c.expected);
    // Back up for the next case.
    logic->RequestCompleted(vpn_state_component::kInternet);
  }
  EXPECT_TRUE(Traced(300, "OnErrorOccurred component: Undefined, rc = 0x80000005"));
  // The cancelled error is still traced at level 300, although it does not move the state.
  EXPECT_TRUE(Traced(300, "OnErrorOccurred component: Regions, rc = 0x80000051"));
}

TEST_F(VpnStateProviderTest, LosingTheInternetIsAnErrorAndARepeatChangesNothing) {
  Initialize();
  Internet(network_state_provider::kStateLost);
  EXPECT_EQ(State(), kVpnProviderError);
  // The first loss must be delivered before the baseline is taken, or its own delivery would be
  // counted against the repeat.
  Drain();
  const size_t heard = events.Heard().size();
  Internet(network_state_provider::kStateLost);
  Drain();
  EXPECT_EQ(events.Heard().size(), heard);
  EXPECT_EQ(events.Heard().back(), kVpnProviderError);
  EXPECT_TRUE(Traced(700, "Internet is not available"));
}

// Had the loss overridden the stored request, the state would be error here, as it is when Regions
// is requested with the Internet unknown. In progress shows that the request stood.
TEST_F(VpnStateProviderTest, AStoredRequestOfTheInternetIsNotMovedByItsEvents) {
  logic->RequestCharged(vpn_state_component::kInternet);
  Internet(network_state_provider::kStateLost);
  logic->RequestCharged(vpn_state_component::kRegions);
  EXPECT_EQ(State(), kVpnProviderInitializationInProgress);
}

TEST_F(VpnStateProviderTest, ATunnelBeingMadeFreezesTheStateUntilTenSecondsAfterItSettles) {
  logic->RequestCharged(vpn_state_component::kRegions);
  Internet(network_state_provider::kStateDetected);
  Drain();
  Tunnel(vpn_state::kConnecting);
  // The completion arrives while the state is frozen. It is not lost: the state jumps to
  // initialized once the timer has run.
  logic->RequestCompleted(vpn_state_component::kRegions);
  EXPECT_EQ(State(), kVpnProviderInitializationInProgress);
  Tunnel(vpn_state::kConnected);
  Tunnel(vpn_state::kDisconnected);
  // Connecting cancels the timer, and each of the two settled states charges it anew for the full
  // 10000.
  EXPECT_EQ(timer.Ops(), (std::vector<std::string>{"Cancel", "Set 10000", "Set 10000"}));
  clock.Advance(9999);
  EXPECT_EQ(State(), kVpnProviderInitializationInProgress);
  clock.Advance(1);
  EXPECT_EQ(State(), kVpnProviderInitialized);
  Drain();
  EXPECT_EQ(events.Heard(), (std::vector<uint32_t>{kVpnProviderInitializationInProgress, kVpnProviderInitialized}));
  // Two charges but one firing, so the second replaced the first.
  EXPECT_EQ(setting.CountContaining("Update state timer worked"), 1u);
  EXPECT_TRUE(Traced(700, "Set disallow update state"));
  EXPECT_TRUE(Traced(700, "Set allow update state"));
  EXPECT_TRUE(Traced(700, "Charge update state timer rc = 0x00000000"));
  // Updates flow again at once.
  Internet(network_state_provider::kStateLost);
  EXPECT_EQ(State(), kVpnProviderError);
}

// Plays out a race: the timer has already fired and its call waits for the state lock when a new
// connection attempt cancels it. The late call must notice this and leave the freeze in place.
TEST_F(VpnStateProviderTest, ATimerCallWaitingForTheLockWhileConnectingCancelsItReturns) {
  Tunnel(vpn_state::kConnecting);
  Tunnel(vpn_state::kConnected);
  {
    std::unique_lock hold(logic->state_lock());
    // Advancing gets its own thread because the timer call it triggers cannot finish while this
    // thread holds the lock.
    std::thread advance([&] { clock.Advance(10000); });
    timer.AwaitEntered();
    // The timer's thread is in the call, which needs the lock held here.
    Tunnel(vpn_state::kConnecting);
    // The lock is given up before the join; the other way round, the join could wait for a call
    // that waits for this lock.
    hold.unlock();
    advance.join();
  }
  EXPECT_EQ(setting.CountContaining("Update state timer worked"), 0u) << "the cancelled call did nothing";
  logic->RequestCharged(vpn_state_component::kRegions);
  Internet(network_state_provider::kStateDetected);
  // These two inputs would normally give in progress, so an unchanged error state proves that
  // updates are still held back.
  EXPECT_EQ(State(), kVpnProviderError) << "still frozen";
  EXPECT_EQ(timer.Ops().back(), "Cancel");
}

TEST_F(VpnStateProviderTest, GoingToStopCancelsTheTimer) {
  Tunnel(vpn_state::kConnecting);
  Tunnel(vpn_state::kConnected);
  logic->OnProductGoingToStop();
  // The full delay passes after the stop notice, so a timer left charged would have fired here.
  clock.Advance(10000);
  EXPECT_EQ(setting.CountContaining("Update state timer worked"), 0u);
  EXPECT_TRUE(Traced(700, "OnGoingToStop"));
  EXPECT_TRUE(Traced(700, "Cancel update state timer rc = 0x00000000"));
}

}  // namespace
}  // namespace vpn
