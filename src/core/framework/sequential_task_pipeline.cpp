/*
 * Runs posted callables one at a time on a host pool of a single thread. PipelineLogic wraps a
 * callable in a PipelineTask, Pipeline::Post hands it to the pool, and the pool calls
 * PipelineTask::Run, which lets no exception of the callable out. Shutdown sets m_stopped before
 * it waits, and nothing here clears the flag again, so a pipeline cannot be restarted.
 */
#include "core/framework/sequential_task_pipeline.h"

#include <utility>

#include "platform_utils/thread_pool_creator.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace product_platform {

namespace {

// With one thread two tasks cannot overlap. A larger count would break logics that keep their
// state without a lock because only their tasks touch it.
constexpr uint32_t kPipelineThreads = 1;
constexpr uint32_t kStepLevel = 700;
constexpr const char* kPipelineTag = "bl\t[Pipeline]\t";

// "[name]\t" for a named task, then "[Pipeline]\t#0x<address> ".
struct TaskTag {
  const PipelineTask* task;
};

oru::detail::TraceStream& operator<<(oru::detail::TraceStream& s, TaskTag tag) noexcept {
  if (!tag.task->name().empty()) s << '[' << tag.task->name() << "]\t";
  s << "[Pipeline]\t#";
  // The address tells apart tasks that have the same name or none, and links a task's "Received
  // new task" line to its "Begin" and "Completed".
  s.WriteHex(reinterpret_cast<uintptr_t>(tag.task));
  s << ' ';
  return s;
}

}  // namespace

// --- tasks ---

PipelineTask::PipelineTask(oru::ITracer* tracer, std::function<void()> callable)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)), m_callable(std::move(callable)) {}

PipelineTask::PipelineTask(oru::ITracer* tracer, std::function<void()> callable, const char* name)
    : m_name(name != nullptr ? name : ""),
      m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_callable(std::move(callable)) {}

oru::result_t PipelineTask::Run() {
  oru::ITracer* const tracer = m_tracer.get();
  ORU_TRACE(tracer, kStepLevel, << TaskTag{this} << "Begin");
  try {
    m_callable();
  } catch (...) {
    ORU_TRACE(tracer, kStepLevel, << TaskTag{this} << "Exception");
    // The exception ends here: Run goes on to "Completed" and returns 0, so the pool does not
    // learn from the result that the callable failed.
    oru::ManageException(tracer, nullptr);
  }
  ORU_TRACE(tracer, kStepLevel, << TaskTag{this} << "Completed");
  return oru::sOk;
}

// --- pipeline ---

Pipeline::Pipeline(LogicBaseImpl& owner)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(owner.tracer())),
      m_pool(CreateHostThreadPool(owner.locator(), MakeThreadPoolParams(kPipelineThreads), this)) {}

Pipeline::Pipeline(oru::IServiceLocator* locator, oru::ITracer* tracer)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_pool(CreateHostThreadPool(locator, MakeThreadPoolParams(kPipelineThreads), this)) {}

// The wait runs before the members are destroyed, so a task still queued finds the pool and the
// tracer in place.
Pipeline::~Pipeline() { WaitForAllTasks(); }

oru::result_t Pipeline::QueryInterface(oru::iid_t iid, void** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  if (iid != 0 && iid != oru::IThreadPoolCallback::iid) {
    *out = nullptr;
    return oru::eNoInterface;
  }
  // This counts nothing here, so the pointer handed out is good only as long as the pipeline
  // itself lives.
  AddRef();
  *out = static_cast<oru::IThreadPoolCallback*>(this);
  return oru::sOk;
}

oru::result_t Pipeline::Reserved3(void** out) {
  if (out != nullptr) *out = nullptr;
  return oru::sOk;
}

oru::result_t Pipeline::Post(PipelineTask* task) {
  // The stopped check comes first, so a null task posted after the stop is answered 1, not
  // eInvalidArgument.
  if (m_stopped.load(std::memory_order_acquire) != 0) return oru::sFalse;
  if (task == nullptr) return oru::eInvalidArgument;
  ORU_TRACE(m_tracer.get(), kStepLevel, << TaskTag{task} << "Received new task");
  return m_pool->AddTask(task, nullptr);
}

oru::result_t Pipeline::WaitForAllTasks() {
  ORU_TRACE(m_tracer.get(), kStepLevel, << kPipelineTag << "WaitForAllTasks begin");
  const oru::result_t rc = m_pool->WaitForAllTasks();
  ORU_TRACE(m_tracer.get(), kStepLevel, << kPipelineTag << "WaitForAllTasks end");
  return rc;
}

oru::result_t Pipeline::CancelQueuedTasks() {
  ORU_TRACE(m_tracer.get(), kStepLevel, << kPipelineTag << "CancelQueuedTasks begin");
  const oru::result_t rc = m_pool->CancelQueuedTasks();
  ORU_TRACE(m_tracer.get(), kStepLevel, << kPipelineTag << "CancelQueuedTasks end");
  return rc;
}

oru::result_t Pipeline::Shutdown() {
  ORU_TRACE(m_tracer.get(), kStepLevel, << kPipelineTag << "Shutdown begin");
  // The flag must be set before the wait. The other way round, a post could be accepted after the
  // wait had already returned.
  m_stopped.exchange(1, std::memory_order_acq_rel);
  const oru::result_t rc = WaitForAllTasks();
  ORU_TRACE(m_tracer.get(), kStepLevel, << kPipelineTag << "Shutdown end");
  return rc;
}

// --- the pipeline logic ---

PipelineLogic::PipelineLogic(LogicContext* context, const char* name)
    : LogicBaseImpl(context, name), m_pipeline(*this) {}

// The parameter keeps the task alive for the length of the call; a pool that accepted it holds a
// reference of its own by then.
oru::result_t PipelineLogic::Post(oru::objptr_t<PipelineTask> task) { return m_pipeline.Post(task.get()); }

oru::result_t PipelineLogic::PostTask(std::function<void()> callable) {
  // A logic without a core skips this check, and the pipeline's own stopped flag alone decides.
  if (BlCore::CoreInterface* core = context()->core(); core != nullptr && core->IsStopping()) return oru::sFalse;
  return Post(oru::objptr_t<PipelineTask>(new PipelineTask(tracer(), std::move(callable))));
}

oru::result_t PipelineLogic::PostTask(std::function<void()> callable, const char* name) {
  if (BlCore::CoreInterface* core = context()->core(); core != nullptr && core->IsStopping()) return oru::sFalse;
  return Post(oru::objptr_t<PipelineTask>(new PipelineTask(tracer(), std::move(callable), name)));
}

void PipelineLogic::OnStop() {
  // Cancelling first keeps the wait in Shutdown short. A task posted between the two calls is
  // still queued, and Shutdown waits for it.
  m_pipeline.CancelQueuedTasks();
  m_pipeline.Shutdown();
}

}  // namespace product_platform
