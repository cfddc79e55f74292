// The root's structure walk (root object slot 35 of
// platform_utils/public/serialization_visitor.h): the fields of a structure,
// by the field records the root describes its type with (root system slot
// 29), handed to a serialization visitor in record order with the records'
// type tags. What the records say:
// - a record with the flags 0x20040080 names a base type, whose fields come
//   in its place; the flag 0x20 passes a field over;
// - the flag 0x10: the field holds a pointer to the value (null: the value
//   is null);
// - a type of 0x42 or more is a nested structure of that type;
// - the flags 0x2000 (vector) or 0x4000 (array): a sequence, read through
//   the record's vector helper (a record without one is passed over);
// - any other field is a value of the record's size.
// A top type the root does not describe answers its "not found"
// (0x800000C5) and calls nothing; an undescribed nested type has no fields.
// Nesting deeper than 16 levels ends the walk with 0x80000040, the fields
// before it walked. Thread-safe as far as the structure is not changed.
#pragma once

#include <cstdint>

#include "platform_utils/public/serialization_visitor.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"

namespace belvok_host {

class BelvokRoot;
class RootServices;

inline constexpr uint32_t kWalkFirstStructureType = 0x42;
inline constexpr uint32_t kWalkSkipFlag = 0x20;
inline constexpr uint32_t kWalkMaxDepth = 16;

oru::result_t WalkStructure(const RootServices& services, const cSerializable* structure, uint32_t serid,
                            belvok::SerializationVisitor* visitor, const char* top_name);

// Installs slot 35 on a new root (from InstallHostFeatures, after the root
// services).
void InstallStructureWalk(BelvokRoot& root);

// The vector helpers of the framework's sequences, for field records.
template <class T>
class VectorObjHelper final : public oru::SerVectorHelper {
 public:
  // `count` default elements after the ones kept; the heap's code and
  // nothing grown when it refuses.
  oru::result_t resize(void* vector, uint32_t count) const override {
    if (vector == nullptr) return oru::eInvalidArgument;
    auto* v = static_cast<cVectorObj<T>*>(vector);
    v->Truncate(count);
    if (count <= v->size()) return oru::sOk;
    const oru::result_t rc = v->Reserve(count);
    if (oru::Failed(rc)) return rc;
    while (v->size() < count) v->AppendEmpty();
    return oru::sOk;
  }
  oru::result_t size(void* vector, uint32_t* count) const override {
    if (vector == nullptr || count == nullptr) return oru::eInvalidArgument;
    *count = static_cast<cVectorObj<T>*>(vector)->size();
    return oru::sOk;
  }
  oru::result_t at(void* vector, uint32_t index, void** element) const override {
    if (vector == nullptr || element == nullptr) return oru::eInvalidArgument;
    auto* v = static_cast<cVectorObj<T>*>(vector);
    if (index >= v->size()) return oru::eInvalidArgument;
    *element = &(*v)[index];
    return oru::sOk;
  }
  oru::result_t element_descriptor(const oru::SerObjDescriptor** descriptor) const override {
    if (descriptor == nullptr) return oru::eInvalidArgument;
    *descriptor = nullptr;
    return oru::eNotSupported;
  }
  oru::result_t element_size(uint32_t* size) const override {
    if (size == nullptr) return oru::eInvalidArgument;
    *size = sizeof(T);
    return oru::sOk;
  }
};

template <class T, uint32_t N>
class ArrayHelper final : public oru::SerVectorHelper {
 public:
  oru::result_t resize(void*, uint32_t) const override { return oru::eNotSupported; }
  oru::result_t size(void* vector, uint32_t* count) const override {
    if (vector == nullptr || count == nullptr) return oru::eInvalidArgument;
    *count = N;
    return oru::sOk;
  }
  oru::result_t at(void* vector, uint32_t index, void** element) const override {
    if (vector == nullptr || element == nullptr) return oru::eInvalidArgument;
    if (index >= N) return oru::eInvalidArgument;
    *element = static_cast<T*>(vector) + index;
    return oru::sOk;
  }
  oru::result_t element_descriptor(const oru::SerObjDescriptor** descriptor) const override {
    if (descriptor == nullptr) return oru::eInvalidArgument;
    *descriptor = nullptr;
    return oru::eNotSupported;
  }
  oru::result_t element_size(uint32_t* size) const override {
    if (size == nullptr) return oru::eInvalidArgument;
    *size = sizeof(T);
    return oru::sOk;
  }
};

}  // namespace belvok_host
