/*
 * Serves one process-wide heap from malloc and free, taking the address of a private tag as its
 * only valid handle; an armed countdown makes allocations fail before malloc is reached.
 */
#include "win32/processes/heap.h"

#include <atomic>
#include <cstdlib>

#include "win32/system/last_error.h"

namespace win32 {
namespace {
// Any stable non-null value; there is one heap.
int g_process_heap_tag;
std::atomic<uint32_t> g_failures_left{0};
}

HANDLE GetProcessHeap() noexcept { return &g_process_heap_tag; }

void* HeapAlloc(HANDLE heap, DWORD, size_t bytes) noexcept {
  if (heap != &g_process_heap_tag) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  uint32_t left = g_failures_left.load(std::memory_order_relaxed);
  // A failed exchange reloads left, and a successful one keeps the value before the decrement, so
  // nonzero below means this call used up a failure.
  while (left != 0 && !g_failures_left.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 0) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  // malloc(0) may return null, which would read as memory running out.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) SetLastError(kErrorNotEnoughMemory);
  return block;
}

BOOL HeapFree(HANDLE heap, DWORD, void* block) noexcept {
  if (heap != &g_process_heap_tag) {
    SetLastError(kErrorInvalidHandle);
    return kFalse;
  }
  std::free(block);
  return kTrue;
}

}  // namespace win32

namespace win32 {
void FailNextHeapAllocs(uint32_t count) noexcept { g_failures_left.store(count); }
}  // namespace win32
