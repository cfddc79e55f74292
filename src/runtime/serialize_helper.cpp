#include "runtime/serialize_helper.h"

#include "runtime/exception.h"
#include "runtime/interface_helpers.h"

namespace dnx_tools {

namespace {

// Frees the serializer's buffer through the allocator it came from.
class BufferGuard {
 public:
  explicit BufferGuard(oru::IAllocator* allocator) noexcept : m_allocator(allocator) {}
  ~BufferGuard() {
    if (m_buffer != nullptr && m_allocator != nullptr) m_allocator->Free(m_buffer);
  }
  BufferGuard(const BufferGuard&) = delete;
  BufferGuard& operator=(const BufferGuard&) = delete;
  uint8_t** put() noexcept { return &m_buffer; }
  const uint8_t* get() const noexcept { return m_buffer; }

 private:
  oru::IAllocator* m_allocator;
  uint8_t* m_buffer = nullptr;
};

}  // namespace

SerializeHelper::SerializeHelper(oru::IServiceLocator* locator) {
  const oru::result_t rc = oru::GetInterface<IBinarySerializer>(locator, m_serializer.put());
  if (rc < 0 || !m_serializer)
    throw oru::SystemException(kSerializeHelperSource, kNoSerializerLine, rc < 0 ? rc : oru::eUnexpected,
                               oru::string16_t(u"IBinarySerializer not available"));
  m_allocator = oru::GetInterfaceChecked<oru::IAllocator>(locator);
}

oru::blob_t SerializeHelper::Serialize(const void* value, const oru::SerObjDescriptor* descriptor) const {
  BufferGuard buffer(m_allocator.get());
  uint32_t size = 0;
  const oru::result_t rc = m_serializer->Serialize(value, descriptor, m_allocator.get(), buffer.put(), &size);
  if (rc < 0)
    throw oru::SystemException(kSerializeHelperSource, kSerializeFailedLine, rc,
                               oru::string16_t(u"Can not serialize!"));
  oru::blob_t bytes;
  if (size != 0 && buffer.get() != nullptr) bytes.append(buffer.get(), buffer.get() + size);
  return bytes;
}

void SerializeHelper::Deserialize(const oru::blob_t& bytes, void* value,
                                  const oru::SerObjDescriptor* descriptor) const {
  const oru::result_t rc = m_serializer->Deserialize(bytes.data(), bytes.size(), value, descriptor);
  if (rc < 0)
    throw oru::SystemException(kSerializeHelperSource, kDeserializeFailedLine, rc,
                               oru::string16_t(u"Can not deserialize"));
}

oru::result_t SerializeHelper::WriteToStorage(oru::IStorage* node, const void* value,
                                              const oru::SerObjDescriptor* descriptor) const {
  oru::blob_t bytes = Serialize(value, descriptor);
  const oru::variant_t reference = oru::variant_t::reference(&bytes);
  return node->SetValue(kSerializedValueName, reference, 0);
}

oru::result_t SerializeHelper::ReadFromStorage(oru::IStorage* node, void* value,
                                               const oru::SerObjDescriptor* descriptor) const {
  oru::blob_t bytes;
  oru::variant_t reference = oru::variant_t::reference(&bytes);
  const oru::result_t rc = node->GetValue(kSerializedValueName, &reference, 0);
  if (rc < 0) return rc;
  Deserialize(bytes, value, descriptor);
  return rc;
}

}  // namespace dnx_tools
