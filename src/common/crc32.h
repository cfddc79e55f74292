// The common CRC-32 (reflected, polynomial 0xEDB88320, initial value and
// final complement 0xFFFFFFFF).
#pragma once

#include <cstddef>
#include <cstdint>

namespace common {

uint32_t Crc32(const void* data, size_t size) noexcept;

}  // namespace common
