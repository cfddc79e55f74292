#include "win32/system/clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace win32 {
namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000;

class RealClock final : public Clock {
 public:
  uint64_t SystemTimeAsFileTime() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return kUnixEpochAsFileTime + static_cast<uint64_t>(ts.tv_sec) * 10'000'000 +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
  }

  uint64_t TickCount64() override {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
  }

  void Sleep(DWORD milliseconds) override {
    if (milliseconds == 0) {
      std::this_thread::yield();
      return;
    }
    if (milliseconds == INFINITE) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  bool WaitUntil(const std::shared_ptr<WaitChannel>& channel, std::unique_lock<std::mutex>& lock,
                 DWORD timeout_ms, const std::function<bool()>& ready) override {
    if (timeout_ms == INFINITE) {
      channel->cv.wait(lock, ready);
      return true;
    }
    return channel->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  }
};

RealClock& TheRealClock() {
  static RealClock clock;
  return clock;
}

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& GetClock() noexcept {
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : TheRealClock();
}

Clock* SetClock(Clock* clock) noexcept {
  Clock* previous = g_clock.exchange(clock, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &TheRealClock();
}

ManualClock::ManualClock(uint64_t file_time, uint64_t tick_count)
    : m_file_time(file_time), m_tick_count(tick_count) {}

uint64_t ManualClock::SystemTimeAsFileTime() {
  std::lock_guard lock(m_mutex);
  return m_file_time;
}

uint64_t ManualClock::TickCount64() {
  std::lock_guard lock(m_mutex);
  return m_tick_count;
}

void ManualClock::Sleep(DWORD milliseconds) {
  if (milliseconds == 0) return;
  auto channel = std::make_shared<WaitChannel>();
  std::unique_lock lock(channel->mutex);
  WaitUntil(channel, lock, milliseconds, [] { return false; });
}

bool ManualClock::WaitUntil(const std::shared_ptr<WaitChannel>& channel, std::unique_lock<std::mutex>& lock,
                            DWORD timeout_ms, const std::function<bool()>& ready) {
  if (ready()) return true;
  if (timeout_ms == 0) return false;
  if (timeout_ms == INFINITE) {
    channel->cv.wait(lock, ready);
    return true;
  }
  // Lock order: the channel's mutex (held), then the clock's. Advance never
  // holds the clock's mutex while it takes a channel's, and it takes the
  // channel's before notifying, so a waiter that saw the old tick count is
  // already waiting when the notification comes.
  auto waiter = std::make_shared<Waiter>();
  waiter->channel = channel;
  {
    std::lock_guard clock_lock(m_mutex);
    waiter->deadline = m_tick_count + timeout_ms;
    m_waiters.push_back(waiter);
  }
  m_pending_changed.notify_all();
  bool result = true;
  while (!ready()) {
    {
      std::lock_guard clock_lock(m_mutex);
      if (m_tick_count >= waiter->deadline) {
        result = false;
        break;
      }
    }
    channel->cv.wait(lock);
  }
  {
    std::lock_guard clock_lock(m_mutex);
    m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), waiter));
  }
  m_pending_changed.notify_all();
  return result;
}

void ManualClock::SetSystemTime(uint64_t file_time) {
  std::lock_guard lock(m_mutex);
  m_file_time = file_time;
}

void ManualClock::SetTickCount(uint64_t tick_count) {
  bool forward;
  {
    std::lock_guard lock(m_mutex);
    forward = tick_count > m_tick_count;
    m_tick_count = tick_count;
  }
  if (forward) WakeDueAndRunHooks(tick_count);
}

void ManualClock::Advance(uint64_t milliseconds) {
  uint64_t now;
  {
    std::lock_guard lock(m_mutex);
    m_tick_count += milliseconds;
    m_file_time += milliseconds * 10'000;
    now = m_tick_count;
  }
  WakeDueAndRunHooks(now);
}

void ManualClock::WakeDueAndRunHooks(uint64_t tick_count) {
  std::vector<std::shared_ptr<WaitChannel>> due;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& waiter : m_waiters) {
      if (waiter->deadline <= tick_count) due.push_back(waiter->channel);
    }
  }
  for (const auto& channel : due) {
    std::lock_guard lock(channel->mutex);
    channel->cv.notify_all();
  }

  std::lock_guard hooks_lock(m_hooks_mutex);
  std::vector<std::pair<uint64_t, std::shared_ptr<AdvanceHook>>> snapshot;
  {
    std::lock_guard list_lock(m_hook_list_mutex);
    snapshot = m_hooks;
  }
  for (const auto& [id, hook] : snapshot) {
    // Skip a hook an earlier one removed in this round.
    bool present;
    {
      std::lock_guard list_lock(m_hook_list_mutex);
      present = std::any_of(m_hooks.begin(), m_hooks.end(),
                            [&, id = id](const auto& entry) { return entry.first == id; });
    }
    if (present) (*hook)(tick_count);
  }
}

size_t ManualClock::PendingWaits() const {
  std::lock_guard lock(m_mutex);
  return m_waiters.size();
}

void ManualClock::AwaitPendingWaits(size_t count) const {
  std::unique_lock lock(m_mutex);
  m_pending_changed.wait(lock, [&] { return m_waiters.size() >= count; });
}

uint64_t ManualClock::AddAdvanceHook(AdvanceHook hook) {
  auto made = std::make_shared<AdvanceHook>(std::move(hook));
  std::lock_guard list_lock(m_hook_list_mutex);
  const uint64_t id = m_next_hook_id++;
  m_hooks.emplace_back(id, std::move(made));
  return id;
}

void ManualClock::RemoveAdvanceHook(uint64_t id) {
  std::lock_guard lock(m_hooks_mutex);
  std::shared_ptr<AdvanceHook> removed;  // destroyed outside the list's lock
  std::lock_guard list_lock(m_hook_list_mutex);
  for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it) {
    if (it->first == id) {
      removed = std::move(it->second);
      m_hooks.erase(it);
      break;
    }
  }
}

void GetSystemTimeAsFileTime(FILETIME* file_time) noexcept {
  if (file_time != nullptr) *file_time = Uint64ToFileTime(GetClock().SystemTimeAsFileTime());
}

ULONGLONG GetTickCount64() noexcept { return GetClock().TickCount64(); }

DWORD GetTickCount() noexcept { return static_cast<DWORD>(GetClock().TickCount64()); }

void Sleep(DWORD milliseconds) noexcept { GetClock().Sleep(milliseconds); }

}  // namespace win32
