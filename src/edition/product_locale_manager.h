// ProductLocaleManager, logic "loc" (0xB6C459C5): owns the product's current
// locale. It answers the current and the offered locales, corrects a
// requested locale to an offered one, stores it as "Localization" in the
// product's environment key and announces the change (ILocaleChangedEvent);
// it also looks up localized texts through the host's localization manager,
// keeping one localizer per scope until the locale changes.
//
// An empty offered item fits no request. SetLocale calls are serialised by a
// re-entrant lock of their own, so that registry, memory and the events'
// old locale agree however many threads change the locale.
//
// Threading: any thread. The base's lock guards the locale and the localizer
// cache and is held across the host calls of a lookup.
#pragma once

#include <map>
#include <mutex>

#include "common/interface_slot.h"
#include "contracts/product_info/product_locale.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "edition/public/localization.h"
#include "runtime/objptr.h"

// The base product's full name, used when the localized one cannot be read;
// a build may set its own.
#ifndef ZTR_DEFAULT_PRODUCT_NAME
#define ZTR_DEFAULT_PRODUCT_NAME u"ZTR Anti-Virus"
#endif

namespace edition {

inline constexpr const char* kProductLocaleManagerSource = "bl_lib/logic/product_locale_manager";
inline constexpr const char16_t* kDefaultProductName = ZTR_DEFAULT_PRODUCT_NAME;

extern const bl_lib::LogicRegistration kProductLocaleManagerRegistration;

// Whether one of `offered` fits `requested`: the exact item, else the first
// non-empty item agreeing with it over the shorter length. `requested`
// becomes that item.
bool FixLocale(oru::string8_t& requested, const oru::vector_t<oru::string8_t>& offered);

class ProductLocaleManager final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl, product_platform::Served<IProductLocalizer>,
                                         product_platform::Served<IProductLocaleSetter>,
                                         product_platform::Served<IProductLocaleProvider>> {
 public:
  explicit ProductLocaleManager(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IProductLocalizer
  oru::string16_t GetLocalizedString(const char* key, uint32_t unused) override;
  oru::string8_t GetLocale() override;
  oru::vector_t<oru::string8_t> GetLocalizationList() override;

  // IProductLocaleSetter
  oru::result_t SetLocale(const oru::string8_t& locale) override;

  // IProductLocaleProvider
  oru::result_t GetLocale(oru::string8_t* locale) override;
  oru::result_t GetLocalizationList(oru::vector_t<oru::string8_t>* list) override;
  oru::result_t IsLocalizationAuto() override;

 private:
  ~ProductLocaleManager() override;

  IProductInformationProvider* Provider();
  oru::result_t WriteLocalizationToEnvironment(const oru::string8_t& locale);
  // The scope's localizer, with a reference; throws
  // oru::CheckResultFailedException when a host service fails.
  oru::objptr_t<ILocalizer> GetLocalizer(const oru::string16_t& scope);
  oru::string16_t GetProductName();

  product_platform::InterfaceSlot<IProductInformationProvider> m_provider;
  product_platform::EventDispatcherSlot m_locale_changed;
  std::map<oru::string16_t, oru::objptr_t<ILocalizer>> m_localizers;  // state lock
  oru::string8_t m_locale;                                             // state lock
  std::recursive_mutex m_set_lock;
};

}  // namespace edition
