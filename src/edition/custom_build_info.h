// CustomBuildInfo (0x02457276): the product's application in the maker's
// catalogue of custom builds, read through the custom-build module "cbi.so"
// of the product folder. The module is loaded once, by the constructor; each
// query calls its GetAPIs again and keeps nothing, so a changed answer shows
// at the next query. The release block of a record applies when
// "%ProductStatus%" is exactly "release", else the pre-release block.
//
// Threading: any thread; no lock, no state that changes after construction.
#pragma once

#include <functional>

#include "common/interface_slot.h"
#include "contracts/product_info/custom_build_info.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "edition/public/custom_build_apis.h"
#include "win32/system/types.h"

namespace edition {

inline constexpr const char* kCustomBuildInfoSource = "bl_lib/logic/custom_build_info";
inline constexpr const char16_t* kCustomBuildModuleName = u"cbi.so";

extern const bl_lib::LogicRegistration kCustomBuildInfoRegistration;

// The block as the queries hand it out. Throws datetime::TimeSystemError for
// a date the zone cannot convert.
CustomBuildAppInfo ConvertAppBlock(const CustomBuildAppBlock& block);

class CustomBuildInfo final : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                                                 product_platform::Served<ICustomBuildInfoProvider>,
                                                                 product_platform::Served<IApplicationIdProvider>> {
 public:
  // Loads the module and resolves GetAPIs; a failure throws
  // oru::CheckResultFailedException with the converted Win32 error.
  explicit CustomBuildInfo(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t CheckCustomBuildInfoVersion() override;
  oru::result_t GetApplicationId(uint32_t* id) override;
  oru::result_t GetApplicationInfo(CustomBuildAppInfo* info) override;
  oru::result_t GetProductTypeByApplicationId(const uint32_t& id, oru::string8_t* type) override;
  oru::result_t GetApplicationInfoByProductType(const char* type, CustomBuildAppInfo* info) override;
  oru::result_t GetApplicationInfoByApplicationId(uint32_t id, CustomBuildAppInfo* info,
                                                  oru::string8_t* type) override;
  oru::result_t GetApplicationIdList(oru::vector_t<uint32_t>* ids) override;
  oru::result_t GetMigratableApplicationsInfoList(const char* type,
                                                  oru::vector_t<CustomBuildAppInfo>* list) override;
  oru::result_t GetMigratableTypeList(const char* type, oru::vector_t<oru::string8_t>* types) override;
  oru::result_t GetApplicationInfoList(const char* type, const char* locale,
                                       oru::vector_t<CustomBuildAppInfo>* list) override;

 private:
  ~CustomBuildInfo() override;

  IProductInformationProvider* Provider();
  oru::string8_t GetProductType();
  bool IsRelease();
  // The catalogue of one query; throws oru::CheckFailedException when
  // GetAPIs fails.
  oru::vector_t<CustomBuildRecord> GetCustomBuildInfo();
  // The current application's record, or false.
  bool GetCurrentAppInfo(CustomBuildAppInfo& info);
  void TraceFalse(uint32_t line, const char* expression);
  // Runs `body` under the query's catch-all; `failure` (may be null) is
  // traced at 300 before the exception.
  oru::result_t Query(const std::function<oru::result_t()>& body, const std::function<void()>& failure = nullptr);

  product_platform::InterfaceSlot<IProductInformationProvider> m_provider;
  ::win32::HMODULE m_module = nullptr;
  GetApisFunction m_get_apis = nullptr;
};

}  // namespace edition
