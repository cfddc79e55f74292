#include "edition/product_locale_manager.h"

#include <string_view>

#include "common/environment_variables.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "core/lifecycle/product_info.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/istorage.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"

namespace edition {

namespace {

constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr const char16_t* kCommonScope = u"common";
// The scopes searched for a key, in order.
constexpr const char16_t* kKeyScopes[] = {u"wexkrnl"};
constexpr uint32_t kNotCreate = 0;

oru::string8_t Narrow(const oru::string16_t& text) { return oru::text::Utf16ToMultiByte(text); }

oru::vector_t<oru::string8_t> SplitLocales(std::string_view text) {
  oru::vector_t<oru::string8_t> items;
  oru::string8_t item;
  bool after_separator = false;
  for (const char c : text) {
    if (c == ';') {
      // A run of separators counts as one.
      if (!after_separator) items.push_back(item);
      item = oru::string8_t();
      after_separator = true;
    } else {
      item.append(&c, 1);
      after_separator = false;
    }
  }
  items.push_back(item);
  return items;
}

}  // namespace

constinit const bl_lib::LogicRegistration kProductLocaleManagerRegistration =
    product_platform::DeclareLogic<ProductLocaleManager, product_platform::Requires<IProductInformationProvider>,
                                   product_platform::Fires<ILocaleChangedEvent>>(
        {.clsid = kProductLocaleManagerLogicId});

bool FixLocale(oru::string8_t& requested, const oru::vector_t<oru::string8_t>& offered) {
  for (const oru::string8_t& item : offered) {
    if (item == requested) return true;
  }
  for (const oru::string8_t& item : offered) {
    // An empty item would fit every request.
    if (item.empty()) continue;
    const uint32_t n = item.size() < requested.size() ? item.size() : requested.size();
    if (item.view().substr(0, n) == requested.view().substr(0, n)) {
      requested = item;
      return true;
    }
  }
  return false;
}

ProductLocaleManager::ProductLocaleManager(product_platform::LogicContext* context) : LogicImpl(context, "loc") {
  oru::string16_t locale;
  environment::ExpandString(*this, &locale, u"%Localization%", u"");
  m_locale = Narrow(locale);
}

ProductLocaleManager::~ProductLocaleManager() {
  std::lock_guard lock(state_lock());
  m_localizers.clear();
}

void ProductLocaleManager::AcquireDependencies() { Provider(); }

IProductInformationProvider* ProductLocaleManager::Provider() { return GetInterfaceLazy(m_provider); }

// ---- IProductLocalizer ------------------------------------------------------

oru::string16_t ProductLocaleManager::GetLocalizedString(const char* key, uint32_t) {
  oru::Check(key != nullptr, kProductLocaleManagerSource, __LINE__);
  const std::string_view name(key);
  if (name == "$ProductName" || name == "ProductNameDetailed") return GetProductName();

  const oru::string16_t wide_key = oru::text::MultiByteToUtf16(key, key + name.size());
  oru::string16_t text;
  for (const char16_t* scope : kKeyScopes) {
    try {
      const oru::objptr_t<ILocalizer> localizer = GetLocalizer(oru::string16_t(scope));
      oru::string16_t found;
      if (oru::Succeeded(localizer->GetString(wide_key.c_str(), &found))) {
        text = found;
        break;
      }
    } catch (...) {
      ManageCurrentException();
    }
  }
  if (!text.empty() || name.starts_with("WEX")) return text;
  return oru::text::MultiByteToUtf16(key, key + name.size());
}

oru::string8_t ProductLocaleManager::GetLocale() {
  std::lock_guard lock(state_lock());
  return m_locale;
}

oru::vector_t<oru::string8_t> ProductLocaleManager::GetLocalizationList() {
  oru::string16_t list;
  environment::ExpandString(*this, &list, u"%LocalizationList%", u"");
  return SplitLocales(Narrow(list).view());
}

// ---- IProductLocaleSetter ---------------------------------------------------

oru::result_t ProductLocaleManager::SetLocale(const oru::string8_t& locale) {
  try {
    std::lock_guard serialised(m_set_lock);
    oru::string8_t fixed = locale;
    if (!FixLocale(fixed, GetLocalizationList())) {
      const oru::detail::CheckLocation location{kProductLocaleManagerSource, __LINE__, "FixLocale(newLocale)",
                                                "bool"};
      ORU_TRACE(tracer(), 300, << location << "result = false");
      return oru::eUnexpected;
    }
    const oru::string8_t old_locale = GetLocale();
    if (old_locale == fixed) return oru::sOk;
    if (const oru::result_t rc = WriteLocalizationToEnvironment(fixed); oru::Failed(rc)) {
      return oru::TraceIfFailed(tracer(), rc,
                                {kProductLocaleManagerSource, __LINE__, "WriteLocalizationToEnvironment(newLocale)",
                                 kSucceeded});
    }
    ORU_TRACE(tracer(), 700, << "New service localization: " << fixed);
    {
      std::lock_guard lock(state_lock());
      m_locale = fixed;
      m_localizers.clear();
    }
    product_platform::FireEvent(m_locale_changed.Get(locator(), ILocaleChangedEvent::iid),
                                &ILocaleChangedEvent::OnLocaleChanged, old_locale, fixed);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("SetLocale");
  }
}

oru::result_t ProductLocaleManager::WriteLocalizationToEnvironment(const oru::string8_t& locale) {
  oru::string8_t path("HKLM\\");
  path.append(Narrow(platform::ProductInfo::GetInstance().GetEnvironmentKey()));
  const oru::objptr_t<oru::IRegistryStorageFactory> factory =
      oru::GetInterfaceChecked<oru::IRegistryStorageFactory>(locator());
  oru::objptr_t<oru::IStorage> storage;
  if (const oru::result_t rc = factory->CreateRegistryStorage(path.c_str(), storage.put(), kNotCreate);
      oru::Failed(rc)) {
    return oru::TraceIfFailed(
        tracer(), rc,
        {kProductLocaleManagerSource, __LINE__,
         "storageFactory->CreateRegistryStorage(environmentKey.c_str(), environmentStorage.Ref(), NotCreate)",
         kSucceeded});
  }
  if (const oru::result_t rc = storage->SetValue("Localization", oru::variant_t(locale), 0); oru::Failed(rc)) {
    return oru::TraceIfFailed(
        tracer(), rc,
        {kProductLocaleManagerSource, __LINE__,
         "environmentStorage->SetValue(\"Localization\", oru::variant_t(newLocale), nullptr)", kSucceeded});
  }
  return oru::sOk;
}

// ---- IProductLocaleProvider -------------------------------------------------

oru::result_t ProductLocaleManager::GetLocale(oru::string8_t* locale) {
  *locale = GetLocale();
  return oru::sOk;
}

oru::result_t ProductLocaleManager::GetLocalizationList(oru::vector_t<oru::string8_t>* list) {
  oru::vector_t<oru::string8_t> offered = GetLocalizationList();
  list->clear();
  list->swap(offered);
  return oru::sOk;
}

oru::result_t ProductLocaleManager::IsLocalizationAuto() {
  oru::string16_t automatic;
  environment::ExpandString(*this, &automatic, u"%LocalizationAuto%", u"1");
  return automatic == u"1" ? oru::sOk : oru::sFalse;
}

// ---- texts ------------------------------------------------------------------

oru::objptr_t<ILocalizer> ProductLocaleManager::GetLocalizer(const oru::string16_t& scope) {
  // Held across the host calls, so one culture's localizer is made once.
  std::lock_guard lock(state_lock());
  if (const auto it = m_localizers.find(scope); it != m_localizers.end()) return it->second;

  oru::objptr_t<ipm::ICultureConverter> converter;
  oru::CheckResult(locator()->GetInterface(ipm::ICultureConverter::iid, 0, converter.put_void()),
                   kProductLocaleManagerSource, __LINE__);
  oru::Check(converter != nullptr, kProductLocaleManagerSource, __LINE__);
  ipm::CultureInfo culture;
  culture.code = 8;
  oru::CheckResult(converter->FromDruFormat(m_locale.c_str(), &culture), kProductLocaleManagerSource, __LINE__);

  oru::objptr_t<ILocalizationManager> manager;
  oru::CheckResult(locator()->GetInterface(ILocalizationManager::iid, 0, manager.put_void()),
                   kProductLocaleManagerSource, __LINE__);
  oru::Check(manager != nullptr, kProductLocaleManagerSource, __LINE__);
  oru::objptr_t<ILocalizer> localizer;
  oru::CheckResult(manager->GetLocalizer(scope.c_str(), &culture, nullptr, localizer.put()),
                   kProductLocaleManagerSource, __LINE__);
  oru::Check(localizer != nullptr, kProductLocaleManagerSource, __LINE__);
  m_localizers.emplace(scope, localizer);
  return localizer;
}

oru::string16_t ProductLocaleManager::GetProductName() {
  try {
    oru::string16_t type;
    oru::CheckResult(Provider()->GetProductType(type), kProductLocaleManagerSource, __LINE__);
    const oru::objptr_t<ILocalizer> localizer = GetLocalizer(oru::string16_t(kCommonScope));
    oru::string16_t key(u"ProductName_");
    key.append(type);
    key.append(u"_Full");
    oru::string16_t name;
    oru::CheckResult(localizer->GetString(key.c_str(), &name), kProductLocaleManagerSource, __LINE__);
    return name;
  } catch (...) {
    ManageCurrentException();
  }
  ORU_TRACE(tracer(), 300, << "ProductName unknown - set to TRQ");
  return oru::string16_t(kDefaultProductName);
}

}  // namespace edition
