// The in-product message service's second interface, through which updatable
// parts of the user interface read and follow their content.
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

}  // namespace ipm
