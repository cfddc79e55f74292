// The in-product message service's content interface as the portal status
// reads it: one content by serialisation id, and its updates.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace ipm {

// Told the new content of a followed serialisation id (null when there is
// none any more).
struct IIpmContentUpdatesSink : oru::IObject {
  static constexpr oru::iid_t iid = 0xF8F56BF1;

  virtual oru::result_t OnContentUpdated(const oru::anydescrptr_holder_t<>* content) = 0;  // slot 3

 protected:
  ~IIpmContentUpdatesSink() = default;
};

struct IIPMService : oru::IObject {
  static constexpr oru::iid_t iid = 0x656DB87A;

  // 0 when the content exists, with a copy of it.
  virtual oru::result_t GetContent(oru::types::serid_t serid, const void* filter, oru::anydescrptr_holder_t<>* content,
                                   uint32_t flags) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;               // slot 4
  virtual oru::result_t Reserved5() = 0;               // slot 5
  virtual oru::result_t Reserved6() = 0;               // slot 6
  virtual oru::result_t Reserved7() = 0;               // slot 7
  // `cookie` names the subscription for slot 10.
  virtual oru::result_t SubscribeToContentUpdates(oru::types::serid_t serid, const void* filter,
                                                  IIpmContentUpdatesSink* sink, uint32_t* cookie) = 0;  // slot 8
  virtual oru::result_t Reserved9() = 0;                                                              // slot 9
  virtual oru::result_t UnsubscribeFromContentUpdates(uint32_t cookie) = 0;                           // slot 10

 protected:
  ~IIPMService() = default;
};

}  // namespace ipm
