// An unnamed Win32 event held by its owner, and the wait the module uses on
// events and threads alike. Owners signal and reset the event themselves
// (win32::SetEvent / win32::ResetEvent on get()).
//
// Threading: the wrapper is not synchronised (its owner guards it); the event
// itself may be signalled and waited on from any thread.
#pragma once

#include <cstdint>

#include "runtime/handle.h"
#include "runtime/iobject.h"
#include "runtime/result.h"

namespace oru::win32 {

// Answered by Wait when the object was abandoned.
inline constexpr result_t eWaitAbandoned = MakeResult(0x80010106);

class Event : public Handle {
 public:
  // A new unnamed event, not signalled: auto reset (one wait through per
  // SetEvent) or manual reset. The event held before is closed, also when
  // the creation fails, which leaves a null handle and answers the converted
  // last error.
  result_t Create(bool auto_reset) noexcept;

  // Waits without time-out, not alertable: 0 when signalled, eWaitAbandoned
  // for an abandoned mutex, else the converted last error. Joining a thread
  // is this wait on its handle.
  static result_t Wait(::win32::HANDLE handle) noexcept;
  result_t Wait() const noexcept { return Wait(get()); }
  // The same with a limit on the installed clock: 1 when it passed first.
  static result_t Wait(::win32::HANDLE handle, uint32_t timeout_ms) noexcept;
  result_t Wait(uint32_t timeout_ms) const noexcept { return Wait(get(), timeout_ms); }
};

}  // namespace oru::win32
