#include "win32/system/performance_counter.h"

#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {
constexpr DWORD kErrorNoAccess = 998;
}  // namespace

BOOL QueryPerformanceCounter(int64_t* count) noexcept {
  if (count == nullptr) {
    SetLastError(kErrorNoAccess);
    return kFalse;
  }
  *count = static_cast<int64_t>(GetTickCount64()) * (kPerformanceFrequency / 1000);
  return kTrue;
}

BOOL QueryPerformanceFrequency(int64_t* frequency) noexcept {
  if (frequency == nullptr) {
    SetLastError(kErrorNoAccess);
    return kFalse;
  }
  *frequency = kPerformanceFrequency;
  return kTrue;
}

}  // namespace win32
