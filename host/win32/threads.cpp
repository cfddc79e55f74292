#include "win32/threads.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "win32/call_faults.h"
#include "win32/call_log.h"
#include "win32/handles.h"
#include "win32/last_error.h"
#include "win32/signal_object.h"
#include "win32/token.h"

namespace win32 {
namespace {

std::atomic<DWORD> g_last_thread_id{0};
std::atomic<DWORD> g_injected_start_failure{0};
thread_local DWORD t_thread_id = 0;

DWORD NewThreadId() {
  DWORD id;
  do {
    id = g_last_thread_id.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (id == 0);
  return id;
}

class ThreadObject final : public SignalObject {
 public:
  explicit ThreadObject(DWORD id) : m_id(id) {}

  DWORD Id() const { return m_id; }

  DWORD Wait(DWORD timeout_ms) override {
    auto lock = Lock();
    return WaitReady(lock, timeout_ms, [this] { return m_ended; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  DWORD ExitCode() const {
    auto lock = Lock();
    return m_ended ? m_exit_code : STILL_ACTIVE;
  }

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

}  // namespace

uintptr_t _beginthreadex(void*, unsigned, ThreadStartRoutine start_address, void* argument, unsigned init_flag,
                         unsigned* thread_id) noexcept {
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
    std::thread([thread, start_address, argument] {
      t_thread_id = thread->Id();
      const unsigned exit_code = start_address(argument);
      AbandonMutexesOfEndingThread();
      thread->End(exit_code);
    }).detach();
  } catch (const std::exception&) {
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
  if (t_thread_id == 0) t_thread_id = NewThreadId();
  return t_thread_id;
}

namespace {
thread_local int t_priority = THREAD_PRIORITY_NORMAL;
}  // namespace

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
  t_priority = priority;
  if (IsCallLogActive()) LogCall("SetThreadPriority " + std::to_string(priority));
  return kTrue;
}

}  // namespace win32
