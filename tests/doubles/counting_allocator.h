// An oru::IAllocator for tests: counts and records every call, can refuse
// chosen Allocs, and fails the running test when asked to free a block it did
// not give. Not part of the module object count.
//
// The test owns the double (on the stack or as a member); Release never
// deletes it, so RefCount() shows the references others still hold (1 is the
// owner's). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "runtime/iobject.h"
#include "runtime/object_impl.h"

namespace oru::test {

class CountingAllocator : public UncountedObjectImpl<IAllocator> {
 public:
  CountingAllocator() = default;
  // Blocks still live here are reported by LiveBlocks(); a test that cares
  // checks it before the double goes.
  ~CountingAllocator() override;

  void* Alloc(size_t size) override;
  // Never called by the module: fails the test and gives null.
  void* Realloc(void* block, size_t size) override;
  // A null block is ignored; an unknown block fails the test and is left alone.
  void Free(void* block) override;

  // The n-th Alloc call from now (1: the next one) gives null; again and again
  // when called repeatedly, each request refuses one call.
  void RefuseAlloc(uint32_t n = 1);
  // Every Alloc gives null while set.
  void RefuseAllAllocs(bool refuse);

  uint32_t AllocCount() const;    // every Alloc call, refused ones included
  uint32_t RefusedCount() const;  // Alloc calls that gave null
  uint32_t FreeCount() const;     // Free calls with a block this double gave
  // The size asked by every Alloc call, in call order, refused ones included.
  std::vector<size_t> AllocSizes() const;
  size_t LastAllocSize() const;   // 0 before the first Alloc
  size_t LiveBlocks() const;
  size_t LiveBytes() const;
  // The size of a live block, 0 for any other pointer.
  size_t BlockSize(const void* block) const;

  using UncountedObjectImpl<IAllocator>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::map<const void*, size_t> m_live;
  std::vector<size_t> m_sizes;
  std::vector<uint32_t> m_refuse_at;  // absolute Alloc call numbers to refuse
  bool m_refuse_all = false;
  uint32_t m_allocs = 0;
  uint32_t m_refused = 0;
  uint32_t m_frees = 0;
};

}  // namespace oru::test
