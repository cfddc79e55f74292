/*
 * Runs posted jobs on a thread pool made in the constructor; m_lock guards the pool pointer, which
 * is null once Stop has taken it, and posts are then refused.
 */
#include "product_update/event_executor.h"

#include <utility>

#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"

namespace bl::product_update {

namespace {

class CallJob final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit CallJob(std::function<void()> work) : m_work(std::move(work)) {}
  oru::result_t Run() override {
    m_work();
    return 0;
  }

 private:
  std::function<void()> m_work;
};

}  // namespace

EventExecutor::EventExecutor(oru::IServiceLocator* locator) {
  auto factory = oru::GetInterfaceChecked<oru::IThreadPoolFactory>(locator);
  const oru::ThreadPoolParams params{0, 1, -1, 0, false};
  oru::objptr_t<oru::IThreadPool> pool;
  if (factory->CreateThreadPool(&params, nullptr, pool.put()) >= 0) m_pool = std::move(pool);
}

EventExecutor::~EventExecutor() { Stop(); }

oru::result_t EventExecutor::Post(oru::IRunnable* runnable) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_pool) return kStopped;
  return m_pool->AddTask(runnable, nullptr);
}

oru::result_t EventExecutor::PostCall(std::function<void()> work) {
  oru::objptr_t<oru::IRunnable> job(new CallJob(std::move(work)));
  return Post(job.get());
}

void EventExecutor::Stop() {
  oru::objptr_t<oru::IThreadPool> pool;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Taking the pool out under the lock makes later posts fail at once. The wait below runs
    // without the lock, so a queued job that calls Post gets kStopped and does not block against
    // the waiting thread.
    pool.swap(m_pool);
  }
  if (pool) pool->WaitForAllTasks();
}

}  // namespace bl::product_update
