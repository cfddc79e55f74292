/*
 * Serves blocks from malloc and keeps the address and asked size of the live ones in m_live, which
 * Free, Realloc and the queries look up before they touch memory. Alloc and Realloc log the size,
 * ask RefuseLocked whether to fail, and then take a block from NewBlockLocked. One mutex guards
 * this state; the methods ending in Locked expect it held and must not lock it again, since it is
 * not recursive.
 */
#include "belvok_host/counting_heap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace belvok_host {

CountingHeap::~CountingHeap() {
  for (const auto& [block, size] : m_live) std::free(const_cast<void*>(block));
}

// Numbers the call and tells whether it must fail. RefuseAt stores absolute numbers: after 4
// calls, RefuseAt(2) stores 6, so call 5 passes and call 6 fails. A number is used up even while
// m_refuse_all is set.
bool CountingHeap::RefuseLocked() {
  const uint64_t call = ++m_allocating_calls;
  bool refuse = m_refuse_all;
  const auto it = std::find(m_refuse_at.begin(), m_refuse_at.end(), call);
  if (it != m_refuse_at.end()) {
    m_refuse_at.erase(it);
    refuse = true;
  }
  if (refuse) ++m_refused;
  return refuse;
}

void* CountingHeap::NewBlockLocked(size_t size) {
  // malloc(0) may give null, which would look like a failure, so one byte is asked for while
  // m_live records size 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) m_live.emplace(block, size);
  return block;
}

void* CountingHeap::Alloc(size_t size) {
  std::lock_guard lock(m_mutex);
  m_alloc_sizes.push_back(size);
  if (RefuseLocked()) return nullptr;
  return NewBlockLocked(size);
}

void* CountingHeap::Realloc(void* old, size_t size, bool* ok) {
  std::lock_guard lock(m_mutex);
  m_realloc_sizes.push_back(size);
  *ok = false;
  size_t old_size = 0;
  if (old != nullptr) {
    const auto it = m_live.find(old);
    if (it == m_live.end()) return nullptr;
    old_size = it->second;
  }
  // Handled before RefuseLocked, so a resize to 0 is neither numbered nor refused, even under
  // RefuseAll.
  if (size == 0) {
    if (old != nullptr) {
      m_live.erase(old);
      std::free(old);
      ++m_frees;
    }
    *ok = true;
    return nullptr;
  }
  if (RefuseLocked()) return nullptr;
  // The new block is made while the old one is live, so the addresses differ and a failure leaves
  // the old content intact. Growing 8 bytes to 32 copies 8; shrinking 32 to 8 copies 8 too.
  void* block = NewBlockLocked(size);
  if (block == nullptr) return nullptr;
  if (old != nullptr) {
    std::memcpy(block, old, std::min(old_size, size));
    m_live.erase(old);
    std::free(old);
  }
  *ok = true;
  return block;
}

bool CountingHeap::Free(void* block) {
  if (block == nullptr) return true;
  std::lock_guard lock(m_mutex);
  const auto it = m_live.find(block);
  if (it == m_live.end()) return false;
  m_live.erase(it);
  std::free(block);
  ++m_frees;
  return true;
}

void CountingHeap::RefuseAt(uint32_t n) {
  std::lock_guard lock(m_mutex);
  m_refuse_at.push_back(m_allocating_calls + (n == 0 ? 1 : n));
}

void CountingHeap::RefuseAll(bool refuse) {
  std::lock_guard lock(m_mutex);
  m_refuse_all = refuse;
}

uint32_t CountingHeap::AllocCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<uint32_t>(m_alloc_sizes.size());
}

uint32_t CountingHeap::ReallocCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<uint32_t>(m_realloc_sizes.size());
}

uint32_t CountingHeap::FreeCount() const {
  std::lock_guard lock(m_mutex);
  return m_frees;
}

uint32_t CountingHeap::RefusedCount() const {
  std::lock_guard lock(m_mutex);
  return m_refused;
}

std::vector<size_t> CountingHeap::AllocSizes() const {
  std::lock_guard lock(m_mutex);
  return m_alloc_sizes;
}

std::vector<size_t> CountingHeap::ReallocSizes() const {
  std::lock_guard lock(m_mutex);
  return m_realloc_sizes;
}

size_t CountingHeap::LiveBlocks() const {
  std::lock_guard lock(m_mutex);
  return m_live.size();
}

size_t CountingHeap::LiveBytes() const {
  std::lock_guard lock(m_mutex);
  size_t total = 0;
  for (const auto& [block, size] : m_live) total += size;
  return total;
}

bool CountingHeap::Owns(const void* block) const {
  std::lock_guard lock(m_mutex);
  return m_live.count(block) != 0;
}

size_t CountingHeap::BlockSize(const void* block) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_live.find(block);
  return it == m_live.end() ? 0 : it->second;
}

}  // namespace belvok_host
