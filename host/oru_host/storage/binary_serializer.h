// The host's binary serializers: IBinarySerializer (0x239FC1DB) and the
// factory (0xED899BA4) of IBinarySerializer2, one byte format for both,
// driven by the structure's descriptor.
//
// The format is our own: a four-byte signature "ZB\1\0", then the
// structure: its serid, its field count, and per field its name and one
// value (a kind byte, a 32-bit length, the payload), little-endian. Fields
// are matched by name when read, so bytes written by an older layout read
// into a newer one: fields the bytes lack keep their values, fields the
// layout lacks are skipped. Nested structures, vectors, optionals, holders
// and variants nest the same way. Reading never trusts the input: every
// length is checked against what is left, nesting is limited, and a failed
// read leaves the target as it was (it reads into a copy first).
//
// Answers: 0x8000005A a wrong signature, 0x8000005C truncated or
// inconsistent bytes (or nesting deeper than 64), 0x8000005D a serid, kind
// or type that does not match (an object in a variant, a field type the
// format does not know), 0x80000076 a nested serid no descriptor is known
// for, 0x80000046 a missing descriptor or argument, 0x80000044 room short
// of the size, 0x80000042 a pointer field to read with no target.
// A field with its own serializer is written through it and skipped when
// read (its serializer cannot read).
//
// Host objects, not counted in the module object count; stateless past
// construction, so thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/binary_serializer.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/serialize_helper.h"

namespace oru_host {

namespace binary_format {

// `provider` (may be null) gives descriptors by serid for fields without a
// type record; `allocator` makes the structures a read creates and its
// working copy. *where (when given) names the field a failure is at.
oru::result_t Write(const void* value, const oru::SerObjDescriptor* descriptor, IMetaInfoProvider* provider,
                    std::vector<uint8_t>* out, std::string* where = nullptr);
// The number of bytes Write would give, none of them made.
oru::result_t Size(const void* value, const oru::SerObjDescriptor* descriptor, IMetaInfoProvider* provider,
                   size_t* size, std::string* where = nullptr);
oru::result_t Read(const uint8_t* data, size_t size, void* value, const oru::SerObjDescriptor* descriptor,
                   IMetaInfoProvider* provider, oru::IAllocator* allocator, std::string* where = nullptr);

}  // namespace binary_format

class BinarySerializer final : public oru::UncountedObjectImpl<IBinarySerializer> {
 public:
  static oru::objptr_t<BinarySerializer> Create(oru::IAllocator* allocator, IMetaInfoProvider* provider);

  oru::result_t Reserved3() override;
  oru::result_t Serialize(const void* value, const oru::SerObjDescriptor* descriptor, oru::IAllocator* allocator,
                          uint8_t** buffer, uint32_t* size) override;
  oru::result_t Reserved5() override;
  oru::result_t Deserialize(const uint8_t* data, uint32_t size, void* value,
                            const oru::SerObjDescriptor* descriptor) override;

 private:
  BinarySerializer(oru::IAllocator* allocator, IMetaInfoProvider* provider);
  ~BinarySerializer() override = default;

  const oru::objptr_t<oru::IAllocator> m_allocator;
  const oru::objptr_t<IMetaInfoProvider> m_provider;
};

// The error object of a failed IBinarySerializer2 call.
class SerializationError final : public oru::UncountedObjectImpl<oru::ISerializationError> {
 public:
  static oru::objptr_t<SerializationError> Create(oru::result_t code, std::u16string message);

  oru::result_t GetCode(oru::result_t* code) override;
  oru::result_t GetMessage(oru::string16_t* message) override;

 private:
  SerializationError(oru::result_t code, std::u16string message) : m_code(code), m_message(std::move(message)) {}
  ~SerializationError() override = default;

  const oru::result_t m_code;
  const std::u16string m_message;
};

class BinarySerializer2 final : public oru::UncountedObjectImpl<oru::IBinarySerializer2> {
 public:
  static oru::objptr_t<BinarySerializer2> Create(oru::IAllocator* allocator, IMetaInfoProvider* provider);

  oru::result_t Serialize(const oru::anydescrptr_holder_t<>& value, uint32_t flags,
                          const oru::SerializationContext& context, oru::byte_range_t* buffer,
                          oru::ISerializationError** error) override;
  oru::result_t CalculateBufferSize(const oru::anydescrptr_holder_t<>& value, const oru::SerializationContext& context,
                                    uint32_t* size, oru::ISerializationError** error) override;
  // A target holding no value gets a new one of its descriptor, made
  // through its allocator (or the host's).
  oru::result_t Deserialize(oru::anydescrptr_holder_t<>* target, const oru::SerializationContext& context,
                            oru::blob_range_t bytes, oru::ISerializationError** error) override;

 private:
  BinarySerializer2(oru::IAllocator* allocator, IMetaInfoProvider* provider);
  ~BinarySerializer2() override = default;

  const oru::objptr_t<oru::IAllocator> m_allocator;
  const oru::objptr_t<IMetaInfoProvider> m_provider;
};

class BinarySerializerFactory final : public oru::UncountedObjectImpl<oru::IBinarySerializerFactory> {
 public:
  static oru::objptr_t<BinarySerializerFactory> Create(oru::IAllocator* allocator, IMetaInfoProvider* provider);

  // Every argument combination makes the same serializer.
  oru::result_t CreateBinarySerializer(uint32_t reserved, uint32_t version, uint32_t kind,
                                       oru::IBinarySerializer2** serializer) override;

 private:
  BinarySerializerFactory(oru::IAllocator* allocator, IMetaInfoProvider* provider);
  ~BinarySerializerFactory() override = default;

  const oru::objptr_t<oru::IAllocator> m_allocator;
  const oru::objptr_t<IMetaInfoProvider> m_provider;
};

}  // namespace oru_host
