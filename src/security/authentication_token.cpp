#include "security/authentication_token.h"

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "security/permission_checks.h"

namespace halcor_common::authentication {
namespace {
constexpr const char* kSource = "security/authentication_token.cpp";
#define ZTR_TOKEN_CONTEXT(name) "[halcor_common::authentication::AuthenticationTokenImpl::" name "] "
}  // namespace

oru::result_t ValidateThroughManager(oru::IServiceLocator* locator, IAuthenticationToken* token, uint32_t action) {
  const oru::objptr_t<IAuthenticationChecker> checker = oru::GetInterfaceChecked<IAuthenticationChecker>(locator);
  oru::objptr_t<details::IAuthenticationTokenValidator> validator;
  const oru::result_t rc = checker->QueryInterface(details::IAuthenticationTokenValidator::iid, validator.put_void());
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  const uint32_t areas = AreasOfAction(action);
  return validator->IsTokenValid(token, &areas);
}

AuthenticationTokenImpl::AuthenticationTokenImpl(oru::IServiceLocator* locator, const oru::string16_t& login,
                                                 const ByteVector& sealed)
    : LocatorObjectImpl(locator), m_login(login), m_sealed(sealed) {}

oru::result_t AuthenticationTokenImpl::IsValid(uint32_t action) {
  return oru::CallAtBoundary(tracer(), ZTR_TOKEN_CONTEXT("IsValid"),
                             [&] { return ValidateThroughManager(services().locator(), this, action); });
}

oru::result_t AuthenticationTokenImpl::GetLogin(oru::string16_t& login) {
  return oru::CallAtBoundary(tracer(), ZTR_TOKEN_CONTEXT("GetLogin"), [&] {
    login = m_login;
    return oru::sOk;
  });
}

oru::result_t AuthenticationTokenImpl::GetSensitiveData(ByteVector& data) {
  return oru::CallAtBoundary(tracer(), ZTR_TOKEN_CONTEXT("GetSensitiveData"), [&] {
    data = m_sealed;
    return oru::sOk;
  });
}

}  // namespace halcor_common::authentication
