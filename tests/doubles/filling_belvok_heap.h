// A heap of the older framework (a system table with Alloc, Realloc and Free
// in slots 52, 53 and 54) whose new blocks come filled with kFill, so a test
// sees which bytes were copied into a block and which were not. Blocks it
// did not give are refused. The test owns it; it frees what is still live.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "runtime/belvok_abi.h"

namespace oru::test {

class FillingBelvokHeap {
 public:
  static constexpr unsigned char kFill = 0xA5;

  FillingBelvokHeap();
  ~FillingBelvokHeap();
  FillingBelvokHeap(const FillingBelvokHeap&) = delete;
  FillingBelvokHeap& operator=(const FillingBelvokHeap&) = delete;

  // What a chunk takes as its heap.
  belvok::SystemRef System() noexcept { return belvok::SystemOf(&m_ref.ref); }

  size_t LiveBlocks() const;
  size_t BlockSize(const void* block) const;  // 0 for a block it did not give

 private:
  struct HeapRef {
    belvok::ObjectRef ref;
    FillingBelvokHeap* owner;
  };

  static FillingBelvokHeap* From(belvok::SystemRef system) noexcept;
  static result_t Alloc(belvok::SystemRef system, void** out, uint32_t size);
  static result_t Realloc(belvok::SystemRef system, void** inout, void* old, uint32_t size);
  static result_t Free(belvok::SystemRef system, void* block);
  void* NewBlockLocked(size_t size);

  HeapRef m_ref;
  mutable std::mutex m_mutex;
  std::map<const void*, size_t> m_live;
};

}  // namespace oru::test
