// The authentication manager (class id 0x3B557A59): makes password tokens
// sealed with a key of its own (a fresh AES key that never leaves this
// object) and current-user tokens of a session's logged-on user, checks
// tokens against the areas an action needs while the settings are under
// password protection, and reports each decision to the host's sink.
//
// A current-user token is made only for the user logged on in the session
// now, and, while a pipe client's call is served, only for that client's own
// session and user. The logons a password check falls back to are throttled
// per login (logon_throttle.h).
//
// Threading: any thread. The key is fixed after construction; the throttle
// locks; the key's operations are serialised by the key and the facade.
#pragma once

#include <cstdint>

#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "security/logon_throttle.h"
#include "security/public/authentication.h"
#include "security/public/crypto_provider.h"
#include "security/token_sensitive_data.h"

class cBLSettings;

namespace halcor_common::authentication {

class AuthenticationManagerImpl final
    : public oru::LocatorObjectImpl<IAuthenticationTokenFactory, IAuthenticationChecker, IAuthorizationEventSender,
                                    details::IAuthenticationTokenValidator> {
 public:
  // Makes the sealing key through the locator's crypto provider factory:
  // oru::GetInterfaceException without one, oru::CheckResultFailedException
  // when no key is made.
  explicit AuthenticationManagerImpl(oru::IServiceLocator* locator);

  // IAuthenticationTokenFactory
  oru::result_t CreateToken(const oru::string16_t& login, const oru::string16_t& password,
                            IAuthenticationToken** token) override;
  oru::result_t CreatePasswordToken(const oru::anydescrptr_holder_t<>& value, IAuthenticationToken** token) override;
  oru::result_t CreateCurrentUserToken(const uint32_t& session, const ByteVector& sid,
                                       IAuthenticationToken** token) override;
  // IAuthenticationChecker
  oru::result_t CheckPermission(IAuthenticationToken* token, uint32_t action) override;
  oru::result_t CheckPermissionAndReport(IAuthenticationToken* token, uint32_t action) override;
  // IAuthorizationEventSender
  oru::result_t ReportAuthorizationEvent(IAuthenticationToken* token, uint32_t action, oru::result_t result) override;
  // details::IAuthenticationTokenValidator
  oru::result_t IsTokenValid(IAuthenticationToken* token, const uint32_t* areas) override;

 private:
  // 0x80000046 after a trace for a null out pointer, 0 otherwise; a token
  // already there fails the check (throws).
  oru::result_t CheckOut(IAuthenticationToken** token, uint32_t line);
  ByteVector Seal(const TokenSensitiveData& data);
  void Unseal(const ByteVector& sealed, TokenSensitiveData& data);
  // 0, 0x80000045 for another session's or caller's user; throws on failure.
  oru::result_t RequireSessionUser(uint32_t session, const ByteVector& sid);
  void ReadSettings(cBLSettings& settings);
  oru::result_t ValidateCurrentUserToken(ICurrentUserTokenSensitiveData* token, uint32_t areas);
  oru::result_t ValidateAuthenticationToken(IAuthenticationTokenSensitiveData* token, uint32_t areas);

  oru::objptr_t<crypto_provider::ISymmetricKey> m_sealing_key;
  oru::objptr_t<crypto_provider::IRandomProvider> m_random;
  LogonThrottle m_throttle;
};

}  // namespace halcor_common::authentication
