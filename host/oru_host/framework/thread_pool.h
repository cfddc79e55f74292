// The component host's thread pools and the factory (0xFE5341D4) that makes
// them. A pool runs its tasks in the order they were added (FIFO) on at most
// its maximum number of threads, started as work needs them and never
// retired; the other parameters are recorded, not used. A creator's callback
// is held for the pool's life; its own operations are never called.
//
// A task's exception is caught on the pool's thread and traced at level 300.
// WaitForAllTasks returns once no task is queued or running; called from a
// task of the same pool it does not wait for that task, and runs the queued
// ones itself on that thread (another thread may not exist to run them).
// The last Release drops the queued tasks, waits for the running ones and
// joins every thread but the calling one.
//
// Host objects, not counted in the module object count. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/iobject.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace oru_host {

class ThreadPool final : public oru::UncountedObjectImpl<oru::IThreadPool> {
 public:
  // Null task: 0x80000046. The pool holds a reference until the task has run
  // or was dropped. `control` is ignored.
  oru::result_t AddTask(oru::IRunnable* task, void* control) override;
  oru::result_t WaitForAllTasks() override;
  oru::result_t CancelQueuedTasks() override;

  const oru::ThreadPoolParams& params() const noexcept { return m_params; }
  size_t ThreadCount() const;
  size_t QueuedCount() const;
  // Blocks until at least `count` callers are inside WaitForAllTasks (a
  // test's way to know a waiter is waiting).
  void AwaitWaitingCallers(size_t count) const;

  using oru::UncountedObjectImpl<oru::IThreadPool>::RefCount;

  struct State;

 private:
  friend class ThreadPoolFactory;

  ThreadPool(const oru::ThreadPoolParams& params, oru::IThreadPoolCallback* callback, oru::ITracer* tracer);
  ~ThreadPool() override = default;
  void DeleteThis() override;

  // Shared with the pool's threads, so that one of them may outlive the
  // pool when it dropped the pool's last reference itself.
  std::shared_ptr<State> m_state;
  oru::ThreadPoolParams m_params;
  oru::objptr_t<oru::IThreadPoolCallback> m_callback;
};

class ThreadPoolFactory final : public oru::UncountedObjectImpl<oru::IThreadPoolFactory> {
 public:
  // Pools trace their tasks' exceptions to `tracer` (may be null).
  static oru::objptr_t<ThreadPoolFactory> Create(oru::ITracer* tracer);

  // 0 and a new pool. A null block or out, maximum threads 0 or minimum
  // above maximum: 0x80000046 and a null pool.
  oru::result_t CreateThreadPool(const oru::ThreadPoolParams* params, oru::IThreadPoolCallback* callback,
                                 oru::IThreadPool** out) override;

  using oru::UncountedObjectImpl<oru::IThreadPoolFactory>::RefCount;

 private:
  explicit ThreadPoolFactory(oru::ITracer* tracer) : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {}
  ~ThreadPoolFactory() override = default;

  oru::objptr_t<oru::ITracer> m_tracer;
};

}  // namespace oru_host
