// Order of byte strings as map keys.
#pragma once

#include <algorithm>
#include <vector>

#include "win32/system/types.h"

namespace win32 {

// The same order as std::less on the vectors. GCC 12 at -O3 warns falsely
// (-Wstringop-overread, "specified bound ... exceeds maximum object size") on
// the memcmp that the vectors' operator<=> inlines into a map's insert; the
// two-way compare does not take that path.
struct BytesLess {
  bool operator()(const std::vector<BYTE>& a, const std::vector<BYTE>& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

}  // namespace win32
