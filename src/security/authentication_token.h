// A password token of the authentication manager: the login in clear and
// the sealed form of login, password and salt, which only the manager that
// made it can open. Immutable after creation. A token keeps its locator, not
// its manager, and finds the manager there whenever it validates itself.
//
// Threading: any thread.
#pragma once

#include <cstdint>

#include "runtime/interface_helpers.h"
#include "security/public/authentication.h"

namespace halcor_common::authentication {

// IsValid of every token kind: the checker's validator of the locator on
// the areas of `action`. Throws oru::GetInterfaceException without a
// checker, oru::CheckResultFailedException when it has no validator.
oru::result_t ValidateThroughManager(oru::IServiceLocator* locator, IAuthenticationToken* token, uint32_t action);

class AuthenticationTokenImpl final
    : public oru::LocatorObjectImpl<IAuthenticationToken, IAuthenticationTokenSensitiveData> {
 public:
  AuthenticationTokenImpl(oru::IServiceLocator* locator, const oru::string16_t& login, const ByteVector& sealed);

  oru::result_t IsValid(uint32_t action) override;
  oru::result_t GetLogin(oru::string16_t& login) override;
  oru::result_t GetSensitiveData(ByteVector& data) override;

 private:
  const oru::string16_t m_login;
  const ByteVector m_sealed;
};

}  // namespace halcor_common::authentication
