/*
 * Computes a buffer's CRC-32 in one zlib call, starting from zero.
 */
#include "runtime/crc32.h"

#include <zlib.h>

namespace oru {

uint32_t Crc32(const void* data, size_t size) noexcept {
  return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(data), size));
}

}  // namespace oru
