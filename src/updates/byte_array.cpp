#include "updates/byte_array.h"

namespace ByteArray {

int64_t IndexOf(std::string_view bytes, char value) noexcept {
  const size_t at = bytes.find(value);
  return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
}

}  // namespace ByteArray
