// The older framework root's system operations on its serialisable
// structures that the statistics comparers use, beside the field records of
// slot 29 (core/public/belvok_root_services.h).
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/serializable.h"

namespace belvok {

// Slot 46: 0 or more when `a` and `b` are of one type and equal over the
// type's fields (`fields` all ones: every field; `flags` 0); a negative
// answer means different, or not comparable.
inline constexpr uint32_t kOpCompareStructures = 46;
using CompareStructuresOp = result_t (*)(SystemRef system, const cSerializable* a, const cSerializable* b,
                                         uint32_t fields, uint32_t flags);

// Slot 47: *size = the size in bytes of a value of type `type` (a plain type
// or a structure type); 0 and 0x800000C5 for a type the framework does not
// describe.
inline constexpr uint32_t kOpGetTypeSize = 47;
using GetTypeSizeOp = result_t (*)(SystemRef system, uint32_t type, uint32_t* size);

}  // namespace belvok
