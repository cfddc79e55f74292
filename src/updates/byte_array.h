// Searches in byte texts. Keeps no state; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace ByteArray {

// The index of the first byte equal to `value`, or -1.
int64_t IndexOf(std::string_view bytes, char value) noexcept;

}  // namespace ByteArray
