// The older framework's structure walk as the module and the framework's
// host both see it: the serialization visitor the walk calls, and the root's
// operation that walks a structure.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/result.h"

class cSerializable;

namespace belvok {

// The walk calls, in the structure's field order: NameTop with the top name
// first; for a nested structure EnterStruct(its field name), its fields,
// Leave; for a sequence EnterStruct(its field name), then each element as a
// Field named by its decimal index (a structure element as EnterElement,
// its fields, Leave), then Leave; for a value Field(name, type tag, address,
// size in bytes), a null address for a null pointer.
class SerializationVisitor {
 public:
  virtual oru::result_t EnterStruct(const char* name) = 0;
  virtual oru::result_t EnterElement() = 0;
  virtual oru::result_t Leave() = 0;
  virtual oru::result_t NameTop(const char* name) = 0;
  virtual oru::result_t KeyName(char* buffer, uint32_t size) = 0;
  virtual oru::result_t Field(const char* name, uint32_t type_tag, const void* value, uint32_t size) = 0;
  virtual oru::result_t Element(uint64_t index, uint32_t type_tag, const void* value, uint32_t size) = 0;
  virtual oru::result_t BinaryBlock(const void* data, uint32_t size) = 0;
  virtual oru::result_t ValueReader(uint32_t type_tag, void* value, uint32_t size) = 0;

 protected:
  ~SerializationVisitor() = default;
};

// Root object slot 35: walks `structure` of type `serid` by the framework's
// field records for `visitor`, under `top_name`. 0x80000046 for a null
// structure or visitor, the framework's "not found" (0x800000C5) for a type
// it does not describe.
inline constexpr uint32_t kOpWalkStructure = 35;
using WalkStructureOp = result_t (*)(ObjectRef* self, const cSerializable* structure, uint32_t serid,
                                     SerializationVisitor* visitor, const char* top_name);

}  // namespace belvok
