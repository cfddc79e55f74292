#include "product_update/event_executor.h"

#include "runtime/interface_helpers.h"

namespace bl::product_update {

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

void EventExecutor::Stop() {
  oru::objptr_t<oru::IThreadPool> pool;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    pool.swap(m_pool);
  }
  if (pool) pool->WaitForAllTasks();
}

}  // namespace bl::product_update
