// SettingsControlFacade (class id 0x2CD0E157, service logic): exports,
// imports, upgrades and resets the product's settings. Every change runs only
// once the user confirmed it on the secure desktop; a product without a
// secure desktop goes ahead only while its settings have no password. The
// import with a token checks the settings password first, and a wrong one is
// answered after a pause, one pause at a time. An export never overwrites a
// file under the self-defence, nor one whose protection cannot be told. The
// reset walks the services, then the task profiles from "Product", keeping
// each profile's settings password.
//
// Threading: any thread; confirmations may run in parallel and block while
// the secure desktop is shown. Only the pause after a wrong password is
// serialised. Nothing changes after construction.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/first_start/product_settings_upgrader.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "runtime/objptr.h"
#include "security/public/settings_control.h"

class cProfileEx;

namespace halcor_common {

// The pause after a wrong settings password.
inline constexpr uint32_t kWrongPasswordPauseMs = 5000;
// The service a reset leaves alone.
inline constexpr const char16_t* kResetSkippedService = u"localization_manager.LocalizationManager";

extern const product_platform::LogicRegistration kSettingsControlFacadeRegistration;

class SettingsControlFacade final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl, product_platform::Served<ISettingsControl>,
                                         product_platform::Served<ISettingsControlService>> {
 public:
  // Throws oru::CheckResultFailedException without the host's settings
  // manager or the product settings upgrader.
  explicit SettingsControlFacade(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // ISettingsControl
  oru::result_t ExportSettings(const char16_t* path) override;
  oru::result_t SettingsOperation6(uintptr_t a, uintptr_t b) override;
  oru::result_t SettingsOperation7(uintptr_t a, uintptr_t b) override;
  oru::result_t UpgradeSettings(const oru::string16_t& path, uint32_t mode) override;

  // ISettingsControlService
  oru::result_t ExportSettingsChecked(const char16_t* path) override;
  oru::result_t ImportSettings(const char16_t* path) override;
  oru::result_t ImportSettingsWithToken(const char16_t* path, authentication::IAuthenticationToken* token) override;
  oru::result_t ResetSettings() override;

 private:
  ~SettingsControlFacade() override = default;

  // Whether the operation of `reason` may go ahead: only a verdict of 1 from
  // the secure desktop; without one, only while the settings have no
  // password.
  bool ConfirmSettingsOperation(int32_t reason);
  oru::result_t CheckPassword(authentication::IAuthenticationToken* token);
  oru::result_t Export(const char16_t* path);
  oru::result_t ResetServices();
  oru::result_t ResetProfile(cProfileEx& profile);

  oru::objptr_t<ISettingsManager> m_manager;
  oru::objptr_t<IProductSettingsUpgrader> m_upgrader;
  std::mutex m_pause_lock;
};

}  // namespace halcor_common
