/*
 * Records each Serialize and Deserialize call under one mutex, then answers as the setters chose.
 * The call is stored before any check, so calls that fail show up in the lists as well. The
 * setters affect later calls only.
 */
#include "doubles/fake_binary_serializer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace oru::test {

result_t FakeBinarySerializer::Reserved3() {
  ADD_FAILURE() << "IBinarySerializer slot 3 called";
  return static_cast<result_t>(0x80000043);
}

result_t FakeBinarySerializer::Reserved5() {
  ADD_FAILURE() << "IBinarySerializer slot 5 called";
  return static_cast<result_t>(0x80000043);
}

result_t FakeBinarySerializer::Serialize(const void* value, const SerObjDescriptor* descriptor,
                                         IAllocator* allocator, uint8_t** buffer, uint32_t* size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_serialize_calls.push_back({value, descriptor, allocator});
  // A chosen failure leaves the caller's buffer and size untouched.
  if (m_serialize_result != 0) return m_serialize_result;
  if (buffer == nullptr || size == nullptr) return static_cast<result_t>(0x80000046);
  *buffer = nullptr;
  *size = 0;
  // With no bytes set this succeeds with a null buffer and size 0, and the allocator may be null.
  if (m_bytes.empty()) return 0;
  if (allocator == nullptr) return static_cast<result_t>(0x80000046);
  // The block goes to the caller, who has to free it through the same allocator.
  void* block = allocator->Alloc(m_bytes.size());
  if (block == nullptr) return static_cast<result_t>(0x80000041);
  std::memcpy(block, m_bytes.data(), m_bytes.size());
  *buffer = static_cast<uint8_t*>(block);
  *size = static_cast<uint32_t>(m_bytes.size());
  return 0;
}

result_t FakeBinarySerializer::Deserialize(const uint8_t* data, uint32_t size, void* value,
                                           const SerObjDescriptor* descriptor) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<uint8_t> bytes;
  // The bytes are copied because the caller's buffer may be gone when the test looks. Null data is
  // recorded as empty whatever the size, and `value` is never written, even on success.
  if (data != nullptr) bytes.assign(data, data + size);
  m_deserialize_calls.push_back({std::move(bytes), value, descriptor});
  return m_deserialize_result;
}

void FakeBinarySerializer::SetSerializedBytes(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bytes = std::move(bytes);
}

void FakeBinarySerializer::SetSerializeResult(result_t result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_serialize_result = result;
}

void FakeBinarySerializer::SetDeserializeResult(result_t result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_deserialize_result = result;
}

std::vector<FakeBinarySerializer::SerializeCall> FakeBinarySerializer::SerializeCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy, but the pointers in it are those of the call and may no longer be valid to
  // follow.
  return m_serialize_calls;
}

std::vector<FakeBinarySerializer::DeserializeCall> FakeBinarySerializer::DeserializeCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_deserialize_calls;
}

}  // namespace oru::test
