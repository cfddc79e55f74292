// A registration record's fields as lists of ids, so that a test checks what
// a logic serves, sinks, requires and fires by id.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bl_test {

using Ids = std::vector<uint32_t>;

// The ids of a 0-ended list in its order; null is the empty list.
inline Ids IdsOf(const uint32_t* list) {
  Ids ids;
  for (; list != nullptr && *list != 0; ++list) ids.push_back(*list);
  return ids;
}

inline bool StartsWith(const Ids& ids, const Ids& prefix) {
  return ids.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), ids.begin());
}

}  // namespace bl_test
