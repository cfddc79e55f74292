// Content updates from the server: the host's answer to one update, how the
// rest of the product asks for an update and follows its status, and the
// callers' side of asynchronous content requests. Declared once, in slot
// order.
#pragma once

#include <cstdint>

#include "ipm/public/content.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace ipm {

inline constexpr oru::clsid_t kIpmServerRequestControllerClassId = 0x2B62A1F4;

// 0 UpdateError, 1 UpToDate, 2 Updating.
using ContentUpdateStatus = uint32_t;
inline constexpr ContentUpdateStatus kUpdateError = 0;
inline constexpr ContentUpdateStatus kUpToDate = 1;
inline constexpr ContentUpdateStatus kUpdating = 2;

// "UpdateError", "UpToDate", "Updating"; "" for any other value.
inline const char* ContentUpdateStatusText(ContentUpdateStatus status) noexcept {
  switch (status) {
    case kUpdateError: return "UpdateError";
    case kUpToDate: return "UpToDate";
    case kUpdating: return "Updating";
    default: return "";
  }
}

// The host calls it once per started update; rc is negative on failure.
struct IContentUpdateCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x3BB04F8F;

  virtual oru::result_t OnResponse(oru::result_t rc, uint32_t secondsTillNextRequest) = 0;  // slot 3

 protected:
  ~IContentUpdateCallback() = default;
};

struct IContentRequestInitiator : oru::IObject {
  static constexpr oru::iid_t iid = 0x0156210F;

  // 0 when an update of the type (0: every type) started; 1 when updates
  // are not allowed now; else a failure.
  virtual oru::result_t PokeRequest(oru::types::serid_t serid) = 0;  // slot 3

 protected:
  ~IContentRequestInitiator() = default;
};

struct IContentUpdateStatusProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x945CF68C;

  virtual oru::result_t GetContentUpdateStatus(ContentUpdateStatus* status) = 0;  // slot 3

 protected:
  ~IContentUpdateStatusProvider() = default;
};

struct IContentUpdateStatusEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xD7859337;

  virtual oru::result_t OnContentStatusUpdated(ContentUpdateStatus status) = 0;  // slot 3

 protected:
  ~IContentUpdateStatusEvents() = default;
};

struct IContentUpdateStatusSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0xEBF91940;

  virtual oru::result_t Subscribe(oru::IObject* sink) = 0;    // slot 3
  virtual oru::result_t Unsubscribe(oru::IObject* sink) = 0;  // slot 4

 protected:
  ~IContentUpdateStatusSubscription() = default;
};

// Implemented by the callers of asynchronous content requests; the answers
// are not looked at.
struct IContentRequestCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0xE0334387;

  virtual oru::result_t OnContentReady(const oru::anydescrptr_holder_t<>& object, bool isDefault) = 0;  // slot 3
  virtual oru::result_t OnContentIsNotAvailable(ContentUpdateStatus status) = 0;                        // slot 4

 protected:
  ~IContentRequestCallback() = default;
};

struct IContentUpdatesSubscriber;

// The in-product message service's first interface.
struct IIPMService : oru::IObject {
  static constexpr oru::iid_t iid = 0x656DB87A;

  // 0 with the object; 1 without content or while stopping.
  virtual oru::result_t GetContent(oru::types::serid_t serid, const IpmLocale* locale,
                                   oru::anydescrptr_holder_t<>* object, bool* isDefault) = 0;  // slot 3
  virtual oru::result_t GetContentArray(oru::types::serid_t serid, const IpmLocale* locale,
                                        oru::types::vector_t<oru::anydescrptr_holder_t<>>* objects) = 0;  // slot 4
  virtual oru::result_t GetCustomizableContentAsync(oru::types::serid_t serid, const IpmLocale* locale,
                                                    IContentRequestCallback* callback) = 0;  // slot 5
  virtual oru::result_t GetUpdatedCustomizableContentAsync(oru::types::serid_t serid, const IpmLocale* locale,
                                                           IContentRequestCallback* callback) = 0;  // slot 6
  virtual oru::result_t CancelContentAsyncRequest(oru::types::serid_t serid,
                                                  IContentRequestCallback* callback) = 0;  // slot 7
  virtual oru::result_t SubscribeToContentUpdates(oru::types::serid_t serid, const IpmLocale* locale,
                                                  IContentUpdatesSubscriber* subscriber) = 0;  // slot 8
  virtual oru::result_t SubscribeToContentArrayUpdates(oru::types::serid_t serid, const IpmLocale* locale,
                                                       IContentUpdatesSubscriber* subscriber) = 0;  // slot 9
  virtual oru::result_t UnsubscribeFromContentUpdates(oru::IObject* subscriber) = 0;  // slot 10

 protected:
  ~IIPMService() = default;
};

}  // namespace ipm
