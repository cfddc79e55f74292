#include "platform_utils/machine_bound_name.h"

#include <cstring>

#include "platform_utils/scramble_object_name.h"

namespace platform_utils {

namespace {
constexpr size_t kNameBuffer = 256;  // as the 16-bit form's
}  // namespace

oru::string16_t MachineBoundName(const oru::string16_t& text) { return MakeObjectName(text, nullptr); }

std::string MachineBoundName(const std::string& text) {
  char buffer[kNameBuffer] = {};
  std::memcpy(buffer, text.data(), text.size() < kNameBuffer ? text.size() : kNameBuffer - 1);
  uint32_t capacity = kNameBuffer;
  ScrambleObjectName(buffer, &capacity, nullptr);
  return std::string(buffer);
}

}  // namespace platform_utils
