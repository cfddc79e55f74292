#include "security/current_user_token.h"

#include "runtime/boundary.h"
#include "runtime/result.h"
#include "security/authentication_token.h"

namespace halcor_common::authentication {

CurrentUserTokenImpl::CurrentUserTokenImpl(oru::IServiceLocator* locator, uint32_t session, const ByteVector& sid)
    : LocatorObjectImpl(locator), m_session(session), m_sid(sid) {}

oru::result_t CurrentUserTokenImpl::IsValid(uint32_t action) {
  return oru::CallAtBoundary(tracer(), "[halcor_common::authentication::CurrentUserTokenImpl::IsValid] ",
                             [&] { return ValidateThroughManager(services().locator(), this, action); });
}

oru::result_t CurrentUserTokenImpl::GetSessionId(uint32_t* session) {
  if (session == nullptr) return oru::eInvalidArgument;
  *session = m_session;
  return oru::sOk;
}

oru::result_t CurrentUserTokenImpl::GetUserSid(ByteVector& sid) {
  return oru::CallAtBoundary(tracer(), "", [&] {
    sid = m_sid;
    return oru::sOk;
  });
}

}  // namespace halcor_common::authentication
