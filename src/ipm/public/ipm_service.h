// The in-product message service's second interface, through which updatable
// parts of the user interface read and follow their content. A null locale
// is the service's current one; a given text replaces its locale text only.
#pragma once

#include <cstdint>

#include "ipm/public/content.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace ipm {

struct IContentArrayUpdatesSubscriber;

struct IIpmService2 : oru::IObject {
  static constexpr oru::iid_t iid = 0xC975CEA7;

  // 0 with the array (one reference for the caller); 1 without content or
  // while stopping; a failure leaves *array untouched.
  virtual oru::result_t GetCustomizableContent(oru::types::serid_t serid, const char16_t* locale,
                                               IContentArray** array) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;                                    // slot 4
  virtual oru::result_t Reserved5() = 0;                                    // slot 5
  virtual oru::result_t SubscribeToContentUpdates(oru::types::serid_t serid, const char16_t* locale,
                                                  IContentArrayUpdatesSubscriber* subscriber) = 0;  // slot 6
  virtual oru::result_t UnsubscribeFromContentUpdates(IContentArrayUpdatesSubscriber* subscriber) = 0;  // slot 7

 protected:
  ~IIpmService2() = default;
};

inline constexpr oru::clsid_t kIpmServiceClassId = 0x417D9AF8;

// Changes the locale of every request when some logic implements it; none of
// this module does.
struct IIpmLocaleOverride : oru::IObject {
  static constexpr oru::iid_t iid = 0xDB0875CA;

  virtual oru::result_t OverrideLocale(IpmLocale* locale) = 0;  // slot 3

 protected:
  ~IIpmLocaleOverride() = default;
};

}  // namespace ipm
