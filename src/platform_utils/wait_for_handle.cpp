#include "platform_utils/wait_for_handle.h"

#include "runtime/win32_result.h"
#include "win32/processes/handles.h"
#include "win32/system/last_error.h"

namespace win32 {

oru::result_t WaitForHandle(HANDLE handle, DWORD timeout_ms) noexcept {
  switch (WaitForSingleObjectEx(handle, timeout_ms, kFalse)) {
    case WAIT_OBJECT_0:
      return 0;
    case WAIT_TIMEOUT:
      return 1;
    case WAIT_ABANDONED:
      return static_cast<oru::result_t>(0x80010106);
    default:
      return oru::windows::ResultFromWin32Error(GetLastError());
  }
}

}  // namespace win32
