// The one way the diagnostics logics crash the process on purpose: a hook
// that gets the 32-bit marker the crash dump is to show. The default hook
// writes the marker to address 0, an access violation whose faulting store
// carries it, for the process's own crash handling to record. Tests install
// a hook that only records.
//
// Threading: the hook is one process-wide pointer, read and swapped
// atomically.
#pragma once

#include <cstdint>

namespace diagnostics {

using CrashHook = void (*)(uint32_t marker);

// Installs `hook` (null: the default) and answers the one it replaces.
CrashHook SetCrashHook(CrashHook hook) noexcept;
// Calls the installed hook. Returns only when that hook returns.
void CrashWithMarker(uint32_t marker);
// The default hook: never returns.
[[noreturn]] void WriteMarkerToAddressZero(uint32_t marker);

}  // namespace diagnostics
