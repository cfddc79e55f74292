#include "win32/heap.h"

#include <cstdlib>

#include "win32/last_error.h"

namespace win32 {
namespace {
// Any stable non-null value; there is one heap.
int g_process_heap_tag;
}

HANDLE GetProcessHeap() noexcept { return &g_process_heap_tag; }

void* HeapAlloc(HANDLE heap, DWORD, size_t bytes) noexcept {
  if (heap != &g_process_heap_tag) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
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
