// A double of the host's IBinarySerializer: records every Serialize and
// Deserialize call and answers chosen bytes (in a buffer from the allocator
// it is given) or a chosen failure. Not part of the module object count.
//
// The test owns the double; Release never deletes it. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/object_impl.h"
#include "runtime/serialize_helper.h"

namespace oru::test {

class FakeBinarySerializer : public UncountedObjectImpl<IBinarySerializer> {
 public:
  struct SerializeCall {
    const void* value;
    const SerObjDescriptor* descriptor;
    IAllocator* allocator;
  };
  struct DeserializeCall {
    std::vector<uint8_t> bytes;
    void* value;
    const SerObjDescriptor* descriptor;
  };

  // Never called by the module: fail the test.
  result_t Reserved3() override;
  result_t Reserved5() override;
  result_t Serialize(const void* value, const SerObjDescriptor* descriptor, IAllocator* allocator, uint8_t** buffer,
                     uint32_t* size) override;
  result_t Deserialize(const uint8_t* data, uint32_t size, void* value, const SerObjDescriptor* descriptor) override;

  // What Serialize writes (default: no bytes, null buffer).
  void SetSerializedBytes(std::vector<uint8_t> bytes);
  // Non-zero: Serialize answers it and writes nothing.
  void SetSerializeResult(result_t result);
  // Non-zero: Deserialize answers it.
  void SetDeserializeResult(result_t result);

  std::vector<SerializeCall> SerializeCalls() const;
  std::vector<DeserializeCall> DeserializeCalls() const;
  using UncountedObjectImpl<IBinarySerializer>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<uint8_t> m_bytes;
  result_t m_serialize_result = 0;
  result_t m_deserialize_result = 0;
  std::vector<SerializeCall> m_serialize_calls;
  std::vector<DeserializeCall> m_deserialize_calls;
};

}  // namespace oru::test
