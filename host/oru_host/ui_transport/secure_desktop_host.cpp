#include "oru_host/ui_transport/secure_desktop_host.h"

#include <vector>

#include "runtime/win32_result.h"
#include "win32/processes/handles.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"
#include "win32/system/last_error.h"

namespace oru_host {
namespace {

constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
constexpr oru::result_t kInvalidArgument = static_cast<oru::result_t>(0x80000046);

oru::string16_t Text(const std::u16string& text) {
  return oru::string16_t(text.data(), static_cast<uint32_t>(text.size()));
}

class SessionUser final : public oru::UncountedObjectImpl<halcor_common::ISessionUser> {
 public:
  SessionUser(std::u16string name, std::u16string domain) : m_name(std::move(name)), m_domain(std::move(domain)) {}
  oru::result_t Reserved3() override { return static_cast<oru::result_t>(0x80000043); }
  oru::result_t GetUserName(oru::string16_t& name) override {
    name = Text(m_name);
    return 0;
  }
  oru::result_t GetDomainName(oru::string16_t& domain) override {
    domain = Text(m_domain);
    return 0;
  }

 private:
  ~SessionUser() override = default;
  const std::u16string m_name;
  const std::u16string m_domain;
};

oru::result_t LastErrorResult() { return oru::windows::ResultFromWin32Error(win32::GetLastError()); }

}  // namespace

oru::objptr_t<SecureDesktopProductExtension> SecureDesktopProductExtension::Create(oru::IServiceLocator* locator,
                                                                                   std::u16string host_name) {
  return oru::objptr_t<SecureDesktopProductExtension>(new SecureDesktopProductExtension(locator, std::move(host_name)));
}

SecureDesktopProductExtension::SecureDesktopProductExtension(oru::IServiceLocator* locator, std::u16string host_name)
    : m_locator(locator), m_host_name(std::move(host_name)) {}

oru::result_t SecureDesktopProductExtension::GetRequestOptions(int32_t reason, int32_t, bool* password_required,
                                                               bool* option_allowed) {
  if (password_required == nullptr || option_allowed == nullptr) return kInvalidArgument;
  *password_required = halcor_common::IsPasswordProtectionOn(m_locator, reason);
  *option_allowed = false;
  return 0;
}

oru::result_t SecureDesktopProductExtension::IsApprovedWithoutConfirmation(int32_t reason, int32_t, bool,
                                                                           bool* approved) {
  if (approved == nullptr) return kInvalidArgument;
  *approved = !halcor_common::IsPasswordProtectionOn(m_locator, reason);
  return 0;
}

oru::result_t SecureDesktopProductExtension::IsDenied(int32_t reason, int32_t, bool, bool* denied) {
  if (denied == nullptr) return kInvalidArgument;
  // Protected and nobody to ask: refused, never allowed unasked.
  *denied = m_host_name.empty() && halcor_common::IsPasswordProtectionOn(m_locator, reason);
  return 0;
}

oru::result_t SecureDesktopProductExtension::OnHostProcessCreated(uint32_t) { return 0; }

oru::result_t SecureDesktopProductExtension::GetOptionOverride(oru::IObject** override_object) {
  if (override_object == nullptr) return kInvalidArgument;
  *override_object = nullptr;
  return 0;
}

oru::result_t SecureDesktopProductExtension::GetHostExecutableName(oru::string16_t& name) {
  if (m_host_name.empty()) return kNotFound;
  name = Text(m_host_name);
  return 0;
}

oru::objptr_t<SessionUserProvider> SessionUserProvider::Create() {
  return oru::objptr_t<SessionUserProvider>(new SessionUserProvider());
}

oru::result_t SessionUserProvider::GetSessionUser(uint32_t session, halcor_common::ISessionUser** user) {
  if (user == nullptr) return kInvalidArgument;
  *user = nullptr;
  win32::HANDLE token = nullptr;
  if (!win32::WTSQueryUserToken(session, &token)) return LastErrorResult();
  alignas(8) win32::BYTE buffer[sizeof(win32::TOKEN_USER) + win32::SECURITY_MAX_SID_SIZE];
  win32::DWORD needed = 0;
  const bool read = win32::GetTokenInformation(token, win32::TokenUser, buffer, sizeof buffer, &needed);
  const oru::result_t read_error = read ? 0 : LastErrorResult();
  win32::CloseHandle(token);
  if (!read) return read_error;
  win32::PSID sid = reinterpret_cast<win32::TOKEN_USER*>(buffer)->User.Sid;
  std::vector<char16_t> name(1, u'\0');
  std::vector<char16_t> domain(1, u'\0');
  win32::DWORD name_size = 0;
  win32::DWORD domain_size = 0;
  win32::SID_NAME_USE use{};
  if (!win32::LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use)) {
    if (win32::GetLastError() != 122) return LastErrorResult();
    name.assign(name_size, u'\0');
    domain.assign(domain_size, u'\0');
    if (!win32::LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use)) {
      return LastErrorResult();
    }
  }
  *user = new SessionUser(std::u16string(name.data()), std::u16string(domain.data()));
  return 0;
}

oru::result_t RegisterSecureDesktopHost(ServiceLocator& locator, std::u16string host_name) {
  const auto extension = SecureDesktopProductExtension::Create(&locator, std::move(host_name));
  const oru::result_t rc = locator.Register(halcor_common::ISecureDesktopProductExtension::iid,
                                            static_cast<halcor_common::ISecureDesktopProductExtension*>(extension.get()));
  if (rc < 0) return rc;
  const auto users = SessionUserProvider::Create();
  return locator.Register(halcor_common::ISessionUserProvider::iid,
                          static_cast<halcor_common::ISessionUserProvider*>(users.get()));
}

oru::result_t RemoveSecureDesktopSessions(ServiceLocator& locator) {
  const oru::objptr_t<oru::IObject> made = locator.MadeService(halcor_common::kSecureDesktopSessionsManagerClassId);
  if (!made) return 0;
  void* raw = nullptr;
  if (const oru::result_t rc = made->QueryInterface(halcor_common::ISecureDesktopSessionManager::iid, &raw); rc < 0) {
    return rc;
  }
  const oru::objptr_t<halcor_common::ISecureDesktopSessionManager> manager(
      static_cast<halcor_common::ISecureDesktopSessionManager*>(raw));
  return manager->RemoveSessions();
}

}  // namespace oru_host
