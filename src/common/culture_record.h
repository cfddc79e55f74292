// The culture record the rebranding provider hands from the host's culture
// converter to its localization manager. Only the value 8 set at
// construction is the system's; what the host writes is the host's.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"

namespace rebranding {

struct CultureRecord {
  static constexpr uint32_t kInitialValue = 8;

  // Copies of both strings, each with its source's allocator.
  CultureRecord(const oru::string8_t& first_text, const oru::string8_t& second_text)
      : value(kInitialValue), first(first_text), second(second_text) {}

  uint32_t value;
  oru::string8_t first;
  oru::string8_t second;
};

}  // namespace rebranding
