#include "runtime/event.h"

#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace oru::win32 {

result_t Event::Create(bool auto_reset) noexcept {
  ::win32::HANDLE event =
      ::win32::CreateEventA(nullptr, auto_reset ? ::win32::kFalse : ::win32::kTrue, ::win32::kFalse, nullptr);
  // Taken before closing the old event can overwrite it.
  const uint32_t error = event == nullptr ? ::win32::GetLastError() : ::win32::kErrorSuccess;
  Reset(event);
  return event != nullptr ? sOk : detail::ResultFromFailedCall(error);
}

result_t Event::Wait(::win32::HANDLE handle) noexcept {
  switch (::win32::WaitForSingleObjectEx(handle, ::win32::INFINITE, ::win32::kFalse)) {
    case ::win32::WAIT_OBJECT_0:
      return sOk;
    case ::win32::WAIT_ABANDONED:
      return eWaitAbandoned;
    default:
      return detail::ResultFromFailedCall(::win32::GetLastError());
  }
}

result_t Event::Wait(::win32::HANDLE handle, uint32_t timeout_ms) noexcept {
  switch (::win32::WaitForSingleObjectEx(handle, timeout_ms, ::win32::kFalse)) {
    case ::win32::WAIT_OBJECT_0:
      return sOk;
    case ::win32::WAIT_TIMEOUT:
      return sFalse;
    case ::win32::WAIT_ABANDONED:
      return eWaitAbandoned;
    default:
      return detail::ResultFromFailedCall(::win32::GetLastError());
  }
}

}  // namespace oru::win32
