// The host's question whether a client process may use one of its access
// points, answered by the access point authorizer logic.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

namespace vpn {

inline constexpr oru::clsid_t kAccessPointAuthorizerClassId = 0xF84A914C;

// What a refused client gets.
inline constexpr oru::result_t kAccessPointRefused = static_cast<oru::result_t>(0x80000045);

struct IAccessPointAuthorizer : oru::IObject {
  static constexpr oru::iid_t iid = 0xD86DAF92;

  // 0 when the client process may use the access point, else a failure.
  virtual oru::result_t Authorize(uint32_t access_point_id, uint32_t client_pid) = 0;  // slot 3
  // The host's own; answered 1.
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5

 protected:
  ~IAccessPointAuthorizer() = default;
};

}  // namespace vpn
