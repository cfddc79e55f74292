#include "oru_host/framework/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/boundary.h"
#include "runtime/result.h"

namespace oru_host {

using Task = oru::objptr_t<oru::IRunnable>;

struct ThreadPool::State {
  explicit State(uint32_t maximum, oru::ITracer* tracer_)
      : max_threads(maximum), tracer(oru::objptr_t<oru::ITracer>::share(tracer_)) {}

  mutable std::mutex mutex;
  std::condition_variable work;  // a task was queued, or the pool goes
  std::condition_variable idle;  // a task ended, was dropped or was queued
  mutable std::condition_variable waiters_changed;
  std::deque<Task> queue;
  std::vector<std::thread> threads;
  const uint32_t max_threads;
  size_t available = 0;  // threads started and not running a task
  size_t running = 0;    // tasks inside Run, inline ones included
  size_t waiting_callers = 0;
  bool shutting_down = false;
  const oru::objptr_t<oru::ITracer> tracer;
};

namespace {

constexpr const char* kTaskExceptionContext = "Exception in thread pool task: ";

// The pool whose thread this is, and how many of its tasks run on it now.
thread_local const ThreadPool::State* t_pool = nullptr;
thread_local size_t t_depth = 0;

// Runs and releases `task` with the lock released; the lock is held again on
// return.
void RunTask(ThreadPool::State& s, std::unique_lock<std::mutex>& lock, Task task) {
  ++s.running;
  ++t_depth;
  lock.unlock();
  try {
    task->Run();
  } catch (...) {
    oru::ManageException(s.tracer.get(), kTaskExceptionContext);
  }
  task.reset();
  lock.lock();
  --t_depth;
  --s.running;
  s.idle.notify_all();
}

Task PopFront(ThreadPool::State& s) {
  Task task = std::move(s.queue.front());
  s.queue.pop_front();
  return task;
}

void WorkerLoop(std::shared_ptr<ThreadPool::State> s) {
  t_pool = s.get();
  std::unique_lock lock(s->mutex);
  for (;;) {
    s->work.wait(lock, [&] { return s->shutting_down || !s->queue.empty(); });
    if (s->shutting_down) break;
    --s->available;
    RunTask(*s, lock, PopFront(*s));
    ++s->available;
  }
}

}  // namespace

ThreadPool::ThreadPool(const oru::ThreadPoolParams& params, oru::IThreadPoolCallback* callback,
                       oru::ITracer* tracer)
    : m_state(std::make_shared<State>(params.maximumThreads, tracer)),
      m_params(params),
      m_callback(oru::objptr_t<oru::IThreadPoolCallback>::share(callback)) {}

oru::result_t ThreadPool::AddTask(oru::IRunnable* task, void* control) {
  if (task == nullptr) return oru::eInvalidArgument;
  State& s = *m_state;
  Task refused;
  {
    std::lock_guard lock(s.mutex);
    s.queue.push_back(Task::share(task));
    if (s.queue.size() > s.available && s.threads.size() < s.max_threads) {
      ++s.available;
      try {
        s.threads.emplace_back(&WorkerLoop, m_state);
      } catch (...) {
        --s.available;
        // With no thread at all the task would never run.
        if (s.threads.empty()) {
          refused = std::move(s.queue.back());
          s.queue.pop_back();
        }
      }
    }
    if (!refused) {
      s.work.notify_one();
      // A task of this pool waiting in WaitForAllTasks may have to run it.
      if (s.waiting_callers > 0) s.idle.notify_all();
    }
  }
  return refused ? oru::eOutOfMemory : oru::sOk;
}

oru::result_t ThreadPool::WaitForAllTasks() {
  State& s = *m_state;
  const bool own_thread = t_pool == &s;
  std::unique_lock lock(s.mutex);
  ++s.waiting_callers;
  s.waiters_changed.notify_all();
  for (;;) {
    if (own_thread && !s.queue.empty()) {
      RunTask(s, lock, PopFront(s));
      continue;
    }
    const size_t own_tasks = own_thread ? t_depth : 0;
    if (s.queue.empty() && s.running == own_tasks) break;
    s.idle.wait(lock);
  }
  --s.waiting_callers;
  s.waiters_changed.notify_all();
  return oru::sOk;
}

oru::result_t ThreadPool::CancelQueuedTasks() {
  State& s = *m_state;
  std::deque<Task> dropped;
  {
    std::lock_guard lock(s.mutex);
    dropped.swap(s.queue);
    s.idle.notify_all();
  }
  return oru::sOk;
}

size_t ThreadPool::ThreadCount() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->threads.size();
}

size_t ThreadPool::QueuedCount() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->queue.size();
}

void ThreadPool::AwaitWaitingCallers(size_t count) const {
  std::unique_lock lock(m_state->mutex);
  m_state->waiters_changed.wait(lock, [&] { return m_state->waiting_callers >= count; });
}

void ThreadPool::DeleteThis() {
  State& s = *m_state;
  std::deque<Task> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s.mutex);
    s.shutting_down = true;
    dropped.swap(s.queue);
    threads.swap(s.threads);
  }
  s.work.notify_all();
  dropped.clear();
  const auto self = std::this_thread::get_id();
  for (auto& thread : threads) {
    // A task of this pool dropped the last reference: its thread ends by
    // itself once the task has returned.
    if (thread.get_id() == self) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  delete this;
}

oru::objptr_t<ThreadPoolFactory> ThreadPoolFactory::Create(oru::ITracer* tracer) {
  return oru::objptr_t<ThreadPoolFactory>(new ThreadPoolFactory(tracer));
}

oru::result_t ThreadPoolFactory::CreateThreadPool(const oru::ThreadPoolParams* params,
                                                  oru::IThreadPoolCallback* callback, oru::IThreadPool** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  if (params == nullptr || params->maximumThreads == 0 || params->minimumThreads > params->maximumThreads) {
    return oru::eInvalidArgument;
  }
  try {
    *out = new ThreadPool(*params, callback, m_tracer.get());
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  return oru::sOk;
}

}  // namespace oru_host
