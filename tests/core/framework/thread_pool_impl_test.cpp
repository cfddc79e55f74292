/*
 * Drives ThreadPoolImpl over a fake locator, factory, pool and tracer, so that references,
 * forwarded arguments and traced lines can be counted. Create fetches its services from the
 * locator and asks the factory for a pool; AddTask and ExecuteFunction hand work to that pool
 * until Stop waits for it and shuts the way. A leak shows as a double's reference count above 1 or
 * a module object count above its earlier value. The last test uses the host's own threading
 * components to show that Stop waits for real threads.
 */
#include "core/framework/thread_pool_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform_utils/thread_pool_creator.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/memory_tracer.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/framework/threading_components.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace product_platform {
namespace {

using oru::test::CountingAllocator;
using oru::test::FakeServiceLocator;
using oru::test::FakeThreadPool;
using oru::test::FakeThreadPoolFactory;
using oru::test::MemoryTracer;

constexpr oru::result_t kInvalidState = oru::MakeResult(0x8000006A);

class ThreadPoolImplTest : public ::testing::Test {
 protected:
  ThreadPoolImplTest() {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(oru::IThreadPoolFactory::iid, &factory);
  }

  // The reference the core holds.
  oru::objptr_t<ThreadPoolImpl> Make() { return ThreadPoolImpl::Create(&locator); }

  // Declaration order matters: factory is built from the address of pool, and locator comes last
  // so that it is destroyed before the objects registered in it.
  CountingAllocator allocator;
  MemoryTracer tracer;
  FakeThreadPool pool;
  FakeThreadPoolFactory factory{&pool};
  FakeServiceLocator locator;
};

TEST_F(ThreadPoolImplTest, AsksTheFactoryForThirtyTwoThreadsAndHoldsThePool) {
  // The count covers the whole module, so it is compared with a value read beforehand and not with
  // a fixed number.
  const int32_t objects = oru::GetModuleObjectCount();
  auto wrapper = Make();
  EXPECT_EQ(oru::GetModuleObjectCount(), objects + 1);

  const auto calls = factory.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].params.minimumThreads, 0u);
  EXPECT_EQ(calls[0].params.maximumThreads, 32u);
  EXPECT_EQ(calls[0].params.parameter3, -1);
  EXPECT_EQ(calls[0].params.parameter4, 2000u);
  EXPECT_FALSE(calls[0].params.parameter5);
  EXPECT_EQ(calls[0].callback, nullptr);
  // One reference is the double's own and the other is the wrapper's.
  EXPECT_EQ(pool.RefCount(), 2u);
  EXPECT_EQ(factory.RefCount(), 1u);  // released after the call

  wrapper.reset();
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
  EXPECT_EQ(pool.RefCount(), 1u);
  EXPECT_EQ(allocator.RefCount(), 1u);
  EXPECT_EQ(tracer.RefCount(), 1u);
  EXPECT_EQ(locator.RefCount(), 1u);
  EXPECT_EQ(pool.WaitCount(), 0u);  // releasing is not stopping
}

// Creation tests the factory's answer for zero, not for its sign: 1, which AddTask accepts from
// the pool as success, is refused here with or without a pool.
TEST_F(ThreadPoolImplTest, AnyFactoryAnswerButZeroThrowsAtLineThirtyThree) {
  struct Case {
    oru::result_t answer;
    bool pool_given;
  };
  const Case cases[] = {{1, false}, {1, true}, {oru::MakeResult(0x80000041), false}, {oru::eInvalidArgument, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    factory.SetResult(c.answer, c.pool_given);
    const int32_t objects = oru::GetModuleObjectCount();
    try {
      Make();
      ADD_FAILURE() << "no exception";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_STREQ(e.file(), "platform/include/platform/helpers/thread_pool_creator");
      EXPECT_EQ(e.line(), 33u);
      EXPECT_EQ(e.result(), c.answer);
    }
    EXPECT_EQ(oru::GetModuleObjectCount(), objects);
    EXPECT_EQ(pool.RefCount(), 1u);  // a pool handed out with the refusal is released
    EXPECT_EQ(allocator.RefCount(), 1u);
    EXPECT_EQ(tracer.RefCount(), 1u);
  }
}

// A null pool becomes eUnexpected, so the exception does not carry the factory's own success code.
TEST_F(ThreadPoolImplTest, FactoryClaimingSuccessWithoutAPoolIsRefused) {
  FakeThreadPoolFactory empty;
  locator.Provide(oru::IThreadPoolFactory::iid, &empty);
  try {
    Make();
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 33u);
    EXPECT_EQ(e.result(), oru::eUnexpected);
  }
}

TEST_F(ThreadPoolImplTest, MissingServicesThrowTheGetterException) {
  for (const oru::iid_t missing : {oru::IThreadPoolFactory::iid, oru::ITracer::iid, oru::IAllocator::iid}) {
    SCOPED_TRACE(missing);
    FakeServiceLocator partial;
    for (const auto& [iid, object] : std::vector<std::pair<oru::iid_t, oru::IObject*>>{
             {oru::IAllocator::iid, &allocator}, {oru::ITracer::iid, &tracer}, {oru::IThreadPoolFactory::iid, &factory}}) {
      // The other two services are present, so the id in the exception can only be that of the one
      // left out.
      if (iid != missing) partial.Provide(iid, object);
    }
    const size_t before = factory.Calls().size();
    try {
      ThreadPoolImpl::Create(&partial);
      ADD_FAILURE() << "no exception";
    } catch (const oru::GetInterfaceException& e) {
      EXPECT_EQ(e.iid(), missing);
      EXPECT_STREQ(e.file(), "_pdk/include/oru/rtl/objclient");
      EXPECT_EQ(e.result(), oru::eNoInterface);
    }
    EXPECT_EQ(factory.Calls().size(), before);  // nothing is asked of a factory once a service is missing
  }
}

// An unknown id leaves the out pointer as it was, unlike the query on a posted task further down,
// which sets it to null.
TEST_F(ThreadPoolImplTest, QueryInterfaceAnswersRootAndOwnIdOnly) {
  auto wrapper = Make();
  IThreadPoolHelper* helper = wrapper.get();
  for (const oru::iid_t iid : {oru::iid_t{0}, oru::iid_t{0x95065A9D}}) {
    void* out = nullptr;
    ASSERT_EQ(helper->QueryInterface(iid, &out), oru::sOk);
    EXPECT_EQ(out, static_cast<void*>(helper));
    EXPECT_EQ(helper->Release(), 1u);  // the query's reference
  }
  void* untouched = &allocator;
  EXPECT_EQ(helper->QueryInterface(oru::IRunnable::iid, &untouched), oru::eNoInterface);
  EXPECT_EQ(untouched, static_cast<void*>(&allocator));
}

// A runnable that lives on the test's stack. DeleteThis does nothing because dropping the last
// reference must not free stack memory, and RefCount is made public so that a test can see whether
// the task is still held.
class CountingRunnable : public oru::UncountedObjectImpl<oru::IRunnable> {
 public:
  oru::result_t Run() override {
    ++runs;
    return 0;
  }
  using oru::UncountedObjectImpl<oru::IRunnable>::RefCount;
  int runs = 0;

 protected:
  void DeleteThis() override {}
};

// The pool's answer is judged by its sign: 1 comes back as 0 with nothing traced, while a negative
// code comes back unchanged and leaves one line at level 300.
TEST_F(ThreadPoolImplTest, AddTaskPassesTaskAndControlAndTracesARefusal) {
  struct Case {
    oru::result_t pool_answer;
    oru::result_t expected;
    std::vector<MemoryTracer::Line> lines;
  };
  const Case cases[] = {
      {0, 0, {}},
      {1, 0, {}},
      {oru::eUnexpected,
       oru::eUnexpected,
       {{300,
         "platform/include/platform/core/logic/thread_pool_impl:36(m_threadPool->AddTask(task, control)),"
         "(ORU_SUCCEEDED(_result)) failed: result = 0x80000040 (Unexpected)"}}},
  };
  auto wrapper = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pool_answer);
    tracer.ClearRecords();
    pool.SetAddTaskResult(c.pool_answer);
    CountingRunnable task;
    int control = 0;
    const size_t before = pool.AddCalls().size();
    EXPECT_EQ(wrapper->AddTask(&task, &control), c.expected);
    const auto calls = pool.AddCalls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().task, &task);
    EXPECT_EQ(calls.back().control, &control);
    EXPECT_EQ(tracer.Lines(), c.lines);
    // The fake has to let go of the task before it leaves scope; the count of 1 then shows that
    // the wrapper kept no reference either.
    pool.DropAll();
    EXPECT_EQ(task.RefCount(), 1u);
  }
}

// Work that arrives after Stop is turned away by the wrapper itself, so unlike a refusal by the
// pool it leaves no trace line.
TEST_F(ThreadPoolImplTest, AfterStopNothingReachesThePool) {
  auto wrapper = Make();
  wrapper->Stop();
  EXPECT_EQ(pool.WaitCount(), 1u);

  CountingRunnable task;
  EXPECT_EQ(wrapper->AddTask(&task, nullptr), kInvalidState);
  EXPECT_EQ(task.RefCount(), 1u);

  const int32_t objects = oru::GetModuleObjectCount();
  // The lambda's copy raises the use count to 2, so a count of 1 after the call proves that the
  // callable was destroyed.
  auto witness = std::make_shared<int>(0);
  bool ran = false;
  EXPECT_EQ(wrapper->ExecuteFunction([witness, &ran] { ran = true; }, nullptr), kInvalidState);
  EXPECT_FALSE(ran);
  EXPECT_EQ(witness.use_count(), 1);  // the callable is gone with its task
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);

  EXPECT_TRUE(pool.AddCalls().empty());
  EXPECT_TRUE(tracer.Lines().empty());
}

TEST_F(ThreadPoolImplTest, SecondStopDoesNotWaitAgain) {
  auto wrapper = Make();
  wrapper->Stop();
  wrapper->Stop();
  EXPECT_EQ(pool.WaitCount(), 1u);
  EXPECT_EQ(pool.CancelCount(), 0u);
}

// The posted task is a heap object kept alive by the pool's reference: the module count is one
// higher while it is queued and falls back once it has run.
TEST_F(ThreadPoolImplTest, ExecuteFunctionPostsACountedRunnableOverACopy) {
  auto wrapper = Make();
  const int32_t objects = oru::GetModuleObjectCount();
  int calls = 0;
  std::function<void()> function = [&calls] { ++calls; };
  int control = 0;
  ASSERT_EQ(wrapper->ExecuteFunction(function, &control), oru::sOk);
  EXPECT_EQ(oru::GetModuleObjectCount(), objects + 1);
  EXPECT_TRUE(static_cast<bool>(function));  // copied, not taken

  const auto added = pool.AddCalls();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].control, &control);
  // Borrowed from the fake's record without a reference, so it must not be used after RunAll,
  // which ends the task's life.
  oru::IRunnable* task = added[0].task;
  for (const oru::iid_t iid : {oru::iid_t{0}, oru::IRunnable::iid}) {
    void* out = nullptr;
    ASSERT_EQ(task->QueryInterface(iid, &out), oru::sOk);
    EXPECT_EQ(out, static_cast<void*>(task));
    EXPECT_EQ(task->Release(), 1u);  // the pool's reference is the only one left
  }
  void* cleared = &calls;
  EXPECT_EQ(task->QueryInterface(0x95065A9D, &cleared), oru::eNoInterface);
  EXPECT_EQ(cleared, nullptr);

  pool.RunAll();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
}

// A refused task has no other owner, so it must die before ExecuteFunction returns. The traced
// text is the one AddTask produces, which shows that both take the same path to the pool.
TEST_F(ThreadPoolImplTest, RefusedFunctionIsTracedReturnedAndFreed) {
  auto wrapper = Make();
  pool.SetAddTaskResult(oru::MakeResult(0x80000041));
  const int32_t objects = oru::GetModuleObjectCount();
  auto witness = std::make_shared<int>(0);
  EXPECT_EQ(wrapper->ExecuteFunction([witness] {}, nullptr), oru::MakeResult(0x80000041));
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
  const auto lines = tracer.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 300u);
  EXPECT_EQ(lines[0].text,
            "platform/include/platform/core/logic/thread_pool_impl:36(m_threadPool->AddTask(task, control)),"
            "(ORU_SUCCEEDED(_result)) failed: result = 0x80000041 (Out of memory)");
}

// An empty std::function is accepted at construction; the exception comes from calling it, and Run
// lets it through instead of turning it into a result.
TEST(FunctionTaskTest, EmptyCallableThrowsOutOfRun) {
  oru::objptr_t<FunctionTask> task(new FunctionTask(std::function<void()>()));
  EXPECT_THROW(task->Run(), std::bad_function_call);
}

TEST(ThreadPoolImplHostTest, FunctionsRunOnTheHostPoolsThreadsAndStopWaitsForThem) {
  auto locator = oru_host::CreateMinimalLocator(700, [](uint32_t, std::string_view) {});
  ASSERT_EQ(oru_host::RegisterThreadingComponents(*locator), oru::sOk);
  auto wrapper = ThreadPoolImpl::Create(locator.get());

  std::mutex mutex;
  std::set<std::thread::id> threads;
  int runs = 0;
  for (int i = 0; i < 8; ++i) {
    // The lambda refers to locals of this test, which works because Stop returns only after the
    // last task. The mutex is needed since tasks may run at the same time on several threads.
    ASSERT_EQ(wrapper->ExecuteFunction(
                  [&] {
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                    ++runs;
                  },
                  nullptr),
              oru::sOk);
  }
  wrapper->Stop();  // the host pool's operation 4: every task has run
  // Read without the mutex, as no task is running any more.
  EXPECT_EQ(runs, 8);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(wrapper->ExecuteFunction([] {}, nullptr), kInvalidState);
  wrapper.reset();
  locator->Clear();
}

}  // namespace
}  // namespace product_platform
