#include "doubles/filling_belvok_heap.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "runtime/result.h"

namespace oru::test {
namespace {

constexpr size_t kSlots = 64;

result_t Unsupported() { return eNotSupported; }

}  // namespace

FillingBelvokHeap::FillingBelvokHeap() {
  static const std::array<belvok::Operation, kSlots> table = [] {
    std::array<belvok::Operation, kSlots> t{};
    t.fill(reinterpret_cast<belvok::Operation>(&Unsupported));
    t[belvok::kOpAlloc] = reinterpret_cast<belvok::Operation>(&FillingBelvokHeap::Alloc);
    t[belvok::kOpRealloc] = reinterpret_cast<belvok::Operation>(&FillingBelvokHeap::Realloc);
    t[belvok::kOpFree] = reinterpret_cast<belvok::Operation>(&FillingBelvokHeap::Free);
    return t;
  }();
  m_ref.ref.object_table = table.data();
  m_ref.ref.system_table = table.data();
  m_ref.owner = this;
}

FillingBelvokHeap::~FillingBelvokHeap() {
  for (const auto& [block, size] : m_live) std::free(const_cast<void*>(block));
}

FillingBelvokHeap* FillingBelvokHeap::From(belvok::SystemRef system) noexcept {
  return reinterpret_cast<HeapRef*>(belvok::ObjectOfSystem(system))->owner;
}

void* FillingBelvokHeap::NewBlockLocked(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  std::memset(block, kFill, size);
  m_live.emplace(block, size);
  return block;
}

result_t FillingBelvokHeap::Alloc(belvok::SystemRef system, void** out, uint32_t size) {
  FillingBelvokHeap* heap = From(system);
  std::lock_guard lock(heap->m_mutex);
  *out = heap->NewBlockLocked(size);
  return *out == nullptr ? eOutOfMemory : sOk;
}

result_t FillingBelvokHeap::Realloc(belvok::SystemRef system, void** inout, void* old, uint32_t size) {
  FillingBelvokHeap* heap = From(system);
  std::lock_guard lock(heap->m_mutex);
  *inout = nullptr;
  size_t old_size = 0;
  if (old != nullptr) {
    const auto it = heap->m_live.find(old);
    if (it == heap->m_live.end()) return eInvalidArgument;
    old_size = it->second;
  }
  void* block = heap->NewBlockLocked(size);
  if (block == nullptr) return eOutOfMemory;
  if (old != nullptr) {
    std::memcpy(block, old, std::min(old_size, size_t{size}));
    heap->m_live.erase(old);
    std::free(old);
  }
  *inout = block;
  return sOk;
}

result_t FillingBelvokHeap::Free(belvok::SystemRef system, void* block) {
  FillingBelvokHeap* heap = From(system);
  std::lock_guard lock(heap->m_mutex);
  if (block == nullptr) return sOk;
  const auto it = heap->m_live.find(block);
  if (it == heap->m_live.end()) return eInvalidArgument;
  heap->m_live.erase(it);
  std::free(block);
  return sOk;
}

size_t FillingBelvokHeap::LiveBlocks() const {
  std::lock_guard lock(m_mutex);
  return m_live.size();
}

size_t FillingBelvokHeap::BlockSize(const void* block) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_live.find(block);
  return it == m_live.end() ? 0 : it->second;
}

}  // namespace oru::test
