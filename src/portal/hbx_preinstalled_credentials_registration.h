// HbxPreinstalledCredentialsRegistration (class id 0xBA589F5F): registers
// the product once, by one-time password, with the credentials the
// downloader left, as soon as the product both had a post-installation event
// and reached its delayed start. Where the product carries the portal
// agreement it leaves the decision to the user interface (Register,
// Decline); where the product was registered before an upgrade or a
// migration it records the acceptance of the agreement. The credentials are
// used for one attempt and cleared after it.
//
// Threading: events on the dispatcher's threads, the interface on its
// callers'. The state lock guards the two flags; Register runs under a
// re-entrant lock of its own, so one secret is never sent twice.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/interface_slot.h"
#include "core/first_start/init_mode_resetter.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "portal/public/auto_registration.h"
#include "portal/public/portal_agent.h"

namespace hbx {

inline constexpr oru::clsid_t kHbxPreinstalledCredentialsRegistrationClassId = 0xBA589F5F;
inline constexpr const char* kHbxPreinstalledCredentialsRegistrationSource = "hbx_preinstalled_credentials_registration";

extern const product_platform::LogicRegistration kHbxPreinstalledCredentialsRegistrationRegistration;

class HbxPreinstalledCredentialsRegistration final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IHbxPreinstalledCredentialsRegistration>,
          product_platform::Sink<IPostInstallEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IPostMigrateEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IPostOsUpgradeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Reports 1 when the product runs its installation start with
  // credentials present, else 0.
  explicit HbxPreinstalledCredentialsRegistration(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t Register() override;
  oru::result_t Decline() override;
  oru::result_t IsPending() override;
  oru::result_t GetAccountName(oru::string16_t* account) override;

  void OnPostInstall(uint32_t reason) override;
  void OnPostMigrate() override;
  void OnPostOsUpgrade() override;
  void OnDelayedStartup() override;

 private:
  ~HbxPreinstalledCredentialsRegistration() override = default;

  bl_lib::IProductLifeCycleState* LifeCycle() { return GetInterfaceLazy(m_life_cycle); }
  IHbxAutomaticRegistration* Books() { return GetInterfaceLazy(m_books); }
  IHbxPreinstalledUserCredentials* Credentials() { return GetInterfaceLazy(m_credentials); }
  bl_lib::IProductSyncData* SyncData() { return GetInterfaceLazy(m_sync_data); }

  void Report(uint32_t state);
  bool HasCredentials();
  bool IsPortalAgreementAvailable();
  bool IsPortalAgreementAccepted();
  bool ShouldAcceptPortalAgreement();
  void AcceptPortalAgreement();
  oru::objptr_t<IHbxClient> Agent();
  uint32_t ConnectionStatus(IHbxClient* agent);
  oru::string16_t AccountLogin();
  void PostInstallationStep();
  oru::result_t RegisterLocked();
  oru::result_t ClearAfterAttempt();

  product_platform::InterfaceSlot<bl_lib::IProductLifeCycleState> m_life_cycle;
  product_platform::InterfaceSlot<IHbxAutomaticRegistration> m_books;
  product_platform::InterfaceSlot<IHbxPreinstalledUserCredentials> m_credentials;
  product_platform::InterfaceSlot<bl_lib::IProductSyncData> m_sync_data;
  std::recursive_mutex m_register_lock;
  bool m_post_install_seen = false;
  bool m_delayed_start_seen = false;
};

}  // namespace hbx
