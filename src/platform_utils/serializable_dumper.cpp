#include "platform_utils/serializable_dumper.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform_utils/lenient_utf8.h"
#include "runtime/belvok_root.h"

namespace diagnostics_text {
namespace {

constexpr oru::result_t kNotSupported = oru::MakeResult(0x8000D002);

std::string Printf(const char* format, auto... values) {
  char buffer[128];
  std::snprintf(buffer, sizeof(buffer), format, values...);
  return buffer;
}

bool HexOnly(uint64_t value) {
  return (value & 0xFFFFFFFFu) == 0xFFFFFFFFu || (value != 0 && (value & 0xFFFFu) == 0);
}

uint64_t ReadUnsigned(const void* value, uint32_t size) {
  if (value == nullptr) return 0;
  switch (size) {
    case 1: return *static_cast<const uint8_t*>(value);
    case 2: { uint16_t v; std::memcpy(&v, value, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, value, 4); return v; }
    case 8: { uint64_t v; std::memcpy(&v, value, 8); return v; }
    default: return 0;
  }
}

int64_t ReadSigned(const void* value, uint32_t size) {
  if (value == nullptr) return 0;
  switch (size) {
    case 1: return *static_cast<const int8_t*>(value);
    case 2: { int16_t v; std::memcpy(&v, value, 2); return v; }
    case 4: { int32_t v; std::memcpy(&v, value, 4); return v; }
    case 8: { int64_t v; std::memcpy(&v, value, 8); return v; }
    default: return 0;
  }
}

FieldText Quoted(std::string text) {
  FieldText result;
  result.empty = text.empty();
  if (!result.empty) result.text = "\"" + text + "\"";
  return result;
}

bool AllDigits(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

}  // namespace

std::string FormatSigned(int64_t value) {
  if (value >= -9 && value <= 9) return Printf("%" PRIi64, value);
  return Printf("%" PRIi64 " (0x%" PRIx64 ")", value, static_cast<uint64_t>(value));
}

std::string FormatUnsignedAuto(uint64_t value) {
  if (value < 10) return Printf("%" PRIu64, value);
  if (HexOnly(value)) return Printf("0x%" PRIx64, value);
  return Printf("%" PRIu64 " (0x%" PRIx64 ")", value, value);
}

std::string FormatUnsignedDecimal(uint64_t value) {
  if (value >= 10 && HexOnly(value)) return Printf("0x%" PRIx64, value);
  return Printf("%" PRIu64, value);
}

FieldText FormatFieldValue(uint32_t type_tag, const void* value, uint32_t size) {
  FieldText result;
  switch (type_tag) {
    case 2: case 3: case 4: case 5: case 0xE: case 0x3C:
    case 0x14: case 0x15: case 0x16: case 0x17: case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C:
    case 0x1D: case 0x1E: {
      const uint64_t v = ReadUnsigned(value, size);
      result.empty = v == 0;
      if (!result.empty) result.text = FormatUnsignedAuto(v);
      return result;
    }
    case 0xC: case 0x1F: {
      const uint64_t v = ReadUnsigned(value, size);
      result.empty = v == 0;
      if (!result.empty) result.text = Printf("0x%" PRIx64, v);
      return result;
    }
    case 0xB: case 0xD: case 0xF: case 0x11: case 0x12: case 0x13: {
      const int64_t v = ReadSigned(value, size);
      result.empty = v == 0;
      if (!result.empty) result.text = FormatSigned(v);
      return result;
    }
    case 6: {
      result.empty = ReadUnsigned(value, 4) == 0;
      if (!result.empty) result.text = "true";
      return result;
    }
    case 7: {
      const char c = static_cast<char>(ReadUnsigned(value, 1));
      result.empty = c == 0;
      if (!result.empty) result.text.assign(1, c);
      return result;
    }
    case 8: {
      const uint64_t code = ReadUnsigned(value, 2);
      result.empty = code == 0;
      if (!result.empty) {
        result.text.assign(1, static_cast<char>(code & 0xFF));
        result.text += Printf(" (0x%" PRIx64 ")", code);
      }
      return result;
    }
    case 9: {
      if (value == nullptr) return result;
      std::string text(static_cast<const char*>(value), size);
      if (!text.empty() && text.back() == '\0') text.pop_back();
      return Quoted(text);
    }
    case 10: {
      if (value == nullptr) return result;
      size_t length = size / 2;
      const auto* text = static_cast<const char16_t*>(value);
      if (length > 0 && text[length - 1] == u'\0') --length;
      return Quoted(platform_utils::LenientUtf8(std::u16string_view(text, length)));
    }
    case 0x38: {
      const auto* string = static_cast<const cStringObj*>(value);
      if (string == nullptr || string->data == nullptr) return result;
      return Quoted(platform_utils::LenientUtf8(std::u16string_view(string->data, string->length)));
    }
    default:
      return result;
  }
}

oru::result_t SerializableDumper::EnterStruct(const char* name) {
  m_names.emplace_back(name != nullptr ? name : "");
  return oru::sOk;
}

oru::result_t SerializableDumper::EnterElement() {
  m_names.emplace_back("<>");
  return oru::sOk;
}

oru::result_t SerializableDumper::Leave() {
  if (!m_names.empty()) m_names.pop_back();
  return oru::sOk;
}

oru::result_t SerializableDumper::NameTop(const char* name) {
  if (m_names.empty()) m_names.emplace_back(name != nullptr ? name : "");
  return oru::sOk;
}

oru::result_t SerializableDumper::KeyName(char* buffer, uint32_t size) {
  if (buffer != nullptr && size >= 4) std::memcpy(buffer, "key", 4);
  return oru::sOk;
}

void SerializableDumper::Write(const std::string& text) {
  if (!m_output.empty()) m_output += "\n\t";
  m_output += text;
}

oru::result_t SerializableDumper::Field(const char* name, uint32_t type_tag, const void* value, uint32_t size) {
  if (AllDigits(name)) return Element(std::strtoull(name, nullptr, 10), type_tag, value, size);
  const FieldText text = FormatFieldValue(type_tag, value, size);
  if (text.empty) {
    ++m_empty_values;
    return oru::sOk;
  }
  Write(std::string(name != nullptr ? name : "") + " = " + text.text);
  return oru::sOk;
}

oru::result_t SerializableDumper::Element(uint64_t index, uint32_t type_tag, const void* value, uint32_t size) {
  const FieldText text = FormatFieldValue(type_tag, value, size);
  if (text.empty) {
    ++m_empty_values;
    return oru::sOk;
  }
  const std::string top = m_names.empty() ? std::string() : m_names.back();
  Write(top + "[" + FormatUnsignedDecimal(index) + "] = " + text.text);
  return oru::sOk;
}

oru::result_t SerializableDumper::BinaryBlock(const void*, uint32_t) { return kNotSupported; }
oru::result_t SerializableDumper::ValueReader(uint32_t, void*, uint32_t) { return kNotSupported; }

std::string SerializableDumper::Result() const {
  std::string result = m_output;
  if (!result.empty()) result += "\n\tand ";
  result += FormatUnsignedDecimal(m_empty_values) + " empty or null value(s)";
  return result;
}

std::string DumpSerializable(const cSerializable* structure, StructureWalk walk) {
  if (structure == nullptr) return "(null)";
  SerializableDumper dumper;
  if (walk != nullptr) walk(structure, structure->GetSerId(), &dumper, "root");
  return dumper.Result();
}

std::string DumpSerializable(const cSerializable* structure) {
  if (structure == nullptr) return "(null)";
  SerializableDumper dumper;
  if (belvok::ObjectRef* root = bv_oru::GetBelvokRoot(); root != nullptr) {
    belvok::ObjectOperation<belvok::WalkStructureOp>(root, belvok::kOpWalkStructure)(root, structure,
                                                                                    structure->GetSerId(), &dumper,
                                                                                    "root");
  }
  return dumper.Result();
}

}  // namespace diagnostics_text
