#include "statistics/settings_comparer.h"

#include <cmath>
#include <cstring>
#include <string>

#include "runtime/boundary.h"
#include "runtime/format_spec.h"
#include "runtime/result_describe.h"
#include "runtime/text_conversion.h"
#include "runtime/wide_string_formatter.h"

namespace statistics {

namespace {

namespace ser_flags = oru::ser_flags;
using oru::variant_t;

constexpr oru::result_t kUnspecified = static_cast<oru::result_t>(0x8000004B);
constexpr uint32_t kSequenceKind = 0x12000;
constexpr uint32_t kEmbeddedKind = 0x20010000;
constexpr uint32_t kBaseKind = 0x20040080;
constexpr int32_t kElementDescriptorLine = 227;
constexpr int32_t kElementAtLine = 234;
constexpr int32_t kElementCountLine = 243;
constexpr int32_t kElementCompareLine = 77;

const char* NameOr(const char* name, const char* fallback) { return name != nullptr ? name : fallback; }

template <class T>
T Read(const void* structure, const oru::SerFieldDescriptor& field) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(structure) + field.offset, sizeof(T));
  return value;
}
template <class T>
const T& At(const void* structure, const oru::SerFieldDescriptor& field) {
  return *reinterpret_cast<const T*>(static_cast<const uint8_t*>(structure) + field.offset);
}

// A variant that holds its value, not a reference to it.
variant_t OwnedCopy(const variant_t& v) {
  if (!v.is_reference()) return v;
  switch (v.tag() & ~variant_t::kReferenceBit) {
    case variant_t::kBool: return variant_t(*v.get_reference<bool>());
    case variant_t::kInt32: return variant_t(*v.get_reference<int32_t>());
    case variant_t::kUInt8: return variant_t(*v.get_reference<uint8_t>());
    case variant_t::kUInt16: return variant_t(*v.get_reference<uint16_t>());
    case variant_t::kUInt32: return variant_t(*v.get_reference<uint32_t>());
    case variant_t::kUInt64: return variant_t(*v.get_reference<uint64_t>());
    case variant_t::kInt64: return variant_t(*v.get_reference<int64_t>());
    case variant_t::kDouble: return variant_t(*v.get_reference<double>());
    case variant_t::kString8: return variant_t(*v.get_reference<oru::string8_t>());
    case variant_t::kString16: return variant_t(*v.get_reference<oru::string16_t>());
    case variant_t::kBlob: return variant_t(*v.get_reference<oru::blob_t>());
    case variant_t::kStruct: return variant_t(*v.get_reference<oru::anydescrptr_holder_t<>>());
    default: return v;
  }
}

void AddDiff(SettingsDiffs& out, const oru::SerFieldDescriptor& field, variant_t old_value, variant_t new_value) {
  out.push_back(SettingsDiff{oru::string8_t(NameOr(field.name, "unknown field")), std::move(old_value),
                             std::move(new_value)});
}

template <class T, class V = T>
void CompareScalar(const void* a, const void* b, const oru::SerFieldDescriptor& field, SettingsDiffs& out) {
  const T x = Read<T>(a, field);
  const T y = Read<T>(b, field);
  if (x != y) AddDiff(out, field, variant_t(static_cast<V>(x)), variant_t(static_cast<V>(y)));
}

void CompareScalarField(const void* a, const void* b, const oru::SerObjDescriptor* descriptor,
                        const oru::SerFieldDescriptor& field, SettingsDiffs& out) {
  switch (field.type) {
    case 6:
    case 38: {
      const uint8_t x = Read<uint8_t>(a, field);
      const uint8_t y = Read<uint8_t>(b, field);
      if (x != y) AddDiff(out, field, variant_t(x != 0), variant_t(y != 0));
      return;
    }
    case 7: return CompareScalar<int8_t, int32_t>(a, b, field, out);
    case 8: return CompareScalar<uint16_t, int32_t>(a, b, field, out);
    case 15: return CompareScalar<uint8_t>(a, b, field, out);
    case 17: return CompareScalar<uint16_t>(a, b, field, out);
    case 18: return CompareScalar<uint32_t>(a, b, field, out);
    case 19: return CompareScalar<uint64_t>(a, b, field, out);
    case 32: {
      const double x = Read<double>(a, field);
      const double y = Read<double>(b, field);
      if (!(x == y)) AddDiff(out, field, variant_t(x), variant_t(y));
      return;
    }
    case 33: {
      const auto& x = At<oru::string8_t>(a, field);
      const auto& y = At<oru::string8_t>(b, field);
      if (x.size() != y.size() || std::memcmp(x.data(), y.data(), x.size()) != 0)
        AddDiff(out, field, variant_t(x), variant_t(y));
      return;
    }
    case 39: {
      const uint64_t x = Read<uint64_t>(a, field);
      const uint64_t y = Read<uint64_t>(b, field);
      if (x != y) AddDiff(out, field, variant_t(variant_t::date_time_t{x}), variant_t(variant_t::date_time_t{y}));
      return;
    }
    case 40: {
      const auto& x = At<variant_t>(a, field);
      const auto& y = At<variant_t>(b, field);
      if (!x.Equals(y)) AddDiff(out, field, OwnedCopy(x), OwnedCopy(y));
      return;
    }
    case 41: {
      const auto x = Read<oru::blob_range_t>(a, field);
      const auto y = Read<oru::blob_range_t>(b, field);
      const size_t nx = static_cast<size_t>(x.end - x.begin);
      const size_t ny = static_cast<size_t>(y.end - y.begin);
      if (nx != ny || (nx != 0 && std::memcmp(x.begin, y.begin, nx) != 0)) AddDiff(out, field, variant_t(x), variant_t(y));
      return;
    }
    case 64: {
      const auto& x = At<oru::string16_t>(a, field);
      const auto& y = At<oru::string16_t>(b, field);
      if (x.size() != y.size() || std::memcmp(x.data(), y.data(), x.size() * sizeof(char16_t)) != 0)
        AddDiff(out, field, variant_t(x), variant_t(y));
      return;
    }
    default:
      throw UnsupportedFieldError(descriptor, &field, __FILE__, __LINE__);
  }
}

void Check(oru::result_t rc, const char* source, int32_t line) {
  if (rc < 0) throw oru::CheckResultFailedException(source, static_cast<uint32_t>(line), rc);
}

bool SequencesDiffer(const void* a, const void* b, const oru::SerFieldDescriptor& field,
                     ::IMetaInfoProvider* provider) {
  const oru::SerVectorHelper* helper = field.vector_helper;
  if (helper == nullptr) Check(static_cast<oru::result_t>(0x8000005D), kSettingsComparerFieldsSource, kElementCountLine);
  void* va = const_cast<uint8_t*>(static_cast<const uint8_t*>(a) + field.offset);
  void* vb = const_cast<uint8_t*>(static_cast<const uint8_t*>(b) + field.offset);
  uint32_t na = 0;
  uint32_t nb = 0;
  Check(helper->size(va, &na), kSettingsComparerFieldsSource, kElementCountLine);
  Check(helper->size(vb, &nb), kSettingsComparerFieldsSource, kElementCountLine);
  if (na != nb) return true;
  if (na == 0) return false;
  const oru::SerObjDescriptor* element = nullptr;
  Check(helper->element_descriptor(&element), kSettingsComparerFieldsSource, kElementDescriptorLine);
  for (uint32_t i = 0; i < na; ++i) {
    void* ea = nullptr;
    void* eb = nullptr;
    Check(helper->at(va, i, &ea), kSettingsComparerFieldsSource, kElementAtLine);
    Check(helper->at(vb, i, &eb), kSettingsComparerFieldsSource, kElementAtLine);
    const oru::result_t rc = oru::CompareValues(ea, eb, element, element, provider);
    Check(rc, kSettingsComparerSource, kElementCompareLine);
    if (rc != 0) return true;
  }
  return false;
}

// The embedded structure's descriptor, or null when the field does not
// describe one the comparer can walk.
const oru::SerObjDescriptor* EmbeddedDescriptor(const oru::SerFieldDescriptor& field) {
  const oru::SerFieldDescriptor* nested = field.GetNestedDescriptor();
  if (nested == nullptr || (nested->flags & ser_flags::kStruct) == 0 || nested->offset != 0) return nullptr;
  if (nested->descriptor_slot == nullptr) return nullptr;
  return *nested->descriptor_slot;
}

void CompareField(oru::ITracer* tracer, oru::IAllocator* allocator, ::IMetaInfoProvider* provider, const void* a,
                  const void* b, const oru::SerObjDescriptor* descriptor, const oru::SerFieldDescriptor& field,
                  SettingsDiffs& out) {
  switch (field.flags) {
    case 0:
      return CompareScalarField(a, b, descriptor, field, out);
    case kSequenceKind:
      if (SequencesDiffer(a, b, field, provider)) AddDiff(out, field, variant_t(), variant_t());
      return;
    case kEmbeddedKind:
    case kBaseKind: {
      const oru::SerObjDescriptor* embedded = EmbeddedDescriptor(field);
      if (embedded == nullptr) break;
      GetSettingsDiffsImpl(tracer, allocator, provider, static_cast<const uint8_t*>(a) + field.offset,
                           static_cast<const uint8_t*>(b) + field.offset, embedded, out);
      return;
    }
    default:
      break;
  }
  throw UnsupportedFieldError(descriptor, &field, __FILE__, __LINE__);
}

}  // namespace

UnsupportedFieldError::UnsupportedFieldError(const oru::SerObjDescriptor* structure,
                                             const oru::SerFieldDescriptor* field, const char* file,
                                             uint32_t line) noexcept
    : ExceptionBase(file, line, kUnspecified, oru::string16_t(u"Unsupported field type")),
      m_structure(structure),
      m_field(field) {}

oru::string16_t UnsupportedFieldError::GetMessageText() const {
  oru::string16_t text(u"\"", 1);
  text.append(m_message);
  text.append(u"\" ", 2);
  oru::detail::WideStringFormatter f(text);
  if (m_structure != nullptr && m_structure->name != nullptr) {
    f << "struct '" << m_structure->name << "': ";
  } else {
    f << "unknown struct: ";
  }
  if (m_field != nullptr && m_field->name != nullptr) {
    f << "field '" << m_field->name << "' ";
  } else {
    f << "unknown field ";
  }
  const uint32_t flags = m_field != nullptr ? m_field->flags : 0;
  const uint32_t type = m_field != nullptr ? m_field->type : 0;
  f << "(flags 0x" << oru::detail::HexFormat(flags) << ", id 0x" << oru::detail::HexFormat(type) << "): ";
  oru::detail::DescribeResult(f, m_result);
  return text;
}

void GetSettingsDiffsImpl(oru::ITracer* tracer, oru::IAllocator* allocator, ::IMetaInfoProvider* provider,
                          const void* current, const void* next, const oru::SerObjDescriptor* descriptor,
                          SettingsDiffs& out) {
  if (descriptor == nullptr || descriptor->fields == nullptr) return;
  for (const oru::SerFieldDescriptor* field = descriptor->fields; !field->is_end() && field->type != 0; ++field) {
    try {
      CompareField(tracer, allocator, provider, current, next, descriptor, *field, out);
    } catch (const UnsupportedFieldError&) {
      std::string context = "Got UnsupportedFieldError in GetSettingsDiffsImpl('type ";
      context += NameOr(descriptor->name, "");
      context += " field ";
      context += NameOr(field->name, "");
      context += "'): ";
      oru::ManageException(tracer, context.c_str());
    }
  }
}

SettingsDiffs GetSettingsDiffs(oru::ITracer* tracer, oru::IAllocator* allocator, ::IMetaInfoProvider* provider,
                               const oru::anydescrptr_holder_t<>& current, const oru::anydescrptr_holder_t<>& next) {
  SettingsDiffs out;
  const oru::SerObjDescriptor* descriptor = current.descriptor();
  const char* name = descriptor != nullptr ? NameOr(descriptor->name, "") : "";
  try {
    if (current.empty() || next.empty() || descriptor == nullptr) return out;
    // Walking the new value with another type's field table would read
    // outside it.
    if (next.descriptor() == nullptr || next.descriptor()->serid != descriptor->serid) {
      out.push_back(SettingsDiff{oru::string8_t(name), variant_t(), variant_t()});
      return out;
    }
    GetSettingsDiffsImpl(tracer, allocator, provider, current.value(), next.value(), descriptor, out);
  } catch (...) {
    std::string context = "Got exception in GetSettingsDiffs('";
    context += name;
    context += "'): ";
    oru::ManageException(tracer, context.c_str());
  }
  return out;
}

}  // namespace statistics
