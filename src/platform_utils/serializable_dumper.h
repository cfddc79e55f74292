// A text dump of an older-framework settings structure for traces: every
// non-empty field as "name = value", sequence elements as "name[i] = value",
// and the count of empty ones at the end.
//
// Threading: a dumper belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform_utils/public/serialization_visitor.h"
#include "runtime/belvok_abi.h"
#include "runtime/result.h"
#include "runtime/serializable.h"

namespace diagnostics_text {

// The number formats of the dump.
std::string FormatSigned(int64_t value);
std::string FormatUnsignedAuto(uint64_t value);
std::string FormatUnsignedDecimal(uint64_t value);

struct FieldText {
  std::string text;
  bool empty = true;
};
// One value by the framework's type tag; an empty value gives an empty text.
FieldText FormatFieldValue(uint32_t type_tag, const void* value, uint32_t size);

using SerializationVisitor = belvok::SerializationVisitor;

// The root object's structure walk: calls the visitor for the structure's
// fields, nested structures and sequence elements.
using StructureWalk = oru::result_t (*)(const cSerializable* structure, uint32_t serid, SerializationVisitor* visitor,
                                        const char* top_name);

class SerializableDumper final : public SerializationVisitor {
 public:
  oru::result_t EnterStruct(const char* name) override;
  oru::result_t EnterElement() override;
  oru::result_t Leave() override;
  oru::result_t NameTop(const char* name) override;
  oru::result_t KeyName(char* buffer, uint32_t size) override;
  oru::result_t Field(const char* name, uint32_t type_tag, const void* value, uint32_t size) override;
  oru::result_t Element(uint64_t index, uint32_t type_tag, const void* value, uint32_t size) override;
  // Not supported: 0x8000D002.
  oru::result_t BinaryBlock(const void* data, uint32_t size) override;
  oru::result_t ValueReader(uint32_t type_tag, void* value, uint32_t size) override;

  std::string Result() const;

 private:
  void Write(const std::string& text);

  std::vector<std::string> m_names;
  std::string m_output;
  uint64_t m_empty_values = 0;
};

// "(null)" for a null structure, else the dump through `walk`.
std::string DumpSerializable(const cSerializable* structure, StructureWalk walk);
// The dump through the structure walk of the older framework's root (no
// walk without a root).
std::string DumpSerializable(const cSerializable* structure);

}  // namespace diagnostics_text
