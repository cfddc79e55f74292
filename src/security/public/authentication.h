// The authentication manager (class id 0x3B557A59): it makes the tokens
// that prove who asks for a protected action, decides whether a token may
// act while the settings are protected by a password, and reports each
// decision. The host's locator answers its four interfaces for class id 0
// from one shared object, through which tokens validate themselves.
//
// A password token carries a login in clear and the login and password
// sealed with a key that exists only inside its manager; a current-user
// token carries a session id and the SID of the user logged on in it.
// Every operation returns a result code; no password, key or sealed content
// is ever traced.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace halcor_common::authentication {

inline constexpr oru::clsid_t kAuthenticationManagerClassId = 0x3B557A59;

using ByteVector = oru::vector_t<uint8_t>;

struct IAuthenticationToken : oru::IObject {
  static constexpr oru::iid_t iid = 0x96849CBE;

  // 0 when the token allows the action; 0x80000045 when it does not.
  virtual oru::result_t IsValid(uint32_t action) = 0;  // slot 3

 protected:
  ~IAuthenticationToken() = default;
};

struct IAuthenticationTokenSensitiveData : oru::IObject {
  static constexpr oru::iid_t iid = 0x4D6C0425;

  virtual oru::result_t GetLogin(oru::string16_t& login) = 0;  // slot 3
  // The sealed data as stored: still encrypted.
  virtual oru::result_t GetSensitiveData(ByteVector& data) = 0;  // slot 4

 protected:
  ~IAuthenticationTokenSensitiveData() = default;
};

struct ICurrentUserTokenSensitiveData : oru::IObject {
  static constexpr oru::iid_t iid = 0xFCDDBEB0;

  virtual oru::result_t GetSessionId(uint32_t* session) = 0;  // slot 3
  virtual oru::result_t GetUserSid(ByteVector& sid) = 0;      // slot 4

 protected:
  ~ICurrentUserTokenSensitiveData() = default;
};

struct IAuthenticationTokenFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0xF2286D8A;

  // A password token; *token must be null on entry.
  virtual oru::result_t CreateToken(const oru::string16_t& login, const oru::string16_t& password,
                                    IAuthenticationToken** token) = 0;  // slot 3
  // Hands the value on to the host's password-token service.
  virtual oru::result_t CreatePasswordToken(const oru::anydescrptr_holder_t<>& value,
                                            IAuthenticationToken** token) = 0;  // slot 4
  // A current-user token of the session's user: 0x80000045 when `sid` is not
  // the user logged on in `session`, or, while a pipe client's call is
  // served, not that client's own session and user.
  virtual oru::result_t CreateCurrentUserToken(const uint32_t& session, const ByteVector& sid,
                                               IAuthenticationToken** token) = 0;  // slot 5

 protected:
  ~IAuthenticationTokenFactory() = default;
};

struct IAuthenticationChecker : oru::IObject {
  static constexpr oru::iid_t iid = 0x474BE67E;

  // 1 when the settings are not under password protection (nothing is
  // checked); 0 when they are and the token allows the action; 0x80000045
  // when it does not; another failure code when the check cannot be made.
  virtual oru::result_t CheckPermission(IAuthenticationToken* token, uint32_t action) = 0;  // slot 3
  // The same, then the decision reported; the report's own result is not.
  virtual oru::result_t CheckPermissionAndReport(IAuthenticationToken* token, uint32_t action) = 0;  // slot 4

 protected:
  ~IAuthenticationChecker() = default;
};

struct IAuthorizationEventSender : oru::IObject {
  static constexpr oru::iid_t iid = 0xEA2D7AAA;

  // Reports that `action` was checked for the token with `result`.
  virtual oru::result_t ReportAuthorizationEvent(IAuthenticationToken* token, uint32_t action,
                                                 oru::result_t result) = 0;  // slot 3

 protected:
  ~IAuthorizationEventSender() = default;
};

namespace details {

struct IAuthenticationTokenValidator : oru::IObject {
  static constexpr oru::iid_t iid = 0x947A5CC0;

  // 0 when the token allows the areas of the mask at `areas`; 0x80000045
  // when not; another failure code on failure.
  virtual oru::result_t IsTokenValid(IAuthenticationToken* token, const uint32_t* areas) = 0;  // slot 3

 protected:
  ~IAuthenticationTokenValidator() = default;
};

}  // namespace details

// The host's services the manager calls (asked with class id 0).

// Makes tokens of the values the password confirmation answers.
struct IPasswordTokenService : oru::IObject {
  static constexpr oru::iid_t iid = 0xDD9825E3;

  virtual oru::result_t CreatePasswordToken(const oru::anydescrptr_holder_t<>& value,
                                            IAuthenticationToken** token) = 0;  // slot 3

 protected:
  ~IPasswordTokenService() = default;
};

// Validates the tokens the host made.
struct IHostTokenValidator : oru::IObject {
  static constexpr oru::iid_t iid = 0xFB84A599;

  // *known: whether the token is one this validator judges.
  virtual oru::result_t IsKnownToken(IAuthenticationToken* token, bool* known) = 0;  // slot 3
  virtual oru::result_t IsTokenValid(IAuthenticationToken* token, const uint32_t* areas) = 0;  // slot 4

 protected:
  ~IHostTokenValidator() = default;
};

// Receives each decision: the action, whether it was allowed (the result
// not negative), and the principal ("domain\user", a login, or empty).
struct IAuthorizationEventSink : oru::IObject {
  static constexpr oru::iid_t iid = 0x4BAB193A;

  virtual oru::result_t OnAuthorizationEvent(uint32_t action, bool allowed,
                                             const oru::string16_t& principal) = 0;  // slot 3

 protected:
  ~IAuthorizationEventSink() = default;
};

}  // namespace halcor_common::authentication
