/*
 * Grants blocks from malloc and keeps each live one, with its requested size, in a map that Free
 * and the live-block queries consult. A refused call is still counted and its size recorded, but
 * it never enters the map. The methods that read or change this state share one mutex, while the
 * destructor takes no lock and so must run after the last user is done.
 */
#include "doubles/counting_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace oru::test {

CountingAllocator::~CountingAllocator() {
  // Whatever is left is freed here so that a failing test does not also leak.
  for (auto& [block, size] : m_live) std::free(const_cast<void*>(block));
}

void* CountingAllocator::Alloc(size_t size) {
  std::lock_guard lock(m_mutex);
  ++m_allocs;
  m_sizes.push_back(size);
  auto refused = std::find(m_refuse_at.begin(), m_refuse_at.end(), m_allocs);
  if (m_refuse_all || refused != m_refuse_at.end()) {
    // A request that comes due while everything is refused is used up as well.
    if (refused != m_refuse_at.end()) m_refuse_at.erase(refused);
    ++m_refused;
    return nullptr;
  }
  // malloc(0) may give null, which would look like a refusal, so one byte is asked for while the
  // map keeps the size 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    ++m_refused;
    return nullptr;
  }
  m_live.emplace(block, size);
  return block;
}

void* CountingAllocator::Realloc(void*, size_t) {
  ADD_FAILURE() << "IAllocator::Realloc called";
  return nullptr;
}

void CountingAllocator::Free(void* block) {
  if (block == nullptr) return;
  std::lock_guard lock(m_mutex);
  auto it = m_live.find(block);
  // A second Free of the same block also ends here, because the first one erased its entry.
  if (it == m_live.end()) {
    ADD_FAILURE() << "IAllocator::Free of a block this allocator did not give: " << block;
    return;
  }
  m_live.erase(it);
  ++m_frees;
  std::free(block);
}

void CountingAllocator::RefuseAlloc(uint32_t n) {
  if (n == 0) return;
  std::lock_guard lock(m_mutex);
  // Stored as an absolute call number: after 3 Allocs, n = 2 stores 5, so the 4th call passes and
  // the 5th is refused.
  m_refuse_at.push_back(m_allocs + n);
}

void CountingAllocator::RefuseAllAllocs(bool refuse) {
  std::lock_guard lock(m_mutex);
  m_refuse_all = refuse;
}

uint32_t CountingAllocator::AllocCount() const {
  std::lock_guard lock(m_mutex);
  return m_allocs;
}

uint32_t CountingAllocator::RefusedCount() const {
  std::lock_guard lock(m_mutex);
  return m_refused;
}

uint32_t CountingAllocator::FreeCount() const {
  std::lock_guard lock(m_mutex);
  return m_frees;
}

std::vector<size_t> CountingAllocator::AllocSizes() const {
  std::lock_guard lock(m_mutex);
  return m_sizes;
}

size_t CountingAllocator::LastAllocSize() const {
  std::lock_guard lock(m_mutex);
  return m_sizes.empty() ? 0 : m_sizes.back();
}

size_t CountingAllocator::LiveBlocks() const {
  std::lock_guard lock(m_mutex);
  return m_live.size();
}

size_t CountingAllocator::LiveBytes() const {
  std::lock_guard lock(m_mutex);
  size_t total = 0;
  for (const auto& [block, size] : m_live) total += size;
  return total;
}

size_t CountingAllocator::BlockSize(const void* block) const {
  std::lock_guard lock(m_mutex);
  auto it = m_live.find(block);
  return it == m_live.end() ? 0 : it->second;
}

}  // namespace oru::test
