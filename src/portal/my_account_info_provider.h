// MyAccountInfoProviderLogic (class id 0xACD041B8): the login of the user's
// portal account, kept in the product settings so that the user interface
// and other logics find it there; a change goes out with the settings-changed
// notification of the product's shared data.
//
// Threading: any thread; the shared data's lock serialises the callers. The
// logic keeps no state of its own.
#pragma once

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_sync_data.h"
#include "portal/public/portal_client.h"

namespace hbx {

inline constexpr oru::clsid_t kMyAccountInfoProviderClassId = 0xACD041B8;

extern const product_platform::LogicRegistration kMyAccountInfoProviderRegistration;

class MyAccountInfoProvider final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IMyAccountInfoProvider>> {
 public:
  explicit MyAccountInfoProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t GetMyAccountLogin(oru::string16_t* login) override;
  oru::result_t SetMyAccountLogin(const oru::string16_t& login) override;
  oru::result_t SetMyAccountLoginIfEmpty(const oru::string16_t& login) override;

 private:
  ~MyAccountInfoProvider() override = default;

  bl_lib::IProductSyncData* SyncData();
  // Under the writer lock; marks the settings changed only for a new value.
  void Store(bl_lib::SettingsHolder& holder, const oru::string16_t& login);

  product_platform::InterfaceSlot<bl_lib::IProductSyncData> m_sync_data;
};

}  // namespace hbx
