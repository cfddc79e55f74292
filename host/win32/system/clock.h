// The one source of time for the library: wall time as UTC file time, the
// milliseconds since boot, sleeps and timed waits. A process-wide Clock
// answers them; the real one reads CLOCK_REALTIME and CLOCK_BOOTTIME, and a
// test installs a ManualClock (ScopedClockOverride) so that no test waits for
// real time, however long the interval.
//
// Threading: every call is thread-safe. Install or restore a clock only while
// no other thread is sleeping or waiting on the one it replaces.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// What a timed wait sleeps on. Shared, so that a clock may still wake a
// waiter's channel after the waiter has left.
struct WaitChannel {
  std::mutex mutex;
  std::condition_variable cv;
};

class Clock {
 public:
  // UTC in 100-ns units since 1601-01-01.
  virtual uint64_t SystemTimeAsFileTime() = 0;
  // Milliseconds since boot.
  virtual uint64_t TickCount64() = 0;
  // 0 yields, INFINITE never returns.
  virtual void Sleep(DWORD milliseconds) = 0;
  // The timed-wait primitive every wait of this layer uses. `lock` holds
  // channel->mutex; `ready` is evaluated with it held, and whoever makes it
  // true notifies channel->cv under that mutex. Returns once `ready` holds
  // (true) or `timeout_ms` passed on this clock (false; INFINITE: never, 0:
  // at once), with the lock held.
  virtual bool WaitUntil(const std::shared_ptr<WaitChannel>& channel, std::unique_lock<std::mutex>& lock,
                         DWORD timeout_ms, const std::function<bool()>& ready) = 0;

 protected:
  ~Clock() = default;
};

// The installed clock (the real one unless a test installed another).
Clock& GetClock() noexcept;
// Installs `clock` (null: the real one) and returns the one it replaces.
Clock* SetClock(Clock* clock) noexcept;

class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(Clock& clock) noexcept : m_previous(SetClock(&clock)) {}
  ~ScopedClockOverride() { SetClock(m_previous); }
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  Clock* m_previous;
};

// A clock that moves only when told. Advancing it moves wall time and ticks
// together and wakes at once every sleep and timed wait whose deadline has
// come; then the advance hooks run. Must outlive every wait made on it.
class ManualClock final : public Clock {
 public:
  // 2021-01-01 00:00 UTC and 0 ms since boot unless given.
  explicit ManualClock(uint64_t file_time = 132'539'328'000'000'000, uint64_t tick_count = 0);
  ~ManualClock() = default;

  uint64_t SystemTimeAsFileTime() override;
  uint64_t TickCount64() override;
  void Sleep(DWORD milliseconds) override;
  bool WaitUntil(const std::shared_ptr<WaitChannel>& channel, std::unique_lock<std::mutex>& lock,
                 DWORD timeout_ms, const std::function<bool()>& ready) override;

  // Wall time only; waits are measured in ticks.
  void SetSystemTime(uint64_t file_time);
  // Ticks only; a forward move wakes what became due and runs the hooks.
  void SetTickCount(uint64_t tick_count);
  // Both by `milliseconds`; wakes what became due, then runs the hooks.
  void Advance(uint64_t milliseconds);

  // Sleeps and finite timed waits now pending on this clock.
  size_t PendingWaits() const;
  // Blocks until at least `count` are pending (a test's way to know another
  // thread is asleep before it advances). Takes no real time beyond that.
  void AwaitPendingWaits(size_t count) const;

  // Called with the new tick count after every Advance and forward
  // SetTickCount, on the advancing thread, after the due waits were woken.
  // Once RemoveAdvanceHook returns the hook is not called again; a hook may
  // add or remove hooks, but must not wait for a thread that removes one.
  // Adding never waits for the hooks that run.
  using AdvanceHook = std::function<void(uint64_t tick_count)>;
  uint64_t AddAdvanceHook(AdvanceHook hook);
  void RemoveAdvanceHook(uint64_t id);

 private:
  struct Waiter {
    std::shared_ptr<WaitChannel> channel;
    uint64_t deadline;
  };
  void WakeDueAndRunHooks(uint64_t tick_count);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_pending_changed;
  uint64_t m_file_time;
  uint64_t m_tick_count;
  std::vector<std::shared_ptr<Waiter>> m_waiters;

  // Held while hooks run and by a removal, which so waits for them; the
  // list has a lock of its own, never held over a call, so that a caller
  // holding its own lock can add a hook while another one runs.
  std::recursive_mutex m_hooks_mutex;
  std::mutex m_hook_list_mutex;
  std::vector<std::pair<uint64_t, std::shared_ptr<AdvanceHook>>> m_hooks;
  uint64_t m_next_hook_id = 1;
};

// The Windows calls over the installed clock.
void GetSystemTimeAsFileTime(FILETIME* file_time) noexcept;
ULONGLONG GetTickCount64() noexcept;
// The low 32 bits of GetTickCount64.
DWORD GetTickCount() noexcept;
void Sleep(DWORD milliseconds) noexcept;

// Their types, for callers that find them through GetProcAddress.
using GetTickCount64Proc = ULONGLONG (*)();
using GetTickCountProc = DWORD (*)();

}  // namespace win32

#pragma GCC visibility pop
