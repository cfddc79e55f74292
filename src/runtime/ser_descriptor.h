// Serialization descriptors: what the host's serializer, settings storages and
// meta-information provider know about a structure type (its serid, name,
// size and field table), the type operations and vector helpers those records
// point to, the typed value holder that carries a structure of any type, and
// the comparison of two values by content.
//
// The records are read in place by the host, so they are named structs whose
// members keep the host's order; sizes and offsets come from sizeof/offsetof.
// Descriptors, field tables, type records and helpers are constant data,
// initialised before any code of the module runs and never changed; they may
// be read from any thread. A holder is a plain value: its owner locks it.
//
// A structure type is made serializable in two steps:
//
//   // header, in the type's namespace
//   struct Foo { uint32_t a; oru::string16_t b; };
//   ORU_SER_OBJECT(Foo, oru::serids::kFoo);
//
//   // its source file, same namespace
//   constinit const oru::SerFieldDescriptor kFooFields[] = {
//       oru::SerField(oru::ser_type::kUInt32, "a", 0, ORU_SER_OFFSET_SIZE(Foo, a)),
//       oru::SerField(oru::ser_type::kString16, "b", 0, ORU_SER_OFFSET_SIZE(Foo, b)),
//       oru::SerEndField()};
//   ORU_PUBLISH_SER_OBJECT(Foo, "Foo", kFooFields);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/allocator.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace oru {

namespace types {
// Names one structure type; 0 names none.
using serid_t = uint32_t;
}  // namespace types

struct SerObjDescriptor;
struct SerFieldDescriptor;
class variant_t;

// Type codes of a record whose flags do not say structure.
namespace ser_type {
inline constexpr uint32_t kUInt8 = 15;  // with kArray a fixed byte array, with kVector a byte vector
inline constexpr uint32_t kUInt16 = 17;
inline constexpr uint32_t kUInt32 = 18;
inline constexpr uint32_t kUInt64 = 19;
inline constexpr uint32_t kString8 = 33;
inline constexpr uint32_t kBool = 38;
inline constexpr uint32_t kDateTime = 39;  // 64-bit FILETIME count
inline constexpr uint32_t kVariant = 40;
inline constexpr uint32_t kString16 = 64;
}  // namespace ser_type

// Flag bits of a record.
namespace ser_flags {
inline constexpr uint32_t kKindMask = 0xFFF;
inline constexpr uint32_t kKindTyped = 37;  // the full type is the type record
inline constexpr uint32_t kPointer = 0x10;
inline constexpr uint32_t kVector = 0x2000;
inline constexpr uint32_t kArray = 0x4000;
inline constexpr uint32_t kPointerValue = 0x8000;
inline constexpr uint32_t kStruct = 0x10000;
inline constexpr uint32_t kUntypedStruct = 0x20000;
inline constexpr uint32_t kHolder = 0x30000;
inline constexpr uint32_t kStructByValue = 0x40000;
inline constexpr uint32_t kStructKindMask = 0x0CFF0000;
inline constexpr uint32_t kOptionalLast = 0x1000000;  // presence byte last in the field
inline constexpr uint32_t kOptional = 0x2000000;      // presence byte at the type record's size word
inline constexpr uint32_t kTypeRecord = 0x20000000;
inline constexpr uint32_t kStructVector = kStruct | kVector;
inline constexpr uint32_t kStructThroughTypeRecord = kTypeRecord | kStruct;
inline constexpr uint32_t kBaseRecord = 0x20040080;
inline constexpr uint32_t kEnd = 0xFFFFFFFF;
}  // namespace ser_flags

// The type operations of one structure type (or, in a type record, of one
// plain value type). Slot order is the host's.
class SerObjDescriptorHelper {
 public:
  // A copy of source at place; without a source a structure type
  // value-initialises T there, a plain value type builds nothing (null).
  virtual void* construct(void* place, const void* source) const = 0;  // slot 0
  // A copy in memory from the allocator; null when it gave none.
  virtual void* clone(const void* source, IAllocator* allocator) const = 0;  // slot 1
  // Runs the destructor; the memory stays.
  virtual void destroy(void* value) const = 0;                  // slot 2
  virtual void assign(const void* source, void* target) const = 0;  // slot 3
  virtual bool move(void* source, void* target) const = 0;          // slot 4

 protected:
  ~SerObjDescriptorHelper() = default;
};

// Element access of one vector or array field. Every operation answers
// 0x80000046 for a null vector or out pointer.
class SerVectorHelper {
 public:
  virtual result_t resize(void* vector, uint32_t count) const = 0;                      // slot 0
  virtual result_t size(void* vector, uint32_t* count) const = 0;                       // slot 1
  virtual result_t at(void* vector, uint32_t index, void** element) const = 0;          // slot 2
  virtual result_t element_descriptor(const SerObjDescriptor** descriptor) const = 0;   // slot 3
  virtual result_t element_size(uint32_t* size) const = 0;                              // slot 4

 protected:
  ~SerVectorHelper() = default;
};

// A field's own serializer.
class SerCustomSerializer {
 public:
  virtual result_t serialize(const void* value, types::vector_t<uint8_t>* out) const = 0;  // slot 0

 protected:
  ~SerCustomSerializer() = default;
};

// One field record, or a type record (same layout, other meanings of the
// pointer words). A field table ends with a record whose flags are kEnd.
struct SerFieldDescriptor {
  uint32_t type;      // type code, or the nested structure's serid
  const char* name;   // as written in the serialized form; null in a type record
  uint32_t flags;
  uint32_t offset;    // 0 in a type record
  uint32_t size;      // in a type record of an optional: the presence byte's offset
  union {
    const SerCustomSerializer* custom;          // field record
    const SerVectorHelper* type_vector_helper;  // type record of a vector
    const SerFieldDescriptor* element_type;     // type record of a vector of nested types
  };
  // Type record: the variable that holds the nested type's descriptor.
  const SerObjDescriptor* const* descriptor_slot;
  union {
    const SerVectorHelper* vector_helper;             // field record of a vector or array
    const SerFieldDescriptor* type_record;            // field record of kind 37 or kTypeRecord
    const SerObjDescriptorHelper* type_operations;    // type record
  };
  uintptr_t reserved;

  // The type record that gives the field's full type, or null.
  static const SerFieldDescriptor* GetNestedDescriptor(const SerFieldDescriptor& record) noexcept {
    if (record.type_record == nullptr) return nullptr;
    if ((record.flags & ser_flags::kKindMask) == ser_flags::kKindTyped ||
        (record.flags & ser_flags::kTypeRecord) != 0)
      return record.type_record;
    return nullptr;
  }
  const SerFieldDescriptor* GetNestedDescriptor() const noexcept { return GetNestedDescriptor(*this); }
  bool is_end() const noexcept { return flags == ser_flags::kEnd; }
};

struct SerObjDescriptor {
  types::serid_t serid;
  const char* name;
  uint32_t size;
  const SerFieldDescriptor* fields;
  const SerObjDescriptorHelper* helper;
};

// --- record builders (constant expressions) ---

#define ORU_SER_OFFSET_SIZE(Type, member) \
  static_cast<uint32_t>(offsetof(Type, member)), static_cast<uint32_t>(sizeof(Type::member))

constexpr SerFieldDescriptor SerField(uint32_t type, const char* name, uint32_t flags, uint32_t offset,
                                      uint32_t size) noexcept {
  SerFieldDescriptor r{};
  r.type = type;
  r.name = name;
  r.flags = flags;
  r.offset = offset;
  r.size = size;
  r.custom = nullptr;
  r.descriptor_slot = nullptr;
  r.vector_helper = nullptr;
  return r;
}

// A vector or array field with its helper.
constexpr SerFieldDescriptor SerVectorField(uint32_t type, const char* name, uint32_t flags, uint32_t offset,
                                            uint32_t size, const SerVectorHelper* helper) noexcept {
  SerFieldDescriptor r = SerField(type, name, flags, offset, size);
  r.vector_helper = helper;
  return r;
}

// A field whose full type is a type record (kind 37 or kTypeRecord in flags).
constexpr SerFieldDescriptor SerTypedField(uint32_t type, const char* name, uint32_t flags, uint32_t offset,
                                           uint32_t size, const SerFieldDescriptor* type_record) noexcept {
  SerFieldDescriptor r = SerField(type, name, flags, offset, size);
  r.type_record = type_record;
  return r;
}

constexpr SerFieldDescriptor SerEndField() noexcept {
  SerFieldDescriptor r = SerField(0, nullptr, ser_flags::kEnd, 0, 0);
  return r;
}

constexpr SerFieldDescriptor SerTypeRecord(uint32_t type, uint32_t flags, uint32_t size,
                                           const SerObjDescriptor* const* descriptor_slot,
                                           const SerObjDescriptorHelper* operations,
                                           const SerVectorHelper* vector_helper = nullptr) noexcept {
  SerFieldDescriptor r = SerField(type, nullptr, flags, 0, size);
  r.type_vector_helper = vector_helper;
  r.descriptor_slot = descriptor_slot;
  r.type_operations = operations;
  return r;
}

// --- serializable types ---

// ORU_SER_OBJECT(T, serid) in T's namespace names T's serid and declares its
// descriptor variable; ORU_PUBLISH_SER_OBJECT in one source file, same
// namespace, defines the descriptor, sets the variable (constant
// initialisation, before any code runs) and publishes it.
#define ORU_SER_OBJECT(Type, serid_value)                      \
  struct Type##_SerObjTraits {                                 \
    static constexpr ::oru::types::serid_t eIID = serid_value; \
    static const ::oru::SerObjDescriptor* const descriptor;    \
  };                                                           \
  constexpr Type##_SerObjTraits OruSerObjTraitsOf(const Type*) noexcept { return {}; }

#define ORU_PUBLISH_SER_OBJECT(Type, name_text, field_table)                                             \
  constinit const ::oru::SerObjDescriptor Type##_kSerObjDescriptor{                                      \
      Type##_SerObjTraits::eIID, name_text, static_cast<uint32_t>(sizeof(Type)), field_table,           \
      &::oru::SerObjDescriptorImpl<Type>::kOperations};                                                  \
  constinit const ::oru::SerObjDescriptor* const Type##_SerObjTraits::descriptor = &Type##_kSerObjDescriptor; \
  [[maybe_unused]] const ::oru::SerDescriptorPublication Type##_kSerObjPublication(&Type##_SerObjTraits::descriptor)

template <class T>
using SerObjTraits = decltype(OruSerObjTraitsOf(std::declval<const T*>()));

template <class T>
concept SerializableStruct = requires { OruSerObjTraitsOf(std::declval<const T*>()); };

template <class T>
struct SerObjId_Unqualified {
  static constexpr types::serid_t eIID = SerObjTraits<T>::eIID;
};

// The type operations of a structure type T.
template <class T>
class SerObjDescriptorImpl final : public SerObjDescriptorHelper {
 public:
  static const SerObjDescriptor* GetDescriptor() noexcept { return SerObjTraits<T>::descriptor; }

  void* construct(void* place, const void* source) const override {
    if (source == nullptr) return ::new (place) T();
    return ::new (place) T(*static_cast<const T*>(source));
  }
  void* clone(const void* source, IAllocator* allocator) const override {
    if (allocator == nullptr) return nullptr;
    void* block = allocator->Alloc(sizeof(T));
    if (block == nullptr) return nullptr;
    try {
      return construct(block, source);
    } catch (...) {
      allocator->Free(block);
      throw;
    }
  }
  void destroy(void* value) const override { static_cast<T*>(value)->~T(); }
  void assign(const void* source, void* target) const override {
    *static_cast<T*>(target) = *static_cast<const T*>(source);
  }
  bool move(void* source, void* target) const override {
    *static_cast<T*>(target) = std::move(*static_cast<T*>(source));
    return true;
  }

  static const SerObjDescriptorImpl kOperations;
};
template <class T>
constinit const SerObjDescriptorImpl<T> SerObjDescriptorImpl<T>::kOperations{};

// The type operations of a plain value type (a type record's): nothing to
// destroy, copies are bytes, and nothing is built without a source.
template <class T>
class SerPlainTypeOperations final : public SerObjDescriptorHelper {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void* construct(void* place, const void* source) const override {
    if (source == nullptr) return nullptr;
    std::memcpy(place, source, sizeof(T));
    return place;
  }
  void* clone(const void* source, IAllocator* allocator) const override {
    if (allocator == nullptr || source == nullptr) return nullptr;
    void* block = allocator->Alloc(sizeof(T));
    if (block == nullptr) return nullptr;
    return construct(block, source);
  }
  void destroy(void*) const override {}
  void assign(const void* source, void* target) const override { std::memcpy(target, source, sizeof(T)); }
  bool move(void* source, void* target) const override {
    std::memcpy(target, source, sizeof(T));
    return true;
  }

  static const SerPlainTypeOperations kOperations;
};
template <class T>
constinit const SerPlainTypeOperations<T> SerPlainTypeOperations<T>::kOperations{};

// Publishes one descriptor variable in the module's list, at load.
class SerDescriptorPublication {
 public:
  explicit SerDescriptorPublication(const SerObjDescriptor* const* variable) noexcept;
  SerDescriptorPublication(const SerDescriptorPublication&) = delete;
  SerDescriptorPublication& operator=(const SerDescriptorPublication&) = delete;

  const SerObjDescriptor* descriptor() const noexcept { return *m_variable; }
  const SerDescriptorPublication* next() const noexcept { return m_next; }

 private:
  const SerObjDescriptor* const* m_variable;
  const SerDescriptorPublication* m_next;
};

// The newest publication first; complete once the module's initialisers ran.
const SerDescriptorPublication* FirstPublishedDescriptor() noexcept;

// --- optional values and type records ---

namespace types {
// A value followed by its presence byte.
template <class T>
struct optional_t {
  T value{};
  bool has_value = false;
};
}  // namespace types

// The type record of an optional plain value (flag kOptional, or kOptionalLast).
template <class T>
constexpr SerFieldDescriptor SerOptionalTypeRecord(uint32_t type, uint32_t flag = ser_flags::kOptional) noexcept {
  return SerTypeRecord(type, flag, static_cast<uint32_t>(offsetof(types::optional_t<T>, has_value)), nullptr,
                       &SerPlainTypeOperations<types::optional_t<T>>::kOperations);
}

// The type record of a nested structure type T.
template <SerializableStruct T>
constexpr SerFieldDescriptor SerStructTypeRecord(uint32_t flags = ser_flags::kStruct) noexcept {
  return SerTypeRecord(SerObjTraits<T>::eIID, flags, static_cast<uint32_t>(sizeof(T)),
                       &SerObjTraits<T>::descriptor, &SerObjDescriptorImpl<T>::kOperations);
}

// --- vector helpers ---

template <class V>
class SerVectorHelperImpl;

template <class E>
class SerVectorHelperImpl<types::vector_t<E>> final : public SerVectorHelper {
  using Vector = types::vector_t<E>;

 public:
  result_t resize(void* vector, uint32_t count) const override {
    if (vector == nullptr) return kInvalidArgument;
    try {
      static_cast<Vector*>(vector)->resize(count);
      return 0;
    } catch (const std::bad_alloc&) {
      return static_cast<result_t>(0x80000041);
    } catch (...) {
      return static_cast<result_t>(0x8000004B);
    }
  }
  result_t size(void* vector, uint32_t* count) const override {
    if (vector == nullptr || count == nullptr) return kInvalidArgument;
    *count = static_cast<Vector*>(vector)->size();
    return 0;
  }
  result_t at(void* vector, uint32_t index, void** element) const override {
    if (vector == nullptr || element == nullptr) return kInvalidArgument;
    Vector& v = *static_cast<Vector*>(vector);
    if (index >= v.size()) return kInvalidArgument;
    *element = &v[index];
    return 0;
  }
  result_t element_descriptor(const SerObjDescriptor** descriptor) const override {
    if (descriptor == nullptr) return kInvalidArgument;
    if constexpr (SerializableStruct<E>) {
      *descriptor = SerObjTraits<E>::descriptor;
      return 0;
    } else {
      return static_cast<result_t>(0x8000004C);
    }
  }
  result_t element_size(uint32_t* size) const override {
    if (size == nullptr) return kInvalidArgument;
    *size = static_cast<uint32_t>(sizeof(E));
    return 0;
  }

  static const SerVectorHelperImpl kHelper;

 private:
  static constexpr result_t kInvalidArgument = static_cast<result_t>(0x80000046);
};
template <class E>
constinit const SerVectorHelperImpl<types::vector_t<E>> SerVectorHelperImpl<types::vector_t<E>>::kHelper{};

template <class V = void>
class NoSerVectorHelperImpl;

// Every operation is "not supported".
template <>
class NoSerVectorHelperImpl<void> final : public SerVectorHelper {
 public:
  result_t resize(void*, uint32_t) const override { return kNotSupported; }
  result_t size(void*, uint32_t*) const override { return kNotSupported; }
  result_t at(void*, uint32_t, void**) const override { return kNotSupported; }
  result_t element_descriptor(const SerObjDescriptor**) const override { return kNotSupported; }
  result_t element_size(uint32_t*) const override { return kNotSupported; }

  static const NoSerVectorHelperImpl kHelper;

 private:
  static constexpr result_t kNotSupported = static_cast<result_t>(0x80000042);
};
inline constinit const NoSerVectorHelperImpl<void> NoSerVectorHelperImpl<void>::kHelper{};

// --- typed value holder ---

template <class T = void>
class anydescrptr_holder_t;

// An owned structure of any type: the value, its descriptor and the
// allocator that made it and will free it. Copies clone through the
// descriptor; a failed clone throws std::bad_alloc and changes nothing.
template <>
class anydescrptr_holder_t<void> {
 public:
  anydescrptr_holder_t() noexcept = default;
  // Takes ownership of a value made through `allocator` (null: not owned).
  anydescrptr_holder_t(void* value, const SerObjDescriptor* descriptor, IAllocator* allocator) noexcept
      : m_value(value), m_descriptor(descriptor), m_allocator(allocator) {}
  anydescrptr_holder_t(const anydescrptr_holder_t& other) { assign(other, nullptr); }
  anydescrptr_holder_t(anydescrptr_holder_t&& other) noexcept { swap(other); }
  ~anydescrptr_holder_t() { reset(); }

  anydescrptr_holder_t& operator=(const anydescrptr_holder_t& other) {
    if (this != &other) assign(other, nullptr);
    return *this;
  }
  anydescrptr_holder_t& operator=(anydescrptr_holder_t&& other) noexcept {
    anydescrptr_holder_t moved(std::move(other));
    swap(moved);
    return *this;
  }

  // A clone of source's value through `allocator`, or through source's own
  // allocator when none is given; an empty source resets this holder.
  void assign(const anydescrptr_holder_t& source, IAllocator* allocator);
  // Throws std::bad_alloc without an allocator or when the clone gives
  // nothing; this holder is then unchanged.
  void clone_from(const void* value, const SerObjDescriptor* descriptor, IAllocator* allocator);
  template <SerializableStruct T>
  void clone_from(const T& value, IAllocator* allocator) {
    clone_from(&value, SerObjDescriptorImpl<T>::GetDescriptor(), allocator);
  }
  // Destroys and frees the value when one is held with an allocator; the
  // descriptor and allocator stay.
  void reset() noexcept;
  void swap(anydescrptr_holder_t& other) noexcept {
    std::swap(m_value, other.m_value);
    std::swap(m_descriptor, other.m_descriptor);
    m_allocator.swap(other.m_allocator);
  }

  void* value() const noexcept { return m_value; }
  const SerObjDescriptor* descriptor() const noexcept { return m_descriptor; }
  IAllocator* allocator() const noexcept { return m_allocator.get(); }
  bool empty() const noexcept { return m_value == nullptr; }
  // The value as T when the descriptor is T's, else null.
  template <SerializableStruct T>
  T* get() const noexcept {
    if (m_value == nullptr || m_descriptor == nullptr || m_descriptor->serid != SerObjTraits<T>::eIID) return nullptr;
    return static_cast<T*>(m_value);
  }

 private:
  void* m_value = nullptr;
  const SerObjDescriptor* m_descriptor = nullptr;
  abi_v1_allocator m_allocator;
};

// The untyped structure value of a kUntypedStruct field: the descriptor is
// found by the serid.
struct anyptr_holder_t {
  void* value = nullptr;
  types::serid_t serid = 0;
  abi_v1_allocator allocator;
};

}  // namespace oru

// The host's meta-information provider: descriptors by serid.
struct IMetaInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xFE7DA4E6;

  virtual oru::result_t GetMetaInfo(oru::types::serid_t serid, const oru::SerObjDescriptor** descriptor) = 0;  // slot 3

 protected:
  ~IMetaInfoProvider() = default;
};

namespace oru {

// --- comparison by content ---

// 0 when equal, 1 when different, or a failure code: 0x80000046 for a
// missing descriptor, 0x80000040 for an optional field without its type
// records, 0x8000005D for a vector field without helpers, and the codes of
// helpers, custom serializers and the provider. Never throws.
result_t CompareValues(const void* a, const void* b, const SerObjDescriptor* descriptor_a,
                       const SerObjDescriptor* descriptor_b, IMetaInfoProvider* provider = nullptr) noexcept;
result_t CompareValues(const anydescrptr_holder_t<>& a, const anydescrptr_holder_t<>& b,
                       IMetaInfoProvider* provider = nullptr) noexcept;
// Variant equality, except that two structures compare by content.
result_t CompareVariants(const variant_t& a, const variant_t& b, IMetaInfoProvider* provider = nullptr) noexcept;

}  // namespace oru
