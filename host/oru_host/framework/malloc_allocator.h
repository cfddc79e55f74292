// The host's oru::IAllocator over malloc/free. A host object, not counted in
// the module object count; deleted at its last Release. Thread-safe.
#pragma once

#include "runtime/iobject.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class MallocAllocator final : public oru::UncountedObjectImpl<oru::IAllocator> {
 public:
  static oru::objptr_t<MallocAllocator> Create();

  // Size 0 still gives a block of its own.
  void* Alloc(size_t size) override;
  void* Realloc(void* block, size_t size) override;
  void Free(void* block) override;

  using oru::UncountedObjectImpl<oru::IAllocator>::RefCount;

 private:
  MallocAllocator() = default;
  ~MallocAllocator() override = default;
};

}  // namespace oru_host
