// A current-user token of the authentication manager: a Windows session id
// and the SID of the user who was logged on in that session when the token
// was made. Immutable after creation; validated through the manager its
// locator gives.
//
// Threading: any thread.
#pragma once

#include <cstdint>

#include "runtime/interface_helpers.h"
#include "security/public/authentication.h"

namespace halcor_common::authentication {

class CurrentUserTokenImpl final : public oru::LocatorObjectImpl<IAuthenticationToken, ICurrentUserTokenSensitiveData> {
 public:
  CurrentUserTokenImpl(oru::IServiceLocator* locator, uint32_t session, const ByteVector& sid);

  oru::result_t IsValid(uint32_t action) override;
  oru::result_t GetSessionId(uint32_t* session) override;
  oru::result_t GetUserSid(ByteVector& sid) override;

 private:
  const uint32_t m_session;
  const ByteVector m_sid;
};

}  // namespace halcor_common::authentication
