// What a reader of a storage tree asks of every node: its name, its values
// with their names, and its children by index, bounded in depth and width
// so that one input stays quick.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "runtime/variant.h"

namespace ztr_fuzz {

inline void ReadName(uint32_t length, const auto& read) {
  if (length == 0 || length > (1u << 20)) return;
  std::vector<char> buffer(length);
  uint32_t room = length;
  read(buffer.data(), &room);
}

inline void WalkStorage(oru::IStorage* node, uint32_t depth = 0) {
  if (node == nullptr || depth > 80) return;
  uint32_t length = 0;
  if (node->GetName(nullptr, &length) >= 0) {
    ReadName(length, [&](char* buffer, uint32_t* room) { node->GetName(buffer, room); });
  }
  uint32_t values = 0;
  if (node->GetValueCount(&values) >= 0) {
    for (uint32_t i = 0; i < values && i < 256; ++i) {
      oru::variant_t value;
      node->GetValueByIndex(i, &value, 0);
      uint32_t name_length = 0;
      if (node->GetValueName(i, nullptr, &name_length) >= 0) {
        ReadName(name_length, [&](char* buffer, uint32_t* room) { node->GetValueName(i, buffer, room); });
      }
    }
  }
  uint32_t children = 0;
  if (node->GetChildCount(&children) >= 0) {
    for (uint32_t i = 0; i < children && i < 256; ++i) {
      oru::objptr_t<oru::IStorage> child;
      if (node->GetChild(i, child.put()) >= 0) WalkStorage(child.get(), depth + 1);
    }
  }
}

}  // namespace ztr_fuzz
