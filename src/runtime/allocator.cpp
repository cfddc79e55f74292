#include "runtime/allocator.h"

#include "win32/processes/heap.h"

namespace oru {

void* abi_v1_allocator::allocate(size_t bytes, size_t) const noexcept {
  if (m_allocator != nullptr) return m_allocator->Alloc(bytes);
  return ::win32::HeapAlloc(::win32::GetProcessHeap(), 0, bytes);
}

void abi_v1_allocator::deallocate(void* block) const noexcept {
  if (block == nullptr) return;
  if (m_allocator != nullptr) {
    m_allocator->Free(block);
  } else {
    ::win32::HeapFree(::win32::GetProcessHeap(), 0, block);
  }
}

}  // namespace oru
