// Loads component-framework modules of the base product (only as trusted
// code, platform_utils/trusted_library.h) and registers objects their
// factories make for chosen class ids with the host's global registries.
// The modules stay loaded while the registrar lives; nothing is ever
// unregistered.
//
// Threading: not thread-safe; the owner serialises its calls.
#pragma once

#include <memory>
#include <vector>

#include "platform_utils/public/remote_interfaces.h"
#include "runtime/service_locator.h"
#include "win32/system/types.h"

namespace platform_utils {

class OruMetaModule {
 public:
  // Loads the module and registers each class id of the first list, then of
  // the second, or throws oru::CheckResultFailedException; registrations
  // made before a failure stay with the host, the library is freed.
  OruMetaModule(oru::IServiceLocator* locator, const char16_t* path, const std::vector<oru::clsid_t>& first_ids,
                const std::vector<oru::clsid_t>& second_ids);
  ~OruMetaModule();
  OruMetaModule(const OruMetaModule&) = delete;
  OruMetaModule& operator=(const OruMetaModule&) = delete;

 private:
  win32::HMODULE m_module = nullptr;
};

class OruMetaModuleRegistrar {
 public:
  void AddModule(oru::IServiceLocator* locator, const char16_t* path, const std::vector<oru::clsid_t>& first_ids,
                 const std::vector<oru::clsid_t>& second_ids);

 private:
  std::vector<std::shared_ptr<OruMetaModule>> m_modules;
};

}  // namespace platform_utils
