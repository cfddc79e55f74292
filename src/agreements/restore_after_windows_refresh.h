// RestoreAfterWindowsRefresh (class id 0xB9891AA7): keeps the user's
// consent choices and the Windows version in "last_settings.xml" of the data
// folder, and after Windows was refreshed brings them back from the copy
// under the old installation's folder (GetWindowsOldPath): the EULA
// acceptance (same product version only), the cloud-network consent, and
// the secure-storage entries named to it.
//
// The old folder is open to whoever had the old system: the copy is read
// only when it and every folder from the old Windows folder down belong to
// the superuser or the service's user and no group or other may write them.
//
// Threading: any thread. One mutex guards the restore list (Restore works on
// a copy); the signal has its own and calls its slots outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include <boost/signals2/signal.hpp>
#include <boost/weak_ptr.hpp>

#include "contracts/acceptance/acceptance_fact_events.h"
#include "core/first_start/init_mode_resetter.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/logics/crypto_helper_provider.h"
#include "core/public/windows_refresh_restore.h"
#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"

namespace agreements {

inline constexpr oru::clsid_t kRestoreAfterWindowsRefreshClassId = 0xB9891AA7;
inline constexpr const char* kRestoreAfterWindowsRefreshSource =
    "zad_platform/src/bl_lib/logic/restore_after_windows_refresh";

using RestoreList = oru::types::vector_t<oru::string8_t>;

// What "last_settings.xml" holds.
struct RestorableSettings {
  bool useDnx = false;
  oru::string8_t versionOfAcceptedEula;  // empty: the EULA was not accepted
  uint32_t osMajorVersion = 0;
  uint32_t osMinorVersion = 0;
};
ORU_SER_OBJECT(RestorableSettings, oru::serids::kRestorableSettings);

// The product version the EULA acceptance is kept for without
// "%ProductVersion%".
inline constexpr const char* kDefaultProductVersion = "21.3.10.391";

// Offered through the service locator to the component that supplies the
// names of the secure-storage entries to restore.
struct IRestorableSecureStorageKeys : oru::IObject {
  static constexpr oru::iid_t iid = 0x57144405;

  // The logic's list is emptied and exchanged whole with `keys`, which comes
  // back empty.
  virtual void SetSecureStorageKeys(RestoreList& keys) = 0;  // slot 3

 protected:
  ~IRestorableSecureStorageKeys() = default;
};

extern const product_platform::LogicRegistration kRestoreAfterWindowsRefreshRegistration;

class RestoreAfterWindowsRefresh final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IWindowsRefreshRestore, product_platform::listing::kExclusive>,
          product_platform::Served<IRestorableSecureStorageKeys, product_platform::listing::kExclusive>,
          product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent,
                                 product_platform::listing::kReceived>,
          product_platform::Sink<IPostInstallEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IPostMigrateEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IPostOsUpgradeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Subscribes to the agreements manager's acceptance changes; a missing or
  // refusing source is traced and construction goes on.
  explicit RestoreAfterWindowsRefresh(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t Restore() override;
  boost::signals2::connection ConnectRestored(std::function<void()> callback, boost::weak_ptr<void> tracked) override;
  void SetSecureStorageKeys(RestoreList& keys) override;

  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override;
  void OnPostInstall(uint32_t reason) override;
  void OnPostMigrate() override;
  void OnPostOsUpgrade() override;

  // A copy of the list held now.
  RestoreList Keys() const;

 private:
  ~RestoreAfterWindowsRefresh() override = default;

  // Writes "last_settings.xml"; failures are traced, never thrown.
  void SaveRestorableSettings();
  oru::string16_t CurrentSettingsPath();
  oru::string8_t ProductVersion();
  oru::result_t RestoreFrom(const oru::string16_t& old_windows);

  boost::signals2::signal<void()> m_restored;
  mutable std::mutex m_keys_lock;
  RestoreList m_keys;
};

}  // namespace agreements
