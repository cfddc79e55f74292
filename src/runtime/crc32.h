// The common CRC-32 (reflected, polynomial 0xEDB88320, initial value and
// final complement 0xFFFFFFFF), as zlib computes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oru {

uint32_t Crc32(const void* data, size_t size) noexcept;

}  // namespace oru
