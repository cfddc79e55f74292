// The business logic's one pool of deferred work: a wrapper over a host pool
// of 32 threads that the core makes at start, hands to logics and stops
// first thing when it stops. From the stop on it refuses new work
// (0x8000006A) without asking the host; work the host pool already holds is
// the host's business. It also posts plain callables, each as a FunctionTask.
//
// Threading: every operation may be called on any thread. The stopped flag is
// read without a lock, so a post racing the stop may still reach the pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/threading_interfaces.h"

namespace product_platform {

inline constexpr const char* kThreadPoolImplSource = "platform/include/platform/core/logic/thread_pool_impl";

struct IThreadPoolHelper : oru::IObject {
  static constexpr oru::iid_t iid = 0x95065A9D;

  // Posts a copy of `function` as a task.
  virtual oru::result_t ExecuteFunction(std::function<void()> function, void* control) = 0;  // slot 3
  // Posts `task`; the host pool takes its own reference.
  virtual oru::result_t AddTask(oru::IRunnable* task, void* control) = 0;  // slot 4

 protected:
  ~IThreadPoolHelper() = default;
};

class ThreadPoolImpl final : public oru::LocatorObjectImpl<oru::OutUntouchedOnMiss, IThreadPoolHelper> {
 public:
  // Fills the services from the host locator and asks its factory for a pool
  // of 32 threads. Throws what the getters and the factory check throw.
  static oru::objptr_t<ThreadPoolImpl> Create(oru::IServiceLocator* locator);

  // 0x8000006A once stopped; else 0 when the host pool took the task, or its
  // failure, traced at level 300.
  oru::result_t AddTask(oru::IRunnable* task, void* control) override;
  // AddTask's answer; an exception on the way is traced and turned into its
  // result code.
  oru::result_t ExecuteFunction(std::function<void()> function, void* control) override;

  // The first call waits on the host pool (its operation 4); later calls do
  // nothing.
  void Stop() noexcept;

 private:
  explicit ThreadPoolImpl(oru::IServiceLocator* locator);
  ~ThreadPoolImpl() override = default;

  std::atomic<uint32_t> m_stopped{0};
  oru::objptr_t<oru::IThreadPool> m_threadPool;
};

// The task ExecuteFunction posts: Run calls the callable. An empty callable
// throws std::bad_function_call out of Run, to the host pool, which catches.
class FunctionTask final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit FunctionTask(std::function<void()> function) noexcept : m_function(std::move(function)) {}

  oru::result_t Run() override;

 private:
  ~FunctionTask() override = default;

  std::function<void()> m_function;
};

}  // namespace product_platform
