#include "doubles/fake_thread_pool.h"

#include <utility>

namespace oru::test {

result_t FakeThreadPool::AddTask(IRunnable* task, void* control) {
  std::lock_guard lock(m_mutex);
  m_add_calls.push_back({task, control});
  if (m_add_result >= 0 && task != nullptr) m_kept.push_back(objptr_t<IRunnable>::share(task));
  return m_add_result;
}

result_t FakeThreadPool::WaitForAllTasks() {
  std::lock_guard lock(m_mutex);
  ++m_waits;
  return 0;
}

result_t FakeThreadPool::CancelQueuedTasks() {
  std::vector<objptr_t<IRunnable>> dropped;
  std::lock_guard lock(m_mutex);
  ++m_cancels;
  dropped.swap(m_kept);
  return 0;
}

void FakeThreadPool::SetAddTaskResult(result_t result) {
  std::lock_guard lock(m_mutex);
  m_add_result = result;
}

void FakeThreadPool::RunAll() {
  std::vector<objptr_t<IRunnable>> tasks;
  {
    std::lock_guard lock(m_mutex);
    tasks.swap(m_kept);
  }
  for (auto& task : tasks) {
    task->Run();
    task.reset();
  }
}

void FakeThreadPool::DropAll() {
  std::vector<objptr_t<IRunnable>> dropped;
  std::lock_guard lock(m_mutex);
  dropped.swap(m_kept);
}

std::vector<FakeThreadPool::AddCall> FakeThreadPool::AddCalls() const {
  std::lock_guard lock(m_mutex);
  return m_add_calls;
}

size_t FakeThreadPool::KeptCount() const {
  std::lock_guard lock(m_mutex);
  return m_kept.size();
}

uint32_t FakeThreadPool::WaitCount() const {
  std::lock_guard lock(m_mutex);
  return m_waits;
}

uint32_t FakeThreadPool::CancelCount() const {
  std::lock_guard lock(m_mutex);
  return m_cancels;
}

result_t FakeThreadPoolFactory::CreateThreadPool(const ThreadPoolParams* params, IThreadPoolCallback* callback,
                                                 IThreadPool** out) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back({params != nullptr ? *params : ThreadPoolParams{}, callback});
  if (out == nullptr) return static_cast<result_t>(0x80000046);
  *out = nullptr;
  if ((m_result == 0 || m_pool_on_failure) && m_pool != nullptr) {
    m_pool->AddRef();
    *out = m_pool;
  }
  return m_result;
}

void FakeThreadPoolFactory::SetResult(result_t result, bool pool_on_failure) {
  std::lock_guard lock(m_mutex);
  m_result = result;
  m_pool_on_failure = pool_on_failure;
}

std::vector<FakeThreadPoolFactory::CreateCall> FakeThreadPoolFactory::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

}  // namespace oru::test
