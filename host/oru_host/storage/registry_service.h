// The registry service (0x7000CE82) of the host, over the layer's registry:
// each opened key is an object of its own that closes the key when its last
// reference goes.
//
// Host object: not part of the module object count. Thread-safe.
#pragma once

#include "core/public/host_registry_service.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class RegistryServiceHost final : public oru::UncountedObjectImpl<IHostRegistryService> {
 public:
  static oru::objptr_t<RegistryServiceHost> Create();

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t OpenKey(const char* full_path, const uint8_t* read_only, uint32_t reserved,
                        oru::IObject** key) override;

 private:
  RegistryServiceHost() = default;
  ~RegistryServiceHost() override = default;
};

// Registers one RegistryServiceHost under 0x7000CE82.
oru::result_t RegisterRegistryService(ServiceLocator& locator);

}  // namespace oru_host
