// The logic framework's shared paths at once, on real threads: workers
// create, look up, call and release logics over the logic base through the
// container, the business-logic service locator and the core, and fire an
// event to them, while the core is stopped under them. Each round checks
// that every logic was made once and deleted once, that no lookup begun
// after the stop found a logic, and that no call reached a deleted one.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/lifecycle/bl_core.h"
#include "product/edition_core.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/factory_container.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/lifecycle/product_sync_data.h"
#include "doubles/core_hosts.h"
#include "doubles/logic_double.h"
#include "doubles/scripted_logic.h"
#include "runtime/objptr.h"
#include "ui_bridge/tm_events.h"

namespace product_platform {
namespace {

constexpr int kClasses = 4;
constexpr int kWorkers = 8;
constexpr int kRounds = 8;

constexpr oru::clsid_t kSyncDataClass = 0xA95147E1;
constexpr oru::clsid_t kLifeCycleClass = 0x1E08E1D0;
constexpr oru::clsid_t kTmEventsClass = 0x3C33001C;
constexpr oru::clsid_t kFirstWorkerClass = 0x5C0C0010;

struct IPingEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x5C0C0001;
  virtual void OnPing() = 0;  // slot 3

 protected:
  ~IPingEvents() = default;
};

template <int K>
struct IWorker : oru::IObject {
  static constexpr oru::iid_t iid = 0x5C0C1000 + K;
  virtual int Work() = 0;  // slot 3: K

 protected:
  ~IWorker() = default;
};

// What happened to the logic of each class in this round.
struct Ledger {
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
  std::atomic<bool> gone{false};
  std::atomic<int> pings{0};
  std::atomic<int> calls_after_deletion{0};

  void Reset() {
    created = 0;
    destroyed = 0;
    gone = false;
    pings = 0;
    calls_after_deletion = 0;
  }
};

std::array<Ledger, kClasses>& Ledgers() {
  static std::array<Ledger, kClasses> ledgers;
  return ledgers;
}

template <int K>
class WorkerLogic final : public LogicImpl<LogicBaseImpl, Served<IWorker<K>>, Sink<IPingEvents>> {
  using Base = LogicImpl<LogicBaseImpl, Served<IWorker<K>>, Sink<IPingEvents>>;

 public:
  explicit WorkerLogic(LogicContext* context) : Base(context, "bl.Worker") { ++Ledgers()[K].created; }

  void AcquireDependencies() override {}
  int Work() override {
    CountIfDeleted();
    return K;
  }
  void OnPing() override {
    CountIfDeleted();
    ++Ledgers()[K].pings;
  }

 private:
  ~WorkerLogic() override {
    Ledgers()[K].gone = true;
    ++Ledgers()[K].destroyed;
  }
  static void CountIfDeleted() {
    if (Ledgers()[K].gone.load()) ++Ledgers()[K].calls_after_deletion;
  }
};

// As the product's logics do: subscribed to their events when made.
template <int K>
ILogic** CreateWorker(ILogic** out, LogicContext* context) {
  oru::objptr_t<WorkerLogic<K>> logic(new WorkerLogic<K>(context));
  if (logic->template Subscribe<IPingEvents>(logic.get()) < 0) throw std::runtime_error("no ping events");
  *out = logic.detach();
  return out;
}

template <size_t... K>
constexpr std::array<LogicCreator, kClasses> Creators(std::index_sequence<K...>) {
  return {&CreateWorker<K>...};
}

// Work() of whichever worker interface `object` is, as class `k`.
template <size_t... K>
int CallWork(int k, void* object, std::index_sequence<K...>) {
  int answer = -1;
  ((k == static_cast<int>(K) ? (answer = static_cast<IWorker<K>*>(object)->Work(), 0) : 0), ...);
  return answer;
}
int CallWork(int k, void* object) { return CallWork(k, object, std::make_index_sequence<kClasses>()); }

oru::iid_t WorkerIid(int k) { return IWorker<0>::iid + static_cast<oru::iid_t>(k); }

class LogicFrameworkConcurrencyTest : public ::testing::Test {
 protected:
  LogicFrameworkConcurrencyTest() {
    test::ScriptedJournal::Clear();
    test::SetScriptedLogic(kSyncDataClass, test::ScriptedSpec{{test::Scripted<bl_lib::IProductSyncData>(8)}});
    test::SetScriptedLogic(kLifeCycleClass,
                           test::ScriptedSpec{{test::Scripted<bl_lib::IProductLifeCycle>(7),
                                               test::Scripted<bl_lib::IProductLifeCycleState>(7)}});
    test::SetScriptedLogic(kTmEventsClass, test::ScriptedSpec{{test::Scripted<::ITmEvents>(8)}});
    records.push_back(book.Add(kSyncDataClass, {.exclusive = {bl_lib::IProductSyncData::iid}},
                               &test::CreateScriptedLogic<kSyncDataClass>));
    records.push_back(book.Add(kLifeCycleClass,
                               {.exclusive = {bl_lib::IProductLifeCycle::iid, bl_lib::IProductLifeCycleState::iid}},
                               &test::CreateScriptedLogic<kLifeCycleClass>));
    records.push_back(
        book.Add(kTmEventsClass, {.exclusive = {::ITmEvents::iid}}, &test::CreateScriptedLogic<kTmEventsClass>));
    const std::array<LogicCreator, kClasses> creators = Creators(std::make_index_sequence<kClasses>());
    for (int k = 0; k < kClasses; ++k) {
      test::RecordBook::Lists lists;
      lists.published = {WorkerIid(k)};
      lists.received = {IPingEvents::iid};
      lists.subscribed = {IPingEvents::iid};
      records.push_back(book.Add(kFirstWorkerClass + static_cast<oru::clsid_t>(k), lists, creators[k]));
    }
    tables = bl_lib::RegistrationTables{records, {}};
    bl_lib::SetEditionTables(&tables);
  }
  ~LogicFrameworkConcurrencyTest() override {
    if (hosts.core != nullptr) hosts.DestroyCore();
    bl_lib::SetEditionTables(nullptr);
    test::ClearScriptedLogics();
  }

  bl_lib::BlCore& Core() { return *bl_lib::BlCore::FromHead(static_cast<belvok::FrameworkObjectHead*>(hosts.core)); }

  // Class k's worker interface through one of the three paths, with a
  // reference; null when the path answers none.
  void* LookUp(int path, int k, FactoryContainer& container) {
    void* out = nullptr;
    try {
      switch (path) {
        case 0:
          if (!container.GetLogicInterface(WorkerIid(k), &out)) out = nullptr;
          break;
        case 1:
          if (hosts.locator->GetInterface(WorkerIid(k), 0, &out) < 0) out = nullptr;
          break;
        default:
          if (!Core().TryGetLogicInterface(WorkerIid(k), &out)) out = nullptr;
          break;
      }
    } catch (const factory_container::ProductStopping&) {
      out = nullptr;  // the container's answer once the stop began
    }
    return out;
  }

  // The firing dispatcher of the ping events through the host's locator,
  // null once the business logic's locator is gone.
  oru::objptr_t<IEventsDispatcher> PingDispatcher() {
    void* out = nullptr;
    if (hosts.locator->GetInterface(FiringIdOf(IPingEvents::iid), 0, &out) < 0) return nullptr;
    return oru::objptr_t<IEventsDispatcher>(static_cast<IEventsDispatcher*>(out));
  }

  void Rounds(bool hold_container);

  test::CoreHosts hosts;
  test::RecordBook book;
  std::vector<const LogicRegistration*> records;
  bl_lib::RegistrationTables tables;
};

// Rounds of workers over the three paths while the core stops. Without
// `hold_container` the workers keep no reference to the container and look
// up through the locator and the core only, so that the stop frees the
// container under the core's lookups.
void LogicFrameworkConcurrencyTest::Rounds(bool hold_container) {
  for (int round = 0; round < kRounds; ++round) {
    for (Ledger& ledger : Ledgers()) ledger.Reset();
    ASSERT_NE(hosts.MakeCore(), nullptr);
    ASSERT_EQ(hosts.Start(), 0) << "round " << round;
    std::shared_ptr<FactoryContainer> container = Core().GetContainer();
    ASSERT_NE(container, nullptr);
    FactoryContainer* const looked_through = container.get();
    if (!hold_container) container.reset();

    std::atomic<bool> stopped{false};
    std::atomic<int> wrong_answers{0};
    std::atomic<int> found_after_stop{0};
    std::latch start(kWorkers);
    std::latch every_class_made(kWorkers);
    std::latch release_together(kWorkers);
    std::vector<oru::objptr_t<IEventsDispatcher>> kept_dispatchers(kWorkers);

    auto work = [&](int w) {
      std::array<oru::objptr_t<oru::IObject>, kClasses> held;
      start.arrive_and_wait();
      bool counted_down = false;
      for (int pass = 0;; ++pass) {
        const bool after_stop = stopped.load(std::memory_order_acquire);
        for (int i = 0; i < kClasses; ++i) {
          const int k = (i + w) % kClasses;
          const int path = hold_container ? (pass + w + i) % 3 : 1 + (pass + w + i) % 2;
          void* found = LookUp(path, k, *looked_through);
          if (found == nullptr) continue;
          if (after_stop) ++found_after_stop;
          if (CallWork(k, found) != k) ++wrong_answers;
          // Replacing the one held before drops its reference here.
          held[k] = oru::objptr_t<oru::IObject>(static_cast<oru::IObject*>(found));
        }
        if (oru::objptr_t<IEventsDispatcher> dispatcher = PingDispatcher()) {
          if (after_stop) ++found_after_stop;
          FireEvent(dispatcher.get(), &IPingEvents::OnPing);
          if (!kept_dispatchers[w]) kept_dispatchers[w] = std::move(dispatcher);
        }
        if (!counted_down && pass > 0) {
          every_class_made.count_down();
          counted_down = true;
        }
        if (after_stop) break;
      }
      // The last references of every logic, dropped by all workers at once.
      release_together.arrive_and_wait();
      for (auto& object : held) object.reset();
    };

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) workers.emplace_back(work, w);
    every_class_made.wait();
    EXPECT_EQ(hosts.Stop(), 0);
    stopped.store(true, std::memory_order_release);
    for (std::thread& worker : workers) worker.join();

    // Fired after the last release: no logic is left to reach.
    std::array<int, kClasses> pings_before{};
    for (int k = 0; k < kClasses; ++k) pings_before[k] = Ledgers()[k].pings.load();
    for (const auto& dispatcher : kept_dispatchers) {
      ASSERT_NE(dispatcher, nullptr);
      FireEvent(dispatcher.get(), &IPingEvents::OnPing);
    }

    EXPECT_EQ(wrong_answers.load(), 0) << "round " << round;
    EXPECT_EQ(found_after_stop.load(), 0) << "round " << round;
    for (int k = 0; k < kClasses; ++k) {
      const Ledger& ledger = Ledgers()[k];
      EXPECT_EQ(ledger.created.load(), 1) << "round " << round << " class " << k;
      EXPECT_EQ(ledger.destroyed.load(), 1) << "round " << round << " class " << k;
      EXPECT_GT(pings_before[k], 0) << "round " << round << " class " << k;
      EXPECT_EQ(ledger.pings.load(), pings_before[k]) << "round " << round << " class " << k;
      EXPECT_EQ(ledger.calls_after_deletion.load(), 0) << "round " << round << " class " << k;
    }
    kept_dispatchers.clear();
    container.reset();
    ASSERT_EQ(hosts.DestroyCore(), 0);
  }
}

TEST_F(LogicFrameworkConcurrencyTest, LogicsLiveOnceAndStayUnreachedAfterTheStop) { Rounds(true); }

TEST_F(LogicFrameworkConcurrencyTest, TheCoresLookupsNeverReachTheContainerItFreed) { Rounds(false); }

}  // namespace
}  // namespace product_platform
