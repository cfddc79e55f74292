// Whether something that depends on the user's consent may be done, most
// often whether a statistics structure (by its serid, and for a part of it a
// second id) may be sent. 0 (oru::sOk) means allowed; anything else, not.
// The agreements manager answers the one operation under three ids, each
// its own interface type here.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

namespace licensing::agreements {

template <oru::iid_t Iid>
struct IPermissionCheckerOf : oru::IObject {
  static constexpr oru::iid_t iid = Iid;

  // IsPermittedPart(id, 0).
  virtual oru::result_t IsPermitted(uint32_t id) = 0;  // slot 3

 protected:
  ~IPermissionCheckerOf() = default;
};

// Also the data-sending policy and the statistics permission checker that
// other logics ask for by this id.
using IPermissionChecker = IPermissionCheckerOf<0x9CF7B244>;
using IPermissionChecker2 = IPermissionCheckerOf<0xEAE8FA8A>;
using IPermissionChecker3 = IPermissionCheckerOf<0xE844274F>;

struct IPermissionCheckerEx : oru::IObject {
  static constexpr oru::iid_t iid = 0xFE47376C;

  virtual oru::result_t IsPermitted(uint32_t id) = 0;  // slot 3
  // 0 when the key (id, subId) is permitted, 1 when it is not.
  virtual oru::result_t IsPermittedPart(uint32_t id, uint32_t sub_id) = 0;  // slot 4

 protected:
  ~IPermissionCheckerEx() = default;
};

}  // namespace licensing::agreements
