// What the agreements component uses of the host's cloud-network transport
// to send its acceptance statistics: the send checker, the sender it hands
// out, the host's additional-information provider, and the provider the
// checker asks of the statistic's sender.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace licensing::agreements {

// The host's information about the computer and the product, as the bytes
// of the structure of a serialization id.
struct IAdditionalInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x0F0B6C98;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  // 0 when the information was produced.
  virtual oru::result_t GetAdditionalInfo(uint32_t id, oru::types::vector_t<uint8_t>* bytes) = 0;  // slot 5

 protected:
  ~IAdditionalInfoProvider() = default;
};

// What the send checker asks for the information to go with a statistic.
// (The business logic's additional-data registry answers the same id with a
// structure to fill.)
struct IAdditionalDataProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x9D19ED4C;

  virtual oru::result_t GetAdditionalInfo(uint32_t id, oru::types::vector_t<uint8_t>* bytes) = 0;  // slot 3

 protected:
  ~IAdditionalDataProvider() = default;
};

// Handed out by the send checker; no id of its own.
struct IDnxStatisticSender : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // The statistic with its descriptor; negative on failure.
  virtual oru::result_t Send(const oru::anydescrptr_holder_t<>* statistic) = 0;  // slot 4

 protected:
  ~IDnxStatisticSender() = default;
};

struct IDnxSendChecker : oru::IObject {
  static constexpr oru::iid_t iid = 0x75201CDD;

  // 0 when the statistic named [name, name_end) is to be sent, with a sender
  // for it in *sender. `provider` may be null.
  virtual oru::result_t CheckStatistic(const char16_t* name, const char16_t* name_end,
                                       IAdditionalDataProvider* provider, IDnxStatisticSender** sender) = 0;  // slot 3

 protected:
  ~IDnxSendChecker() = default;
};

}  // namespace licensing::agreements
