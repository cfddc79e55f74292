// What the secure-desktop controller and sessions manager share about
// sessions and tokens: the session of the client the calling thread acts
// for, the token of a session's logged-on user, and the token a password
// confirmation's answer makes. Every failure throws the framework's
// exceptions; the callers' boundaries turn them into result codes.
//
// Threading: stateless; any thread.
#pragma once

#include <cstdint>

#include "platform_utils/user_token.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "security/public/authentication.h"
#include "security/public/secure_desktop.h"

namespace halcor_common::secure_desktop {

class ISecureDesktopHelpers {
 public:
  virtual ~ISecureDesktopHelpers() = default;
  // Null for an empty answer (the factory is not asked).
  virtual oru::objptr_t<authentication::IAuthenticationToken> CreateTokenFromAnswer(
      authentication::IAuthenticationTokenFactory* factory, const oru::anydescrptr_holder_t<>& answer) = 0;
  virtual oru::objptr_t<authentication::IAuthenticationToken> CreateUserToken(
      ISessionUserProvider* users, authentication::IAuthenticationTokenFactory* factory, uint32_t session) = 0;
  // The session of the scope's kept token; a scope that kept none has no
  // session to read (the mapped error of the failed query).
  virtual uint32_t GetTokenSessionId(const win32::ScopedRevertToSelf& scope) = 0;
  virtual uint32_t GetCallerSessionId() = 0;
};

class SecureDesktopHelpersImpl final : public ISecureDesktopHelpers {
 public:
  oru::objptr_t<authentication::IAuthenticationToken> CreateTokenFromAnswer(
      authentication::IAuthenticationTokenFactory* factory, const oru::anydescrptr_holder_t<>& answer) override;
  oru::objptr_t<authentication::IAuthenticationToken> CreateUserToken(
      ISessionUserProvider* users, authentication::IAuthenticationTokenFactory* factory, uint32_t session) override;
  uint32_t GetTokenSessionId(const win32::ScopedRevertToSelf& scope) override;
  uint32_t GetCallerSessionId() override;
};

// The SID of an account ("DOMAIN\user") into `sid`: 0, 0x80000046 for an
// empty name, 0x80000051 when the lookup keeps asking for more room after
// six retries, else the lookup's mapped error.
oru::result_t GetAccountSid(const oru::string16_t& account, authentication::ByteVector& sid) noexcept;

}  // namespace halcor_common::secure_desktop
