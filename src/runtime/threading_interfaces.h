// The host's deferred-work interfaces: the runnable that pools and timers
// call, the thread-pool factory and its pools, the pool callback a pool's
// creator may hand over, and the shared timer. Declared once, in slot order.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

namespace oru {

// A piece of work. Pools and timers call Run on their own threads; what Run
// answers is not looked at by them.
struct IRunnable : IObject {
  static constexpr iid_t iid = 0xE8305A5D;

  virtual result_t Run() = 0;  // slot 3

 protected:
  ~IRunnable() = default;
};

// A host pool. It is only ever handed out by the factory and has no id of
// its own: QueryInterface answers the root id alone.
struct IThreadPool : IObject {
  static constexpr iid_t iid = 0;

  // Queues `task` (the pool takes a reference) to run on one of its threads.
  // `control` is the host's; callers pass null.
  virtual result_t AddTask(IRunnable* task, void* control) = 0;  // slot 3
  // Returns once no task is queued or running.
  virtual result_t WaitForAllTasks() = 0;  // slot 4
  // Drops the tasks not yet begun.
  virtual result_t CancelQueuedTasks() = 0;  // slot 5

 protected:
  ~IThreadPool() = default;
};

// What a pool's creator may hand to the factory along with the parameters.
// The host keeps it for the pool's life; neither own operation is relied on.
struct IThreadPoolCallback : IObject {
  static constexpr iid_t iid = 0xE738DA53;

  virtual result_t Reserved3(void** out) = 0;  // slot 3
  virtual result_t Reserved4() = 0;            // slot 4

 protected:
  ~IThreadPoolCallback() = default;
};

// The parameter block of CreateThreadPool. The last three fields mean what
// the host makes of them; the module passes them as its callers give them.
struct ThreadPoolParams {
  uint32_t minimumThreads;
  uint32_t maximumThreads;
  int32_t parameter3;
  uint32_t parameter4;
  bool parameter5;
};

struct IThreadPoolFactory : IObject {
  static constexpr iid_t iid = 0xFE5341D4;

  // On 0, *out holds a new pool with one reference for the caller.
  // `callback` may be null.
  virtual result_t CreateThreadPool(const ThreadPoolParams* params, IThreadPoolCallback* callback,
                                    IThreadPool** out) = 0;  // slot 3

 protected:
  ~IThreadPoolFactory() = default;
};

}  // namespace oru

// The host's one shared timer. Entries are keyed by runnable, which the timer
// holds while armed, and each call is the runnable's Run on the timer's own
// thread. Every operation answers 0, for an unarmed runnable too.
struct ITimer : oru::IObject {
  static constexpr oru::iid_t iid = 0xCCD50778;

  // Arms a single call after `milliseconds`; again while armed restarts the
  // delay.
  virtual oru::result_t Set(oru::IRunnable* runnable, uint32_t milliseconds) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;                                            // slot 4
  // Arms a call once every `period` milliseconds, the first after one period.
  virtual oru::result_t SetRepeated(oru::IRunnable* runnable, uint32_t period) = 0;  // slot 5
  virtual oru::result_t Cancel(oru::IRunnable* runnable) = 0;                       // slot 6
  // Cancels, then waits for a call of `runnable` in progress to return,
  // unless made from the timer's thread.
  virtual oru::result_t CancelAndWait(oru::IRunnable* runnable) = 0;  // slot 7

 protected:
  ~ITimer() = default;
};
