// Content-update subscriptions: what the host's in-product message component
// pushes to, what the content service's callers implement to hear of new
// content, and the handler's two interfaces. Declared once, in slot order.
//
// The two subscriber interfaces are never asked for by id; their ids are
// ours.
#pragma once

#include <cstdint>

#include "ipm/public/content.h"
#include "ipm/public/ipm_component.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace ipm {

inline constexpr oru::clsid_t kContentUpdatesEventsHandlerClassId = 0x56DD3C63;

// The host calls it on its own threads with the new raw contents of the
// type it was registered for; the answer is not looked at.
struct IHostContentUpdateCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x40BB2045;

  virtual oru::result_t OnContentUpdated(const RawContentVector& rawContents) = 0;  // slot 3

 protected:
  ~IHostContentUpdateCallback() = default;
};

struct IContentUpdatesSubscriber : oru::IObject {
  static constexpr oru::iid_t iid = 0x5C7E11A3;

  // A view of the content's object (empty without content); isDefault for
  // built-in content.
  virtual oru::result_t OnContentUpdated(const oru::anydescrptr_holder_t<>& object, bool isDefault) = 0;  // slot 3
  // Copies of the objects of every content, in array order; empty without
  // content.
  virtual oru::result_t OnContentArrayUpdated(const oru::types::vector_t<oru::anydescrptr_holder_t<>>& objects) = 0;  // slot 4

 protected:
  ~IContentUpdatesSubscriber() = default;
};

struct IContentArrayUpdatesSubscriber : oru::IObject {
  static constexpr oru::iid_t iid = 0x5C7E11A4;

  // `contentArray` is null without content.
  virtual oru::result_t OnContentUpdated(oru::types::serid_t serid, IContentArray* contentArray) = 0;  // slot 3

 protected:
  ~IContentArrayUpdatesSubscriber() = default;
};

// Each answers 0 or a failure; 1, doing nothing, while the product stops.
struct IContentUpdatesSubscriptions : oru::IObject {
  static constexpr oru::iid_t iid = 0x27B4C365;

  virtual oru::result_t Subscribe(oru::types::serid_t serid, const IpmLocale& locale,
                                  IContentUpdatesSubscriber* subscriber) = 0;  // slot 3
  virtual oru::result_t SubscribeContentArray(oru::types::serid_t serid, const IpmLocale& locale,
                                              IContentArrayUpdatesSubscriber* subscriber) = 0;  // slot 4
  virtual oru::result_t SubscribeContentObjects(oru::types::serid_t serid, const IpmLocale& locale,
                                                IContentUpdatesSubscriber* subscriber) = 0;  // slot 5
  // Ends every subscription of the subscriber.
  virtual oru::result_t Unsubscribe(oru::IObject* subscriber) = 0;  // slot 6

 protected:
  ~IContentUpdatesSubscriptions() = default;
};

// The host component became available (true) or went away (false).
struct IContentStatusSink : oru::IObject {
  static constexpr oru::iid_t iid = 0x207E5995;

  virtual void NotifyContentStatus(bool isAvailable) = 0;  // slot 3

 protected:
  ~IContentStatusSink() = default;
};

}  // namespace ipm
