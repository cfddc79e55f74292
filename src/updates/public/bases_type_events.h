// The host's news of the installed bases set: a subscriber to 0x23CDB7F3
// hears 0x79BD5D10 with the changed record and a kind (3 is no change of
// the set type).
#pragma once

#include <cstdint>

#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

// Only the eighth 32-bit word, the changed field, is read by the module.
struct BasesTypeRecord {
  uint32_t words[7] = {};
  uint32_t field = 0;
};
static_assert(sizeof(BasesTypeRecord) == 32);

struct IBasesTypeEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x79BD5D10;

  virtual oru::result_t OnBasesTypeChanged(const BasesTypeRecord* record, uint32_t kind) = 0;  // slot 3

 protected:
  ~IBasesTypeEvents() = default;
};

using IBasesTypeSource = product_platform::ISinkSubscription<0x23CDB7F3>;
