#include "ipm/vant_param_resolver.h"

#include <locale>
#include <string_view>
#include <utility>

#include "common/agreements.h"
#include "common/environment_variables.h"
#include "common/sysinfo.h"
#include "contracts/product_info/bundle_product_type.h"
#include "core/framework/logic_declaration.h"
#include "ipm/auth_token_callback.h"
#include "ipm/filter_matchers.h"
#include "portal/public/portal_account_services.h"
#include "portal/public/portal_agent.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/vant_param_resolver";
constexpr oru::result_t kNotReady = oru::MakeResult(0x80000063);
constexpr uint32_t kTokenWaitMs = 10000;

oru::result_t TraceFailed(oru::ITracer* tracer, oru::result_t rc, int32_t line, const char* expression) {
  oru::detail::TraceFailedSucceededCheck(tracer, kSource, line, expression, rc);
  return rc;
}

// 8-bit text of the current code page into `out`; 0x80000046 when it does
// not convert (out untouched).
oru::result_t MultiByteToUtf16Into(const oru::string8_t& text, oru::string16_t& out) {
  oru::string16_t converted;
  if (oru::text::Convert(text.c_str(), text.c_str() + text.size(), converted) < 0) return oru::eInvalidArgument;
  out = std::move(converted);
  return 0;
}

const char16_t* InstallationTypeText(int32_t type) {
  switch (type) {
    case 0:
      return u"standalone";
    case 1:
      return u"bundle-dru";
    case 2:
      return u"bundle-trq";
    case 8:
      return u"bundle-pyn";
    case 65:
      return u"bundle-wob";
    case 81:
      return u"bundle-rcn";
    default:
      return nullptr;
  }
}

// A refused subscription fails the creation, at the line its failures have
// always named.
struct SubscriptionCheck {
  static void Check(oru::result_t result) { oru::CheckResult(result, kSource, 88); }
};

}  // namespace

constinit const product_platform::LogicRegistration kVantParamResolverRegistration = product_platform::DeclareLogic<
    VantParamResolver,
    product_platform::Requires<product_platform::Id<0xE2E06DE0>, IProductInformationProvider,
                               product_platform::Id<0xA3FCB77F>, product_platform::Id<0xC15E91CF>,
                               hbx::facade::IDeviceInfoProvider, edition::ICustomBuildInfoProvider,
                               product_platform::Id<0x13BDB951>, IProductHotfix>,
    product_platform::MayUse<hbx::IMyAccountInfoProvider, product_platform::Id<0xC68E42BA>, hbx::IHbxServiceIdProvider>,
    product_platform::ChecksSubscriptions<SubscriptionCheck>>({.clsid = kVantParamResolverClassId});

bool CaseInsensitiveNameLess::operator()(const oru::string16_t& a, const oru::string16_t& b) const {
  const auto& mapping = ipm::filtering::CaseMapping::Classic();
  const auto upper = [&](char16_t c) { return static_cast<uint16_t>(mapping.Upper(c)); };
  const uint32_t common = a.size() < b.size() ? a.size() : b.size();
  for (uint32_t i = 0; i < common; ++i) {
    const uint16_t x = upper(a[i]);
    const uint16_t y = upper(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

VantParamResolver::VantParamResolver(product_platform::LogicContext* context)
    : LogicImpl(context, "VantParamResolver") {
  oru::result_t rc = CreateIpmEnvironment(locator(), m_environment.put());
  if (rc >= 0) rc = m_environment->SetServiceLocator(locator());
  if (rc < 0) {
    ORU_TRACE(tracer(), 300, << "Can not create environment, error " << oru::detail::HexValue32{rc});
    throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  }
  const auto text = [this](oru::result_t (VantParamResolver::*source)(oru::string16_t&)) -> TextSource {
    return [this, source](oru::string16_t& value) { return (this->*source)(value); };
  };
  const auto number = [this](oru::result_t (VantParamResolver::*source)(uint32_t&)) -> NumberSource {
    return [this, source](uint32_t& value) { return (this->*source)(value); };
  };
  const TextSource locale = [this](oru::string16_t& value) { return LocaleText(value, false); };

  AddText(u"ApplicationType", text(&VantParamResolver::ApplicationType));
  AddNumber(u"ApplicationID", number(&VantParamResolver::ApplicationId));
  AddText(u"ApplicationVersion", text(&VantParamResolver::ApplicationVersion));
  AddText(u"ApplicationStatus", EnvironmentText(u"%ProductStatus%"));
  AddText(u"PpcsId", EnvironmentText(u"%PpcsId%"));
  AddText(u"SourceID", EnvironmentText(u"%SourceID%"));
  AddText(u"CountryIsoCode", EnvironmentText(u"%QPTRegion%"));
  AddText(u"Localization", locale);
  AddText(u"Alphabet", locale);
  AddText(u"Language", locale);
  AddText(u"Region", locale);
  AddText(u"RebrandingCode", [this](oru::string16_t& value) { return LocaleText(value, true); });
  AddText(u"InstallDate", EnvironmentText(u"%InstallDate%"));
  AddText(u"LicenseOwnerShip", text(&VantParamResolver::LicenseOwnership));
  AddText(u"GlobalProductHotfix", text(&VantParamResolver::GlobalProductHotfix));
  AddText(u"LocalProductHotfix", text(&VantParamResolver::GlobalProductHotfix));
  AddText(u"PatchVersion", text(&VantParamResolver::PatchVersion));
  AddText(u"OsVersion", text(&VantParamResolver::OsVersion));
  AddNumber(u"OsType", number(&VantParamResolver::OsType));
  AddNumber(u"DnxParticipant", number(&VantParamResolver::DnxParticipant));
  AddText(u"MorvaneID", [](oru::string16_t& value) {
    value.clear();
    return oru::result_t{0};
  });
  AddText(u"HardwareId", text(&VantParamResolver::HardwareId));
  if (GetOptionalInterfaceLazy(m_service_id) != nullptr) AddText(u"ServiceId", text(&VantParamResolver::ServiceId));
  AddText(u"token", text(&VantParamResolver::Token));
  AddText(u"login", text(&VantParamResolver::Login));
  AddText(u"PcId", EnvironmentText(u"%PCID%"));
  AddText(u"ProductName", EnvironmentText(u"%ProductName%"));
  AddText(u"ProductVersion", EnvironmentText(u"%ProductVersion%"));
  AddText(u"InstallationType", text(&VantParamResolver::InstallationType));
}

void VantParamResolver::AcquireDependencies() {
  GetInterfaceLazy(m_storage);
  GetInterfaceLazy(m_product_info);
  GetInterfaceLazy(m_product_controller);
  GetInterfaceLazy(m_integration_policy);
  GetInterfaceLazy(m_device_info);
  GetInterfaceLazy(m_custom_build_info);
  GetInterfaceLazy(m_product_state);
  GetInterfaceLazy(m_hotfix);
  GetOptionalInterfaceLazy(m_login);
  GetOptionalInterfaceLazy(m_unused_optional);
  GetOptionalInterfaceLazy(m_service_id);
}

void VantParamResolver::AddText(const char16_t* name, TextSource source) {
  m_texts.emplace(oru::string16_t(name), std::move(source));
}

void VantParamResolver::AddNumber(const char16_t* name, NumberSource source) {
  m_numbers.emplace(oru::string16_t(name), std::move(source));
}

VantParamResolver::TextSource VantParamResolver::EnvironmentText(const char16_t* variable) {
  return [this, variable](oru::string16_t& value) {
    environment::ExpandString(*this, &value, variable, u"");
    return oru::result_t{0};
  };
}

// --- the interfaces ---

oru::result_t VantParamResolver::ResolveChecked(const oru::string16_t& name, oru::string16_t& value) {
  const oru::result_t rc = ResolveRaw(name, value);
  if (rc < 0 && rc != oru::eNotFound) {
    ORU_TRACE(tracer(), 300, << "Failed to resolve parameter: " << name);
    value.clear();
  }
  return rc;
}

oru::result_t VantParamResolver::ResolveRaw(const oru::string16_t& name, oru::string16_t& value) {
  ORU_TRACE(tracer(), 700, << "Resolve parameter: " << name);
  const auto text = m_texts.find(name);
  if (text != m_texts.end()) {
    const oru::result_t rc = text->second(value);
    if (rc != oru::eNotFound) return rc;
  }
  const auto number = m_numbers.find(name);
  if (number == m_numbers.end()) return oru::eNotFound;
  uint32_t out = 0;
  const oru::result_t rc = number->second(out);
  if (rc < 0) return rc;
  char16_t digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + out % 10);
    out /= 10;
  } while (out != 0);
  while (count > 0) value += digits[--count];
  return rc;
}

void VantParamResolver::OnDelayedStartup() { m_started.exchange(1); }

// --- value sources ---

oru::result_t VantParamResolver::ApplicationType(oru::string16_t& value) {
  GetInterfaceLazy(m_product_info)->GetProductType(value);
  return 0;
}

oru::result_t VantParamResolver::ApplicationVersion(oru::string16_t& value) {
  GetInterfaceLazy(m_product_info)->GetProductVersion(value);
  return 0;
}

oru::result_t VantParamResolver::ApplicationId(uint32_t& value) {
  return GetInterfaceLazy(m_custom_build_info)->GetApplicationId(&value);
}

oru::result_t VantParamResolver::LocaleText(oru::string16_t& value, bool rebranding_code) {
  IpmLocale locale;
  const oru::result_t rc = m_environment->GetLocale(&locale);
  if (rc < 0) return rc;
  return MultiByteToUtf16Into(rebranding_code ? locale.rebrandingCode : locale.locale, value);
}

oru::result_t VantParamResolver::LicenseOwnership(oru::string16_t& value) {
  oru::objptr_t<hbx::IHbxAccountInfoProvider> provider;
  if (oru::GetInterface(locator(), provider.put()) < 0 || !provider) {
    ORU_TRACE(tracer(), 700, << "Hbx account info provider is not available");
    value.clear();
    return 0;
  }
  hbx::HbxAccountInfo info;
  info.role = 0;
  provider->GetAccountInfo(&info);
  if (info.role == hbx::kAccountRoleMaster) {
    value = u"master";
  } else if (info.role == hbx::kAccountRoleSubaccount) {
    value = u"subaccount";
  } else {
    value.clear();
  }
  return 0;
}

oru::result_t VantParamResolver::GlobalProductHotfix(oru::string16_t& value) {
  oru::string16_t hotfix;
  GetInterfaceLazy(m_hotfix)->GetHotfixVersion(hotfix);
  value = hotfix.empty() ? oru::string16_t(u"0") : hotfix;
  return 0;
}

oru::result_t VantParamResolver::PatchVersion(oru::string16_t& value) {
  oru::string16_t patch;
  GetInterfaceLazy(m_hotfix)->GetHotfixNumber(patch);
  value = patch;
  return 0;
}

oru::result_t VantParamResolver::OsVersion(oru::string16_t& value) { return sysinfo::GetOsVersionText(&value); }

oru::result_t VantParamResolver::OsType(uint32_t& value) {
  hbx::facade::DeviceInfo info;
  const oru::result_t rc = GetInterfaceLazy(m_device_info)->GetDeviceInfo(&info);
  if (rc < 0) return TraceFailed(tracer(), rc, __LINE__, "deviceInfoProvider->GetDeviceInfo(deviceInfo)");
  value = info.osType;
  return 0;
}

oru::result_t VantParamResolver::HardwareId(oru::string16_t& value) {
  hbx::facade::DeviceInfo info;
  const oru::result_t rc = GetInterfaceLazy(m_device_info)->GetDeviceInfo(&info);
  if (rc < 0) return TraceFailed(tracer(), rc, __LINE__, "deviceInfoProvider->GetDeviceInfo(deviceInfo)");
  const oru::result_t converted = MultiByteToUtf16Into(info.hardwareId, value);
  if (converted < 0) return TraceFailed(tracer(), converted, __LINE__, "MultiByteToUtf16Into(deviceInfo.hardwareId)");
  return 0;
}

oru::result_t VantParamResolver::DnxParticipant(uint32_t& value) {
  value = agreements::IsDnxStatementAccepted(locator()) ? 1 : 0;
  return 0;
}

oru::result_t VantParamResolver::ServiceId(oru::string16_t& value) {
  hbx::IHbxServiceIdProvider* provider = GetOptionalInterfaceLazy(m_service_id);
  if (provider == nullptr) return TraceFailed(tracer(), oru::eNotImplemented, __LINE__, "serviceIdProvider");
  return provider->GetServiceId(&value);
}

oru::result_t VantParamResolver::Token(oru::string16_t& value) {
  if (m_started.load() == 0) {
    ORU_TRACE(tracer(), 700, << "Cannot get token before startup");
    return kNotReady;
  }
  const oru::result_t rc = [&]() -> oru::result_t {
    oru::objptr_t<hbx::IHbxClient> client;
    oru::result_t step = oru::GetInterface(locator(), client.put());
    if (step < 0) return TraceFailed(tracer(), step, __LINE__, "oru::GetInterface<IHbxClient>(GetServiceLocator())");
    oru::objptr_t<hbx::IAuthTokenProviderFactory> factory;
    step = oru::GetInterface(locator(), factory.put());
    if (step < 0) return TraceFailed(tracer(), step, __LINE__, "GetServiceLocator()->GetInterface(authTokenProviderFactory)");
    oru::objptr_t<hbx::IAuthTokenProvider> provider;
    step = factory->CreateAuthTokenProvider(client.get(), provider.put());
    if (step < 0) return TraceFailed(tracer(), step, __LINE__, "factory->CreateAuthTokenProvider(client, provider)");
    const oru::objptr_t<AuthTokenCallback> callback(new AuthTokenCallback(tracer()));
    oru::objptr_t<hbx::IOperationController> controller;
    step = provider->GetAuthTokenAsync(callback.get(), controller.put());
    if (step < 0) return TraceFailed(tracer(), step, __LINE__, "provider->GetAuthTokenAsync(callback, controller)");
    const oru::result_t waited = controller->Wait(kTokenWaitMs);
    if (waited != 0) return waited;
    value = oru::text::MultiByteToUtf16(callback->token());
    return callback->result();
  }();
  ORU_TRACE(tracer(), 700, << "GetQptPortalAccessToken, rc = " << oru::detail::HexValue32{rc});
  return rc;
}

oru::result_t VantParamResolver::Login(oru::string16_t& value) {
  hbx::IMyAccountInfoProvider* provider = GetOptionalInterfaceLazy(m_login);
  if (provider == nullptr) {
    ORU_TRACE(tracer(), 300, << "No my account info provider");
    value.clear();
    return 0;
  }
  return provider->GetMyAccountLogin(&value);
}

oru::result_t VantParamResolver::InstallationType(oru::string16_t& value) {
  int32_t type = edition::kUnknownBundleType;
  oru::objptr_t<edition::IVpnBundleProvider> provider;
  const oru::result_t rc = oru::GetInterface(locator(), provider.put());
  if (rc < 0 || !provider) {
    TraceFailed(tracer(), rc < 0 ? rc : oru::eUnexpected, __LINE__, "GetServiceLocator()->GetInterface(bundleSettings)");
  } else {
    provider->GetBundleProductType(&type);
  }
  const char16_t* text = InstallationTypeText(type);
  if (text == nullptr) {
    ORU_TRACE(tracer(), 300, << "Unknown bundleProductType:'" << type << "'");
    value.clear();
  } else {
    value = text;
  }
  return 0;
}

}  // namespace ipm
