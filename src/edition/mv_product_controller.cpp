#include "edition/mv_product_controller.h"

#include <string>
#include <vector>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "edition/base_product_support.h"
#include "edition/mv_product_detector.h"
#include "platform_utils/nt_service.h"
#include "platform_utils/scramble_object_name.h"
#include "platform_utils/win32_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/processes/atoms.h"
#include "win32/registry/registry.h"

namespace edition {
namespace {

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
constexpr uint32_t kInstalled = static_cast<uint32_t>(mv_product::state::Installed);
constexpr const char16_t* kMarkerParent = u"Software\\MorvaneLab\\";
constexpr const char16_t* kMarkerName = u"TolvanInstallRebootPending";
constexpr const char16_t* kRebootAtom = u"MorvaneInstallRebootAtom";

std::string Narrow(const oru::string16_t& text) { return std::string(oru::text::Utf16ToMultiByte(text).view()); }

}  // namespace

constinit const product_platform::LogicRegistration kMvProductControllerRegistration =
    product_platform::DeclareLogic<MvProductController, product_platform::Requires<IProductDetector>,
                                   product_platform::MayUse<IVantIntegrationControl>>(
        {.clsid = kMvProductControllerLogicId});

int32_t ParseLeadingInteger(const oru::string16_t& text) {
  const std::u16string_view view = text.view();
  size_t i = 0;
  while (i < view.size() && (view[i] == u' ' || view[i] == u'\t')) ++i;
  bool negative = false;
  if (i < view.size() && (view[i] == u'-' || view[i] == u'+')) negative = view[i++] == u'-';
  int64_t value = 0;
  for (; i < view.size() && view[i] >= u'0' && view[i] <= u'9'; ++i) {
    value = value * 10 + (view[i] - u'0');
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

MvProductController::MvProductController(product_platform::LogicContext* context)
    : LogicImpl(context, "MvProductController"), m_msi(tracer()) {}

MvProductController::~MvProductController() = default;

oru::result_t MvProductController::SubscribeToDetector() {
  try {
    IProductDetector* detector = GetInterfaceLazy(m_detector);
    IProductDetectorEvents* sink = this;
    const oru::result_t subscribed = detector->Subscribe(sink);
    auto held = oru::objptr_t<IProductDetector>::share(detector);
    return RegisterSubscription(
        subscribed,
        [held, sink]() mutable -> oru::result_t {
          const oru::result_t rc = held->Unsubscribe(sink);
          held.reset();
          return rc;
        },
        IProductDetectorEvents::iid, nullptr, IProductDetector::iid);
  } catch (...) {
    return ManageCurrentException();
  }
}

void MvProductController::AcquireDependencies() {
  GetInterfaceLazy(m_detector);
  GetOptionalInterfaceLazy(m_policy);
}

std::optional<uint32_t> MvProductController::FindInstalledBaseType() {
  IProductDetector* detector = GetInterfaceLazy(m_detector);
  for (const mv_product::id id : {mv_product::id::Dru, mv_product::id::Lumo}) {
    uint32_t state = mv_product::kUnknownState;
    if (detector->GetProductState(static_cast<uint32_t>(id), &state) == oru::sOk && state == kInstalled) {
      return static_cast<uint32_t>(id);
    }
  }
  return std::nullopt;
}

void MvProductController::Refresh(bool force) {
  try {
    const std::optional<uint32_t> found = FindInstalledBaseType();
    if (!found && !force) return;
    std::lock_guard hold(m_baseLock);
    m_type = found.value_or(static_cast<uint32_t>(mv_product::id::Dru));
    m_productCode = oru::string16_t();
    m_installLocation = oru::string16_t();
    m_library.reset();
    CurrentLibrary();
  } catch (...) {
    ManageCurrentException("Refresh");
  }
}

oru::string16_t MvProductController::FindProductCode(uint32_t type) {
  oru::string16_t upgrade_code;
  if (type == 0 || type == 3 || type == 4) {
    const char* braced = BracedUpgradeCode(static_cast<mv_product::id>(type));
    upgrade_code = oru::string16_t(std::u16string(braced, braced + std::char_traits<char>::length(braced)).c_str());
  }
  const bool pending = win32_utils::IsInstallRebootPending();
  const std::vector<oru::string16_t> codes = m_msi.GetProductCodes(upgrade_code);
  int32_t best = 0;
  oru::string16_t chosen;
  for (const oru::string16_t& code : codes) {
    const oru::string16_t location = m_msi.GetProductProperty(code, u"InstallLocation");
    if (location.empty()) continue;
    const std::shared_ptr<BaseProductInfoLibrary> candidate = BaseProductInfoLibrary::Load(location);
    // While a reboot finishes an installation, one that has not reported
    // success is left out.
    if (candidate->ExpandVariable(u"%InstallResult%").view() != std::u16string_view(u"0") && pending) continue;
    const auto major = static_cast<uint16_t>(ParseLeadingInteger(m_msi.GetProductProperty(code, u"VersionMajor")));
    if (major > best) {
      best = major;
      chosen = code;
    }
  }
  oru::Check(!chosen.empty(), kMvProductInfoProviderSource, 152);
  return chosen;
}

oru::string16_t MvProductController::CurrentProductCode() {
  std::lock_guard hold(m_baseLock);
  if (m_productCode.empty()) m_productCode = FindProductCode(m_type);
  return m_productCode;
}

oru::string16_t MvProductController::CurrentInstallLocation() {
  std::lock_guard hold(m_baseLock);
  if (m_installLocation.empty()) {
    const oru::string16_t code = CurrentProductCode();
    m_installLocation = m_msi.GetProductProperty(code, u"InstallLocation");
  }
  return m_installLocation;
}

std::shared_ptr<BaseProductInfoLibrary> MvProductController::CurrentLibrary() {
  std::lock_guard hold(m_baseLock);
  if (!m_library) m_library = BaseProductInfoLibrary::Load(CurrentInstallLocation());
  return m_library;
}

bool MvProductController::IsSupportedBaseProductDetected(bool* fullIntegration) {
  *fullIntegration = false;
  if (!FindInstalledBaseType()) return false;
  uint32_t type = 0;
  oru::string16_t code;
  {
    std::lock_guard hold(m_baseLock);
    type = m_type;
    code = CurrentProductCode();
  }
  const auto major = static_cast<uint16_t>(ParseLeadingInteger(m_msi.GetProductProperty(code, u"VersionMajor")));
  if (!IsSupportedBaseVersion(static_cast<mv_product::id>(type), major)) return false;
  const std::shared_ptr<BaseProductInfoLibrary> library = CurrentLibrary();
  const ProductTypeSupport support = SupportOfProductType(library->GetValue(BaseProductValue::ProductType).view(),
                                                          library->ExpandVariable(u"%IsVantAvailable%").view());
  *fullIntegration = support.fullIntegration;
  return support.supported;
}

oru::result_t MvProductController::GetBaseProductInfo(BaseProductInfo* info, bool* fullIntegration) {
  try {
    oru::Check(info != nullptr && fullIntegration != nullptr, kMvProductControllerSource, 199);
    *fullIntegration = false;
    bool full = false;
    if (!IsSupportedBaseProductDetected(&full)) {
      ORU_TRACE(tracer(), 700, << "Supported base product not detected");
      return oru::eNotFound;
    }
    const std::shared_ptr<BaseProductInfoLibrary> library = CurrentLibrary();
    BaseProductInfo found;
    found.productType = oru::text::Utf16ToMultiByte(library->GetValue(BaseProductValue::ProductType));
    found.localization = oru::text::Utf16ToMultiByte(library->ExpandVariable(u"%Localization%"));
    found.installPath = CurrentInstallLocation();
    if (!found.productType.empty()) {
      try {
        found.productGuid = oru::text::Utf16ToMultiByte(library->GetValue(BaseProductValue::ProductGuid));
      } catch (...) {
        ManageCurrentException("product GUID");
        found.productGuid = oru::string8_t(kFallbackBaseProductGuid);
      }
    }
    found.registryRoot = library->GetValue(BaseProductValue::RegistryRoot);
    ORU_TRACE(tracer(), 700,
              << "Supported product detected, productType = " << found.productType.c_str()
              << ", isFullIntegrationSupported = " << (full ? "yes" : "no")
              << ", localization = " << found.localization.c_str() << ", installPath = " << Narrow(found.installPath)
              << ", registryRoot = " << Narrow(found.registryRoot));
    *info = found;
    *fullIntegration = full;
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

bool MvProductController::IsInstallationCompleted() {
  if (CurrentLibrary()->ExpandVariable(u"%InstallResult%").view() != std::u16string_view(u"0")) return false;
  const oru::string16_t seed(kMarkerSeed);
  oru::string16_t marker(kMarkerParent);
  marker += platform_utils::MakeObjectName(oru::string16_t(kMarkerName), &seed);
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, marker.c_str(), 0, win32::KEY_READ, &key) == 0) {
    win32::RegCloseKey(key);
    return false;
  }
  return win32::GlobalFindAtomW(kRebootAtom) == 0;
}

oru::result_t MvProductController::IsBaseProductReady(bool* ready) {
  // Its callers read result codes, so nothing thrown leaves it.
  try {
    BaseProductInfo info;
    bool full = false;
    if (GetBaseProductInfo(&info, &full) != oru::sOk || !full) return oru::sFalse;
    const bool completed = IsInstallationCompleted();
    if (ready != nullptr) *ready = completed;
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

uint32_t MvProductController::GetBaseProductServiceState() {
  try {
    const oru::string16_t name = CurrentLibrary()->GetValue(BaseProductValue::ServiceName);
    return static_cast<uint32_t>(nt_service::GetServiceState(nt_service::ServiceInfo(name.c_str(), tracer())));
  } catch (...) {
    return static_cast<uint32_t>(ManageCurrentException());
  }
}

oru::result_t MvProductController::StartBaseProduct() {
  try {
    ORU_TRACE(tracer(), 700, << "Try to start DRU product");
    if (!IsInstallationCompleted()) {
      ORU_TRACE(tracer(), 700, << "Product installation not completed");
      return kNotReady;
    }
    const oru::string16_t name = CurrentLibrary()->GetValue(BaseProductValue::ServiceName);
    const bool started =
        nt_service::StartService(nt_service::ServiceInfo(name.c_str(), tracer()), {}, nt_service::OwnService{});
    oru::Check(started, kSystemServiceHelperSource, 287);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t MvProductController::GetBaseProductType(oru::string8_t& type) {
  try {
    type = oru::text::Utf16ToMultiByte(CurrentLibrary()->GetValue(BaseProductValue::ProductType));
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void MvProductController::UpdateIntegrationPolicy() {
  try {
    IVantIntegrationControl* policy = GetOptionalInterfaceLazy(m_policy);
    oru::Check(policy != nullptr, kMvProductControllerSource, 305);
    oru::string8_t own_localization;
    environment::ExpandNarrowString(*this, &own_localization, "%Localization%", "");
    oru::string8_t own_compatible;
    environment::ExpandNarrowString(*this, &own_compatible, "%CompatibleBaseProductCustomizations%", "");
    BaseProductInfo info;
    bool full = false;
    oru::string8_t base_compatible;
    if (GetBaseProductInfo(&info, &full) == oru::sOk) {
      base_compatible = oru::text::Utf16ToMultiByte(CurrentLibrary()->ExpandVariable(u"%CompatibleVantCustomizations%"));
    } else {
      info = BaseProductInfo();
    }
    policy->InitializeIntegration(own_localization, info.localization, own_compatible, base_compatible);
  } catch (...) {
    ManageCurrentException("UpdateIntegrationPolicy");
  }
}

void MvProductController::OnProductStateChanged(uint32_t id, uint32_t state) {
  if (id != static_cast<uint32_t>(mv_product::id::Dru) && id != static_cast<uint32_t>(mv_product::id::Lumo)) return;
  ORU_TRACE(tracer(), 700, << "New DRU product state: " << state);
  Refresh(true);
  UpdateIntegrationPolicy();
}

void MvProductController::OnProductStarted(bool) {
  ExecuteAsync([this] {
    Refresh(false);
    UpdateIntegrationPolicy();
  });
}

}  // namespace edition
