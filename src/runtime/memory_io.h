// An I/O object over a byte vector the caller owns, and the copy of one I/O
// object into another.
#pragma once

#include <cstdint>

#include "runtime/io.h"
#include "runtime/variant.h"

namespace oru {
namespace memory_io {

// Reads copy from the position; a write beyond the end first grows the
// vector (a gap is zero-filled); seeks below 0 land on 0; the size is the
// vector's and SetSize resizes it. The vector must outlive the object.
// Counted in the module object count. Not synchronised. Null arguments give
// 0x80000046.
result_t CreateReadWriteIo(blob_t* bytes, IIO** io) noexcept;

}  // namespace memory_io

// Reads `source` from its position in chunks of 32768 bytes and writes each
// to `target` until a read gives nothing. A failure of either is returned; a
// write taking fewer bytes than given answers 0x8000004B.
result_t CopyIoToIo(IIO* source, IIO* target) noexcept;

}  // namespace oru
