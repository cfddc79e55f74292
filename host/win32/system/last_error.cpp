#include "win32/system/last_error.h"

namespace win32 {
namespace {
thread_local DWORD t_last_error = 0;
}

DWORD GetLastError() noexcept { return t_last_error; }
void SetLastError(DWORD error) noexcept { t_last_error = error; }

}  // namespace win32
