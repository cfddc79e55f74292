// ProductInfoProvider (0x189E26A7): answers small product facts, forwarding
// to the host environment, the machine-id service (0x74371600) with the
// signature routine, the hotfix logic and the locale-tag splitter. Keeps no
// state of its own beyond the cached hotfix interface.
//
// The locale-tag splitter is the composition's: until one is installed
// (SetLocaleSplitter), GetVpnServiceInfo answers 0x80000043.
//
// Threading: any thread.
#pragma once

#include <string>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "edition/public/product_facts.h"

namespace edition {

inline constexpr const char* kProductInfoProviderSource = "vant/source/product_info_provider";

extern const product_platform::LogicRegistration kProductInfoProviderRegistration;

// Splits a locale tag into its language and region parts (empty when absent).
using LocaleSplitter = void (*)(const std::string& tag, std::string* language, std::string* region);
// Installs `splitter` (null: none) and returns the one it replaces.
LocaleSplitter SetLocaleSplitter(LocaleSplitter splitter) noexcept;

class ProductInfoProvider final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl, product_platform::Served<IProductEnvironment>,
                                         product_platform::Served<IProductInfo>,
                                         product_platform::Served<IVpnServiceInfoProvider>> {
 public:
  explicit ProductInfoProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IProductEnvironment
  oru::result_t ExpandEnvironmentVars(const char16_t* text, oru::string16_t* out) override;
  // IProductInfo
  oru::result_t GetMachineSignature(oru::string16_t* signature) override;
  oru::string16_t GetMachineSignatureText() override;
  oru::string16_t GetProductVersion() override;
  oru::result_t GetHotfixVersion(oru::string16_t* text) override;
  // IVpnServiceInfoProvider
  oru::result_t GetVpnServiceInfo(VpnServiceInfo* info) override;

 private:
  ~ProductInfoProvider() override = default;

  // Throws what the machine-id service or the signature routine fails with.
  oru::string16_t ComputeMachineSignature();

  product_platform::InterfaceSlot<IProductHotfix> m_hotfix;
};

}  // namespace edition
