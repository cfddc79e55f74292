#include "security/secure_desktop_controller.h"

#include "platform_utils/user_token.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace halcor_common::secure_desktop {
namespace {

constexpr const char* kSource = "security/secure_desktop_controller.cpp";
#define ZTR_SDC(name) "[halcor_common::secure_desktop::SecureDesktopController::" name "] "
constexpr int64_t kTicksPerSecond = 10000000;
constexpr uint32_t kApproved = 1;
constexpr uint32_t kDenied = 0;

void CheckResult(oru::result_t rc, uint32_t line) {
  if (rc < 0) throw oru::CheckResultFailedException(kSource, line, rc);
}

// Reasons below 24 that a saved verdict may stand in for; every reason
// above 23 may.
bool MayUseSavedVerdict(int32_t reason) {
  if (reason > 23) return true;
  switch (reason) {
    case 1: case 2: case 4: case 8: case 9: case 13: case 14: case 15: case 18: case 19:
      return true;
    default:
      return false;
  }
}

}  // namespace

SecureDesktopController::SecureDesktopController(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator),
      m_users(oru::GetInterfaceChecked<ISessionUserProvider>(locator)),
      m_tokens(oru::GetInterfaceChecked<authentication::IAuthenticationTokenFactory>(locator)),
      m_verdicts(oru::GetInterfaceChecked<ISecureDesktopVerdictsStorage>(locator)),
      m_sessions(oru::GetInterfaceChecked<ISecureDesktopSessionManager>(locator)),
      m_helpers(std::make_shared<SecureDesktopHelpersImpl>()) {}

oru::objptr_t<ISecureDesktopProductExtension> SecureDesktopController::Extension() {
  return oru::GetInterfaceChecked<ISecureDesktopProductExtension>(services().locator());
}

bool SecureDesktopController::IsApprovedByUserToken(uint32_t session, int32_t reason) {
  win32::ScopedRevertToSelf scope;
  oru::objptr_t<authentication::IAuthenticationToken> token =
      m_helpers->CreateUserToken(m_users.get(), m_tokens.get(), session);
  return token && token->IsValid(static_cast<uint32_t>(reason)) == oru::sOk;
}

bool SecureDesktopController::IsRequestApproved(uint32_t session, int32_t reason, bool password_required) {
  if (!MayUseSavedVerdict(reason)) return false;
  bool actual = false;
  oru::objptr_t<authentication::IAuthenticationToken> token;
  CheckResult(m_verdicts->Get(VerdictKey(session, reason), &actual, token.put()), __LINE__);
  if (password_required) {
    win32::ScopedRevertToSelf scope;
    if (token && token->IsValid(static_cast<uint32_t>(reason)) == oru::sOk) {
      ORU_TRACE(tracer(), 700, << ZTR_SDC("IsRequestApproved") << "approved by saved token");
      return true;
    }
    return false;
  }
  if (actual) {
    ORU_TRACE(tracer(), 700, << ZTR_SDC("IsRequestApproved") << "approved by saved state");
    return true;
  }
  return false;
}

oru::result_t SecureDesktopController::RequestSecureDesktop(int32_t reason, int32_t mode,
                                                            const char16_t* additional_info, uint32_t* verdict) {
  ORU_TRACE(tracer(), 700, << ZTR_SDC("RequestSecureDesktop") << " begin");
  const oru::result_t rc = oru::CallAtBoundary(tracer(), ZTR_SDC("RequestSecureDesktop"), [&] {
    if (verdict == nullptr) return static_cast<oru::result_t>(0x80000046);
    ORU_TRACE(tracer(), 700, << ZTR_SDC("RequestSecureDesktop") << "reason = " << reason << ", mode = " << mode
                             << ", additionalInfo = "
                             << (additional_info != nullptr ? additional_info : u"(null)"));
    [&] {
      oru::objptr_t<ISecureDesktopProductExtension> extension = Extension();
      bool password_required = false;
      bool option_allowed = false;
      CheckResult(extension->GetRequestOptions(reason, mode, &password_required, &option_allowed), __LINE__);
      bool denied = false;
      CheckResult(extension->IsDenied(reason, mode, password_required, &denied), __LINE__);
      if (denied) {
        ORU_TRACE(tracer(), 700, << ZTR_SDC("RequestSecureDesktop") << "denied by product extension");
        *verdict = kDenied;
        return;
      }
      bool approved = false;
      CheckResult(extension->IsApprovedWithoutConfirmation(reason, mode, password_required, &approved), __LINE__);
      if (approved) {
        *verdict = kApproved;
        return;
      }
      const uint32_t session = m_helpers->GetCallerSessionId();
      ORU_TRACE(tracer(), 700, << ZTR_SDC("RequestSecureDesktop") << "session = " << session);
      if (password_required && IsApprovedByUserToken(session, reason)) {
        ORU_TRACE(tracer(), 700, << ZTR_SDC("RequestSecureDesktop")
                                 << "approved by user token, set request without password");
        password_required = false;
        approved = false;
        CheckResult(extension->IsApprovedWithoutConfirmation(reason, mode, false, &approved), __LINE__);
        if (approved) {
          *verdict = kApproved;
          return;
        }
      }
      if (IsRequestApproved(session, reason, password_required)) {
        *verdict = kApproved;
        return;
      }

      oru::objptr_t<ISecureDesktopSession> confirmation;
      CheckResult(m_sessions->Create(confirmation.put()), __LINE__);
      bool option = false;
      {
        win32::ScopedRevertToSelf scope;
        oru::objptr_t<oru::IObject> override_object;
        CheckResult(extension->GetOptionOverride(override_object.put()), __LINE__);
        option = option_allowed && !override_object;
      }
      uint32_t answered = kDenied;
      int64_t time_to_live = 0;
      oru::anydescrptr_holder_t<> answer;
      if (password_required) {
        CheckResult(confirmation->RequestSecureDesktopWithPassword(reason, option, additional_info, &answer,
                                                                   &answered, &time_to_live),
                    __LINE__);
      } else {
        CheckResult(confirmation->RequestSecureDesktop(reason, option, additional_info, &answered, &time_to_live),
                    __LINE__);
      }
      ORU_TRACE(tracer(), 700, << ZTR_SDC("RequestSecureDesktop") << "result = " << answered
                               << "; time to live = " << static_cast<int64_t>(time_to_live / kTicksPerSecond)
                               << "s;");
      // Only an approval counts; any other verdict denies and is not kept.
      *verdict = answered == kApproved ? kApproved : kDenied;
      if (answered == kApproved && time_to_live != 0) {
        oru::objptr_t<authentication::IAuthenticationToken> token =
            m_helpers->CreateTokenFromAnswer(m_tokens.get(), answer);
        CheckResult(m_verdicts->Set(VerdictKey(session, reason), &time_to_live, token.get()), __LINE__);
      }
    }();
    ORU_TRACE(tracer(), 700, << ZTR_SDC("RequestSecureDesktop") << "result = " << *verdict);
    return oru::sOk;
  });
  ORU_TRACE(tracer(), 700, << ZTR_SDC("RequestSecureDesktop") << " end");
  return rc;
}

}  // namespace halcor_common::secure_desktop
