/*
 * Runs procedures on detached threads, either a new one for each _beginthreadex call or one from a
 * shared pool, and tells waiters when they end. A started thread and its handle share one object,
 * which holds the exit code and is signalled last. Pool work passes through a queue to a worker,
 * which runs the item, clears what it left on the thread and then runs its follow-up call;
 * PooledWork uses that call to wake its owner. Thread ids and priorities live in thread-local
 * variables.
 */
#include "win32/processes/threads.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "win32/processes/handles.h"
#include "win32/processes/signal_object.h"
#include "win32/security/identity_internal.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

std::atomic<DWORD> g_last_thread_id{0};
// 0 means no injection is pending.
std::atomic<DWORD> g_injected_start_failure{0};
thread_local DWORD t_thread_id = 0;

// Skips 0, which marks a thread without an id: after 0xFFFFFFFF the counter wraps to 0 and the
// loop takes 1. Relaxed order is enough because only the number itself matters.
DWORD NewThreadId() {
  DWORD id;
  do {
    id = g_last_thread_id.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (id == 0);
  return id;
}

// Once m_ended is true it stays so, and a wait does not consume it: any number of waits succeed
// after the end.
class ThreadObject final : public SignalObject {
 public:
  explicit ThreadObject(DWORD id) : m_id(id) {}

  DWORD Id() const { return m_id; }

  DWORD Wait(DWORD timeout_ms) override {
    auto lock = Lock();
    return WaitReady(lock, timeout_ms, [this] { return m_ended; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  // A procedure that itself returns STILL_ACTIVE looks as if it were running here; only a wait
  // tells the two apart.
  DWORD ExitCode() const {
    auto lock = Lock();
    return m_ended ? m_exit_code : STILL_ACTIVE;
  }

  // Sets the code and the flag under one lock before waking, so a waiter that sees the end also
  // reads the final code.
  void End(DWORD exit_code) {
    auto lock = Lock();
    m_exit_code = exit_code;
    m_ended = true;
    WakeWaiters();
  }

 private:
  const DWORD m_id;
  bool m_ended = false;
  DWORD m_exit_code = STILL_ACTIVE;
};

uintptr_t FailStart(DWORD error, int errno_value) {
  errno = errno_value;
  SetLastError(error);
  return 0;
}

thread_local int t_priority = THREAD_PRIORITY_NORMAL;

// m_mutex guards the queue and both counters. Items and their follow-up calls run without it, so
// they may queue more work.
class WorkPool {
 public:
  bool Submit(std::function<void()> work, std::function<void()> then) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(Item{std::move(work), std::move(then)});
    // The new item is already in the queue, and a woken worker counts as idle until it takes one.
    // With one idle worker, a first item makes no thread, but a second queued before the first is
    // taken does (1 < 2).
    if (m_idle < m_queue.size() && m_threads < kPoolThreads) {
      bool made = true;
      try {
        std::thread([this] { Work(); }).detach();
      } catch (...) {
        made = false;
      }
      if (made) {
        // Counted as idle before it has run, because Work lowers m_idle on taking an item. The new
        // thread cannot get there sooner, as the lock is still held.
        ++m_threads;
        ++m_idle;
      } else if (m_threads == 0) {
        // With no worker the item would never run, so it is withdrawn; otherwise it stays queued
        // for an existing thread.
        m_queue.pop_back();
        return false;
      }
    }
    m_work.notify_one();
    return true;
  }

  size_t Threads() {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }

 private:
  // Kept for the process: an idle thread waits for the next item.
  void Work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_work.wait(lock, [&] { return !m_queue.empty(); });
      --m_idle;
      Item item = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      try {
        // An exception must not leave the thread, which would end the process. The follow-up call
        // runs even then.
        item.work();
      } catch (...) {
      }
      // Destroys what the work captured before its end is told, and outside the lock.
      item.work = nullptr;
      // Nothing of an item's stays with the thread for the next.
      detail::EndThreadImpersonation();
      t_priority = THREAD_PRIORITY_NORMAL;
      // Free before its end is told: whoever it tells may queue the next
      // item at once, which this thread then takes instead of a new one.
      lock.lock();
      ++m_idle;
      // The thread already counts as idle but takes nothing until `then` returns, so `then` should
      // be short and must not wait for newly queued work.
      if (item.then) {
        lock.unlock();
        try {
          item.then();
        } catch (...) {
        }
        item.then = nullptr;
        lock.lock();
      }
    }
  }

  struct Item {
    std::function<void()> work;
    std::function<void()> then;
  };

  std::mutex m_mutex;
  std::condition_variable m_work;
  std::deque<Item> m_queue;
  size_t m_threads = 0;
  size_t m_idle = 0;  // threads made and not running an item
};

WorkPool& Pool() {
  static WorkPool* const pool = new WorkPool;  // items may run while statics are destroyed
  return *pool;
}

}  // namespace

BOOL QueueUserWorkItem(ThreadStartRoutine function, void* context, uint32_t) noexcept {
  if (function == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  if (!QueueWorkItem([function, context] { function(context); })) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
  return kTrue;
}

bool QueueWorkItem(std::function<void()> work, std::function<void()> then) noexcept {
  if (!work) return false;
  try {
    return Pool().Submit(std::move(work), std::move(then));
  } catch (...) {
    return false;
  }
}

// Shared by the PooledWork, its copies and the queued follow-up call, so the owner may go away
// without waiting.
struct PooledWork::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

PooledWork::PooledWork(std::function<void()> work) : m_state(std::make_shared<State>()) {
  if (!QueueWorkItem(std::move(work), [state = m_state] {
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->changed.notify_all();
      })) {
    throw std::bad_alloc();
  }
}

void PooledWork::Wait() const {
  std::unique_lock lock(m_state->mutex);
  m_state->changed.wait(lock, [&] { return m_state->done; });
}

// Capturing by reference works because Wait returns only after the item has run. True means that
// it ran, even if it threw. When called from a pool item, it holds that item's thread as well.
bool RunWorkItem(const std::function<void()>& work) noexcept {
  try {
    PooledWork([&work] { work(); }).Wait();
    return true;
  } catch (...) {
    return false;
  }
}

size_t PoolThreadCount() noexcept {
  try {
    return Pool().Threads();
  } catch (...) {
    return 0;
  }
}

uintptr_t _beginthreadex(void*, unsigned, ThreadStartRoutine start_address, void* argument, unsigned init_flag,
                         unsigned* thread_id) noexcept {
  // The exchange takes the injection, so exactly one call fails even when several threads start at
  // once.
  if (const DWORD injected = g_injected_start_failure.exchange(0); injected != 0) {
    return FailStart(injected, injected == kErrorNotEnoughMemory ? ENOMEM : EINVAL);
  }
  if (start_address == nullptr || init_flag != 0) return FailStart(kErrorInvalidParameter, EINVAL);

  std::shared_ptr<ThreadObject> thread;
  HANDLE handle = nullptr;
  try {
    thread = std::make_shared<ThreadObject>(NewThreadId());
    handle = InsertHandle(thread);
    if (thread_id != nullptr) *thread_id = thread->Id();
    // The thread holds its own reference to the object, so closing the handle early leaves End
    // something to write to.
    std::thread([thread, start_address, argument] {
      t_thread_id = thread->Id();
      const unsigned exit_code = start_address(argument);
      // Must come before End: whoever sees the thread as ended then finds its mutexes already
      // abandoned.
      AbandonMutexesOfEndingThread();
      thread->End(exit_code);
    }).detach();
  } catch (const std::exception&) {
    // Reached when the thread could not be made after its handle was; *thread_id may already have
    // been written.
    if (handle != nullptr) CloseHandle(handle);
    return FailStart(kErrorNotEnoughMemory, EAGAIN);
  }
  return reinterpret_cast<uintptr_t>(handle);
}

void InjectThreadStartFailure(DWORD error) noexcept { g_injected_start_failure.store(error); }

BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code) noexcept {
  auto object = ReferenceHandleAs<ThreadObject>(thread);
  if (object == nullptr) return kFalse;
  if (exit_code == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  *exit_code = object->ExitCode();
  return kTrue;
}

DWORD GetCurrentThreadId() noexcept {
  // A thread from _beginthreadex has its id set before its procedure runs, so this matches the id
  // given to its starter.
  if (t_thread_id == 0) t_thread_id = NewThreadId();
  return t_thread_id;
}


int GetThreadPriority(HANDLE thread) noexcept {
  if (thread != GetCurrentThread()) {
    SetLastError(6);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return t_priority;
}

BOOL SetThreadPriority(HANDLE thread, int priority) noexcept {
  if (FailOnDemand("SetThreadPriority")) return kFalse;
  if (thread != GetCurrentThread()) {
    SetLastError(6);
    return kFalse;
  }
  const bool known = (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
                     priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
  if (!known) {
    SetLastError(87);
    return kFalse;
  }
  // Reached only after all checks, so a refused call keeps the old priority.
  t_priority = priority;
  if (IsCallLogActive()) LogCall("SetThreadPriority " + std::to_string(priority));
  return kTrue;
}

}  // namespace win32
