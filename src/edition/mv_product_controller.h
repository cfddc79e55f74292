// MvProductController, logic "MvProductController" (0x489CC02F): finds a
// supported base product beside the edition through the installed-product
// detector and the Windows Installer, reads its facts through its own
// product-information library, starts its service on request and hands the
// localization and customization facts of both products to the
// integration policy.
//
// Threading: calls arrive on host threads, the logic's asynchronous jobs
// and the detector's notification thread. The base-product state is
// guarded by its own lock; a library replaced by a refresh stays valid for
// whoever still holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "common/interface_slot.h"
#include "contracts/product_info/bundle_product_type.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/logics/integration_policy.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "edition/base_product_info_library.h"
#include "edition/msi_helper.h"
#include "edition/public/base_product.h"
#include "edition/public/product_detector.h"

namespace edition {

inline constexpr const char* kMvProductControllerSource = "mv_integration/source/mv_product_controller";
inline constexpr const char* kSystemServiceHelperSource = "mv_integration/source/system_service_helper";
inline constexpr const char* kMvProductInfoProviderSource = "mv_integration/source/product_info_provider";

extern const product_platform::LogicRegistration kMvProductControllerRegistration;

// The base product's GUID when its library cannot give it.
inline constexpr const char* kFallbackBaseProductGuid = "5D2E8B41-7C03-4F9A-B6E2-91A4C07D3F58";
// The seed of the install-reboot marker's scrambled key name.
inline constexpr const char16_t* kMarkerSeed = u"ZTR";

// `_wtoi`: optional blanks and sign, then decimal digits; 0 without any.
int32_t ParseLeadingInteger(const oru::string16_t& text);

class MvProductController final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IBaseProductControl>,
          product_platform::Served<IBaseProductInfo>,
          product_platform::Served<IBaseProductType, product_platform::listing::kExclusive>,
          product_platform::Sink<IProductDetectorEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductStartedEvents, product_platform::listing::kSubscribed>> {
 public:
  explicit MvProductController(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IBaseProductControl
  oru::result_t IsBaseProductReady(bool* ready) override;
  uint32_t GetBaseProductServiceState() override;
  oru::result_t StartBaseProduct() override;
  // IBaseProductInfo
  oru::result_t GetBaseProductInfo(BaseProductInfo* info, bool* fullIntegration) override;
  // IBaseProductType
  oru::result_t GetBaseProductType(oru::string8_t& type) override;
  // IProductDetectorEvents
  void OnProductStateChanged(uint32_t id, uint32_t state) override;
  // bl_lib::IProductStartedEvents
  void OnProductStarted(bool not_restart) override;

  // Subscribes to the detector's events; the subscription's result.
  oru::result_t SubscribeToDetector();

  // The detector's subscription first, then the product's start; refusals are only traced.
  void CompleteCreation() {
    static_cast<void>(SubscribeToDetector());
    static_cast<void>(LogicBaseImpl::Subscribe<bl_lib::IProductStartedEvents>(this));
  }

 private:
  ~MvProductController() override;

  std::optional<uint32_t> FindInstalledBaseType();
  void Refresh(bool force);
  bool IsSupportedBaseProductDetected(bool* fullIntegration);
  bool IsInstallationCompleted();
  void UpdateIntegrationPolicy();

  // Under m_baseLock, each found once and kept only after success.
  std::shared_ptr<BaseProductInfoLibrary> CurrentLibrary();
  oru::string16_t CurrentProductCode();
  oru::string16_t CurrentInstallLocation();
  oru::string16_t FindProductCode(uint32_t type);

  product_platform::InterfaceSlot<IProductDetector> m_detector;
  product_platform::InterfaceSlot<IVantIntegrationControl> m_policy;

  std::recursive_mutex m_baseLock;
  uint32_t m_type = 0;                              // under m_baseLock
  oru::string16_t m_productCode;                    // under m_baseLock
  oru::string16_t m_installLocation;                // under m_baseLock
  std::shared_ptr<BaseProductInfoLibrary> m_library;  // under m_baseLock
  MsiHelper m_msi;
};

}  // namespace edition
