// The settings-password handler (logic "PHandler"), as its callers see it.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "security/public/authentication.h"

namespace halcor_common::authentication {

// The answer when the settings are not under password protection.
inline constexpr oru::result_t kPasswordProtectionOff = static_cast<oru::result_t>(0x21A10001);

struct IPasswordHandler : oru::IObject {
  static constexpr oru::iid_t iid = 0xD566B123;

  // 0 permitted, 1 not permitted, 0x21A10001 when the settings password is
  // off, 0x80000046 without a token; the checker's failure, or the locator's
  // when there is no checker. `reason` is a secure-desktop request reason.
  virtual oru::result_t CheckPermission(IAuthenticationToken* token, int32_t reason) = 0;  // slot 3

 protected:
  ~IPasswordHandler() = default;
};

}  // namespace halcor_common::authentication
