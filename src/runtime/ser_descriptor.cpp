/*
 * Keeps the module's list of published descriptors, manages the values owned by
 * anydescrptr_holder_t, and compares described values by content. A comparison walks two field
 * tables in step in CompareStructs and hands each pair to CompareField, which deals with pointers,
 * vectors, optionals and custom serializers. Plain and nested values go on to CompareFieldValues,
 * which may lead back to CompareStructs. Each step answers 0 for equal, 1 for different or a
 * negative failure code, and the first answer other than 0 ends the walk. The list head is the
 * only state kept between calls.
 */
#include "runtime/ser_descriptor.h"

#include <cstring>

#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/variant.h"

namespace oru {

// --- publication ---

namespace {
// Constant initialisation makes the head null before any publication's constructor runs. If it
// were set during dynamic initialisation, publications already linked from other source files
// could be lost.
constinit const SerDescriptorPublication* g_first_publication = nullptr;
}  // namespace

// Pushes this object at the front: m_next takes the old head before the body replaces it, so
// publishing A and then B gives B, A. The list stores the object's own address, so the object must
// stay in place for as long as the list is used.
SerDescriptorPublication::SerDescriptorPublication(const SerObjDescriptor* const* variable) noexcept
    : m_variable(variable), m_next(g_first_publication) {
  g_first_publication = this;
}

const SerDescriptorPublication* FirstPublishedDescriptor() noexcept { return g_first_publication; }

// --- holder ---

void anydescrptr_holder_t<void>::assign(const anydescrptr_holder_t& source, IAllocator* allocator) {
  if (source.m_value == nullptr) {
    reset();
    return;
  }
  // A source that holds a value without an allocator can be copied only when the caller passes
  // one; otherwise clone_from throws std::bad_alloc.
  clone_from(source.m_value, source.m_descriptor, allocator != nullptr ? allocator : source.m_allocator.get());
}

void anydescrptr_holder_t<void>::clone_from(const void* value, const SerObjDescriptor* descriptor,
                                            IAllocator* allocator) {
  if (allocator == nullptr || descriptor == nullptr || descriptor->helper == nullptr) throw std::bad_alloc();
  // The clone is made before anything in this holder changes. A throw or a null result therefore
  // leaves the old value intact, and `value` may even be the one this holder owns.
  void* copy = descriptor->helper->clone(value, allocator);
  if (copy == nullptr) throw std::bad_alloc();
  abi_v1_allocator held(allocator);
  // The old value has to go while m_allocator is still the one that made it. The swap below then
  // leaves that former allocator in `held`, which drops it on return.
  reset();
  m_value = copy;
  m_descriptor = descriptor;
  m_allocator.swap(held);
}

void anydescrptr_holder_t<void>::reset() noexcept {
  if (m_value == nullptr) return;
  // No allocator means the value is not owned: it is neither destroyed nor freed, only forgotten.
  if (IAllocator* allocator = m_allocator.get(); allocator != nullptr) {
    if (m_descriptor != nullptr && m_descriptor->helper != nullptr) m_descriptor->helper->destroy(m_value);
    allocator->Free(m_value);
  }
  // Clearing the pointer makes a second reset, or the destructor after a reset, do nothing.
  m_value = nullptr;
}

// --- comparison by content ---

namespace {

constexpr result_t kEqual = 0;
// Positive on purpose for the callers' tests: `rc < 0` catches failures alone, while `rc !=
// kEqual` stops on a difference as well.
constexpr result_t kDifferent = 1;
constexpr result_t kMissingDescriptor = static_cast<result_t>(0x80000046);
constexpr result_t kUnexpected = static_cast<result_t>(0x80000040);
constexpr result_t kInvalidType = static_cast<result_t>(0x8000005D);

using holder_t = anydescrptr_holder_t<>;

// Declared ahead because the comparison is recursive: field values and vector elements can
// themselves be structures.
result_t CompareStructs(const void* a, const void* b, const SerObjDescriptor* da, const SerObjDescriptor* db,
                        IMetaInfoProvider* provider) noexcept;

const uint8_t* At(const void* base, uint32_t offset) noexcept { return static_cast<const uint8_t*>(base) + offset; }

// The flags that decide a field's comparison: its type record's when it has one.
uint32_t EffectiveFlags(const SerFieldDescriptor& f) noexcept {
  const SerFieldDescriptor* t = f.GetNestedDescriptor();
  return t != nullptr ? t->flags : f.flags;
}

bool BytesEqual(const void* a, const void* b, uint32_t n) noexcept {
  // The zero test keeps memcmp from being called with the data pointers of empty vectors, which
  // may be null.
  return n == 0 || std::memcmp(a, b, n) == 0;
}

// A nested structure's descriptor: its type record's slot, else the provider.
result_t NestedDescriptor(const SerFieldDescriptor& f, IMetaInfoProvider* provider,
                          const SerObjDescriptor** out) noexcept {
  *out = nullptr;
  const SerFieldDescriptor* t = f.GetNestedDescriptor();
  // The slot is the address of a descriptor variable, not of the descriptor, hence the extra
  // dereference. A variable that holds null falls through to the provider.
  if (t != nullptr && t->descriptor_slot != nullptr) *out = *t->descriptor_slot;
  if (*out == nullptr && provider != nullptr) {
    const result_t rc = provider->GetMetaInfo(f.type, out);
    if (rc < 0) {
      *out = nullptr;
      return rc;
    }
  }
  // Success does not promise a descriptor: with no slot and no provider, `*out` is still null, and
  // the caller must test it.
  return 0;
}

// A view of an untyped structure value: owns nothing.
struct StructView {
  const void* value = nullptr;
  const SerObjDescriptor* descriptor = nullptr;
};

// Needs a provider that is not null; CompareFieldValues checks this before calling.
StructView ResolveUntyped(const anyptr_holder_t& raw, IMetaInfoProvider* provider) noexcept {
  if (raw.value == nullptr) return {};
  const SerObjDescriptor* d = nullptr;
  if (provider->GetMetaInfo(raw.serid, &d) < 0 || d == nullptr) return {};
  return {raw.value, d};
}

// Step 4: the values of two fields. `size` is the number of value bytes.
result_t CompareFieldValues(const SerFieldDescriptor& fa, const SerFieldDescriptor& fb, const void* pa,
                            const void* pb, uint32_t size, IMetaInfoProvider* provider) noexcept {
  const uint32_t flags = EffectiveFlags(fa);
  if (fa.type != fb.type || fa.size != fb.size || flags != EffectiveFlags(fb)) return kDifferent;
  // The mask removes the vector, optional and type record bits, so an optional structure,
  // 0x2010000, is still seen as kStruct, 0x10000. The kinds must be matched as whole values:
  // kHolder, 0x30000, contains the bits of both kStruct and kUntypedStruct.
  switch (flags & ser_flags::kStructKindMask) {
    case ser_flags::kStruct:
    case ser_flags::kStructByValue: {
      const SerObjDescriptor* da = nullptr;
      const SerObjDescriptor* db = nullptr;
      result_t rc = NestedDescriptor(fa, provider, &da);
      if (rc < 0) return rc;
      rc = NestedDescriptor(fb, provider, &db);
      if (rc < 0) return rc;
      if (da == nullptr || db == nullptr) return kMissingDescriptor;
      return CompareStructs(pa, pb, da, db, provider);
    }
    case ser_flags::kUntypedStruct: {
      if (provider == nullptr) return kMissingDescriptor;
      const StructView va = ResolveUntyped(*static_cast<const anyptr_holder_t*>(pa), provider);
      const StructView vb = ResolveUntyped(*static_cast<const anyptr_holder_t*>(pb), provider);
      return CompareStructs(va.value, vb.value, va.descriptor, vb.descriptor, provider);
    }
    case ser_flags::kHolder: {
      const auto* ha = static_cast<const holder_t*>(pa);
      const auto* hb = static_cast<const holder_t*>(pb);
      return CompareStructs(ha->value(), hb->value(), ha->descriptor(), hb->descriptor(), provider);
    }
    default:
      break;
  }
  switch (fa.type) {
    case 6:
    case 7:
    case 8:
    case ser_type::kUInt8:
    case ser_type::kUInt16:
    case ser_type::kUInt32:
    case ser_type::kUInt64:
    case 32:
    case ser_type::kBool:
    case ser_type::kDateTime:
      // `size` rather than fa.size, because an optional passes only the bytes before its presence
      // byte.
      return BytesEqual(pa, pb, size) ? kEqual : kDifferent;
    case ser_type::kString8:
      return *static_cast<const string8_t*>(pa) == *static_cast<const string8_t*>(pb) ? kEqual : kDifferent;
    case ser_type::kString16:
      return *static_cast<const string16_t*>(pa) == *static_cast<const string16_t*>(pb) ? kEqual : kDifferent;
    case ser_type::kVariant:
      return CompareVariants(*static_cast<const variant_t*>(pa), *static_cast<const variant_t*>(pb), provider);
    // A type code not listed above counts as different, even when the bytes match.
    default:
      return kDifferent;
  }
}

result_t CompareField(const SerFieldDescriptor& fa, const SerFieldDescriptor& fb, const void* pa, const void* pb,
                      IMetaInfoProvider* provider) noexcept;

// Vectors and arrays, element by element through their helpers.
result_t CompareVectors(const SerFieldDescriptor& fa, const SerFieldDescriptor& fb, uint32_t flags, const void* pa,
                        const void* pb, IMetaInfoProvider* provider) noexcept {
  const SerFieldDescriptor* ta = fa.GetNestedDescriptor();
  const SerFieldDescriptor* tb = fb.GetNestedDescriptor();
  // A typed field uses its last pointer word for the type record, so the helper comes from that
  // record; otherwise the same word of the field is the helper itself.
  const SerVectorHelper* ha = ta != nullptr ? ta->type_vector_helper : fa.vector_helper;
  const SerVectorHelper* hb = tb != nullptr ? tb->type_vector_helper : fb.vector_helper;
  if (ha == nullptr || hb == nullptr) {
    // A plain byte array needs no helper, since its length is the field size, which CompareField
    // has already found equal on both sides.
    if (flags == ser_flags::kArray && fa.type == ser_type::kUInt8 && fa.custom == nullptr)
      return BytesEqual(pa, pb, fa.size) ? kEqual : kDifferent;
    return kInvalidType;
  }
  // The helpers take non-const pointers. Only their reading operations are called here, never
  // resize.
  void* va = const_cast<void*>(pa);
  void* vb = const_cast<void*>(pb);
  uint32_t count_a = 0;
  uint32_t count_b = 0;
  result_t rc = ha->size(va, &count_a);
  if (rc < 0) return rc;
  rc = hb->size(vb, &count_b);
  if (rc < 0) return rc;
  if (count_a != count_b) return kDifferent;
  uint32_t size_a = 0;
  uint32_t size_b = 0;
  rc = ha->element_size(&size_a);
  if (rc < 0) return rc;
  rc = hb->element_size(&size_b);
  if (rc < 0) return rc;
  const SerObjDescriptor* da = nullptr;
  const SerObjDescriptor* db = nullptr;
  // A failure here is not returned: the shown helper answers 0x8000004C when its elements are not
  // structures, and that just selects the comparison as plain fields.
  const bool structs = ha->element_descriptor(&da) >= 0 && hb->element_descriptor(&db) >= 0 && da != nullptr &&
                       db != nullptr;

  // The element as a field of the element type: vector and array bits removed.
  SerFieldDescriptor ea = SerField(fa.type, fa.name, flags & ~(ser_flags::kVector | ser_flags::kArray), 0, size_a);
  // For a vector of kUInt32 the flags go from 0x2000 to 0 and the size becomes 4, so each element
  // compares as four bytes. With both bits cleared, CompareField cannot send the element back
  // here.
  SerFieldDescriptor eb = SerField(fb.type, fb.name, flags & ~(ser_flags::kVector | ser_flags::kArray), 0, size_b);
  // The serializer is carried over so that CompareField applies it to each element in turn.
  ea.custom = fa.custom;
  eb.custom = fb.custom;

  for (uint32_t i = 0; i < count_a; ++i) {
    void* ia = nullptr;
    void* ib = nullptr;
    // A failing element access is a failure, never "equal so far".
    rc = ha->at(va, i, &ia);
    if (rc < 0) return rc;
    rc = hb->at(vb, i, &ib);
    if (rc < 0) return rc;
    // Structures skip CompareField, as their descriptors are already known from the helpers.
    rc = structs ? CompareStructs(ia, ib, da, db, provider) : CompareField(ea, eb, ia, ib, provider);
    if (rc != kEqual) return rc;
  }
  return kEqual;
}

// Step 3: two fields at their addresses.
result_t CompareField(const SerFieldDescriptor& fa, const SerFieldDescriptor& fb, const void* pa, const void* pb,
                      IMetaInfoProvider* provider) noexcept {
  const uint32_t flags = EffectiveFlags(fa);
  // Only the presence of a serializer has to match here; what the two serializers write is
  // compared further down.
  if (fa.type != fb.type || fa.size != fb.size || (fa.custom == nullptr) != (fb.custom == nullptr) ||
      flags != EffectiveFlags(fb))
    return kDifferent;

  // The field holds an address, so the values behind it are compared: equal contents at different
  // addresses are equal, and null equals only null.
  if ((flags & (ser_flags::kPointerValue | ser_flags::kPointer)) != 0) {
    const void* va = *static_cast<const void* const*>(pa);
    const void* vb = *static_cast<const void* const*>(pb);
    if (va == nullptr || vb == nullptr) return va == vb ? kEqual : kDifferent;
    return CompareFieldValues(fa, fb, va, vb, fa.size, provider);
  }
  if ((flags & (ser_flags::kVector | ser_flags::kArray)) != 0) return CompareVectors(fa, fb, flags, pa, pb, provider);

  if ((flags & ser_flags::kOptionalLast) != 0) {
    const SerFieldDescriptor* ta = fa.GetNestedDescriptor();
    const SerFieldDescriptor* tb = fb.GetNestedDescriptor();
    // Without this test, a zero size would wrap around in `fa.size - 1`.
    if (fa.size == 0) return kInvalidType;
    // With no type record the last byte is the presence byte: a field of 5 bytes has its value in
    // bytes 0 to 3 and its presence at 4.
    const uint32_t presence_a = ta != nullptr ? ta->size : fa.size - 1;
    const uint32_t presence_b = tb != nullptr ? tb->size : fb.size - 1;
    // The presence byte must lie inside the field, or the reads below would go past its end.
    if (presence_a >= fa.size || presence_b >= fb.size) return kInvalidType;
    const uint8_t present_a = *At(pa, presence_a);
    const uint8_t present_b = *At(pb, presence_b);
    if (present_a != present_b) return kDifferent;
    // Two absent values are equal, whatever stale bytes they hold.
    if (present_a == 0) return kEqual;
    return CompareFieldValues(fa, fb, pa, pb, presence_a, provider);
  }
  if ((flags & ser_flags::kOptional) != 0) {
    const SerFieldDescriptor* ta = fa.GetNestedDescriptor();
    const SerFieldDescriptor* tb = fb.GetNestedDescriptor();
    if (ta == nullptr || tb == nullptr) return kUnexpected;
    if (ta->size >= fa.size || tb->size >= fb.size) return kInvalidType;
    // Any nonzero byte counts as present here, while the kOptionalLast branch compares the raw
    // presence bytes.
    const bool present_a = *At(pa, ta->size) != 0;
    const bool present_b = *At(pb, tb->size) != 0;
    if (!present_a && !present_b) return kEqual;
    if (present_a != present_b) return kDifferent;
    // For optional_t<uint32_t> the record's size is 4, so bytes 0 to 3 are compared and the
    // padding after the presence byte is never read.
    return CompareFieldValues(fa, fb, pa, pb, ta->size, provider);
  }
  if (fa.custom != nullptr) {
    types::vector_t<uint8_t> bytes_a;
    types::vector_t<uint8_t> bytes_b;
    result_t rc;
    // The function is noexcept, so an exception leaving a serializer would end the process; it
    // becomes a result code instead.
    try {
      rc = fa.custom->serialize(pa, &bytes_a);
      // The second value is serialized only if the first succeeded, so the first failure is the
      // one returned.
      if (rc >= 0) rc = fb.custom->serialize(pb, &bytes_b);
    } catch (const std::bad_alloc&) {
      return static_cast<result_t>(0x80000041);
    } catch (...) {
      return static_cast<result_t>(0x80000072);
    }
    if (rc < 0) return rc;
    if (bytes_a.size() != bytes_b.size()) return kDifferent;
    return BytesEqual(bytes_a.data(), bytes_b.data(), bytes_a.size()) ? kEqual : kDifferent;
  }
  return CompareFieldValues(fa, fb, pa, pb, fa.size, provider);
}

// Steps 1 and 2: two structures, field by field.
result_t CompareStructs(const void* a, const void* b, const SerObjDescriptor* da, const SerObjDescriptor* db,
                        IMetaInfoProvider* provider) noexcept {
  // The null tests come before the descriptor test, so two empty holders are equal even without
  // descriptors.
  if (a == nullptr && b == nullptr) return kEqual;
  if (a == nullptr || b == nullptr) return kDifferent;
  if (da == nullptr || db == nullptr) return kMissingDescriptor;
  // Types are matched by serid and not by descriptor address, so two separate descriptors of the
  // same type can be compared.
  if (da->serid != db->serid) return kDifferent;
  const SerFieldDescriptor* fa = da->fields;
  const SerFieldDescriptor* fb = db->fields;
  if (fa == nullptr || fb == nullptr) return kEqual;
  for (; !fa->is_end() && !fb->is_end(); ++fa, ++fb) {
    // Each side uses the offset from its own table. Padding between fields is not covered by a
    // record and so does not affect the result.
    const result_t rc = CompareField(*fa, *fb, At(a, fa->offset), At(b, fb->offset), provider);
    if (rc != kEqual) return rc;
  }
  return kEqual;
}

}  // namespace

result_t CompareValues(const void* a, const void* b, const SerObjDescriptor* descriptor_a,
                       const SerObjDescriptor* descriptor_b, IMetaInfoProvider* provider) noexcept {
  return CompareStructs(a, b, descriptor_a, descriptor_b, provider);
}

// Only values and descriptors count; the holders' allocators play no part.
result_t CompareValues(const anydescrptr_holder_t<>& a, const anydescrptr_holder_t<>& b,
                       IMetaInfoProvider* provider) noexcept {
  return CompareStructs(a.value(), b.value(), a.descriptor(), b.descriptor(), provider);
}

result_t CompareVariants(const variant_t& a, const variant_t& b, IMetaInfoProvider* provider) noexcept {
  const uint32_t ta = a.tag() & variant_t::kAlternativeMask;
  const uint32_t tb = b.tag() & variant_t::kAlternativeMask;
  // Content comparison needs a structure on both sides; a structure against any other alternative
  // is left to Equals.
  if (ta != variant_t::kStruct || tb != variant_t::kStruct) return a.Equals(b) ? kEqual : kDifferent;
  const auto* ha = static_cast<const holder_t*>(a.value_address());
  const auto* hb = static_cast<const holder_t*>(b.value_address());
  if (ha == nullptr || hb == nullptr) return ha == hb ? kEqual : kDifferent;
  return CompareStructs(ha->value(), hb->value(), ha->descriptor(), hb->descriptor(), provider);
}

}  // namespace oru
