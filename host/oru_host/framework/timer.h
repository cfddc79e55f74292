// The component host's one shared timer (ITimer 0xCCD50778). Entries are
// keyed by runnable and hold it while armed; every call is the runnable's Run
// on the timer's own thread, one at a time, in due order (ties in the order
// armed). A repeated entry is called once per period passed, so a clock that
// jumps far ahead catches up call by call. A call's exception is traced at
// level 300.
//
// Time is the clock installed when the timer is made (win32::GetClock()); it
// must outlive the timer. Under a win32::ManualClock the timer waits for no
// time of its own: each Advance returns only after every call that became
// due has returned. So a call must not advance that clock, nor make or drop
// a timer, nor wait for a thread that does.
//
// The last Release cancels every entry, waits for a call in progress (unless
// made from it) and ends the thread. A host object, not counted in the
// module object count. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "runtime/iobject.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace win32 {
class ManualClock;
}

namespace oru_host {

class Timer final : public oru::UncountedObjectImpl<ITimer> {
 public:
  // Calls trace their exceptions to `tracer` (may be null).
  static oru::objptr_t<Timer> Create(oru::ITracer* tracer);

  // A null runnable: 0x80000046.
  oru::result_t Set(oru::IRunnable* runnable, uint32_t milliseconds) override;
  // 0x80000043.
  oru::result_t Reserved4() override;
  // A period of 0: 0x80000046.
  oru::result_t SetRepeated(oru::IRunnable* runnable, uint32_t period) override;
  oru::result_t Cancel(oru::IRunnable* runnable) override;
  oru::result_t CancelAndWait(oru::IRunnable* runnable) override;

  size_t ArmedCount() const;
  // Blocks until at least `count` callers wait inside CancelAndWait (a
  // test's way to know a waiter is waiting).
  void AwaitCancelWaiters(size_t count) const;

  using oru::UncountedObjectImpl<ITimer>::RefCount;

  struct State;

 private:
  explicit Timer(oru::ITracer* tracer);
  ~Timer() override = default;
  void DeleteThis() override;

  oru::result_t Arm(oru::IRunnable* runnable, uint32_t delay, uint32_t period);

  // Shared with the thread, which may outlive the timer when a call dropped
  // the timer's last reference.
  std::shared_ptr<State> m_state;
  win32::ManualClock* m_manual_clock = nullptr;
  uint64_t m_hook_id = 0;
  std::thread m_thread;
};

}  // namespace oru_host
