#include "win32/processes/raise_exception.h"

#include <algorithm>
#include <atomic>

namespace win32 {
namespace {

std::atomic<DebugExceptionHook> g_hook{nullptr};
std::atomic<void*> g_context{nullptr};

}  // namespace

void RaiseException(DWORD code, DWORD flags, DWORD argument_count, const ULONG_PTR* arguments) noexcept {
  const DebugExceptionHook hook = g_hook.load();
  if (hook == nullptr) return;
  const DWORD count = arguments == nullptr ? 0 : std::min(argument_count, EXCEPTION_MAXIMUM_PARAMETERS);
  hook(code, flags, count, count == 0 ? nullptr : arguments, g_context.load());
}

DebugExceptionHook SetDebugExceptionHook(DebugExceptionHook hook, void* context) noexcept {
  g_context.store(context);
  return g_hook.exchange(hook);
}

}  // namespace win32
