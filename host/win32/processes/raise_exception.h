// Software exceptions as far as the library raises them: continuable ones
// that carry information to a debugger. A first-chance observer (the debug
// hook, none by default) sees each one; execution then goes on after the
// call, as it does under a handler that continues at once.
//
// Threading: thread-safe; install or remove the hook while no exception is
// raised.
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using ULONG_PTR = uintptr_t;
inline constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;
inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

using DebugExceptionHook = void (*)(DWORD code, DWORD flags, DWORD argument_count, const ULONG_PTR* arguments,
                                    void* context);

// Hands the exception to the hook; at most 15 arguments reach it.
void RaiseException(DWORD code, DWORD flags, DWORD argument_count, const ULONG_PTR* arguments) noexcept;

// --- test seam ---
// Installs `hook` (null: none) with its context; answers the previous hook.
DebugExceptionHook SetDebugExceptionHook(DebugExceptionHook hook, void* context) noexcept;

}  // namespace win32

#pragma GCC visibility pop
