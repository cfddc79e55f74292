// The older framework's vector of 32-bit values, as it lies inside the
// framework's statistics structures: the data pointer, then the used and the
// allocated size in bytes. The buffer comes from the root object's heap; the
// destructor and free() give it back (without a root they leave it, as a
// framework string does). Moved by its owner, never copied. One thread at a
// time.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

struct cUInt32Vector {
  uint32_t* data = nullptr;
  uint32_t size = 0;      // bytes used
  uint32_t capacity = 0;  // bytes allocated

  cUInt32Vector() noexcept = default;
  ~cUInt32Vector() { free(); }
  cUInt32Vector(const cUInt32Vector&) = delete;
  cUInt32Vector& operator=(const cUInt32Vector&) = delete;

  uint32_t count() const noexcept { return size / sizeof(uint32_t); }

  // Room for at least `n` elements: nothing when there is room already (0);
  // else a new block of exactly n x 4 bytes from the root heap takes the
  // elements and the old block is freed. On failure (the heap's code,
  // 0x80000041 for more than the heap counts, 0x8000006B without a root) the
  // vector is unchanged. The size never changes.
  oru::result_t reserve(uint32_t n) noexcept;
  // Gives the buffer back and zeroes the fields; without a root they stay.
  void free() noexcept;
};
