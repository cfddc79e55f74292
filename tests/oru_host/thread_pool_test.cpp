#include "oru_host/framework/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "doubles/memory_tracer.h"
#include "doubles/test_runnable.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/framework/threading_components.h"
#include "oru_host/framework/timer.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

using oru::test::EventLog;
using oru::test::Gate;
using oru::test::MemoryTracer;
using oru::test::TestRunnable;

class CountingCallback : public oru::UncountedObjectImpl<oru::IThreadPoolCallback> {
 public:
  oru::result_t Reserved3(void** out) override {
    ++calls;
    return 0;
  }
  oru::result_t Reserved4() override {
    ++calls;
    return 0;
  }
  using oru::UncountedObjectImpl<oru::IThreadPoolCallback>::RefCount;
  std::atomic<int> calls{0};

 protected:
  void DeleteThis() override {}
};

class ThreadPoolTest : public ::testing::Test {
 protected:
  oru::objptr_t<ThreadPool> MakePool(uint32_t maximum, oru::IThreadPoolCallback* callback = nullptr) {
    const oru::ThreadPoolParams params{0, maximum, -1, 2000, false};
    oru::IThreadPool* pool = nullptr;
    EXPECT_EQ(factory->CreateThreadPool(&params, callback, &pool), oru::sOk);
    return oru::objptr_t<ThreadPool>(static_cast<ThreadPool*>(pool));
  }

  MemoryTracer tracer;
  oru::objptr_t<ThreadPoolFactory> factory = ThreadPoolFactory::Create(&tracer);
};

TEST_F(ThreadPoolTest, FactoryChecksTheThreadCountsAndRecordsTheRest) {
  struct Case {
    oru::ThreadPoolParams params;
    oru::result_t expected;
  };
  const Case cases[] = {
      {{0, 0, -1, 2000, false}, oru::eInvalidArgument},
      {{3, 2, -1, 2000, false}, oru::eInvalidArgument},
      {{2, 2, 7, 0, true}, oru::sOk},
      {{0, 32, -1, 2000, false}, oru::sOk},
      {{0, 1, -1, 2000, false}, oru::sOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.maximumThreads);
    oru::IThreadPool* out = reinterpret_cast<oru::IThreadPool*>(&tracer);
    EXPECT_EQ(factory->CreateThreadPool(&c.params, nullptr, &out), c.expected);
    if (c.expected != oru::sOk) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    const auto& recorded = static_cast<ThreadPool*>(out)->params();
    EXPECT_EQ(recorded.minimumThreads, c.params.minimumThreads);
    EXPECT_EQ(recorded.maximumThreads, c.params.maximumThreads);
    EXPECT_EQ(recorded.parameter3, c.params.parameter3);
    EXPECT_EQ(recorded.parameter4, c.params.parameter4);
    EXPECT_EQ(recorded.parameter5, c.params.parameter5);
    EXPECT_EQ(static_cast<ThreadPool*>(out)->ThreadCount(), 0u);  // none before work comes
    EXPECT_EQ(out->Release(), 0u);
  }

  oru::IThreadPool* out = nullptr;
  EXPECT_EQ(factory->CreateThreadPool(nullptr, nullptr, &out), oru::eInvalidArgument);
  EXPECT_EQ(out, nullptr);
  const oru::ThreadPoolParams good{0, 1, -1, 2000, false};
  EXPECT_EQ(factory->CreateThreadPool(&good, nullptr, nullptr), oru::eInvalidArgument);
}

TEST_F(ThreadPoolTest, CallbackIsHeldForThePoolsLifeAndNeverCalled) {
  CountingCallback callback;
  auto pool = MakePool(1, &callback);
  EXPECT_EQ(callback.RefCount(), 2u);
  TestRunnable task;
  ASSERT_EQ(pool->AddTask(&task, nullptr), oru::sOk);
  ASSERT_EQ(pool->WaitForAllTasks(), oru::sOk);
  ASSERT_EQ(pool->CancelQueuedTasks(), oru::sOk);
  pool.reset();
  EXPECT_EQ(callback.RefCount(), 1u);
  EXPECT_EQ(callback.calls.load(), 0);
}

TEST_F(ThreadPoolTest, NullTaskIsRefused) {
  auto pool = MakePool(1);
  EXPECT_EQ(pool->AddTask(nullptr, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(pool->ThreadCount(), 0u);
}

TEST_F(ThreadPoolTest, OneThreadRunsTasksInOrderAndReleasesEach) {
  auto pool = MakePool(1);
  EventLog log;
  std::vector<std::unique_ptr<TestRunnable>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(std::make_unique<TestRunnable>([&log, i] { log.Add(std::to_string(i)); }));
    int control = i;
    ASSERT_EQ(pool->AddTask(tasks.back().get(), &control), oru::sOk);  // control is not kept
  }
  ASSERT_EQ(pool->WaitForAllTasks(), oru::sOk);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(pool->ThreadCount(), 1u);
  std::set<std::thread::id> threads;
  for (const auto& task : tasks) {
    EXPECT_EQ(task->Runs(), 1u);
    EXPECT_EQ(task->RefCount(), 1u);
    threads.insert(task->Threads().at(0));
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(ThreadPoolTest, RunsOnAtMostItsMaximumThreads) {
  auto pool = MakePool(3);
  Gate gate;
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  EventLog entered;
  std::vector<std::unique_ptr<TestRunnable>> tasks;
  for (int i = 0; i < 7; ++i) {
    tasks.push_back(std::make_unique<TestRunnable>([&, i] {
      const int now = ++active;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      entered.Add(std::to_string(i));
      gate.Wait();
      --active;
    }));
    ASSERT_EQ(pool->AddTask(tasks.back().get(), nullptr), oru::sOk);
  }
  EXPECT_EQ(pool->ThreadCount(), 3u);
  entered.AwaitSize(3);
  EXPECT_EQ(pool->QueuedCount(), 4u);
  std::vector<std::string> first = entered.Entries();
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"0", "1", "2"}));  // FIFO: the first three began
  gate.Open();
  ASSERT_EQ(pool->WaitForAllTasks(), oru::sOk);
  EXPECT_EQ(most.load(), 3);
  EXPECT_EQ(pool->ThreadCount(), 3u);
  std::set<std::thread::id> threads;
  for (const auto& task : tasks) {
    EXPECT_EQ(task->Runs(), 1u);
    threads.insert(task->Threads().at(0));
  }
  EXPECT_LE(threads.size(), 3u);
}

TEST_F(ThreadPoolTest, TaskExceptionIsTracedAndTheNextTaskRuns) {
  struct Case {
    std::function<void()> body;
    std::string line;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "Exception in thread pool task: boom"},
      {[] { throw oru::ResultCodeException("f", 7, oru::eAccessDenied); },
       "Exception in thread pool task: ResultCodeException - 0x80000045 (Access denied). At f(7)"},
  };
  auto pool = MakePool(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    tracer.ClearRecords();
    TestRunnable thrower(c.body);
    TestRunnable next;
    ASSERT_EQ(pool->AddTask(&thrower, nullptr), oru::sOk);
    ASSERT_EQ(pool->AddTask(&next, nullptr), oru::sOk);
    ASSERT_EQ(pool->WaitForAllTasks(), oru::sOk);
    EXPECT_EQ(next.Runs(), 1u);
    EXPECT_EQ(thrower.RefCount(), 1u);
    EXPECT_EQ(tracer.Lines(), (std::vector<MemoryTracer::Line>{{300, c.line}}));
  }
}

TEST_F(ThreadPoolTest, EmptyFunctionTaskOfTheModuleIsCaughtHere) {
  auto pool = MakePool(1);
  oru::objptr_t<product_platform::FunctionTask> task(new product_platform::FunctionTask(std::function<void()>()));
  ASSERT_EQ(pool->AddTask(task.get(), nullptr), oru::sOk);
  ASSERT_EQ(pool->WaitForAllTasks(), oru::sOk);
  EXPECT_EQ(tracer.Lines(), (std::vector<MemoryTracer::Line>{{300, "Exception in thread pool task: bad_function_call"}}));
}

TEST_F(ThreadPoolTest, WaitForAllTasksReturnsOnlyWhenNothingRunsOrIsQueued) {
  auto pool = MakePool(1);
  Gate gate;
  EventLog log;
  TestRunnable first([&] {
    gate.Wait();
    log.Add("first");
  });
  TestRunnable second([&] { log.Add("second"); });
  ASSERT_EQ(pool->AddTask(&first, nullptr), oru::sOk);
  ASSERT_EQ(pool->AddTask(&second, nullptr), oru::sOk);
  std::thread waiter([&] {
    EXPECT_EQ(pool->WaitForAllTasks(), oru::sOk);
    log.Add("waited");
  });
  pool->AwaitWaitingCallers(1);
  gate.Open();
  waiter.join();
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"first", "second", "waited"}));
}

TEST_F(ThreadPoolTest, WaitFromAPoolTaskSkipsItselfAndRunsWhatIsQueued) {
  auto pool = MakePool(1);
  Gate gate;
  EventLog log;
  TestRunnable later([&] { log.Add("later"); });
  TestRunnable waiting([&] {
    gate.Wait();
    EXPECT_EQ(pool->WaitForAllTasks(), oru::sOk);
    log.Add("waited");
  });
  ASSERT_EQ(pool->AddTask(&waiting, nullptr), oru::sOk);
  ASSERT_EQ(pool->AddTask(&later, nullptr), oru::sOk);
  gate.Open();
  ASSERT_EQ(pool->WaitForAllTasks(), oru::sOk);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"later", "waited"}));
  EXPECT_EQ(later.Threads(), waiting.Threads());  // the one thread ran both
}

TEST_F(ThreadPoolTest, CancelQueuedTasksDropsWhatHasNotBegun) {
  auto pool = MakePool(1);
  Gate gate;
  TestRunnable running([&] { gate.Wait(); });
  TestRunnable queued1;
  TestRunnable queued2;
  ASSERT_EQ(pool->AddTask(&running, nullptr), oru::sOk);
  running.AwaitRuns(1);
  ASSERT_EQ(pool->AddTask(&queued1, nullptr), oru::sOk);
  ASSERT_EQ(pool->AddTask(&queued2, nullptr), oru::sOk);
  EXPECT_EQ(pool->CancelQueuedTasks(), oru::sOk);
  EXPECT_EQ(queued1.RefCount(), 1u);
  EXPECT_EQ(queued2.RefCount(), 1u);
  gate.Open();
  ASSERT_EQ(pool->WaitForAllTasks(), oru::sOk);
  EXPECT_EQ(running.Runs(), 1u);
  EXPECT_EQ(queued1.Runs(), 0u);
  EXPECT_EQ(queued2.Runs(), 0u);
}

TEST_F(ThreadPoolTest, LastReleaseDropsTheQueueAndWaitsForTheRunningTask) {
  auto pool = MakePool(1);
  Gate gate;
  EventLog log;
  TestRunnable running([&] {
    gate.Wait();
    log.Add("ran");
  });
  TestRunnable queued;
  ASSERT_EQ(pool->AddTask(&running, nullptr), oru::sOk);
  running.AwaitRuns(1);
  ASSERT_EQ(pool->AddTask(&queued, nullptr), oru::sOk);
  std::thread releaser([&] {
    pool.reset();
    log.Add("released");
  });
  queued.AwaitReleased();  // the release has begun
  gate.Open();
  releaser.join();
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"ran", "released"}));
  EXPECT_EQ(queued.Runs(), 0u);
  EXPECT_EQ(running.RefCount(), 1u);
}

TEST_F(ThreadPoolTest, LastReleaseFromItsOwnTaskDoesNotJoinThatThread) {
  // No tracer: the thread may still hold the pool's services after the test.
  factory = ThreadPoolFactory::Create(nullptr);
  oru::IThreadPool* pool = MakePool(2).detach();
  Gate gate;
  TestRunnable releasing([&] {
    gate.Wait();
    pool->Release();  // the last reference
  });
  ASSERT_EQ(pool->AddTask(&releasing, nullptr), oru::sOk);
  gate.Open();
  releasing.AwaitReleased();  // the pool's thread let the task go after the pool went
  EXPECT_EQ(releasing.Runs(), 1u);
}

TEST(ThreadingComponentsTest, LocatorAnswersTheFactoryAndTheTimer) {
  std::vector<std::string> lines;
  auto locator = CreateMinimalLocator(700, [&](uint32_t, std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(RegisterThreadingComponents(*locator), oru::sOk);

  oru::objptr_t<oru::IThreadPoolFactory> factory;
  ASSERT_EQ(locator->GetInterface(oru::IThreadPoolFactory::iid, 0, factory.put_void()), oru::sOk);
  oru::objptr_t<ITimer> timer;
  ASSERT_EQ(locator->GetInterface(ITimer::iid, 0, timer.put_void()), oru::sOk);
  EXPECT_EQ(timer->Reserved4(), oru::eNotImplemented);

  // Pools trace to the locator's tracer.
  const oru::ThreadPoolParams params{0, 1, -1, 2000, false};
  oru::objptr_t<oru::IThreadPool> pool;
  ASSERT_EQ(factory->CreateThreadPool(&params, nullptr, pool.put()), oru::sOk);
  TestRunnable thrower([] { throw std::runtime_error("late"); });
  ASSERT_EQ(pool->AddTask(&thrower, nullptr), oru::sOk);
  ASSERT_EQ(pool->WaitForAllTasks(), oru::sOk);
  EXPECT_EQ(lines, (std::vector<std::string>{"Exception in thread pool task: late"}));

  pool.reset();
  timer.reset();
  factory.reset();
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
