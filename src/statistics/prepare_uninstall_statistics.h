// PrepareUninstallStatistics (class id 0xA14155FC): whenever an agreement's
// acceptance changes, prepares the three uninstallation statistics packets
// (success, cancelled, failed) from current values and stores them in the
// business logic's persistent storage under the root node, for the
// uninstaller to send. Nothing is prepared before the EULA is accepted.
//
// Threading: acceptance events on the agreements component's thread; the
// saver's lock keeps two preparations from interleaving their packets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "contracts/acceptance/acceptance_fact_events.h"
#include "contracts/product_info/custom_build_info.h"
#include "contracts/product_info/product_locale.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "core/persistence/persistent_storage.h"
#include "diagnostics/public/machine_id.h"
#include "statistics/uninstall_statistics_saver.h"

namespace dnx {

inline constexpr oru::clsid_t kPrepareUninstallStatisticsClassId = 0xA14155FC;
inline constexpr const char* kPrepareUninstallStatisticsSource = "bl_vant/logic/prepare_uninstall_statistics";

extern const product_platform::LogicRegistration kPrepareUninstallStatisticsRegistration;

class PrepareUninstallStatistics final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent,
                                                                product_platform::listing::kReceived>> {
 public:
  // Subscribes to the acceptance facts; a refused subscription throws.
  explicit PrepareUninstallStatistics(product_platform::LogicContext* context);

  // Fetches the five required interfaces.
  void AcquireDependencies() override;

  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact&) override;

  // The whole preparation; failures are traced, nothing is thrown.
  void Prepare();

 private:
  ~PrepareUninstallStatistics() override = default;

  void StorePacket(const std::string& packet, const char* value_name);

  product_platform::InterfaceSlot<diagnostics::IMachineId> m_machine_id;
  product_platform::InterfaceSlot<edition::ICustomBuildInfoProvider> m_custom_build;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<IProductHotfix> m_hotfix;
  product_platform::InterfaceSlot<edition::IProductLocaleProvider> m_locale;
  std::unique_ptr<UninstallStatisticsSaver> m_saver;
};

}  // namespace dnx
