// The host's portal components behind the account role and the portal access
// token: the account-information provider, and the token-provider factory
// whose providers deliver a token asynchronously to a callback, with an
// operation controller to wait on. Tokens are opaque 8-bit texts of the
// host's making; nobody traces them.
#pragma once

#include <cstdint>
#include <optional>

#include "portal/public/portal_agent.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace hbx {

inline constexpr uint32_t kAccountRoleMaster = 1;
inline constexpr uint32_t kAccountRoleSubaccount = 2;

struct HbxAccountInfo {
  uint32_t role = 0;
  std::optional<oru::string16_t> text1;
  std::optional<oru::string16_t> text2;
};

struct IHbxAccountInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x2647D213;

  virtual oru::result_t GetAccountInfo(HbxAccountInfo* info) = 0;  // slot 3

 protected:
  ~IHbxAccountInfoProvider() = default;
};

// Called once per request, on any thread; the token only with result 0.
struct IAuthTokenCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x8F75C39A;

  virtual oru::result_t OnCompleted(oru::result_t result, const oru::string8_t& token) = 0;  // slot 3

 protected:
  ~IAuthTokenCallback() = default;
};

// One asynchronous operation. Wait answers 0 once the operation's callback
// has run, 1 when `timeout_ms` passed first, or a failure.
struct IOperationController : oru::IObject {
  static constexpr oru::iid_t iid = 0x3C0E85B2;

  virtual oru::result_t Reserved3() = 0;                    // slot 3
  virtual oru::result_t Wait(uint32_t timeout_ms) = 0;      // slot 4
  virtual oru::result_t Cancel() = 0;                       // slot 5

 protected:
  ~IOperationController() = default;
};

struct IAuthTokenProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x5E1D2A40;

  virtual oru::result_t GetAuthTokenAsync(IAuthTokenCallback* callback, IOperationController** controller) = 0;  // slot 3

 protected:
  ~IAuthTokenProvider() = default;
};

struct IAuthTokenProviderFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0xAD883187;

  virtual oru::result_t CreateAuthTokenProvider(IHbxClient* client, IAuthTokenProvider** provider) = 0;  // slot 3

 protected:
  ~IAuthTokenProviderFactory() = default;
};

}  // namespace hbx
