// The process heap: the allocator of last resort for framework strings and
// vectors that carry no allocator interface. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

HANDLE GetProcessHeap() noexcept;
// Null (last error 8) when memory ran out; flags are accepted and ignored.
void* HeapAlloc(HANDLE heap, DWORD flags, size_t bytes) noexcept;
BOOL HeapFree(HANDLE heap, DWORD flags, void* block) noexcept;

// Test seam: the next `count` HeapAlloc calls fail as if memory ran out.
void FailNextHeapAllocs(uint32_t count) noexcept;

}  // namespace win32

#pragma GCC visibility pop
