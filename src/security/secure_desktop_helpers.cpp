#include "security/secure_desktop_helpers.h"

#include <vector>

#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/security/identity_model.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"
#include "win32/system/last_error.h"

namespace halcor_common::secure_desktop {
namespace {

constexpr const char* kSource = "helpers";
constexpr win32::DWORD kErrorInsufficientBuffer = 122;
constexpr int kMaxRetries = 5;
constexpr win32::DWORD kSidBufferSize = 68;

void Check(oru::result_t rc, uint32_t line) {
  if (rc < 0) throw oru::CheckResultFailedException(kSource, line, rc);
}

}  // namespace

oru::result_t GetAccountSid(const oru::string16_t& account, authentication::ByteVector& sid) noexcept {
  if (account.size() == 0) return static_cast<oru::result_t>(0x80000046);
  try {
    const std::u16string name(account.data(), account.size());
    win32::DWORD sid_size = 0;
    std::vector<char16_t> domain(1, u'\0');
    win32::DWORD domain_size = 0;
    int retries = 0;
    for (;;) {
      alignas(8) win32::BYTE buffer[kSidBufferSize] = {};
      win32::SID_NAME_USE use{};
      if (win32::LookupAccountNameW(nullptr, name.c_str(), buffer, &sid_size, domain.data(), &domain_size, &use)) {
        const win32::DWORD length = win32::GetLengthSid(buffer);
        authentication::ByteVector copy;
        copy.append(buffer, buffer + length);
        sid.swap(copy);
        return oru::sOk;
      }
      const win32::DWORD error = win32::GetLastError();
      if (error != kErrorInsufficientBuffer) return oru::windows::ResultFromWin32Error(error);
      if (retries > kMaxRetries) return static_cast<oru::result_t>(0x80000051);
      ++retries;
      // The reported size counts the terminator.
      if (domain_size != 0) domain.assign(domain_size, u'\0');
      if (sid_size > kSidBufferSize) return static_cast<oru::result_t>(0x80000044);
    }
  } catch (...) {
    return static_cast<oru::result_t>(0x80000041);
  }
}

oru::objptr_t<authentication::IAuthenticationToken> SecureDesktopHelpersImpl::CreateTokenFromAnswer(
    authentication::IAuthenticationTokenFactory* factory, const oru::anydescrptr_holder_t<>& answer) {
  oru::objptr_t<authentication::IAuthenticationToken> token;
  if (answer.value() == nullptr || answer.descriptor() == nullptr) return token;
  if (answer.descriptor()->serid == kPasswordAnswerSerId) {
    const auto& password = *static_cast<const PasswordAnswer*>(answer.value());
    Check(factory->CreateToken(password.login, password.password, token.put()), 36);
  } else {
    Check(factory->CreatePasswordToken(answer, token.put()), 39);
  }
  return token;
}

oru::objptr_t<authentication::IAuthenticationToken> SecureDesktopHelpersImpl::CreateUserToken(
    ISessionUserProvider* users, authentication::IAuthenticationTokenFactory* factory, uint32_t session) {
  oru::objptr_t<ISessionUser> user;
  Check(users->GetSessionUser(session, user.put()), 50);
  oru::string16_t domain;
  Check(user->GetDomainName(domain), 16);
  oru::string16_t name;
  Check(user->GetUserName(name), 18);
  oru::string16_t account = domain;
  account.append(u"\\");
  account.append(name);
  authentication::ByteVector sid;
  Check(GetAccountSid(account, sid), 54);
  oru::objptr_t<authentication::IAuthenticationToken> token;
  Check(factory->CreateCurrentUserToken(session, sid, token.put()), 57);
  return token;
}

uint32_t SecureDesktopHelpersImpl::GetTokenSessionId(const win32::ScopedRevertToSelf& scope) {
  win32::DWORD session = 0;
  win32::DWORD size = 0;
  if (!win32::GetTokenInformation(scope.token().token(), win32::TokenSessionId, &session, sizeof session, &size)) {
    throw oru::CheckResultFailedException(kSource, 71, oru::windows::ResultFromWin32Error(win32::GetLastError()));
  }
  return session;
}

uint32_t SecureDesktopHelpersImpl::GetCallerSessionId() {
  win32::ScopedRevertToSelf scope;
  return GetTokenSessionId(scope);
}

}  // namespace halcor_common::secure_desktop
