// The framework's tagged value: one of eighteen alternatives, or a reference
// to such a value held elsewhere. The value type of storages, of variant
// fields of structures (read in place by the host: tag at 0, value at 8) and
// of named settings values.
//
// Ownership: strings, byte vectors, structures and object references are
// owned and destroyed exactly once; a byte range and every reference tag own
// nothing (the referenced value must outlive the variant). A setter whose
// copy throws leaves the variant empty (tag 0). Typed access reads exactly one
// tag and throws std::bad_cast for any other, a reference tag included.
// Equality never throws. A plain value without locks: its owner locks it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace oru {

// Bytes that belong to someone else: begin, one past the last.
struct blob_range_t {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
};

using blob_t = types::vector_t<uint8_t>;

class variant_t {
 public:
  // 100-nanosecond intervals since 1601-01-01 UTC.
  struct date_time_t {
    uint64_t count = 0;
  };

  enum tag_t : uint32_t {
    kEmpty = 0,
    kNull = 1,
    kBool = 2,
    kInt8 = 3,
    kInt16 = 4,
    kInt32 = 5,
    kInt64 = 6,
    kUInt8 = 7,
    kUInt16 = 8,
    kUInt32 = 9,
    kUInt64 = 10,
    kDouble = 11,
    kDateTime = 12,
    kObject = 13,
    kString8 = 14,
    kString16 = 15,
    kBlobRange = 16,
    kStruct = 17,
    kBlob = 0x1007,
  };
  static constexpr uint32_t kVectorBit = 0x1000;
  static constexpr uint32_t kReferenceBit = 0x4000;
  static constexpr uint32_t kAlternativeMask = 0x1FFF;

  // The tag of each alternative's value type.
  template <class T>
  static constexpr uint32_t tag_of() noexcept;

  variant_t() noexcept = default;
  variant_t(bool v) noexcept { construct_scalar(kBool, v); }
  variant_t(int8_t v) noexcept { construct_scalar(kInt8, v); }
  variant_t(int16_t v) noexcept { construct_scalar(kInt16, v); }
  variant_t(int32_t v) noexcept { construct_scalar(kInt32, v); }
  variant_t(int64_t v) noexcept { construct_scalar(kInt64, v); }
  variant_t(uint8_t v) noexcept { construct_scalar(kUInt8, v); }
  variant_t(uint16_t v) noexcept { construct_scalar(kUInt16, v); }
  variant_t(uint32_t v) noexcept { construct_scalar(kUInt32, v); }
  variant_t(uint64_t v) noexcept { construct_scalar(kUInt64, v); }
  variant_t(double v) noexcept { construct_scalar(kDouble, v); }
  variant_t(date_time_t v) noexcept { construct_scalar(kDateTime, v); }
  // AddRef on the stored pointer.
  template <std::derived_from<IObject> I>
  variant_t(I* object) noexcept {
    construct_object(object);
  }
  variant_t(const string8_t& v) { emplace<string8_t>(kString8, v); }
  variant_t(const string16_t& v) { emplace<string16_t>(kString16, v); }
  // Taken over without copying.
  variant_t(string16_t&& v) noexcept { emplace<string16_t>(kString16, std::move(v)); }
  variant_t(blob_range_t v) noexcept { construct_scalar(kBlobRange, v); }
  // A copy of the structure through its descriptor.
  variant_t(const anydescrptr_holder_t<>& v) { emplace<anydescrptr_holder_t<>>(kStruct, v); }
  variant_t(const blob_t& v) { emplace<blob_t>(kBlob, v); }
  // The source is left with no storage.
  variant_t(blob_t&& v) noexcept { emplace<blob_t>(kBlob, std::move(v)); }
  // Texts and other pointers have no alternative (they would become bool).
  template <class T>
    requires(!std::derived_from<T, IObject>)
  variant_t(T*) = delete;

  variant_t(const variant_t& other) { copy_construct(other); }
  variant_t(variant_t&& other) noexcept { move_construct(other); }
  ~variant_t() { clear(); }

  variant_t& operator=(const variant_t& other);
  variant_t& operator=(variant_t&& other) noexcept;

  variant_t& operator=(bool v) noexcept { return assign_scalar(kBool, v); }
  variant_t& operator=(int8_t v) noexcept { return assign_scalar(kInt8, v); }
  variant_t& operator=(int16_t v) noexcept { return assign_scalar(kInt16, v); }
  variant_t& operator=(int32_t v) noexcept { return assign_scalar(kInt32, v); }
  variant_t& operator=(int64_t v) noexcept { return assign_scalar(kInt64, v); }
  variant_t& operator=(uint8_t v) noexcept { return assign_scalar(kUInt8, v); }
  variant_t& operator=(uint16_t v) noexcept { return assign_scalar(kUInt16, v); }
  variant_t& operator=(uint32_t v) noexcept { return assign_scalar(kUInt32, v); }
  variant_t& operator=(uint64_t v) noexcept { return assign_scalar(kUInt64, v); }
  variant_t& operator=(double v) noexcept { return assign_scalar(kDouble, v); }
  variant_t& operator=(date_time_t v) noexcept { return assign_scalar(kDateTime, v); }
  template <std::derived_from<IObject> I>
  variant_t& operator=(I* object) noexcept {
    return assign_object(object);
  }
  variant_t& operator=(const string8_t& v) { return assign_owned<string8_t>(kString8, v); }
  variant_t& operator=(const string16_t& v) { return assign_owned<string16_t>(kString16, v); }
  variant_t& operator=(string16_t&& v) noexcept;
  variant_t& operator=(blob_range_t v) noexcept { return assign_scalar(kBlobRange, v); }
  variant_t& operator=(const anydescrptr_holder_t<>& v) { return assign_owned<anydescrptr_holder_t<>>(kStruct, v); }
  variant_t& operator=(const blob_t& v) { return assign_owned<blob_t>(kBlob, v); }
  // Onto a byte vector the two vectors are swapped, so the old bytes end in
  // the source; otherwise the vector is moved in.
  variant_t& operator=(blob_t&& v) noexcept;
  template <class T>
    requires(!std::derived_from<T, IObject>)
  variant_t& operator=(T*) = delete;

  // The 16-bit string setter under its other name.
  variant_t& assign_string_copy(const string16_t& v) { return *this = v; }

  // A reference (tag 0x4000 + the alternative's tag) to a value kept
  // elsewhere; nothing of it is copied, freed or changed by the variant.
  template <class T>
  static variant_t reference(T* value) noexcept {
    variant_t v;
    v.set_reference(value);
    return v;
  }
  template <class T>
  variant_t& set_reference(T* value) noexcept {
    clear();
    *reinterpret_cast<void**>(m_value) = const_cast<std::remove_const_t<T>*>(value);
    m_tag = kReferenceBit | tag_of<std::remove_const_t<T>>();
    return *this;
  }

  // The null alternative (tag 1), which carries no value.
  static variant_t null_value() noexcept {
    variant_t v;
    v.m_tag = kNull;
    return v;
  }

  // Destroys what the tag owns; the variant is empty afterwards.
  void clear() noexcept;

  uint32_t tag() const noexcept { return m_tag; }
  bool is_empty() const noexcept { return m_tag == kEmpty || m_tag == (kReferenceBit | kEmpty); }
  bool is_null() const noexcept { return m_tag == kNull || m_tag == (kReferenceBit | kNull); }
  bool is_reference() const noexcept { return (m_tag & kReferenceBit) != 0; }

  // The value of exactly tag_of<T>(); std::bad_cast for any other tag.
  template <class T>
  const T& get() const {
    if (m_tag != tag_of<T>()) throw std::bad_cast();
    return *value_as<T>();
  }
  template <class T>
    requires(!std::same_as<T, IObject*>)
  T& get() {
    if (m_tag != tag_of<T>()) throw std::bad_cast();
    return *value_as<T>();
  }
  // The referenced value of exactly 0x4000 + tag_of<T>(); std::bad_cast else.
  template <class T>
  T* get_reference() const {
    if (m_tag != (kReferenceBit | tag_of<T>())) throw std::bad_cast();
    return *reinterpret_cast<T* const*>(m_value);
  }

  // The address of the value the tag names: the value area, or for a
  // reference tag the referenced value (null for empty and null, and for a
  // tag that names no alternative).
  const void* value_address() const noexcept;
  // Whether the tag (with or without the reference bit) names an alternative.
  static bool names_alternative(uint32_t tag) noexcept;

  // Equality by the framework's rules: numbers by value across widths,
  // strings and bytes by content, objects and structures by identity.
  bool Equals(const variant_t& other) const noexcept;
  friend bool operator==(const variant_t& a, const variant_t& b) noexcept { return a.Equals(b); }

 private:
  template <class T>
  T* value_as() noexcept {
    return std::launder(reinterpret_cast<T*>(m_value));
  }
  template <class T>
  const T* value_as() const noexcept {
    return std::launder(reinterpret_cast<const T*>(m_value));
  }

  template <class T>
  void construct_scalar(uint32_t tag, const T& v) noexcept {
    ::new (static_cast<void*>(m_value)) T(v);
    m_tag = tag;
  }
  // The guard: the tag names the new alternative only once it is built.
  template <class T, class... Args>
  void emplace(uint32_t tag, Args&&... args) {
    m_tag = kEmpty;
    ::new (static_cast<void*>(m_value)) T(std::forward<Args>(args)...);
    m_tag = tag;
  }
  void construct_object(IObject* object) noexcept {
    if (object != nullptr) object->AddRef();
    construct_scalar<IObject*>(kObject, object);
  }

  template <class T>
  variant_t& assign_scalar(uint32_t tag, const T& v) noexcept {
    if (m_tag != tag) {
      clear();
      construct_scalar(tag, v);
    } else {
      *value_as<T>() = v;
    }
    return *this;
  }
  template <class T>
  variant_t& assign_owned(uint32_t tag, const T& v) {
    if (m_tag == tag) {
      *value_as<T>() = v;
    } else {
      clear();
      emplace<T>(tag, v);
    }
    return *this;
  }
  variant_t& assign_object(IObject* object) noexcept;

  void copy_construct(const variant_t& other);
  void move_construct(variant_t& other) noexcept;

  uint32_t m_tag = kEmpty;
  alignas(8) unsigned char m_value[40];
};

template <class T>
constexpr uint32_t variant_t::tag_of() noexcept {
  if constexpr (std::is_same_v<T, bool>) return kBool;
  else if constexpr (std::is_same_v<T, int8_t>) return kInt8;
  else if constexpr (std::is_same_v<T, int16_t>) return kInt16;
  else if constexpr (std::is_same_v<T, int32_t>) return kInt32;
  else if constexpr (std::is_same_v<T, int64_t>) return kInt64;
  else if constexpr (std::is_same_v<T, uint8_t>) return kUInt8;
  else if constexpr (std::is_same_v<T, uint16_t>) return kUInt16;
  else if constexpr (std::is_same_v<T, uint32_t>) return kUInt32;
  else if constexpr (std::is_same_v<T, uint64_t>) return kUInt64;
  else if constexpr (std::is_same_v<T, double>) return kDouble;
  else if constexpr (std::is_same_v<T, date_time_t>) return kDateTime;
  else if constexpr (std::is_same_v<T, IObject*>) return kObject;
  else if constexpr (std::is_same_v<T, string8_t>) return kString8;
  else if constexpr (std::is_same_v<T, string16_t>) return kString16;
  else if constexpr (std::is_same_v<T, blob_range_t>) return kBlobRange;
  else if constexpr (std::is_same_v<T, anydescrptr_holder_t<>>) return kStruct;
  else if constexpr (std::is_same_v<T, blob_t>) return kBlob;
  else static_assert(sizeof(T) == 0, "no variant alternative holds this type");
}

// The host reads variant fields in place.
static_assert(sizeof(string8_t) == 40 && sizeof(string16_t) == 40 && sizeof(blob_t) == 32);
static_assert(sizeof(variant_t) == 48);
static_assert(std::is_standard_layout_v<variant_t>);

}  // namespace oru
