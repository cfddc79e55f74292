// The product's locale: the locale manager (logic "loc", 0xB6C459C5) answers
// the current locale and the offered ones, changes the locale and looks up
// localized texts; its change is announced through ILocaleChangedEvent.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace edition {

inline constexpr oru::clsid_t kProductLocaleManagerLogicId = 0xB6C459C5;

struct IProductLocalizer : oru::IObject {
  static constexpr oru::iid_t iid = 0xB89061A1;

  // The text of an 8-bit key; the second argument is not looked at. A null
  // key throws oru::CheckFailedException.
  virtual oru::string16_t GetLocalizedString(const char* key, uint32_t unused) = 0;  // slot 3
  // A copy of the current locale.
  virtual oru::string8_t GetLocale() = 0;  // slot 4
  // The offered locales, read anew on every call.
  virtual oru::vector_t<oru::string8_t> GetLocalizationList() = 0;  // slot 5

 protected:
  ~IProductLocalizer() = default;
};

struct IProductLocaleSetter : oru::IObject {
  static constexpr oru::iid_t iid = 0x65374A0B;

  // 0 (also when nothing changes), 0x80000040 when no offered locale fits,
  // or the registry write's failure.
  virtual oru::result_t SetLocale(const oru::string8_t& locale) = 0;  // slot 3

 protected:
  ~IProductLocaleSetter() = default;
};

struct IProductLocaleProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xB734B253;

  virtual oru::result_t GetLocale(oru::string8_t* locale) = 0;                         // slot 3
  virtual oru::result_t GetLocalizationList(oru::vector_t<oru::string8_t>* list) = 0;  // slot 4
  // 0 when "%LocalizationAuto%" is "1" (or undefined), else 1.
  virtual oru::result_t IsLocalizationAuto() = 0;  // slot 5

 protected:
  ~IProductLocaleProvider() = default;
};

// The sink of the locale events; subscribers ask for the subscription
// interface 0x9ABBCE82, the firing interface is 0x7D60F7BC.
struct ILocaleChangedEvent : oru::IObject {
  static constexpr oru::iid_t iid = 0xE6880988;
  static constexpr oru::iid_t kSubscriptionIid = 0x9ABBCE82;
  static constexpr oru::iid_t kFiringIid = 0x7D60F7BC;

  virtual void OnLocaleChanged(const oru::string8_t& old_locale, const oru::string8_t& new_locale) = 0;  // slot 3

 protected:
  ~ILocaleChangedEvent() = default;
};

}  // namespace edition
