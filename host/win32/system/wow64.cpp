#include "win32/system/wow64.h"

#include <atomic>

#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

#if defined(__x86_64__)
constexpr bool kBuiltWow64 = true;
#else
constexpr bool kBuiltWow64 = false;
#endif

std::atomic<bool> g_wow64{kBuiltWow64};

}  // namespace

BOOL IsWow64Process(HANDLE, BOOL* wow64) noexcept {
  if (FailOnDemand("IsWow64Process")) return kFalse;
  if (wow64 == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  *wow64 = g_wow64.load() ? kTrue : kFalse;
  return kTrue;
}

void SetWow64ForTesting(bool wow64) noexcept { g_wow64 = wow64; }
void ResetWow64ForTesting() noexcept { g_wow64 = kBuiltWow64; }

}  // namespace win32
