// Work done strictly one piece after another, off the caller's thread: a
// Pipeline queues tasks on a host pool of exactly one thread, so tasks run
// in posting order, none overlapping, each seeing what the earlier ones did.
// PipelineLogic is the second logic base: a LogicBaseImpl with a Pipeline,
// stopped in OnStop (queued tasks dropped, the running one awaited, later
// posts answered 1). Every step is traced through the owning logic's tracer
// with "[Pipeline]".
//
//   class Controller final : public LogicImpl<PipelineLogic, Served<IController>> {
//    public:
//     explicit Controller(LogicContext* context) : LogicImpl(context, "bl.Controller") {}
//     void AcquireDependencies() override {}
//     oru::result_t Connect() override { return PostTask([this] { DoConnect(); }, "Connect"); }
//   };
//
// Threading: Post and PostTask may be called on any thread; the stopped flag
// is read without a lock, so a post racing Shutdown may still queue a task,
// which Shutdown then awaits. A logic that changes its state only inside its
// tasks needs no lock for that state. Tasks may use the logic until its
// OnStop returned; the container calls OnStop before its last release.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/framework/logic_base.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace product_platform {

// One posted callable. Counts in the module object count while it lives.
class PipelineTask final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  // A task without a name; with one (null: none) when `name` is given.
  PipelineTask(oru::ITracer* tracer, std::function<void()> callable);
  PipelineTask(oru::ITracer* tracer, std::function<void()> callable, const char* name);

  // Calls the callable between "Begin" and "Completed"; an exception out of
  // it (an empty callable's std::bad_function_call too) is traced
  // ("Exception", then the exception at 300) and goes no further. 0.
  oru::result_t Run() override;

  const oru::string8_t& name() const noexcept { return m_name; }

 private:
  ~PipelineTask() override = default;

  oru::string8_t m_name;
  oru::objptr_t<oru::ITracer> m_tracer;
  std::function<void()> m_callable;
};

// What the pipeline hands the host pool as its creator's callback: it lives
// inside its owner, so AddRef and Release do nothing.
class Pipeline final : public oru::IThreadPoolCallback {
 public:
  // Takes the owner's tracer and makes a pool of one thread through the
  // host's thread-pool factory; a refusal throws
  // oru::CheckResultFailedException (thread_pool_creator, line 33).
  explicit Pipeline(LogicBaseImpl& owner);
  // The same for an object that is no logic: its locator and its tracer
  // (held).
  Pipeline(oru::IServiceLocator* locator, oru::ITracer* tracer);
  // Waits for every task queued, then releases the pool and the tracer.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // 1 once stopped (nothing queued, nothing traced); else the pool's answer
  // to AddTask (it takes its own reference).
  oru::result_t Post(PipelineTask* task);
  // Returns when no task is queued or running; the pool's answer.
  oru::result_t WaitForAllTasks();
  // Drops the tasks not yet begun; the pool's answer.
  oru::result_t CancelQueuedTasks();
  // Stops for good, then waits for what was queued.
  oru::result_t Shutdown();
  bool IsStopped() const noexcept { return m_stopped.load(std::memory_order_acquire) != 0; }

  // IThreadPoolCallback
  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  // 0 and 0xE738DA53 answer the pipeline; any other id: 0x80000001, null.
  oru::result_t QueryInterface(oru::iid_t iid, void** out) override;
  oru::result_t Reserved3(void** out) override;
  oru::result_t Reserved4() override { return oru::sOk; }

 private:
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IThreadPool> m_pool;
  std::atomic<uint32_t> m_stopped{0};
};

class PipelineLogic : public LogicBaseImpl {
 public:
  // The logic part, then its pipeline; when the pipeline cannot be made the
  // logic part is undone and the exception passes on.
  PipelineLogic(LogicContext* context, const char* name);

  // 1, nothing posted, once the core is stopping; else Post's answer for a
  // task of the callable.
  oru::result_t PostTask(std::function<void()> callable);
  // The same for a task named `name` (null: unnamed), whose traces begin
  // "[" + name + "]\t".
  oru::result_t PostTask(std::function<void()> callable, const char* name);

  // Drops the queued tasks, then shuts the pipeline down (waiting for the
  // running task). A second call finds nothing to do.
  void OnStop() override;

 protected:
  ~PipelineLogic() override = default;

  Pipeline& pipeline() noexcept { return m_pipeline; }

 private:
  oru::result_t Post(oru::objptr_t<PipelineTask> task);

  Pipeline m_pipeline;
};

}  // namespace product_platform
