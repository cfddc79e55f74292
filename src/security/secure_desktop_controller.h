// The secure-desktop controller (class id 0x155FAF48), the launcher
// (0x232E0F9C) that logics ask to have a sensitive action confirmed for
// their client: the product extension may deny or approve at once, the
// user's own rights may spare the password, a verdict saved for the same
// session and reason may approve; otherwise the sessions manager opens a
// confirmation in the client's session. Only a verdict of 1 approves; a
// positive verdict with a time to live is saved with the token of the answer.
//
// Threading: any thread that impersonates the client; no state of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "security/public/authentication.h"
#include "security/public/secure_desktop.h"
#include "security/secure_desktop_helpers.h"

namespace halcor_common::secure_desktop {

class SecureDesktopController final : public oru::LocatorObjectImpl<ISecureDesktopLauncher> {
 public:
  // oru::GetInterfaceException without the session user provider, the token
  // factory, the verdicts storage or the sessions manager (asked in that
  // order).
  explicit SecureDesktopController(oru::IServiceLocator* locator);

  oru::result_t RequestSecureDesktop(int32_t reason, int32_t mode, const char16_t* additional_info,
                                     uint32_t* verdict) override;

  // The storage key of a verdict: the session in the low word, the reason in
  // the high one, so a verdict stands in only for its own reason.
  static uint64_t VerdictKey(uint32_t session, int32_t reason) noexcept {
    return (static_cast<uint64_t>(static_cast<uint32_t>(reason)) << 32) | session;
  }

 private:
  oru::objptr_t<ISecureDesktopProductExtension> Extension();
  bool IsApprovedByUserToken(uint32_t session, int32_t reason);
  bool IsRequestApproved(uint32_t session, int32_t reason, bool password_required);

  oru::objptr_t<ISessionUserProvider> m_users;
  oru::objptr_t<authentication::IAuthenticationTokenFactory> m_tokens;
  oru::objptr_t<ISecureDesktopVerdictsStorage> m_verdicts;
  oru::objptr_t<ISecureDesktopSessionManager> m_sessions;
  std::shared_ptr<ISecureDesktopHelpers> m_helpers;
};

}  // namespace halcor_common::secure_desktop
