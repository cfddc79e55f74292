// Threads of the library, started by _beginthreadex. A thread's handle is
// signalled when its procedure has returned (and the mutexes it still owned
// are abandoned); its exit code is the procedure's result. Closing the handle
// does not stop the thread.
//
// Threading: every call is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using ThreadStartRoutine = unsigned (*)(void* argument);

// Starts `start_address(argument)` on a new thread and answers its handle
// (close it with CloseHandle), writing the 32-bit thread id to *thread_id
// (when given) before the thread runs. `security` and `stack_size` are
// ignored; `init_flag` must be 0 (no suspended start). On failure answers 0,
// with errno and the last error set: EINVAL and 87 for a null routine or
// other flags; EAGAIN and 8 when no thread could be made; an injected error
// as injected (ENOMEM for 8, else EINVAL).
uintptr_t _beginthreadex(void* security, unsigned stack_size, ThreadStartRoutine start_address, void* argument,
                         unsigned init_flag, unsigned* thread_id) noexcept;

// Makes the next _beginthreadex call, on any thread, fail with `error` and
// start nothing. 0 withdraws an injection not yet used.
void InjectThreadStartFailure(DWORD error) noexcept;

// The process's thread pool: `function(context)` runs once on a thread of
// the layer's pool, in the order queued. Threads are made as items need them,
// up to kPoolThreads at a time (an item beyond waits for one to end), and kept
// for the next items, so work that would start a thread per task reuses a
// few. An item must end by itself: a blocking one (an overlapped wait) holds
// its thread until it does. The thread's impersonation and priority end with
// the item. `flags` is ignored. False (nothing queued) when no thread could be
// made and none runs.
inline constexpr uint32_t kPoolThreads = 64;
BOOL QueueUserWorkItem(ThreadStartRoutine function, void* context, uint32_t flags) noexcept;
// `then`, when given, runs after `work` once the thread counts as free: the
// place to tell that the item is done, so that work queued at that news
// reuses this thread rather than making one.
bool QueueWorkItem(std::function<void()> work, std::function<void()> then = {}) noexcept;
// Runs `work` on a pool thread and returns once it has: for work that must
// not run on the caller's thread. False when it could not be queued (it
// never ran).
bool RunWorkItem(const std::function<void()>& work) noexcept;

// One item on the process's pool that its owner waits for (what a thread of
// its own, joined, was). Copies share the item.
class PooledWork {
 public:
  struct State;
  // Queues `work`; throws std::bad_alloc when it cannot be queued.
  explicit PooledWork(std::function<void()> work);
  // Returns once the work has run.
  void Wait() const;

 private:
  std::shared_ptr<State> m_state;
};
// Pool threads made so far, for tests.
size_t PoolThreadCount() noexcept;

// STILL_ACTIVE while the thread runs. False with error 6 for a handle that is
// not a thread's.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code) noexcept;

// Unique for the life of the process, never 0; also for threads not started
// here (given on their first call).
DWORD GetCurrentThreadId() noexcept;

// Thread priorities, kept per thread by the layer: Linux lets an unprivileged
// thread lower its scheduling but never raise it back, so the value is
// recorded, not applied. A thread starts at THREAD_PRIORITY_NORMAL.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Only the calling thread (GetCurrentThread()); another handle gives error 6
// (THREAD_PRIORITY_ERROR_RETURN from GetThreadPriority). SetThreadPriority
// takes -2 to 2, -15 and 15 (else error 87) and logs "SetThreadPriority <p>"
// (call_log.h).
int GetThreadPriority(HANDLE thread) noexcept;
BOOL SetThreadPriority(HANDLE thread, int priority) noexcept;

}  // namespace win32

#pragma GCC visibility pop
