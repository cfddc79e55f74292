// Locked physical memory as Windows' Address Windowing Extensions give it:
// physical pages allocated to the process, an address range reserved for
// them, the pages mapped into it and out again, both freed.
//
// Over Linux the pages of one allocation are a memfd held in memory with
// mlock (through a mapping of the layer's own), so a refused mlock (an
// RLIMIT_MEMLOCK too small) makes the allocation fail as Windows fails
// without quota. Like Windows, the allocation needs "SeLockMemoryPrivilege"
// enabled in the process token. A page number names one page of one
// allocation; mapping puts that page of the memfd at an address of a range
// reserved here, unmapping puts inaccessible memory there again.
//
// Only the current process (GetCurrentProcess) is served; only ranges
// reserved by VirtualAlloc with MEM_RESERVE | MEM_PHYSICAL take pages.
//
// Threading: every call is thread-safe. A range's contents are the caller's
// to synchronise.
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr DWORD MEM_COMMIT = 0x1000;
inline constexpr DWORD MEM_RESERVE = 0x2000;
inline constexpr DWORD MEM_RELEASE = 0x8000;
inline constexpr DWORD MEM_PHYSICAL = 0x400000;
inline constexpr DWORD PAGE_READWRITE = 0x04;

inline constexpr DWORD kErrorPrivilegeNotHeld = 1314;
inline constexpr DWORD kErrorWorkingSetQuota = 1453;

// Allocates *page_count pages (never fewer: all or none) and writes their
// numbers to `pages`. Error 1314 without the privilege enabled, 1453 when
// the pages cannot be locked, 87 for another process, a count of 0 or null
// arguments.
BOOL AllocateUserPhysicalPages(HANDLE process, uintptr_t* page_count, uintptr_t* pages) noexcept;
// Frees the listed pages; an allocation's memory goes with its last page.
// Error 87 (nothing freed) when any of them is not allocated.
BOOL FreeUserPhysicalPages(HANDLE process, uintptr_t* page_count, uintptr_t* pages) noexcept;
// Maps the listed pages, in order, from `address` on (a null list unmaps
// `page_count` pages there). Error 87, nothing changed, when the pages do
// not lie inside one reserved range or a page is not allocated.
BOOL MapUserPhysicalPages(void* address, uintptr_t page_count, uintptr_t* pages) noexcept;

// Only MEM_RESERVE | MEM_PHYSICAL with PAGE_READWRITE and a null address:
// `size` rounded up to whole pages of inaccessible address space (error 87
// for anything else, 8 when the space cannot be had).
void* VirtualAlloc(void* address, uintptr_t size, DWORD allocation_type, DWORD protect) noexcept;
// Only MEM_RELEASE with size 0 of a range VirtualAlloc reserved (error 487
// otherwise); pages mapped there are unmapped, not freed.
BOOL VirtualFree(void* address, uintptr_t size, DWORD free_type) noexcept;

}  // namespace win32

#pragma GCC visibility pop
