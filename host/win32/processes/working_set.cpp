/*
 * Answers queries for the process's memory size and accepts requests to shrink memory use, which
 * go to the call log while it is active. The size comes from /proc/self/status unless a test has
 * set one. Among the requests, only SetProcessWorkingSetSize with both limits at -1 acts on
 * memory; the others just log and answer.
 */
#include "win32/processes/working_set.h"

#include <malloc.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>

#include "win32/processes/handles.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {

namespace {

// Wider than the 32-bit sizes it holds, so that -1 can mean "not set" while 0 remains a usable
// test size.
std::atomic<int64_t> g_size_for_tests{-1};

// Writes the all-ones value as "-1", the way callers pass it, rather than as a huge unsigned
// number.
std::string LimitText(size_t value) {
  return value == static_cast<size_t>(-1) ? std::string("-1") : std::to_string(value);
}

// The resident set of this process in bytes; 0 when it cannot be read.
uint64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives the figure in kB. For "VmRSS: 2048 kB", stoull skips the blanks, stops
    // after the digits, and the result is 2048 * 1024 = 2097152.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace

// Writes to `information` and `return_length` only on success. A size that cannot be read is
// reported as 0, not as a failure.
NTSTATUS NtQueryInformationProcess(HANDLE process, DWORD information_class, void* information, DWORD length,
                                   DWORD* return_length) noexcept {
  if (process != GetCurrentProcess() || information == nullptr) return STATUS_INVALID_PARAMETER;
  if (information_class != kProcessVmCounters) return STATUS_INVALID_INFO_CLASS;
  if (length != sizeof(VmCounters32)) return STATUS_INFO_LENGTH_MISMATCH;
  VmCounters32 counters{};
  const int64_t fixed = g_size_for_tests.load();
  uint64_t size = 0;
  try {
    size = fixed >= 0 ? static_cast<uint64_t>(fixed) : ResidentBytes();
  } catch (...) {
    size = 0;
  }
  // Caps instead of cutting off high bits: 5 GiB becomes 0xFFFFFFFF, where a plain cast would give
  // 1 GiB.
  counters.workingSetSize = static_cast<uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size);
  // No peak is tracked, so it equals the current size.
  counters.peakWorkingSetSize = counters.workingSetSize;
  std::memcpy(information, &counters, sizeof counters);
  if (return_length != nullptr) *return_length = sizeof counters;
  return STATUS_SUCCESS;
}

NTSTATUS ZwSetSystemInformation(DWORD information_class, void* information, DWORD length) noexcept {
  if (information_class != kSystemMemoryListInformation) return STATUS_INVALID_INFO_CLASS;
  if (information == nullptr || length != sizeof(uint32_t)) return STATUS_INFO_LENGTH_MISMATCH;
  uint32_t command = 0;
  // Copied bytewise, so the caller's buffer need not be aligned.
  std::memcpy(&command, information, sizeof command);
  if (IsCallLogActive()) LogCall("ZwSetSystemInformation " + std::to_string(information_class) + " " + std::to_string(command));
  return STATUS_SUCCESS;
}

BOOL SetProcessWorkingSetSize(HANDLE process, size_t minimum, size_t maximum) noexcept {
  if (process != GetCurrentProcess()) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  if (IsCallLogActive()) LogCall("SetProcessWorkingSetSize " + LimitText(minimum) + " " + LimitText(maximum));
  // Emptying the working set: the heap gives back what it does not use.
  if (minimum == static_cast<size_t>(-1) && maximum == static_cast<size_t>(-1)) malloc_trim(0);
  return 1;
}

BOOL SetSystemFileCacheSize(size_t minimum, size_t maximum, DWORD flags) noexcept {
  if (FailOnDemand("SetSystemFileCacheSize")) return 0;
  if (IsCallLogActive()) {
    LogCall("SetSystemFileCacheSize " + LimitText(minimum) + " " + LimitText(maximum) + " " + std::to_string(flags));
  }
  return 1;
}

// An empty `size` brings back the real measurement.
void SetWorkingSetSizeForTests(std::optional<uint32_t> size) noexcept {
  g_size_for_tests.store(size ? static_cast<int64_t>(*size) : -1);
}

}  // namespace win32
