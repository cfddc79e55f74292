// Internal to the layer: the common shape of its own kernel objects, whose
// state is guarded by their wait channel's mutex and whose waits go through
// the installed clock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "win32/processes/apc.h"
#include "win32/processes/handles.h"
#include "win32/system/clock.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

namespace detail {
// Tells WaitForMultipleObjects that some object may have become ready.
void NoteSignal() noexcept;
}  // namespace detail

class SignalObject : public KernelObject {
 protected:
  std::unique_lock<std::mutex> Lock() const { return std::unique_lock(m_channel->mutex); }
  // With the lock held, after a change that may make a waiter ready.
  void WakeWaiters() const {
    m_channel->cv.notify_all();
    detail::NoteSignal();
  }
  // With the lock held: false when timeout_ms passed before `ready` held, or
  // when a call was queued to a thread waiting alertably (apc.h).
  bool WaitReady(std::unique_lock<std::mutex>& lock, DWORD timeout_ms, const std::function<bool()>& ready) const {
    return detail::WaitReadyOrAlerted(m_channel, lock, timeout_ms, ready);
  }

 private:
  std::shared_ptr<WaitChannel> m_channel = std::make_shared<WaitChannel>();
};

// Called on a thread as it ends, before its thread object is signalled:
// every mutex it still owns becomes abandoned.
void AbandonMutexesOfEndingThread() noexcept;

}  // namespace win32

#pragma GCC visibility pop
