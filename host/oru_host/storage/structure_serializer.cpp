/*
 * Turns a structure and its descriptor into the host's binary format, or tells how many bytes that
 * takes. Write and Measure both ask the locator for the meta-information provider and leave the
 * format itself to binary_format. The serializer keeps no state but the locator pointer, so calls
 * do not affect one another. The array of publications makes the packet's records known to the
 * provider.
 */
#include "oru_host/storage/structure_serializer.h"

#include <cstring>
#include <vector>

#include "oru_host/storage/binary_serializer.h"
#include "runtime/result.h"
#include "statistics/public/dnx_additional_data.h"

namespace oru_host {

namespace {

// The packet's records, for the host's meta-information provider.
const oru::SerDescriptorPublication kPublished[] = {
    oru::SerDescriptorPublication(&dnx::InstallEventBase_SerObjTraits::descriptor),
    oru::SerDescriptorPublication(&dnx::UninstallEvent_SerObjTraits::descriptor),
    oru::SerDescriptorPublication(&dnx::StatisticsEnvelope_SerObjTraits::descriptor),
    oru::SerDescriptorPublication(&dnx::UserAdditionalData_SerObjTraits::descriptor),
    oru::SerDescriptorPublication(&dnx::ClientRequestData_SerObjTraits::descriptor),
    oru::SerDescriptorPublication(&dnx::InfrastructureRequest_SerObjTraits::descriptor),
    oru::SerDescriptorPublication(&dnx::OsStatisticInfo_SerObjTraits::descriptor),
    oru::SerDescriptorPublication(&dnx::ProductStatisticInfo_SerObjTraits::descriptor),
    oru::SerDescriptorPublication(&dnx::ModuleInfoParsed_SerObjTraits::descriptor),
    oru::SerDescriptorPublication(&dnx::ModuleVersionNumber_SerObjTraits::descriptor),
    oru::SerDescriptorPublication(&dnx::GuidWrapper_SerObjTraits::descriptor),
};

}  // namespace

oru::objptr_t<StructureSerializer> StructureSerializer::Create(oru::IServiceLocator* locator) {
  // Nothing reads the array, so it is named here to count as used; its entries do their work by
  // being constructed.
  static_cast<void>(kPublished);
  return oru::objptr_t<StructureSerializer>(new StructureSerializer(locator));
}

oru::objptr_t<IMetaInfoProvider> StructureSerializer::Provider() const {
  oru::objptr_t<IMetaInfoProvider> provider;
  // Looked up anew for each call, so a provider registered after this serializer is still found.
  // The lookup's result is not checked: with no locator or no provider the pointer handed on is
  // null.
  if (m_locator != nullptr) m_locator->GetInterface(IMetaInfoProvider::iid, 0, provider.put_void());
  return provider;
}

oru::result_t StructureSerializer::Write(const dnx::StructureRef& structure, uint32_t, void**,
                                         dnx::WriteBuffer* buffer, uint32_t) {
  if (buffer == nullptr || structure.value == nullptr || structure.descriptor == nullptr) return oru::eInvalidArgument;
  std::vector<uint8_t> bytes;
  const oru::objptr_t<IMetaInfoProvider> provider = Provider();
  if (const oru::result_t rc = binary_format::Write(structure.value, structure.descriptor, provider.get(), &bytes);
      rc < 0) {
    return rc;
  }
  // The bytes are built in full first, so the size needed is exact and a small buffer stays
  // untouched. For 120 bytes and a buffer of 64, size becomes 120 and the answer is
  // eBufferTooSmall; a second call with 120 succeeds. A null data pointer asks for the size in the
  // same way.
  if (buffer->data == nullptr || buffer->size < bytes.size()) {
    buffer->size = static_cast<uint32_t>(bytes.size());
    return oru::eBufferTooSmall;
  }
  std::memcpy(buffer->data, bytes.data(), bytes.size());
  buffer->size = static_cast<uint32_t>(bytes.size());
  return oru::sOk;
}

oru::result_t StructureSerializer::Measure(const dnx::StructureRef& structure, void**, uint32_t* size, uint32_t) {
  if (size == nullptr || structure.value == nullptr || structure.descriptor == nullptr) return oru::eInvalidArgument;
  size_t needed = 0;
  const oru::objptr_t<IMetaInfoProvider> provider = Provider();
  if (const oru::result_t rc = binary_format::Size(structure.value, structure.descriptor, provider.get(), &needed);
      rc < 0) {
    return rc;
  }
  *size = static_cast<uint32_t>(needed);
  return oru::sOk;
}

oru::result_t RegisterStructureSerializer(ServiceLocator& locator) {
  // The serializer does not hold the locator, so registering it there makes no cycle of
  // references.
  const oru::objptr_t<StructureSerializer> serializer = StructureSerializer::Create(&locator);
  return locator.Register(dnx::IStructureSerializer::iid, static_cast<dnx::IStructureSerializer*>(serializer.get()));
}

}  // namespace oru_host
