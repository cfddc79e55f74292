// Confirmation of sensitive actions on the secure desktop of the client's
// session: the launcher the logics ask (the controller, class id
// 0x155FAF48), the sessions manager that runs one host program per session
// (class id 0xCB314CFD: the controller's side and the host programs'
// registry), the session objects both implement, the verdicts storage (class
// id 0xA7732143), and what the host product offers them: the product
// extension and the session user provider. Interfaces in slot order.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/exception.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"
#include "security/public/authentication.h"

namespace halcor_common {

inline constexpr oru::clsid_t kSecureDesktopControllerClassId = 0x155FAF48;
inline constexpr oru::clsid_t kSecureDesktopSessionsManagerClassId = 0xCB314CFD;
inline constexpr oru::clsid_t kSecureDesktopVerdictsStorageClassId = 0xA7732143;

namespace secure_desktop_request_reason {
inline constexpr int32_t Uninstall = 16;
}
namespace secure_desktop_request_mode {
inline constexpr int32_t Default = 0;
}

// One confirmation conversation; a verdict of 1 approves, 0 denies. The time
// to live (100-ns units) says how long a verdict may stand in for a new
// confirmation; 0: not at all.
struct ISecureDesktopSession : oru::IObject {
  static constexpr oru::iid_t iid = 0x0A324DE9;

  virtual oru::result_t RequestSecureDesktop(int32_t reason, bool option, const char16_t* additional_info,
                                             uint32_t* verdict, int64_t* time_to_live) = 0;  // slot 3
  virtual oru::result_t RequestSecureDesktopWithPassword(int32_t reason, bool option,
                                                         const char16_t* additional_info,
                                                         oru::anydescrptr_holder_t<>* answer, uint32_t* verdict,
                                                         int64_t* time_to_live) = 0;  // slot 4
  virtual oru::result_t CancelSecureDesktop() = 0;                                    // slot 5

 protected:
  ~ISecureDesktopSession() = default;
};

struct ISecureDesktopLauncher : oru::IObject {
  static constexpr oru::iid_t iid = 0x232E0F9C;

  // 0 on completion (the verdict says what was decided) or the failure's
  // code. The verdict is written only when decided, so callers set it first.
  virtual oru::result_t RequestSecureDesktop(int32_t reason, int32_t mode, const char16_t* additional_info,
                                             uint32_t* verdict) = 0;  // slot 3

 protected:
  ~ISecureDesktopLauncher() = default;
};

// Session ids at these interfaces are 64-bit with the Windows session in the
// low word.
struct ISecureDesktopSessionManager : oru::IObject {
  static constexpr oru::iid_t iid = 0xD77CC4F0;

  // A session of the calling client's Windows session; requests of one
  // session are served one after another.
  virtual oru::result_t Create(ISecureDesktopSession** session) = 0;  // slot 3
  virtual oru::result_t RemoveSession(uint64_t session_id) = 0;     // slot 4
  virtual oru::result_t RemoveSessions() = 0;                       // slot 5

 protected:
  ~ISecureDesktopSessionManager() = default;
};

// What a host program calls, impersonated, from its own process.
struct ISecureDesktopSessionRegistry : oru::IObject {
  static constexpr oru::iid_t iid = 0x8E9FEBA8;

  virtual oru::result_t RegisterSession(ISecureDesktopSession* session) = 0;  // slot 3
  virtual oru::result_t Ping() = 0;                                          // slot 4
  virtual oru::result_t UnregisterSession() = 0;                             // slot 5

 protected:
  ~ISecureDesktopSessionRegistry() = default;
};

struct ISecureDesktopVerdictsStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0xFB3BCA76;

  // Outputs untouched when nothing was saved for the id; the token only when
  // the verdict is still actual.
  virtual oru::result_t Get(uint64_t session_id, bool* actual,
                            authentication::IAuthenticationToken** token) = 0;  // slot 3
  virtual oru::result_t Set(uint64_t session_id, const int64_t* time_to_live,
                            authentication::IAuthenticationToken* token) = 0;  // slot 4

 protected:
  ~ISecureDesktopVerdictsStorage() = default;
};

// The host product's say in confirmations.
struct ISecureDesktopProductExtension : oru::IObject {
  static constexpr oru::iid_t iid = 0xA52CC227;

  virtual oru::result_t GetRequestOptions(int32_t reason, int32_t mode, bool* password_required,
                                          bool* option_allowed) = 0;  // slot 3
  virtual oru::result_t IsApprovedWithoutConfirmation(int32_t reason, int32_t mode, bool password_required,
                                                      bool* approved) = 0;  // slot 4
  virtual oru::result_t IsDenied(int32_t reason, int32_t mode, bool password_required, bool* denied) = 0;  // slot 5
  virtual oru::result_t OnHostProcessCreated(uint32_t pid) = 0;                                         // slot 6
  virtual oru::result_t GetOptionOverride(oru::IObject** override_object) = 0;                          // slot 7
  virtual oru::result_t GetHostExecutableName(oru::string16_t& name) = 0;                               // slot 8

 protected:
  ~ISecureDesktopProductExtension() = default;
};

// The account logged on to a session.
struct ISessionUser : oru::IObject {
  static constexpr oru::iid_t iid = 0;  // reached only through the provider

  virtual oru::result_t Reserved3() = 0;                               // slot 3
  virtual oru::result_t GetUserName(oru::string16_t& name) = 0;        // slot 4
  virtual oru::result_t GetDomainName(oru::string16_t& domain) = 0;    // slot 5

 protected:
  ~ISessionUser() = default;
};

struct ISessionUserProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xCDDAF245;

  virtual oru::result_t GetSessionUser(uint32_t session, ISessionUser** user) = 0;  // slot 3

 protected:
  ~ISessionUserProvider() = default;
};

// The answer of a password confirmation that carries a login and password
// (serialization id 0x7600440B); any other answer is handed to the host's
// password-token service as it is. Crosses only inside holders.
inline constexpr oru::types::serid_t kPasswordAnswerSerId = 0x7600440B;

struct PasswordAnswer {
  oru::string16_t login;
  oru::string16_t password;
};

struct PasswordAnswer_SerObjTraits {
  static constexpr oru::types::serid_t eIID = kPasswordAnswerSerId;
  static const oru::SerObjDescriptor* const descriptor;
};
constexpr PasswordAnswer_SerObjTraits OruSerObjTraitsOf(const PasswordAnswer*) noexcept { return {}; }

inline constinit const oru::SerFieldDescriptor kPasswordAnswerFields[] = {oru::SerEndField()};
inline constinit const oru::SerObjDescriptor kPasswordAnswerDescriptor{
    kPasswordAnswerSerId, "PasswordAnswer", static_cast<uint32_t>(sizeof(PasswordAnswer)), kPasswordAnswerFields,
    &oru::SerObjDescriptorImpl<PasswordAnswer>::kOperations};
inline constinit const oru::SerObjDescriptor* const PasswordAnswer_SerObjTraits::descriptor =
    &kPasswordAnswerDescriptor;

// Whether the settings password protects the action of `reason`, as the
// authentication checker (0x474BE67E) answers without a token: its 1 means
// off, any other answer on. A failing checker counts as on; a product
// without a checker has no protection.
inline bool IsPasswordProtectionOn(oru::IServiceLocator* locator, int32_t reason) {
  authentication::IAuthenticationChecker* raw = nullptr;
  if (locator == nullptr ||
      locator->GetInterface(authentication::IAuthenticationChecker::iid, 0, reinterpret_cast<void**>(&raw)) < 0 ||
      raw == nullptr) {
    return false;
  }
  oru::objptr_t<authentication::IAuthenticationChecker> checker(raw);
  return checker->CheckPermission(nullptr, static_cast<uint32_t>(reason)) != 1;
}

// Asks the locator's launcher with no additional information: approved only
// on a verdict of 1. A missing launcher or a failed request throws
// oru::CheckResultFailedException.
inline bool RequestSecureDesktopApproval(oru::IServiceLocator* locator, int32_t reason, int32_t mode) {
  // The failures' places are those the traces have always named.
  constexpr const char* kSource = "secure_desktop_helpers";
  constexpr uint32_t kLineNoLauncher = 19;
  constexpr uint32_t kLineRequest = 20;
  ISecureDesktopLauncher* raw = nullptr;
  oru::result_t rc = static_cast<oru::result_t>(0x80000046);
  if (locator != nullptr) rc = locator->GetInterface(ISecureDesktopLauncher::iid, 0, reinterpret_cast<void**>(&raw));
  oru::objptr_t<ISecureDesktopLauncher> launcher(raw);
  if (rc >= 0 && !launcher) rc = static_cast<oru::result_t>(0x80000040);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, kLineNoLauncher, rc);
  uint32_t verdict = 0;
  rc = launcher->RequestSecureDesktop(reason, mode, nullptr, &verdict);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, kLineRequest, rc);
  return verdict == 1;
}

}  // namespace halcor_common
