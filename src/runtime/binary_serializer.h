// The host's binary serializer as its factory makes it: a described
// structure to bytes and back, sized first so that the caller owns the
// buffer. (IBinarySerializer 0x239FC1DB of serialize_helper.h is the same
// format behind the allocator-based operations.)
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/variant.h"

namespace oru {

// Two words, both 0 in every call the module makes.
struct SerializationContext {
  uint32_t word0 = 0;
  uint32_t word1 = 0;
};

// Room the caller owns: begin, one past the last byte.
struct byte_range_t {
  uint8_t* begin = nullptr;
  uint8_t* end = nullptr;
};

// What a failed call of the serializer says. It has no id of its own: it
// is only ever handed out through an out-argument.
struct ISerializationError : IObject {
  static constexpr iid_t iid = 0;

  virtual result_t GetCode(result_t* code) = 0;           // slot 3
  virtual result_t GetMessage(string16_t* message) = 0;  // slot 4

 protected:
  ~ISerializationError() = default;
};

// Made by IBinarySerializerFactory; no id of its own. A value reference is
// a holder that owns nothing (no allocator). On failure *error (when
// `error` is given) receives an error object with a reference for the
// caller; on success it is left alone.
struct IBinarySerializer2 : IObject {
  static constexpr iid_t iid = 0;

  // Writes into [buffer->begin, buffer->end) and moves buffer->end to one
  // past the last byte written; room short of CalculateBufferSize gives
  // 0x80000044.
  virtual result_t Serialize(const anydescrptr_holder_t<>& value, uint32_t flags, const SerializationContext& context,
                             byte_range_t* buffer, ISerializationError** error) = 0;  // slot 3
  virtual result_t CalculateBufferSize(const anydescrptr_holder_t<>& value, const SerializationContext& context,
                                       uint32_t* size, ISerializationError** error) = 0;  // slot 4
  // Reads into the target's value (of the target's descriptor), which the
  // caller made; fields the bytes do not hold keep their values.
  virtual result_t Deserialize(anydescrptr_holder_t<>* target, const SerializationContext& context,
                               blob_range_t bytes, ISerializationError** error) = 0;  // slot 5

 protected:
  ~IBinarySerializer2() = default;
};

struct IBinarySerializerFactory : IObject {
  static constexpr iid_t iid = 0xED899BA4;

  // The module passes 0, 1, 1.
  virtual result_t CreateBinarySerializer(uint32_t reserved, uint32_t version, uint32_t kind,
                                          IBinarySerializer2** serializer) = 0;  // slot 3

 protected:
  ~IBinarySerializerFactory() = default;
};

}  // namespace oru
