// What the older framework's root tells about its serialisable structures:
// their comparison, their field records and the size of a type.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"

namespace statistics::belvok_structures {

// Field-record flags and marks of the older framework.
// With kFieldVector: the elements are held by pointer.
inline constexpr uint32_t kFieldPointer = 0x10;
inline constexpr uint32_t kFieldVector = 0x20;
inline constexpr uint32_t kFieldUnnamedPart = 0x80;
inline constexpr uint32_t kFieldsEnd = 0xFFFFFFFF;

// The root's comparison over all fields; negative (0x80000040 without a
// root) means different.
oru::result_t Compare(const cSerializable* a, const cSerializable* b) noexcept;
// The type's field records, ended by a record whose flags are all ones;
// null without a root or for an unknown type.
const oru::SerFieldDescriptor* FieldRecordsOf(uint32_t type) noexcept;
// 0 for an unknown type.
uint32_t SizeOf(uint32_t type) noexcept;
// Two objects of the framework: the same object; else of one identity
// property and, when the root takes the first for a data object, of equal
// size and bytes; when it takes it for an object of another kind, string
// objects of one text. Anything else, a missing root included, differs.
bool ObjectsEqual(belvok::ObjectRef* a, belvok::ObjectRef* b) noexcept;

}  // namespace statistics::belvok_structures
