// The password protection manager (class id 0x566CBD6C): whether the
// product's settings are under password protection, read from the task
// manager's "Product" settings, and the login of the settings password,
// read from the host's product settings record. It neither keeps nor checks
// a password, and caches nothing.
//
// Threading: any thread; every call reads afresh through the host.
#pragma once

#include "core/public/tm_interfaces.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "security/public/password_protection.h"

namespace halcor_common::authentication {

class PasswordProtectionManagerImpl final : public oru::LocatorObjectImpl<IPasswordProtectionManager> {
 public:
  // oru::GetInterfaceException without the host's task-manager access or
  // settings access.
  explicit PasswordProtectionManagerImpl(oru::IServiceLocator* locator);

  oru::result_t IsUnderPasswordProtection() override;
  oru::result_t GetLogin(oru::string16_t& login) override;

 private:
  oru::objptr_t<IBelvokBridge> m_task_manager_access;
  oru::objptr_t<product::settings::ISettingsAccess> m_settings_access;
};

}  // namespace halcor_common::authentication
