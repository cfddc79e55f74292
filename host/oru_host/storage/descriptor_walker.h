// The one walk over a structure's serialization descriptor that the host's
// serializers and storages share: what a field is (a pointer, a sequence, an
// optional, a field with its own serializer, a nested or untyped structure,
// a holder, a number, a flag, a time, a text, a variant), found from its
// record and its type record, and handed to the format as a typed callback.
// Each format keeps its own framing, its own treatment of absent values and
// its own failure codes; the walk only decides the kind and where the value
// is, the same way for every format.
//
// A visitor is a class with these members, each answering a result code
// (`P` is `const void*` when writing, `void*` when reading; `B` likewise
// const uint8_t or uint8_t; `in...` is whatever the format passes down, e.g.
// the node and the name, or the bytes of the value being read):
//
//   result_t Fail(result_t rc);                          // a failure the walk found
//   result_t Pointer(const FieldAt&, P target, Walk&& value, in...);
//   result_t Optional(const FieldAt&, B& presence, Walk&& value, in...);
//   result_t Custom(const FieldAt&, P value, in...);     // a field with its own serializer
//   result_t FixedBytes(const FieldAt&, B* bytes, in...);  // a byte array without helper
//   result_t Sequence(SequenceAt<...>&, in...);          // a vector or array with helper
//   result_t Struct(const FieldAt&, P value, const SerObjDescriptor* d, in...);  // d may be null
//   result_t Untyped(const FieldAt&, anyptr_holder_t& or const&, in...);
//   result_t Holder(const FieldAt&, anydescrptr_holder_t<>& or const&, in...);
//   template <class T> result_t Number(const FieldAt&, T* value, in...);  // uint8_t ... uint64_t
//   result_t Bool(const FieldAt&, B* value, in...);      // one byte, 0 or not
//   result_t DateTime(const FieldAt&, uint64_t* or const*, in...);
//   result_t Opaque(const FieldAt&, B* bytes, in...);    // the other fixed-size types: FieldAt::size bytes
//   result_t String8(const FieldAt&, string8_t* or const*, in...);
//   result_t String16(const FieldAt&, string16_t* or const*, in...);
//   result_t Variant(const FieldAt&, variant_t* or const*, in...);
//
// `Walk` is a callable taking the format's `in...` again: it walks the value
// behind the pointer or inside the optional. A field of a type no format
// knows fails with 0x8000005D through Fail.
//
// Everything here is constant data and code: a walker may run on any thread
// over a value its caller owns.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "runtime/result.h"
#include "runtime/ser_descriptor.h"
#include "runtime/variant.h"

namespace oru_host::descriptor_walk {

// The flags that decide a field's form: its type record's when it has one.
inline uint32_t EffectiveFlags(const oru::SerFieldDescriptor& f) noexcept {
  const oru::SerFieldDescriptor* t = f.GetNestedDescriptor();
  return t != nullptr ? t->flags : f.flags;
}

// The vector helper of a sequence field: its type record's when it has one.
inline const oru::SerVectorHelper* VectorHelperOf(const oru::SerFieldDescriptor& f) noexcept {
  const oru::SerFieldDescriptor* t = f.GetNestedDescriptor();
  return t != nullptr ? t->type_vector_helper : f.vector_helper;
}

// The descriptor of a nested field: the one its type record names, else the
// provider's for its type; null when neither has one.
const oru::SerObjDescriptor* NestedDescriptor(const oru::SerFieldDescriptor& f, IMetaInfoProvider* provider);
// The provider's descriptor for `serid`, or null.
const oru::SerObjDescriptor* DescriptorBySerid(oru::types::serid_t serid, IMetaInfoProvider* provider);
// The number of fields before the end record.
inline uint32_t FieldCount(const oru::SerObjDescriptor& d) noexcept {
  uint32_t count = 0;
  for (const oru::SerFieldDescriptor* f = d.fields; f != nullptr && !f->is_end(); ++f) ++count;
  return count;
}

// Calls fn(field) for each field of d in order, up to the first failure.
template <class Fn>
oru::result_t ForEachField(const oru::SerObjDescriptor& d, Fn&& fn) {
  for (const oru::SerFieldDescriptor* f = d.fields; f != nullptr && !f->is_end(); ++f) {
    if (const oru::result_t rc = fn(*f); rc < 0) return rc;
  }
  return oru::sOk;
}

// Where a value is: its record, the flags that decide its form, the bytes it
// takes (the field's size, or up to the presence byte of an optional) and the
// nesting depth of the structure holding it.
struct FieldAt {
  const oru::SerFieldDescriptor& field;
  uint32_t flags;
  uint32_t size;
  int depth;
};

// A vector or array field with a helper, for the format to size, read or
// fill element by element; `Element` walks one element as its kind says.
template <class Walker>
class SequenceAt {
 public:
  using P = typename Walker::P;

  const oru::SerFieldDescriptor& field() const noexcept { return m_field; }
  const oru::SerVectorHelper& helper() const noexcept { return *m_helper; }
  void* vector() const noexcept { return m_vector; }
  int depth() const noexcept { return m_depth; }
  uint32_t element_size() const noexcept { return m_element_size; }
  // Null when the elements are no structures.
  const oru::SerObjDescriptor* element_descriptor() const noexcept { return m_element_descriptor; }
  // Writing only: the count the helper gave.
  uint32_t count() const noexcept { return m_count; }
  // The elements are plain bytes, kept as one run of bytes.
  bool bytes() const noexcept {
    return m_element_descriptor == nullptr && m_field.type == oru::ser_type::kUInt8 && m_element_size == 1 &&
           m_field.custom == nullptr && (m_element.flags & oru::ser_flags::kStructKindMask) == 0;
  }

  oru::result_t At(uint32_t index, void** element) const { return m_helper->at(m_vector, index, element); }
  oru::result_t Resize(uint32_t count) const { return m_helper->resize(m_vector, count); }

  // A structure element goes to the visitor's Struct at the sequence's
  // depth; any other is walked as a field of its own one level deeper.
  template <class... In>
  oru::result_t Element(void* element, In&&... in) {
    if (m_element_descriptor != nullptr) {
      const FieldAt at{m_element, m_element.flags, m_element_size, m_depth};
      return m_walker.visitor().Struct(at, static_cast<P>(element), m_element_descriptor, std::forward<In>(in)...);
    }
    return m_walker.Field(m_element, static_cast<typename Walker::B*>(element), m_depth + 1,
                          std::forward<In>(in)...);
  }

 private:
  friend Walker;
  SequenceAt(Walker& walker, const oru::SerFieldDescriptor& field, const oru::SerVectorHelper* helper, void* vector,
             int depth)
      : m_walker(walker), m_field(field), m_helper(helper), m_vector(vector), m_depth(depth) {}

  Walker& m_walker;
  const oru::SerFieldDescriptor& m_field;
  const oru::SerVectorHelper* m_helper;
  void* m_vector;
  int m_depth;
  uint32_t m_element_size = 0;
  const oru::SerObjDescriptor* m_element_descriptor = nullptr;
  uint32_t m_count = 0;
  oru::SerFieldDescriptor m_element{};
};

// Walks fields for `Visitor`; kWriting: the value is read from (const),
// else written into.
template <class Visitor, bool kWriting>
class Walker {
 public:
  using P = std::conditional_t<kWriting, const void*, void*>;
  using B = std::conditional_t<kWriting, const uint8_t, uint8_t>;
  template <class T>
  using Ptr = std::conditional_t<kWriting, const T*, T*>;

  Walker(Visitor& visitor, IMetaInfoProvider* provider) noexcept : m_visitor(visitor), m_provider(provider) {}

  Visitor& visitor() const noexcept { return m_visitor; }
  IMetaInfoProvider* provider() const noexcept { return m_provider; }

  // One field at p (the structure's address plus the field's offset).
  template <class... In>
  oru::result_t Field(const oru::SerFieldDescriptor& f, B* p, int depth, In&&... in) {
    namespace flag = oru::ser_flags;
    const uint32_t flags = EffectiveFlags(f);
    if ((flags & (flag::kPointerValue | flag::kPointer)) != 0) {
      const uint32_t pointee = flags & ~(flag::kPointerValue | flag::kPointer);
      const P target = *reinterpret_cast<const P*>(p);
      return m_visitor.Pointer(FieldAt{f, pointee, f.size, depth}, target,
                               [this, &f, pointee, target, depth](auto&&... inner) {
                                 return this->Value(f, pointee, target, f.size, depth,
                                              std::forward<decltype(inner)>(inner)...);
                               },
                               std::forward<In>(in)...);
    }
    if ((flags & (flag::kVector | flag::kArray)) != 0) return Sequence(f, flags, p, depth, std::forward<In>(in)...);
    if ((flags & (flag::kOptionalLast | flag::kOptional)) != 0) {
      const oru::SerFieldDescriptor* t = f.GetNestedDescriptor();
      uint32_t presence = 0;
      if ((flags & flag::kOptionalLast) != 0) {
        if (f.size == 0) return m_visitor.Fail(oru::eInvalidType);
        presence = t != nullptr ? t->size : f.size - 1;
      } else {
        if (t == nullptr) return m_visitor.Fail(oru::eUnexpected);
        presence = t->size;
      }
      if (presence >= f.size) return m_visitor.Fail(oru::eInvalidType);
      return m_visitor.Optional(FieldAt{f, flags, presence, depth}, p[presence],
                                [this, &f, flags, p, presence, depth](auto&&... inner) {
                                  return this->Value(f, flags, p, presence, depth,
                                               std::forward<decltype(inner)>(inner)...);
                                },
                                std::forward<In>(in)...);
    }
    if (f.custom != nullptr) return m_visitor.Custom(FieldAt{f, flags, f.size, depth}, p, std::forward<In>(in)...);
    return Value(f, flags, p, f.size, depth, std::forward<In>(in)...);
  }

  // The value of a field (past its pointer or presence byte) of `size` bytes.
  template <class... In>
  oru::result_t Value(const oru::SerFieldDescriptor& f, uint32_t flags, P p, uint32_t size, int depth, In&&... in) {
    namespace flag = oru::ser_flags;
    namespace type = oru::ser_type;
    const FieldAt at{f, flags, size, depth};
    switch (flags & flag::kStructKindMask) {
      case flag::kStruct:
      case flag::kStructByValue:
        return m_visitor.Struct(at, p, NestedDescriptor(f, m_provider), std::forward<In>(in)...);
      case flag::kUntypedStruct:
        return m_visitor.Untyped(at, *static_cast<Ptr<oru::anyptr_holder_t>>(p), std::forward<In>(in)...);
      case flag::kHolder:
        return m_visitor.Holder(at, *static_cast<Ptr<oru::anydescrptr_holder_t<>>>(p), std::forward<In>(in)...);
      default:
        break;
    }
    switch (f.type) {
      case type::kUInt8:
        return m_visitor.Number(at, static_cast<Ptr<uint8_t>>(p), std::forward<In>(in)...);
      case type::kUInt16:
        return m_visitor.Number(at, static_cast<Ptr<uint16_t>>(p), std::forward<In>(in)...);
      case type::kUInt32:
        return m_visitor.Number(at, static_cast<Ptr<uint32_t>>(p), std::forward<In>(in)...);
      case type::kUInt64:
        return m_visitor.Number(at, static_cast<Ptr<uint64_t>>(p), std::forward<In>(in)...);
      case type::kBool:
        return m_visitor.Bool(at, static_cast<B*>(p), std::forward<In>(in)...);
      case type::kDateTime:
        return m_visitor.DateTime(at, static_cast<Ptr<uint64_t>>(p), std::forward<In>(in)...);
      // The signed numbers and the floating-point type: kept as their bytes.
      case 6:
      case 7:
      case 8:
      case 32:
        return m_visitor.Opaque(at, static_cast<B*>(p), std::forward<In>(in)...);
      case type::kString8:
        return m_visitor.String8(at, static_cast<Ptr<oru::string8_t>>(p), std::forward<In>(in)...);
      case type::kString16:
        return m_visitor.String16(at, static_cast<Ptr<oru::string16_t>>(p), std::forward<In>(in)...);
      case type::kVariant:
        return m_visitor.Variant(at, static_cast<Ptr<oru::variant_t>>(p), std::forward<In>(in)...);
      default:
        return m_visitor.Fail(oru::eInvalidType);
    }
  }

 private:
  template <class W>
  friend class SequenceAt;

  template <class... In>
  oru::result_t Sequence(const oru::SerFieldDescriptor& f, uint32_t flags, B* p, int depth, In&&... in) {
    namespace flag = oru::ser_flags;
    const oru::SerVectorHelper* helper = VectorHelperOf(f);
    if (helper == nullptr) {
      if (flags == flag::kArray && f.type == oru::ser_type::kUInt8 && f.custom == nullptr)
        return m_visitor.FixedBytes(FieldAt{f, flags, f.size, depth}, p, std::forward<In>(in)...);
      return m_visitor.Fail(oru::eInvalidType);
    }
    SequenceAt<Walker> s(*this, f, helper, const_cast<uint8_t*>(p), depth);
    if constexpr (kWriting) {
      if (const oru::result_t rc = helper->size(s.m_vector, &s.m_count); rc < 0) return m_visitor.Fail(rc);
    }
    if (const oru::result_t rc = helper->element_size(&s.m_element_size); rc < 0) return m_visitor.Fail(rc);
    if (helper->element_descriptor(&s.m_element_descriptor) < 0) s.m_element_descriptor = nullptr;
    s.m_element = oru::SerField(f.type, f.name, flags & ~(flag::kVector | flag::kArray), 0, s.m_element_size);
    s.m_element.custom = f.custom;
    return m_visitor.Sequence(s, std::forward<In>(in)...);
  }

  Visitor& m_visitor;
  IMetaInfoProvider* m_provider;
};

}  // namespace oru_host::descriptor_walk
