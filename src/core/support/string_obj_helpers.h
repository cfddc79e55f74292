// Helpers over the older framework's string cStringObj: appending one to
// another, comparing through the framework's own comparison, the order of
// maps and sets keyed by such strings, and a pair of them. One thread at a
// time per string.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"

namespace bv_oru {

// Other empty: 0, target unchanged (even when it could not grow). Else the
// target grows to hold both (0x80000041, target unchanged, when it cannot)
// and the other's text and terminator follow its own.
oru::result_t AppendStringObj(cStringObj& target, const cStringObj& other) noexcept;

// The first `count` characters of `self` (0xFFFF: all) against the whole of
// `other`, by the framework's comparison with `flags`: -1 self sorts first,
// 0 equal, 1 self sorts last, 2 when the comparison gives no answer (a bad
// range of `other` among them, checked first).
int32_t CompareStringObjWith(const cStringObj& self, uint32_t count, const cStringObj& other, uint32_t flags) noexcept;
// The whole of `self` against zero-terminated 8-bit `text`; answers as above.
int32_t CompareStringObjNarrow(const cStringObj& self, const char* text, uint32_t flags) noexcept;

// The order of maps and sets keyed by cStringObj.
struct cStringObjLess {
  bool operator()(const cStringObj& a, const cStringObj& b) const noexcept {
    return CompareStringObjWith(a, belvok::kToEnd, b, 0) == -1;
  }
};

// Destroyed second, then first, as members are.
struct cStringObjPair {
  cStringObj first;
  cStringObj second;
};

}  // namespace bv_oru
