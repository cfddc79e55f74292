#include "edition/product_info_provider.h"

#include <atomic>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "platform_utils/signature_helper.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/public/machine_id_service.h"

namespace edition {
namespace {

std::atomic<LocaleSplitter> g_splitter{nullptr};

}  // namespace

constinit const product_platform::LogicRegistration kProductInfoProviderRegistration =
    product_platform::DeclareLogic<ProductInfoProvider, product_platform::Requires<IProductHotfix>>(
        {.clsid = kProductInfoProviderLogicId});

LocaleSplitter SetLocaleSplitter(LocaleSplitter splitter) noexcept { return g_splitter.exchange(splitter); }

ProductInfoProvider::ProductInfoProvider(product_platform::LogicContext* context)
    : LogicImpl(context, "ProductInfoProvider") {}

void ProductInfoProvider::AcquireDependencies() { GetInterfaceLazy(m_hotfix); }

oru::result_t ProductInfoProvider::ExpandEnvironmentVars(const char16_t* text, oru::string16_t* out) {
  IEnvironment* environment = GetEnvironment();
  if (environment == nullptr) return oru::eUnexpected;
  return environment->ExpandEnvironmentVars(text, out);
}

oru::string16_t ProductInfoProvider::ComputeMachineSignature() {
  oru::objptr_t<statistics::IMachineIdService> service;
  oru::CheckResult(oru::GetInterface<statistics::IMachineIdService>(locator(), service.put()),
                   kProductInfoProviderSource, 61);
  oru::string16_t id;
  oru::CheckResult(service->GetMachineIdString(id, false), kProductInfoProviderSource, 64);
  const oru::string8_t utf8 = oru::text::Utf16ToMultiByte(id);
  const oru::string8_t signature = signature_helper::GetMachineSignature(utf8.view());
  return oru::text::MultiByteToUtf16(signature);
}

oru::result_t ProductInfoProvider::GetMachineSignature(oru::string16_t* signature) {
  // Its callers read the result: a failure ends here.
  try {
    oru::Check(signature != nullptr, kProductInfoProviderSource, 73);
    *signature = ComputeMachineSignature();
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::string16_t ProductInfoProvider::GetMachineSignatureText() {
  oru::string16_t signature;
  oru::CheckResult(static_cast<IProductInfo*>(this)->GetMachineSignature(&signature), kProductInfoProviderSource, 84);
  return signature;
}

oru::string16_t ProductInfoProvider::GetProductVersion() {
  try {
    oru::string16_t version;
    environment::ExpandVariable(*this, &version, oru::string16_t(u"ProductVersion"), u"");
    return version;
  } catch (...) {
    ManageCurrentException();
    return oru::string16_t();
  }
}

oru::result_t ProductInfoProvider::GetHotfixVersion(oru::string16_t* text) {
  try {
    oru::Check(text != nullptr, kProductInfoProviderSource, 101);
    GetInterfaceLazy(m_hotfix)->GetHotfixVersion(*text);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ProductInfoProvider::GetVpnServiceInfo(VpnServiceInfo* info) {
  try {
    oru::Check(info != nullptr, kProductInfoProviderSource, 111);
    const LocaleSplitter splitter = g_splitter.load();
    if (splitter == nullptr) return oru::eNotImplemented;
    oru::string16_t tag;
    environment::ExpandVariable(*this, &tag, oru::string16_t(u"Localization"), u"");
    const oru::string8_t narrow = oru::text::Utf16ToMultiByte(tag);
    std::string language;
    std::string region;
    splitter(std::string(narrow.view()), &language, &region);
    info->customerLanguage = oru::string8_t(language.c_str());
    info->customerCountry = oru::string8_t(region.c_str());
    ORU_TRACE(tracer(), 700,
              << "GetVpnServiceInfo: customerLanguage='" << language << "' customerCountry='" << region << "'");
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace edition
