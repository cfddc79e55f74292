#include "core/support/read_write_lock.h"

#include "runtime/exception.h"
#include "runtime/win32_result.h"
#include "win32/processes/apc.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/threads.h"
#include "win32/system/last_error.h"

namespace product_platform {

Semaphore Semaphore::Create(int32_t initial, int32_t maximum, const char* source, uint32_t line) {
  win32::HANDLE handle = win32::CreateSemaphoreW(nullptr, initial, maximum, nullptr);
  if (handle == nullptr) throw oru::CheckResultFailedException(source, line, oru::windows::ResultFromLastError());
  return Semaphore(handle);
}

Semaphore::~Semaphore() {
  if (m_handle != nullptr) win32::CloseHandle(m_handle);
}

void Semaphore::Wait() {
  for (;;) {
    // Alertable, so that a call queued to this thread still runs.
    const win32::DWORD rc = win32::WaitForSingleObjectEx(m_handle, win32::INFINITE, win32::kTrue);
    if (rc == win32::WAIT_OBJECT_0) return;
    if (rc == win32::WAIT_IO_COMPLETION) continue;
    const oru::result_t code =
        rc == win32::WAIT_FAILED ? oru::windows::ResultFromLastError() : static_cast<oru::result_t>(0x80000040);
    throw oru::ResultCodeException(__FILE__, __LINE__, code < 0 ? code : static_cast<oru::result_t>(0x80000040));
  }
}

void Semaphore::Release(int32_t count) { win32::ReleaseSemaphore(m_handle, count, nullptr); }

ReadWriteLock::ReadWriteLock(const char* source, uint32_t line)
    : m_readers(Semaphore::Create(0, 0x7FFFFFFF, source, line)),
      m_writers(Semaphore::Create(0, 0x7FFFFFFF, source, line)) {}

void ReadWriteLock::LockExclusive() {
  const win32::DWORD me = win32::GetCurrentThreadId();
  std::unique_lock lock(m_section);
  if (m_owner == me) {
    ++m_recursion;
    return;
  }
  if (m_owner == 0 && !m_writer_woken && m_active_readers == 0) {
    m_owner = me;
    m_recursion = 1;
    return;
  }
  ++m_waiting_writers;
  lock.unlock();
  try {
    m_writers.Wait();
  } catch (...) {
    lock.lock();
    --m_waiting_writers;
    throw;
  }
  lock.lock();
  m_writer_woken = false;
  m_owner = me;
  m_recursion = 1;
}

void ReadWriteLock::UnlockExclusive() {
  std::lock_guard lock(m_section);
  if (m_owner != win32::GetCurrentThreadId() || m_recursion == 0) return;
  if (--m_recursion != 0) return;
  m_owner = 0;
  if (m_waiting_writers != 0) {
    --m_waiting_writers;
    m_writer_woken = true;
    m_writers.Release(1);
  } else if (m_waiting_readers != 0) {
    const uint32_t readers = m_waiting_readers;
    m_waiting_readers = 0;
    m_active_readers += readers;
    m_readers.Release(static_cast<int32_t>(readers));
  }
}

void ReadWriteLock::LockShared() {
  std::unique_lock lock(m_section);
  if (m_owner == win32::GetCurrentThreadId()) {
    ++m_recursion;
    return;
  }
  if (m_owner == 0 && !m_writer_woken && m_waiting_writers == 0) {
    ++m_active_readers;
    return;
  }
  ++m_waiting_readers;
  lock.unlock();
  try {
    m_readers.Wait();
  } catch (...) {
    // The releasing writer may have counted this reader in already.
    lock.lock();
    if (m_waiting_readers != 0) {
      --m_waiting_readers;
    } else {
      --m_active_readers;
    }
    throw;
  }
}

void ReadWriteLock::UnlockShared() {
  std::lock_guard lock(m_section);
  if (m_owner == win32::GetCurrentThreadId()) {
    if (m_recursion > 1) --m_recursion;
    return;
  }
  if (m_active_readers == 0) return;
  if (--m_active_readers == 0 && m_waiting_writers != 0) {
    --m_waiting_writers;
    m_writer_woken = true;
    m_writers.Release(1);
  }
}

uint32_t ReadWriteLock::WaitingCount() {
  std::lock_guard lock(m_section);
  return m_waiting_readers + m_waiting_writers;
}

}  // namespace product_platform
