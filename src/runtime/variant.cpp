#include "runtime/variant.h"

#include <cstring>

namespace oru {

namespace {

using holder_t = anydescrptr_holder_t<>;

// A numeric alternative brought to the widest form it needs.
struct Number {
  enum Kind { kSigned32, kUnsigned32, kSigned64, kUnsigned64, kDouble } kind;
  int64_t i = 0;    // kSigned32, kSigned64 (sign-extended), kUnsigned32 (zero-extended)
  uint64_t u = 0;   // kUnsigned64
  double d = 0;
};

bool ReadNumber(uint32_t tag, const void* p, Number& n) noexcept {
  switch (tag) {
    case variant_t::kBool:
      n = {Number::kSigned32, *static_cast<const bool*>(p) ? 1 : 0};
      return true;
    case variant_t::kInt8:
      n = {Number::kSigned32, *static_cast<const int8_t*>(p)};
      return true;
    case variant_t::kInt16:
      n = {Number::kSigned32, *static_cast<const int16_t*>(p)};
      return true;
    case variant_t::kUInt8:
      n = {Number::kSigned32, *static_cast<const uint8_t*>(p)};
      return true;
    case variant_t::kUInt16:
      n = {Number::kSigned32, *static_cast<const uint16_t*>(p)};
      return true;
    case variant_t::kInt32:
      n = {Number::kSigned32, *static_cast<const int32_t*>(p)};
      return true;
    case variant_t::kUInt32:
      n = {Number::kUnsigned32, *static_cast<const uint32_t*>(p)};
      return true;
    case variant_t::kInt64:
      n = {Number::kSigned64, *static_cast<const int64_t*>(p)};
      return true;
    case variant_t::kUInt64:
      n = {Number::kUnsigned64, 0, *static_cast<const uint64_t*>(p)};
      return true;
    case variant_t::kDouble:
      n = {Number::kDouble, 0, 0, *static_cast<const double*>(p)};
      return true;
    default:
      return false;
  }
}

double AsDouble(const Number& n) noexcept {
  switch (n.kind) {
    case Number::kDouble:
      return n.d;
    case Number::kUnsigned64:
      return static_cast<double>(n.u);
    default:
      return static_cast<double>(n.i);
  }
}

bool NumbersEqual(const Number& a, const Number& b) noexcept {
  if (a.kind == Number::kDouble || b.kind == Number::kDouble) return AsDouble(a) == AsDouble(b);
  if (a.kind == Number::kUnsigned64 || b.kind == Number::kUnsigned64) {
    const uint64_t ua = a.kind == Number::kUnsigned64 ? a.u : static_cast<uint64_t>(a.i);
    const uint64_t ub = b.kind == Number::kUnsigned64 ? b.u : static_cast<uint64_t>(b.i);
    return ua == ub;
  }
  if (a.kind == Number::kSigned64 || b.kind == Number::kSigned64) return a.i == b.i;
  if (a.kind == Number::kUnsigned32 || b.kind == Number::kUnsigned32)
    return static_cast<uint32_t>(a.i) == static_cast<uint32_t>(b.i);
  return static_cast<int32_t>(a.i) == static_cast<int32_t>(b.i);
}

struct Bytes {
  const uint8_t* data;
  size_t size;
};

bool ReadBytes(uint32_t tag, const void* p, Bytes& out) noexcept {
  if (tag == variant_t::kBlobRange) {
    const auto* r = static_cast<const blob_range_t*>(p);
    const size_t n = r->begin != nullptr && r->end > r->begin ? static_cast<size_t>(r->end - r->begin) : 0;
    out = {r->begin, n};
    return true;
  }
  if (tag == variant_t::kBlob) {
    const auto* v = static_cast<const blob_t*>(p);
    out = {v->data(), v->size()};
    return true;
  }
  return false;
}

template <class S>
bool StringsEqual(const void* a, const void* b) noexcept {
  return *static_cast<const S*>(a) == *static_cast<const S*>(b);
}

}  // namespace

bool variant_t::names_alternative(uint32_t tag) noexcept {
  const uint32_t direct = tag & ~kReferenceBit;
  return direct <= kStruct || direct == kBlob;
}

const void* variant_t::value_address() const noexcept {
  if (!names_alternative(m_tag)) return nullptr;
  const uint32_t direct = m_tag & ~kReferenceBit;
  if (direct == kEmpty || direct == kNull) return nullptr;
  if (is_reference()) return *reinterpret_cast<void* const*>(m_value);
  return m_value;
}

void variant_t::clear() noexcept {
  switch (m_tag) {
    case kObject: {
      IObject* object = *value_as<IObject*>();
      if (object != nullptr) object->Release();
      break;
    }
    case kString8:
      value_as<string8_t>()->~string8_t();
      break;
    case kString16:
      value_as<string16_t>()->~string16_t();
      break;
    case kStruct:
      value_as<holder_t>()->~holder_t();
      break;
    case kBlob:
      value_as<blob_t>()->~blob_t();
      break;
    default:
      break;  // scalars, byte ranges and references own nothing
  }
  m_tag = kEmpty;
}

variant_t& variant_t::assign_object(IObject* object) noexcept {
  if (m_tag == kObject) {
    if (object != nullptr) object->AddRef();
    IObject*& slot = *value_as<IObject*>();
    IObject* old = slot;
    slot = object;
    if (old != nullptr) old->Release();
  } else {
    clear();
    construct_object(object);
  }
  return *this;
}

variant_t& variant_t::operator=(string16_t&& v) noexcept {
  if (m_tag == kString16) {
    *value_as<string16_t>() = std::move(v);
  } else {
    clear();
    emplace<string16_t>(kString16, std::move(v));
  }
  return *this;
}

variant_t& variant_t::operator=(blob_t&& v) noexcept {
  if (m_tag == kBlob) {
    value_as<blob_t>()->swap(v);
  } else {
    clear();
    emplace<blob_t>(kBlob, std::move(v));
  }
  return *this;
}

void variant_t::copy_construct(const variant_t& other) {
  switch (other.m_tag) {
    case kObject:
      construct_object(*other.value_as<IObject*>());
      break;
    case kString8:
      emplace<string8_t>(kString8, *other.value_as<string8_t>());
      break;
    case kString16:
      emplace<string16_t>(kString16, *other.value_as<string16_t>());
      break;
    case kStruct:
      emplace<holder_t>(kStruct, *other.value_as<holder_t>());
      break;
    case kBlob:
      emplace<blob_t>(kBlob, *other.value_as<blob_t>());
      break;
    default:
      // Scalars, byte ranges and reference pointers are their bytes.
      std::memcpy(m_value, other.m_value, sizeof(m_value));
      m_tag = other.m_tag;
      break;
  }
}

void variant_t::move_construct(variant_t& other) noexcept {
  switch (other.m_tag) {
    case kObject: {
      IObject*& source = *other.value_as<IObject*>();
      construct_scalar<IObject*>(kObject, source);
      source = nullptr;
      break;
    }
    case kString8:
      emplace<string8_t>(kString8, std::move(*other.value_as<string8_t>()));
      break;
    case kString16:
      emplace<string16_t>(kString16, std::move(*other.value_as<string16_t>()));
      break;
    case kStruct:
      emplace<holder_t>(kStruct, std::move(*other.value_as<holder_t>()));
      break;
    case kBlob:
      emplace<blob_t>(kBlob, std::move(*other.value_as<blob_t>()));
      break;
    default:
      std::memcpy(m_value, other.m_value, sizeof(m_value));
      m_tag = other.m_tag;
      break;
  }
}

variant_t& variant_t::operator=(const variant_t& other) {
  if (this == &other) return *this;
  if (m_tag != other.m_tag) {
    clear();
    copy_construct(other);
    return *this;
  }
  switch (m_tag) {
    case kObject:
      return assign_object(*other.value_as<IObject*>());
    case kString8:
      *value_as<string8_t>() = *other.value_as<string8_t>();
      break;
    case kString16:
      *value_as<string16_t>() = *other.value_as<string16_t>();
      break;
    case kStruct:
      *value_as<holder_t>() = *other.value_as<holder_t>();
      break;
    case kBlob:
      *value_as<blob_t>() = *other.value_as<blob_t>();
      break;
    default:
      std::memcpy(m_value, other.m_value, sizeof(m_value));
      break;
  }
  return *this;
}

variant_t& variant_t::operator=(variant_t&& other) noexcept {
  if (this == &other) return *this;
  if (m_tag != other.m_tag) {
    clear();
    move_construct(other);
    return *this;
  }
  switch (m_tag) {
    case kObject: {
      IObject*& source = *other.value_as<IObject*>();
      IObject*& slot = *value_as<IObject*>();
      IObject* old = slot;
      slot = source;
      source = nullptr;
      if (old != nullptr) old->Release();
      break;
    }
    case kString8:
      *value_as<string8_t>() = std::move(*other.value_as<string8_t>());
      break;
    case kString16:
      *value_as<string16_t>() = std::move(*other.value_as<string16_t>());
      break;
    case kStruct:
      *value_as<holder_t>() = std::move(*other.value_as<holder_t>());
      break;
    case kBlob:
      *value_as<blob_t>() = std::move(*other.value_as<blob_t>());
      break;
    default:
      std::memcpy(m_value, other.m_value, sizeof(m_value));
      break;
  }
  return *this;
}

bool variant_t::Equals(const variant_t& other) const noexcept {
  if (!names_alternative(m_tag) || !names_alternative(other.m_tag)) return false;
  const uint32_t a = m_tag & ~kReferenceBit;
  const uint32_t b = other.m_tag & ~kReferenceBit;
  if (a == kEmpty || b == kEmpty) return a == b;
  if (a == kNull || b == kNull) return a == b;
  const void* pa = value_address();
  const void* pb = other.value_address();
  // A reference to nothing names no value.
  if (pa == nullptr || pb == nullptr) return false;

  Number na, nb;
  if (ReadNumber(a, pa, na)) return ReadNumber(b, pb, nb) && NumbersEqual(na, nb);

  Bytes ba, bb;
  if (ReadBytes(a, pa, ba)) {
    if (!ReadBytes(b, pb, bb) || ba.size != bb.size) return false;
    return ba.size == 0 || std::memcmp(ba.data, bb.data, ba.size) == 0;
  }

  if (a != b) return false;
  switch (a) {
    case kDateTime:
      return static_cast<const date_time_t*>(pa)->count == static_cast<const date_time_t*>(pb)->count;
    case kObject:
      return *static_cast<IObject* const*>(pa) == *static_cast<IObject* const*>(pb);
    case kString8:
      return StringsEqual<string8_t>(pa, pb);
    case kString16:
      return StringsEqual<string16_t>(pa, pb);
    case kStruct:
      return static_cast<const holder_t*>(pa)->value() == static_cast<const holder_t*>(pb)->value();
    default:
      return false;
  }
}

}  // namespace oru
