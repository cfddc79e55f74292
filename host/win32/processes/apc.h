// Asynchronous procedure calls: every thread has a queue of calls that run on
// that thread only while it waits alertably (WaitForSingleObjectEx with
// `alertable` true, handles.h). The layer's own sources queue their
// completions to the thread that asked (service status notifications).
//
// An alertable wait first runs every call already queued and answers
// WAIT_IO_COMPLETION without looking at the object; otherwise it waits, and a
// call queued meanwhile ends a wait on one of the layer's own objects (events,
// mutexes, threads) the same way, the object left as it was. A wait that
// ends for its object answers as a plain wait; the calls then wait for the
// next alertable one. What is still queued when a thread ends never runs.
//
// Threading: QueueApc may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "win32/processes/handles.h"
#include "win32/system/clock.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// An alertable wait that ran queued calls.
inline constexpr DWORD WAIT_IO_COMPLETION = 0xC0;

class ApcQueue;

// The calling thread's queue, for handing to a source that completes later.
// Empty only when no queue could be made (out of memory).
std::weak_ptr<ApcQueue> CurrentThreadApcQueue() noexcept;

// Queues `call` to the thread of `target`: false (and `call` dropped) when
// that thread has ended.
bool QueueApc(const std::weak_ptr<ApcQueue>& target, std::function<void()> call) noexcept;

namespace detail {

// WaitForSingleObjectEx's alertable form. An injected failure of
// "WaitForSingleObjectEx" (call_faults.h) is taken here, before anything
// runs: WAIT_FAILED with the injected error.
DWORD WaitAlertably(KernelObject& object, DWORD timeout_ms) noexcept;

// The layer's objects' timed wait (clock.h's WaitUntil): during an alertable
// wait of the calling thread it also ends when a call is queued to it, and
// answers whether `ready` holds.
bool WaitReadyOrAlerted(const std::shared_ptr<WaitChannel>& channel, std::unique_lock<std::mutex>& lock,
                        DWORD timeout_ms, const std::function<bool()>& ready);

}  // namespace detail
}  // namespace win32

#pragma GCC visibility pop
