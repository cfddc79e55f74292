#include "win32/processes/apc.h"

#include <deque>
#include <utility>

#include "win32/system/call_faults.h"

namespace win32 {

class ApcQueue {
 public:
  // Lock order: a wait channel's mutex (held by a waiter), then this one;
  // a queuer never holds this one while it takes a channel's.
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  // The channel this queue's thread waits on alertably, else null.
  std::shared_ptr<WaitChannel> waiting_on;

  bool HasCalls() {
    std::lock_guard hold(mutex);
    return !calls.empty();
  }
};

namespace {

thread_local std::shared_ptr<ApcQueue> t_queue;
// Set while the thread is inside an alertable wait, outside its calls.
thread_local bool t_alertable = false;

ApcQueue* OwnQueue() noexcept {
  if (t_queue == nullptr) {
    try {
      t_queue = std::make_shared<ApcQueue>();
    } catch (...) {
      return nullptr;
    }
  }
  return t_queue.get();
}

// Runs the queued calls, also those they queue, until none is left. True
// when one ran.
bool RunQueued(ApcQueue& queue) noexcept {
  bool ran = false;
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard hold(queue.mutex);
      if (queue.calls.empty()) return ran;
      call = std::move(queue.calls.front());
      queue.calls.pop_front();
    }
    ran = true;
    try {
      call();
    } catch (...) {
      // A completion routine has nobody to report to.
    }
  }
}

}  // namespace

std::weak_ptr<ApcQueue> CurrentThreadApcQueue() noexcept {
  OwnQueue();
  return t_queue;
}

bool QueueApc(const std::weak_ptr<ApcQueue>& target, std::function<void()> call) noexcept {
  std::shared_ptr<ApcQueue> queue = target.lock();
  if (queue == nullptr || !call) return false;
  std::shared_ptr<WaitChannel> channel;
  {
    std::lock_guard hold(queue->mutex);
    try {
      queue->calls.push_back(std::move(call));
    } catch (...) {
      return false;
    }
    channel = queue->waiting_on;
  }
  if (channel != nullptr) {
    // Under the channel's mutex, so a waiter between its check and its sleep
    // cannot miss the wake.
    std::lock_guard hold(channel->mutex);
    channel->cv.notify_all();
  }
  return true;
}

namespace detail {

DWORD WaitAlertably(KernelObject& object, DWORD timeout_ms) noexcept {
  if (FailOnDemand("WaitForSingleObjectEx")) return WAIT_FAILED;
  ApcQueue* queue = OwnQueue();
  if (queue == nullptr) return object.Wait(timeout_ms);
  if (RunQueued(*queue)) return WAIT_IO_COMPLETION;
  t_alertable = true;
  const DWORD answer = object.Wait(timeout_ms);
  t_alertable = false;
  if (answer == WAIT_TIMEOUT && RunQueued(*queue)) return WAIT_IO_COMPLETION;
  return answer;
}

bool WaitReadyOrAlerted(const std::shared_ptr<WaitChannel>& channel, std::unique_lock<std::mutex>& lock,
                        DWORD timeout_ms, const std::function<bool()>& ready) {
  if (!t_alertable || t_queue == nullptr) return GetClock().WaitUntil(channel, lock, timeout_ms, ready);
  ApcQueue& queue = *t_queue;
  {
    std::lock_guard hold(queue.mutex);
    queue.waiting_on = channel;
  }
  GetClock().WaitUntil(channel, lock, timeout_ms, [&] { return ready() || queue.HasCalls(); });
  {
    std::lock_guard hold(queue.mutex);
    queue.waiting_on = nullptr;
  }
  return ready();
}

}  // namespace detail
}  // namespace win32
