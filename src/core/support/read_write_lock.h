// A reader-writer lock over one critical section and two semaphores:
// shared holders run together, an exclusive holder alone, and a waiting
// writer goes before readers that come after it. The exclusive owner may
// take the lock again (exclusively or shared); each take needs its release.
// A wait that fails throws oru::ResultCodeException. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

#include "win32/system/types.h"

namespace product_platform {

// An unnamed semaphore handle, closed with the object.
class Semaphore {
 public:
  // Initial count `initial`, maximum `maximum`; throws
  // oru::CheckResultFailedException (naming `source` and `line`) when the
  // system gives none.
  static Semaphore Create(int32_t initial, int32_t maximum, const char* source, uint32_t line);

  Semaphore(Semaphore&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
  Semaphore& operator=(Semaphore&&) = delete;
  Semaphore(const Semaphore&) = delete;
  ~Semaphore();

  // Throws oru::ResultCodeException when the wait fails.
  void Wait();
  void Release(int32_t count);

 private:
  explicit Semaphore(win32::HANDLE handle) noexcept : m_handle(handle) {}
  win32::HANDLE m_handle;
};

class ReadWriteLock {
 public:
  // Throws oru::CheckResultFailedException naming `source` and `line` when a
  // semaphore cannot be made.
  ReadWriteLock(const char* source, uint32_t line);
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  void LockExclusive();
  void UnlockExclusive();
  void LockShared();
  void UnlockShared();

  // Threads waiting for the lock now, readers and writers.
  uint32_t WaitingCount();

 private:
  std::mutex m_section;
  Semaphore m_readers;
  Semaphore m_writers;
  uint32_t m_active_readers = 0;
  uint32_t m_waiting_readers = 0;
  uint32_t m_waiting_writers = 0;
  bool m_writer_woken = false;  // a released writer has not yet taken over
  win32::DWORD m_owner = 0;     // thread ids are never 0
  uint32_t m_recursion = 0;
};

// Scoped holds.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(ReadWriteLock& lock) : m_lock(lock) { m_lock.LockExclusive(); }
  ~ExclusiveHold() { m_lock.UnlockExclusive(); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  ReadWriteLock& m_lock;
};

class SharedHold {
 public:
  explicit SharedHold(ReadWriteLock& lock) : m_lock(lock) { m_lock.LockShared(); }
  ~SharedHold() { m_lock.UnlockShared(); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  ReadWriteLock& m_lock;
};

}  // namespace product_platform
