#include "statistics/belvok_settings_comparer.h"

#include <cstring>
#include <string>

#include "runtime/belvok_abi.h"
#include "runtime/text_conversion.h"
#include "statistics/belvok_structures.h"

namespace statistics {

namespace {

namespace bs = belvok_structures;
using oru::variant_t;

constexpr uint32_t kFirstStructureType = 0x43;

void AppendIndex(std::string& path, uint32_t index) {
  path += '[';
  path += std::to_string(index);
  path += ']';
}

// A vector field: its data and its length in bytes.
struct VectorField {
  const uint8_t* data;
  uint32_t bytes;
};
// A buffer field: its data and its length.
struct BufferField {
  const uint8_t* data;
  uint32_t length;
};

struct Node {
  const Node* parent;
  const oru::SerFieldDescriptor* field;
  const uint8_t* a;
  const uint8_t* b;
  uint32_t flags;
  uint32_t index;
  bool changed;
  bool recording;
};

std::string Path(const Node& node) {
  std::vector<BelvokPathStep> steps;
  for (const Node* n = &node; n != nullptr; n = n->parent)
    steps.insert(steps.begin(), BelvokPathStep{n->field != nullptr ? n->field->name : nullptr, n->flags, n->index});
  return BelvokSettingsPath(steps);
}

class Walk {
 public:
  explicit Walk(SettingsDiffs& out) : m_out(out) {}

  void Compare(Node& node) {
    const uint32_t type = node.field->type;
    if ((node.flags & bs::kFieldVector) != 0) return CompareVector(node);
    const uint8_t* a = node.a;
    const uint8_t* b = node.b;
    if ((node.flags & bs::kFieldPointer) != 0) {
      const uint8_t* pa = Read<const uint8_t*>(a);
      const uint8_t* pb = Read<const uint8_t*>(b);
      if ((pa == nullptr) != (pb == nullptr)) return Report(node);
      if (pa == nullptr) return;
      a = pa;
      b = pb;
    }
    CompareValue(node, type, a, b);
  }

 private:
  template <class T>
  static T Read(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
  }

  void Report(Node& node, variant_t old_value = variant_t(), variant_t new_value = variant_t()) {
    node.changed = true;
    if (!node.recording) return;
    m_out.push_back(SettingsDiff{oru::string8_t(Path(node).c_str()), std::move(old_value), std::move(new_value)});
  }

  template <class T>
  void Scalar(Node& node, const uint8_t* a, const uint8_t* b) {
    const T x = Read<T>(a);
    const T y = Read<T>(b);
    if (x != y) Report(node, variant_t(x), variant_t(y));
  }

  void Bytes(Node& node, const uint8_t* a, const uint8_t* b, uint32_t size) {
    if (std::memcmp(a, b, size) != 0) Report(node);
  }

  void CompareValue(Node& node, uint32_t type, const uint8_t* a, const uint8_t* b) {
    switch (type) {
      case 0x02: return Scalar<uint8_t>(node, a, b);
      case 0x03: return Scalar<uint16_t>(node, a, b);
      case 0x04: return Scalar<uint32_t>(node, a, b);
      case 0x0D: return Scalar<int32_t>(node, a, b);
      case 0x06: {
        const bool x = Read<uint32_t>(a) != 0;
        const bool y = Read<uint32_t>(b) != 0;
        if (x != y) Report(node, variant_t(x), variant_t(y));
        return;
      }
      case 0x26: {
        const uint8_t x = Read<uint8_t>(a);
        const uint8_t y = Read<uint8_t>(b);
        if (x != y) Report(node, variant_t(x != 0), variant_t(y != 0));
        return;
      }
      case 0x09: {
        const char* x = Read<const char*>(a);
        const char* y = Read<const char*>(b);
        if ((x == nullptr) != (y == nullptr)) return Report(node);
        if (x == nullptr || std::strcmp(x, y) == 0) return;
        return Report(node, variant_t(oru::text::MultiByteToUtf16(x, x + std::strlen(x))),
                      variant_t(oru::text::MultiByteToUtf16(y, y + std::strlen(y))));
      }
      case 0x0A: {
        const char16_t* x = Read<const char16_t*>(a);
        const char16_t* y = Read<const char16_t*>(b);
        if ((x == nullptr) != (y == nullptr)) return Report(node);
        if (x == nullptr) return;
        const oru::string16_t sx(x);
        const oru::string16_t sy(y);
        if (!(sx == sy)) Report(node, variant_t(sx), variant_t(sy));
        return;
      }
      case 0x38: {
        const auto* x = reinterpret_cast<const cStringObj*>(a);
        const auto* y = reinterpret_cast<const cStringObj*>(b);
        const bool equal = x->length == y->length &&
                           (x->length == 0 || std::memcmp(x->data, y->data, x->length * sizeof(char16_t)) == 0);
        if (equal) return;
        return Report(node, variant_t(oru::string16_t(x->data != nullptr ? x->data : u"")),
                      variant_t(oru::string16_t(y->data != nullptr ? y->data : u"")));
      }
      case 0x30: return Bytes(node, a, b, node.field->size);
      case 0x32:
        if (!bs::ObjectsEqual(Read<belvok::ObjectRef*>(a), Read<belvok::ObjectRef*>(b))) Report(node);
        return;
      case 0x3A: {
        const auto x = Read<BufferField>(a);
        const auto y = Read<BufferField>(b);
        if (x.length != y.length || (x.length != 0 && std::memcmp(x.data, y.data, x.length) != 0)) Report(node);
        return;
      }
      default:
        break;
    }
    if (type < kFirstStructureType) {
      const uint32_t size = bs::SizeOf(type);
      if (size == 0) return Report(node);
      return Bytes(node, a, b, size);
    }
    CompareStructure(node, type, a, b);
  }

  void CompareStructure(Node& node, uint32_t type, const uint8_t* a, const uint8_t* b) {
    uint32_t walked = type;
    if ((node.flags & bs::kFieldPointer) != 0) {
      const auto* x = reinterpret_cast<const cSerializable*>(a);
      const auto* y = reinterpret_cast<const cSerializable*>(b);
      if (!y->IsBasedOn(x->GetSerId()) && !x->IsBasedOn(y->GetSerId())) return Report(node);
      walked = x->GetSerId();
    }
    const oru::SerFieldDescriptor* records = bs::FieldRecordsOf(walked);
    if (records == nullptr) return Report(node);
    for (uint32_t i = 0; records[i].flags != bs::kFieldsEnd; ++i) {
      Node child{&node, &records[i], a + records[i].offset, b + records[i].offset, records[i].flags, i, false,
                 node.recording};
      Compare(child);
      if (!node.recording && child.changed) return Report(node);
    }
  }

  void CompareVector(Node& node) {
    const auto x = Read<VectorField>(node.a);
    const auto y = Read<VectorField>(node.b);
    if (x.bytes != y.bytes) return Report(node);
    if (x.bytes == 0) return;
    // Structure ids use every bit of the type word, so elements held by
    // pointer are marked by the pointer flag of the vector field.
    const bool by_pointer = (node.flags & bs::kFieldPointer) != 0;
    const uint32_t size = by_pointer ? static_cast<uint32_t>(sizeof(void*)) : bs::SizeOf(node.field->type);
    if (size == 0) return Report(node);
    const uint32_t element_flags = node.flags & ~bs::kFieldVector;
    for (uint32_t i = 0; i < x.bytes / size; ++i) {
      Node element{&node, node.field, x.data + i * size, y.data + i * size, element_flags, i, false, false};
      Compare(element);
      if (element.changed) return Report(node);
    }
  }

  SettingsDiffs& m_out;
};

}  // namespace

std::string BelvokSettingsPath(const std::vector<BelvokPathStep>& from_top) {
  std::string path = "settings";
  for (size_t i = 0; i < from_top.size(); ++i) {
    const BelvokPathStep& step = from_top[i];
    if (i > 0 && (from_top[i - 1].flags & bs::kFieldVector) != 0) {
      AppendIndex(path, step.index);
    } else if (step.name != nullptr && step.name[0] != '\0') {
      path += ".";
      path += step.name;
    } else if ((step.flags & bs::kFieldUnnamedPart) == 0) {
      AppendIndex(path, step.index);
    }
  }
  return path;
}

SettingsDiffs GetBelvokSettingsDiffs(const cSerializable* old_settings, const cSerializable* new_settings) {
  SettingsDiffs out;
  if (old_settings != nullptr && new_settings != nullptr) {
    const uint32_t type = old_settings->GetSerId();
    const oru::SerFieldDescriptor* records = new_settings->IsBasedOn(type) ? bs::FieldRecordsOf(type) : nullptr;
    if (records != nullptr) {
      const auto* a = reinterpret_cast<const uint8_t*>(old_settings);
      const auto* b = reinterpret_cast<const uint8_t*>(new_settings);
      Walk walk(out);
      for (uint32_t i = 0; records[i].flags != bs::kFieldsEnd; ++i) {
        Node node{nullptr, &records[i], a + records[i].offset, b + records[i].offset, records[i].flags, i, false,
                  true};
        walk.Compare(node);
      }
    }
  }
  if (out.empty()) out.push_back(SettingsDiff{oru::string8_t("settings"), variant_t(), variant_t()});
  return out;
}

}  // namespace statistics
