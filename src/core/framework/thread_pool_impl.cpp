/*
 * Forwards tasks to a host pool until the stop flag is set. ExecuteFunction wraps its callable in
 * a FunctionTask and goes through AddTask, so both entries meet the same stopped check and the
 * same tracing of failures. Stop sets the flag first and then waits for the pool.
 */
#include "core/framework/thread_pool_impl.h"

#include <utility>

#include "platform_utils/thread_pool_creator.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace product_platform {
namespace {
constexpr uint32_t kCoreThreadCount = 32;
constexpr oru::result_t eInvalidState = oru::MakeResult(0x8000006A);
}  // namespace

ThreadPoolImpl::ThreadPoolImpl(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator),
      m_threadPool(CreateHostThreadPool(locator, MakeThreadPoolParams(kCoreThreadCount))) {}

oru::objptr_t<ThreadPoolImpl> ThreadPoolImpl::Create(oru::IServiceLocator* locator) {
  return oru::objptr_t<ThreadPoolImpl>(new ThreadPoolImpl(locator));
}

oru::result_t ThreadPoolImpl::AddTask(oru::IRunnable* task, void* control) {
  if (m_stopped.load(std::memory_order_acquire) != 0) return eInvalidState;
  const oru::result_t _result = m_threadPool->AddTask(task, control);
  // Whatever success code the host gives, the caller gets plain 0.
  if (oru::Succeeded(_result)) return oru::sOk;
  return oru::TraceIfFailed(tracer(), _result,
                            {kThreadPoolImplSource, 36, "m_threadPool->AddTask(task, control)",
                             "ORU_SUCCEEDED(_result)"});
}

oru::result_t ThreadPoolImpl::ExecuteFunction(std::function<void()> function, void* control) {
  return oru::CallAtBoundary(tracer(), nullptr, [&] {
    // Running out of memory here throws inside the boundary, so the caller sees a result code.
    const oru::objptr_t<oru::IRunnable> task(new FunctionTask(std::move(function)));
    IThreadPoolHelper* self = this;
    return self->AddTask(task.get(), control);
  });
}

void ThreadPoolImpl::Stop() noexcept {
  // The exchange picks one caller to wait; another returns at once, even while the first is still
  // waiting.
  if (m_stopped.exchange(1, std::memory_order_acq_rel) == 0) m_threadPool->WaitForAllTasks();
}

oru::result_t FunctionTask::Run() {
  m_function();
  return oru::sOk;
}

}  // namespace product_platform
