#include "diagnostics/crash_hook.h"

#include <atomic>
#include <cstdlib>

namespace diagnostics {
namespace {

std::atomic<CrashHook> g_hook{nullptr};

}  // namespace

CrashHook SetCrashHook(CrashHook hook) noexcept {
  CrashHook previous = g_hook.exchange(hook);
  return previous != nullptr ? previous : &WriteMarkerToAddressZero;
}

void CrashWithMarker(uint32_t marker) {
  const CrashHook hook = g_hook.load();
  (hook != nullptr ? hook : &WriteMarkerToAddressZero)(marker);
}

// The sanitizers would report the store instead of letting it fault.
__attribute__((no_sanitize("address", "undefined"), noinline)) void WriteMarkerToAddressZero(uint32_t marker) {
  uintptr_t address = 0;
  // Hides the null address from the optimiser, which would otherwise put a
  // trap instruction in place of the store.
  asm volatile("" : "+r"(address));
  *reinterpret_cast<volatile uint32_t*>(address) = marker;
  std::abort();  // not reached
}

}  // namespace diagnostics
