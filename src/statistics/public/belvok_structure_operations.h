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

// Slot 48: 0 when `object` is one of the root's objects of `interface`,
// 0x80000103 when it is one of another interface, 0x80000046 for an object
// the root does not know.
inline constexpr uint32_t kOpCheckObjectInterface = 48;
using CheckObjectInterfaceOp = result_t (*)(SystemRef system, ObjectRef* object, uint32_t interface);
inline constexpr result_t kWrongObjectInterface = static_cast<result_t>(0x80000103);

// A data object (interface 1): a block of bytes, of the size its 32-bit
// property kPropertyDataSize gives, reached between a lock and an unlock of
// the object's system slots 40 and 41.
inline constexpr uint32_t kInterfaceDataObject = 1;
inline constexpr uint32_t kPropertyDataSize = 0x20400045;
inline constexpr uint32_t kOpLockObjectData = 40;
inline constexpr uint32_t kOpUnlockObjectData = 41;
using LockObjectDataOp = result_t (*)(SystemRef system, const void** data);
using UnlockObjectDataOp = result_t (*)(SystemRef system);

// A string object's (interface 100) slot 42: 0 when `other`, a string
// object too, holds the same text, 1 when it holds another; 0x80000046 when
// `other` is no string object.
inline constexpr uint32_t kOpCompareStringObject = 42;
using CompareStringObjectOp = result_t (*)(SystemRef system, ObjectRef* other);

// The 32-bit property by which two objects of the framework differ at once.
inline constexpr uint32_t kPropertyObjectIdentity = 0x21400080;

}  // namespace belvok
