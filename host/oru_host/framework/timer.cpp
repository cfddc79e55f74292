#include "oru_host/framework/timer.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/boundary.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace oru_host {

using Runnable = oru::objptr_t<oru::IRunnable>;

struct Timer::State {
  struct Entry {
    Runnable runnable;
    uint64_t due;
    uint32_t period;  // 0: a single call
    uint64_t sequence;
  };

  State(win32::Clock& clock_, bool manual_, oru::ITracer* tracer_)
      : clock(clock_), manual(manual_), tracer(oru::objptr_t<oru::ITracer>::share(tracer_)) {}

  // The entry due first, or null.
  Entry* Next() {
    Entry* next = nullptr;
    for (auto& [key, entry] : entries) {
      if (next == nullptr || entry.due < next->due || (entry.due == next->due && entry.sequence < next->sequence)) {
        next = &entry;
      }
    }
    return next;
  }
  bool HasDue(uint64_t tick) const {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& item) { return item.second.due <= tick; });
  }
  // Wakes the timer's thread to look at the entries again.
  void Poke() {
    ++generation;
    channel->cv.notify_all();
  }

  win32::Clock& clock;
  const bool manual;
  const oru::objptr_t<oru::ITracer> tracer;
  // Its mutex guards everything below; its condition wakes the thread.
  const std::shared_ptr<win32::WaitChannel> channel = std::make_shared<win32::WaitChannel>();
  // A call ended (CancelAndWait and the clock's advance wait for it), or a
  // canceller began to wait.
  mutable std::condition_variable changed;
  std::map<oru::IRunnable*, Entry> entries;
  uint64_t next_sequence = 0;
  uint64_t generation = 0;
  oru::IRunnable* running = nullptr;
  uint64_t calls = 0;  // calls begun
  size_t cancel_waiters = 0;
  bool stopping = false;
  std::thread::id thread_id;
};

namespace {

constexpr const char* kCallExceptionContext = "Exception in timer call: ";
constexpr uint64_t kLongestFiniteWait = 0xFFFFFFFE;

void TimerLoop(std::shared_ptr<Timer::State> s) {
  std::unique_lock lock(s->channel->mutex);
  s->thread_id = std::this_thread::get_id();
  while (!s->stopping) {
    const uint64_t now = s->clock.TickCount64();
    Timer::State::Entry* next = s->Next();
    if (next != nullptr && next->due <= now) {
      // The call's own reference: a Cancel during the call drops the entry's.
      Runnable call = next->runnable;
      if (next->period != 0) {
        next->due += next->period;
      } else {
        s->entries.erase(call.get());
      }
      s->running = call.get();
      ++s->calls;
      lock.unlock();
      try {
        call->Run();
      } catch (...) {
        oru::ManageException(s->tracer.get(), kCallExceptionContext);
      }
      call.reset();
      lock.lock();
      s->running = nullptr;
      s->changed.notify_all();
      continue;
    }
    // Under the manual clock the advance pokes the thread; no timed wait.
    win32::DWORD timeout = win32::INFINITE;
    if (!s->manual && next != nullptr) {
      timeout = static_cast<win32::DWORD>(std::min(next->due - now, kLongestFiniteWait));
    }
    const uint64_t seen = s->generation;
    s->clock.WaitUntil(s->channel, lock, timeout, [&] { return s->stopping || s->generation != seen; });
  }
}

// Drops `runnable`'s entry (under the channel's mutex) and gives the
// entry's reference, released by the caller after the mutex. An advance may
// be waiting for that entry to run: it is woken.
Runnable TakeEntryLocked(Timer::State& s, oru::IRunnable* runnable) {
  Runnable removed;
  const auto it = s.entries.find(runnable);
  if (it == s.entries.end()) return removed;
  removed = std::move(it->second.runnable);
  s.entries.erase(it);
  s.changed.notify_all();
  return removed;
}

// Under the manual clock: returns once no entry is due at `tick` and no call
// runs. The timer's own thread (a call advancing the clock) does not wait.
void CatchUp(Timer::State& s, uint64_t tick) {
  std::unique_lock lock(s.channel->mutex);
  if (std::this_thread::get_id() == s.thread_id) return;
  s.Poke();
  s.changed.wait(lock, [&] { return s.stopping || (!s.HasDue(tick) && s.running == nullptr); });
}

}  // namespace

Timer::Timer(oru::ITracer* tracer) {
  win32::Clock& clock = win32::GetClock();
  m_manual_clock = dynamic_cast<win32::ManualClock*>(&clock);
  m_state = std::make_shared<State>(clock, m_manual_clock != nullptr, tracer);
  if (m_manual_clock != nullptr) {
    m_hook_id = m_manual_clock->AddAdvanceHook([s = m_state](uint64_t tick) { CatchUp(*s, tick); });
  }
  try {
    m_thread = std::thread(&TimerLoop, m_state);
  } catch (...) {
    if (m_manual_clock != nullptr) m_manual_clock->RemoveAdvanceHook(m_hook_id);
    throw;
  }
}

oru::objptr_t<Timer> Timer::Create(oru::ITracer* tracer) { return oru::objptr_t<Timer>(new Timer(tracer)); }

oru::result_t Timer::Arm(oru::IRunnable* runnable, uint32_t delay, uint32_t period) {
  if (runnable == nullptr) return oru::eInvalidArgument;
  State& s = *m_state;
  std::lock_guard lock(s.channel->mutex);
  State::Entry& entry = s.entries[runnable];
  if (!entry.runnable) entry.runnable = Runnable::share(runnable);
  entry.due = s.clock.TickCount64() + delay;
  entry.period = period;
  entry.sequence = s.next_sequence++;
  s.Poke();
  return oru::sOk;
}

oru::result_t Timer::Set(oru::IRunnable* runnable, uint32_t milliseconds) { return Arm(runnable, milliseconds, 0); }

oru::result_t Timer::Reserved4() { return oru::eNotImplemented; }

oru::result_t Timer::SetRepeated(oru::IRunnable* runnable, uint32_t period) {
  if (period == 0) return oru::eInvalidArgument;
  return Arm(runnable, period, period);
}

oru::result_t Timer::Cancel(oru::IRunnable* runnable) {
  if (runnable == nullptr) return oru::eInvalidArgument;
  State& s = *m_state;
  Runnable removed;
  std::lock_guard lock(s.channel->mutex);
  removed = TakeEntryLocked(s, runnable);
  return oru::sOk;
}

oru::result_t Timer::CancelAndWait(oru::IRunnable* runnable) {
  if (runnable == nullptr) return oru::eInvalidArgument;
  State& s = *m_state;
  Runnable removed;
  std::unique_lock lock(s.channel->mutex);
  removed = TakeEntryLocked(s, runnable);
  if (s.running == runnable && std::this_thread::get_id() != s.thread_id) {
    const uint64_t call = s.calls;
    ++s.cancel_waiters;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.running != runnable || s.calls != call; });
    --s.cancel_waiters;
  }
  return oru::sOk;
}

size_t Timer::ArmedCount() const {
  std::lock_guard lock(m_state->channel->mutex);
  return m_state->entries.size();
}

void Timer::AwaitCancelWaiters(size_t count) const {
  std::unique_lock lock(m_state->channel->mutex);
  m_state->changed.wait(lock, [&] { return m_state->cancel_waiters >= count; });
}

void Timer::DeleteThis() {
  State& s = *m_state;
  std::map<oru::IRunnable*, State::Entry> dropped;
  {
    std::lock_guard lock(s.channel->mutex);
    s.stopping = true;
    dropped.swap(s.entries);
    s.Poke();
    s.changed.notify_all();
  }
  if (m_manual_clock != nullptr) m_manual_clock->RemoveAdvanceHook(m_hook_id);
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
  } else {
    m_thread.join();
  }
  dropped.clear();
  delete this;
}

}  // namespace oru_host
