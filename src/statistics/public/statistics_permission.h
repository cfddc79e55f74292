// The host's permission to send statistics records of a type now, asked by
// the record type's text ("0x" and its serialization id in hexadecimal).
#pragma once

#include "runtime/iobject.h"

namespace statistics {

struct IStatisticsPermission : oru::IObject {
  static constexpr oru::iid_t iid = 0xA791CE78;

  // 0: records of this type may be sent now; anything else: not now.
  virtual oru::result_t IsSendAllowed(const char* type_text) = 0;  // slot 3

 protected:
  ~IStatisticsPermission() = default;
};

}  // namespace statistics
