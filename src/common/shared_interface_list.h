// A reference-counted list of interface pointers that several holders share.
// The block is made by its creator with the module's operator new (new
// SharedInterfaceList); the storage of the pointers comes from `allocator`
// (the process heap when it is null), each pointer holds a reference, and
// the list holds one on the allocator. The last Release releases the
// interfaces in order, frees the storage and the allocator's reference, then
// deletes the block.
//
// Threading: Release may be called from several threads at once (the count
// is atomic); the list's contents are not changed once shared.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/iobject.h"

struct SharedInterfaceList {
  std::atomic<uint32_t> refs{1};
  oru::IObject** begin = nullptr;
  oru::IObject** end = nullptr;
  oru::IObject** capacity = nullptr;
  oru::IAllocator* allocator = nullptr;

  // Drops the reference of the list `*holder` holds and empties the holder;
  // a null holder or list is nothing.
  static void Release(SharedInterfaceList** holder) noexcept;
};
