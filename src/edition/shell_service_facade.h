// ShellServiceFacade (0x8E9A921E): the command line's password-checked
// commands over the plain shell service. A wrong password costs a pause of
// 5 s (none while the product stops); concurrent wrong attempts pause one
// after another.
// The task stops, the "Product" settings and the user-interface requests go
// to the older framework's task manager; the settings import to the host's
// settings manager. The portal sign-in is not part of this module: its
// commands answer 0x80000042.
//
// Threading: any thread; only the wrong-password pause is serialised.
#pragma once

#include <mutex>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/ui_sessions.h"
#include "edition/public/shell_service.h"
#include "portal/public/hbx_connect.h"
#include "security/public/password_handler.h"
#include "updates/public/components_updater.h"

namespace edition {

inline constexpr const char* kShellServiceFacadeSource = "vant/source/shell_service_facade";

// Password-check reasons.
inline constexpr int32_t kStopReason = 19;
inline constexpr int32_t kImportReason = 25;
inline constexpr int32_t kExitReason = 15;

extern const product_platform::LogicRegistration kShellServiceFacadeRegistration;

// "Firewall" is stopped as "FirewallGroup"; every other name as it is.
oru::string16_t TaskManagerNameOf(const oru::string16_t& task_name);

class ShellServiceFacade final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl, product_platform::Served<IShellCommands>,
                                         product_platform::Served<IShellService>> {
 public:
  explicit ShellServiceFacade(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IShellCommands
  oru::result_t IsPasswordProtectionEnabled() override;
  oru::result_t CheckPassword(IAuthenticationToken* password, int32_t reason) override;
  oru::result_t StopCommand(const oru::string16_t& task_name, IAuthenticationToken* password) override;
  oru::result_t ImportCommand(const oru::string16_t& file_name, IAuthenticationToken* password) override;
  oru::result_t ExitCommand(IAuthenticationToken* password) override;
  oru::result_t SetProductProfileFlag(bool flag) override;
  oru::result_t RequestUninstallConfirmation() override;
  oru::result_t RequestUiText(const oru::string16_t& text) override;
  oru::result_t RequestUiTexts(const oru::string16_t& text1, const oru::string16_t& text2, bool flag) override;
  oru::result_t RequestUiFlag(bool flag) override;
  oru::result_t RequestUiGui() override;
  oru::result_t RequestUiSafeBanking() override;
  oru::result_t RequestUiPlain() override;
  oru::result_t ConnectToPortal(const oru::string16_t& login, const oru::string16_t& password) override;
  oru::result_t DisconnectFromPortal() override;
  oru::result_t GetLastSuccessfulUpdate(uint64_t* time) override;
  // IShellService
  oru::result_t StopTask(const oru::string16_t& task_name) override;
  oru::result_t ImportSettings(const oru::string16_t& file_name) override;
  oru::result_t Exit() override;
  oru::result_t SetProductProfileFlags(bool flag, bool* result) override;
  oru::result_t GetServiceFilters(oru::string16_t* filters) override;
  oru::result_t GetHotfixText(oru::string16_t* text) override;
  oru::result_t WaitForUiConnected() override;

 private:
  ~ShellServiceFacade() override = default;

  bool IsStopping() const;
  // 0x80000045 after the pause.
  oru::result_t WrongPasswordPause();
  // The command's answer for a password answer that is not a permission:
  // 1 pauses, negative answers stay, other positive ones are no success.
  oru::result_t Refused(oru::result_t answer);
  oru::result_t ExitWithReason();
  // The task manager's ask action with task 0.
  oru::result_t AskUi(uint32_t action, cSerializable* record);
  oru::result_t AskUiByName(uint32_t action, const char16_t* name);

  std::mutex m_pauseLock;
  product_platform::InterfaceSlot<halcor_common::authentication::IPasswordHandler> m_passwords;
  product_platform::InterfaceSlot<product_platform::IUiSessionsProvider> m_sessions;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<IFiltersProvider> m_filters;
  product_platform::InterfaceSlot<IProductHotfix> m_hotfix;
  product_platform::InterfaceSlot<hbx::IHbxConnect> m_portal;
  // Fetched at start and kept; null when the product has none.
  oru::objptr_t<oru::IObject> m_productInformation;
  oru::objptr_t<oru::IObject> m_licenseInformation;
};

}  // namespace edition
