// The root object's heap: every block it gives is known, counted and can be
// refused on demand, so tests see exactly what the module allocates and a
// block freed twice or never given is refused instead of corrupting memory.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace belvok_host {

class CountingHeap {
 public:
  CountingHeap() = default;
  // Frees the blocks still live.
  ~CountingHeap();
  CountingHeap(const CountingHeap&) = delete;
  CountingHeap& operator=(const CountingHeap&) = delete;

  // A new block of `size` bytes (size 0 gives a block too); null when refused.
  void* Alloc(size_t size);
  // `old` resized to `size`, content kept; the block always moves, so a
  // stale pointer shows. Null `old` is Alloc. Size 0 frees `old` and gives
  // null with *ok true. On refusal (or an unknown `old`) null with *ok
  // false, `old` untouched.
  void* Realloc(void* old, size_t size, bool* ok);
  // False (and nothing freed) for a block this heap did not give; null is
  // accepted and not counted.
  bool Free(void* block);

  // The n-th allocating call (Alloc or growing Realloc) from now (1: the
  // next) is refused; each request refuses one call.
  void RefuseAt(uint32_t n = 1);
  // Every allocating call is refused while set.
  void RefuseAll(bool refuse);

  uint32_t AllocCount() const;    // Alloc calls, refused ones included
  uint32_t ReallocCount() const;  // Realloc calls, refused ones included
  uint32_t FreeCount() const;     // Free calls that freed a block
  uint32_t RefusedCount() const;
  std::vector<size_t> AllocSizes() const;    // sizes asked by Alloc, in order
  std::vector<size_t> ReallocSizes() const;  // sizes asked by Realloc, in order
  size_t LiveBlocks() const;
  size_t LiveBytes() const;
  bool Owns(const void* block) const;
  size_t BlockSize(const void* block) const;  // 0 for a block it did not give

 private:
  bool RefuseLocked();
  void* NewBlockLocked(size_t size);

  mutable std::mutex m_mutex;
  std::map<const void*, size_t> m_live;
  std::vector<size_t> m_alloc_sizes;
  std::vector<size_t> m_realloc_sizes;
  std::vector<uint64_t> m_refuse_at;  // absolute allocating-call numbers
  bool m_refuse_all = false;
  uint64_t m_allocating_calls = 0;
  uint32_t m_frees = 0;
  uint32_t m_refused = 0;
};

}  // namespace belvok_host
