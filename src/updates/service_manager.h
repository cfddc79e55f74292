// The host's service manager for the logics that hand it their own service
// settings; failures are exceptions naming the service.
#pragma once

#include "core/public/service_manager.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "updates/public/auto_update.h"

class ServiceManager {
 public:
  // Throws oru::CheckResultFailedException when the locator lacks the
  // service manager or the meta-information provider.
  explicit ServiceManager(oru::IServiceLocator* locator);

  // Throws app_core::helpers::NamedObjectError "Can't set service settings"
  // when the descriptor is unknown or the manager refuses the settings.
  void SetServiceSettings(const char16_t* service_name, const AutoUpdateSettings* settings);

 private:
  oru::objptr_t<IServiceManager> m_manager;
  oru::objptr_t<IMetaInfoProvider> m_meta_info;
};
