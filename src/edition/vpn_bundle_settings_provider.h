// VpnBundleSettingsLogic, logic "VpnBundleSettingsProvider" (0x061AD947): keeps the bundle product type in
// the bundle standalone storage, fills it in at start-up when it is unknown
// (from the type an earlier installation left, else from the base product)
// and carries the bundle storage over in a product upgrade.
//
// Threading: any thread; the start-up work runs under the logic's lock.
#pragma once

#include <cstdint>

#include "common/interface_slot.h"
#include "contracts/product_info/bundle_product_type.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/bundle_standalone_storage.h"
#include "core/persistence/persistent_storage.h"
#include "core/persistence/persistent_storage_upgrader.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/objptr.h"

namespace edition {

inline constexpr const char* kVpnBundleSettingsProviderSource = "vant/source/vpn_bundle_settings_provider";

extern const product_platform::LogicRegistration kVpnBundleSettingsProviderRegistration;

// The bundle code of a base product's type text: "standalone" 0, "dru" 1,
// "trq" 2, "vesk" 8, "wob" 65, "lumo" 81; any other text all-ones (traced
// at 300 through `tracer`).
int32_t BundleCodeOf(const oru::string16_t& text, oru::ITracer* tracer);

class VpnBundleSettingsLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IVpnBundleProvider>,
          product_platform::Served<IPersistentStorageUpgrader>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit VpnBundleSettingsLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IVpnBundleProvider
  oru::result_t GetBundleProductType(int32_t* type) override;
  // IPersistentStorageUpgrader
  oru::result_t Upgrade(oru::IStorageSet* old_storages, oru::IStorageSet* new_storages) override;
  // bl_lib::IProductStartedEvents
  void OnProductStarted(bool not_restart) override;

 private:
  ~VpnBundleSettingsLogic() override = default;

  int32_t DetermineBundleType();
  oru::result_t WriteBundle(int32_t value);

  oru::objptr_t<IBundleStandaloneStorage> m_bundle;  // under state_lock()
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<IBaseProductType> m_baseType;
};

}  // namespace edition
