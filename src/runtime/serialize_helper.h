// Turning a structure into bytes and back with the host's binary serializer
// and the structure's descriptor, and keeping those bytes as the value
// "Value" of a storage node. Made over a service locator for each use; not
// synchronised.
#pragma once

#include <cstdint>

#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"
#include "runtime/variant.h"

// The host's binary serializer.
struct IBinarySerializer : oru::IObject {
  static constexpr oru::iid_t iid = 0x239FC1DB;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // The buffer comes from `allocator`; the caller frees it there.
  virtual oru::result_t Serialize(const void* value, const oru::SerObjDescriptor* descriptor,
                                  oru::IAllocator* allocator, uint8_t** buffer, uint32_t* size) = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  virtual oru::result_t Deserialize(const uint8_t* data, uint32_t size, void* value,
                                    const oru::SerObjDescriptor* descriptor) = 0;  // slot 6

 protected:
  ~IBinarySerializer() = default;
};

namespace dnx_tools {

inline constexpr const char* kSerializeHelperSource = "_pdk/include/dnx_tools/serialize_helper";
inline constexpr uint32_t kSerializeFailedLine = 46;
inline constexpr uint32_t kDeserializeFailedLine = 52;
inline constexpr uint32_t kNoSerializerLine = 63;
// The value name under which a node keeps the serialized bytes.
inline constexpr const char* kSerializedValueName = "Value";

class SerializeHelper {
 public:
  // Throws oru::SystemException "IBinarySerializer not available" when the
  // locator has no serializer (class id 0), and the locator getter's
  // exception when it has no allocator.
  explicit SerializeHelper(oru::IServiceLocator* locator);

  // Throws oru::SystemException "Can not serialize!" for a failure.
  oru::blob_t Serialize(const void* value, const oru::SerObjDescriptor* descriptor) const;
  // Throws oru::SystemException "Can not deserialize" for a failure.
  void Deserialize(const oru::blob_t& bytes, void* value, const oru::SerObjDescriptor* descriptor) const;

  template <oru::SerializableStruct T>
  oru::blob_t Serialize(const T& value) const {
    return Serialize(&value, oru::SerObjDescriptorImpl<T>::GetDescriptor());
  }
  template <oru::SerializableStruct T>
  void Deserialize(const oru::blob_t& bytes, T& value) const {
    Deserialize(bytes, &value, oru::SerObjDescriptorImpl<T>::GetDescriptor());
  }

  // Serializes the value and writes the bytes as "Value" of the node (a
  // byte vector passed by reference, flags 0); answers SetValue's code.
  oru::result_t WriteToStorage(oru::IStorage* node, const void* value, const oru::SerObjDescriptor* descriptor) const;
  // Reads "Value" of the node the same way and, when GetValue succeeded,
  // deserializes it into the value; answers GetValue's code (the value is
  // untouched on a failure).
  oru::result_t ReadFromStorage(oru::IStorage* node, void* value, const oru::SerObjDescriptor* descriptor) const;

 private:
  oru::objptr_t<IBinarySerializer> m_serializer;
  oru::objptr_t<oru::IAllocator> m_allocator;
};

}  // namespace dnx_tools
