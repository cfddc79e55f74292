// The process's working set: its size (NtQueryInformationProcess, class 3,
// the VM counters record), emptying it (SetProcessWorkingSetSize with both
// limits all ones, which gives the freed heap back with malloc_trim), and
// the system's modified-page flush (ZwSetSystemInformation, class 80,
// command 3) and the system file cache's limits (SetSystemFileCacheSize),
// which only record. The size is the process's resident set
// (VmRSS) unless a test sets it. Calls are recorded in the call log
// ("SetProcessWorkingSetSize -1 -1", "ZwSetSystemInformation 80 3",
// "SetSystemFileCacheSize -1 -1 0"); SetSystemFileCacheSize fails on demand.
// Both native calls are exports of "ntdll.dll" (system_modules.h).
//
// Threading: every call is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "win32/system/system_facts.h"
#include "win32/system/types.h"

#pragma GCC visibility push(default)

namespace win32 {

inline constexpr DWORD kProcessVmCounters = 3;
inline constexpr DWORD kSystemMemoryListInformation = 80;
inline constexpr DWORD kMemoryFlushModifiedList = 3;

// The 32-bit VM counters record (44 bytes); WorkingSetSize is its fifth field.
struct VmCounters32 {
  uint32_t peakVirtualSize;
  uint32_t virtualSize;
  uint32_t pageFaultCount;
  uint32_t peakWorkingSetSize;
  uint32_t workingSetSize;
  uint32_t quotaPeakPagedPoolUsage;
  uint32_t quotaPagedPoolUsage;
  uint32_t quotaPeakNonPagedPoolUsage;
  uint32_t quotaNonPagedPoolUsage;
  uint32_t pagefileUsage;
  uint32_t peakPagefileUsage;
};
static_assert(sizeof(VmCounters32) == 44);

// The current process (GetCurrentProcess) and class 3 with a 44-byte record
// only; else STATUS_INVALID_INFO_CLASS or STATUS_INFO_LENGTH_MISMATCH.
NTSTATUS NtQueryInformationProcess(HANDLE process, DWORD information_class, void* information, DWORD length,
                                   DWORD* return_length) noexcept;
// Class 80 with a 4-byte command only; recorded, nothing flushed.
NTSTATUS ZwSetSystemInformation(DWORD information_class, void* information, DWORD length) noexcept;
BOOL SetProcessWorkingSetSize(HANDLE process, size_t minimum, size_t maximum) noexcept;
// Recorded, nothing changed; both limits all ones with no flags flushes the
// cache on Windows.
BOOL SetSystemFileCacheSize(size_t minimum, size_t maximum, DWORD flags) noexcept;

// The size answered from now on (none: the resident set again).
void SetWorkingSetSizeForTests(std::optional<uint32_t> size) noexcept;

}  // namespace win32

#pragma GCC visibility pop
