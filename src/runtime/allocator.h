// The allocator handle that framework strings, vectors and value holders carry,
// so that memory always goes back to the allocator that gave it. Without an
// interface the process heap serves. Not synchronised; the interface is.
#pragma once

#include <cstddef>
#include <new>

#include "runtime/iobject.h"

namespace oru {

class abi_v1_allocator {
 public:
  abi_v1_allocator() noexcept = default;
  explicit abi_v1_allocator(IAllocator* allocator) noexcept : m_allocator(allocator) {
    if (m_allocator != nullptr) m_allocator->AddRef();
  }
  abi_v1_allocator(const abi_v1_allocator& other) noexcept : abi_v1_allocator(other.m_allocator) {}
  abi_v1_allocator& operator=(const abi_v1_allocator& other) noexcept {
    abi_v1_allocator copy(other);
    swap(copy);
    return *this;
  }
  ~abi_v1_allocator() {
    if (m_allocator != nullptr) m_allocator->Release();
  }

  void swap(abi_v1_allocator& other) noexcept {
    IAllocator* t = m_allocator;
    m_allocator = other.m_allocator;
    other.m_allocator = t;
  }

  // Null when memory ran out. The alignment is passed along for the record;
  // neither the interface nor the heap uses it.
  void* allocate(size_t bytes, size_t alignment = 1) const noexcept;
  void deallocate(void* block) const noexcept;

  template <class T>
  T* allocate_n(size_t n) const {
    void* block = allocate(n * sizeof(T), alignof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }

  IAllocator* get() const noexcept { return m_allocator; }
  bool operator==(const abi_v1_allocator& other) const noexcept { return m_allocator == other.m_allocator; }

 private:
  IAllocator* m_allocator = nullptr;
};

}  // namespace oru
