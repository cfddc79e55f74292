// The host's structure serializer (0x08C25A9C) of the cloud-network client:
// a structure, by its descriptor, in the host's binary format (see
// binary_serializer.h), measured (slot 4) or written into the caller's
// buffer (slot 3). Nested structures are found through the locator's
// meta-information provider; the cloud-network packet's own records are
// published by this file.
//
// Host object: not part of the module object count. Thread-safe.
#pragma once

#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "statistics/public/uninstall_packet.h"

namespace oru_host {

class StructureSerializer final : public oru::UncountedObjectImpl<dnx::IStructureSerializer> {
 public:
  // `locator` (not held) outlives the serializer.
  static oru::objptr_t<StructureSerializer> Create(oru::IServiceLocator* locator);

  // 0x80000044 with the size needed in buffer->size when it is too small.
  oru::result_t Write(const dnx::StructureRef& structure, uint32_t reserved, void** unused, dnx::WriteBuffer* buffer,
                      uint32_t flags) override;
  oru::result_t Measure(const dnx::StructureRef& structure, void** unused, uint32_t* size, uint32_t flags) override;

 private:
  explicit StructureSerializer(oru::IServiceLocator* locator) : m_locator(locator) {}
  ~StructureSerializer() override = default;

  oru::objptr_t<IMetaInfoProvider> Provider() const;

  oru::IServiceLocator* m_locator;
};

oru::result_t RegisterStructureSerializer(ServiceLocator& locator);

}  // namespace oru_host
