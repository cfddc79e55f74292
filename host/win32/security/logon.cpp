#include "win32/security/logon.h"

#include <random>
#include <string_view>

#include "win32/processes/handles.h"
#include "win32/security/identity_internal.h"
#include "win32/security/sha256.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

namespace err = identity_errors;
using detail::Account;

constexpr size_t kSaltSize = 16;

std::vector<uint8_t> NewSalt() {
  std::vector<uint8_t> salt(kSaltSize);
  std::random_device source;
  for (size_t i = 0; i < kSaltSize; i += 4) {
    const uint32_t word = source();
    for (size_t k = 0; k < 4 && i + k < kSaltSize; ++k) salt[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  return salt;
}

std::vector<uint8_t> Digest(const std::vector<uint8_t>& salt, std::u16string_view password) {
  detail::Sha256 h;
  h.Update(salt.data(), salt.size());
  h.Update(password.data(), password.size() * sizeof(char16_t));
  const detail::Sha256Digest d = h.Finish();
  return std::vector<uint8_t>(d.begin(), d.end());
}

bool SameDigest(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

bool DomainMatches(const std::u16string& account_domain, std::u16string_view given) {
  if (account_domain.empty()) {
    return given.empty() || given == u"." || detail::EqualNoCase(given, GetModelComputerName());
  }
  return detail::EqualNoCase(account_domain, given);
}

bool IsSupportedLogonType(DWORD type) { return (type >= 2 && type <= 5) || (type >= 7 && type <= 9); }

}  // namespace

void AddTestAccount(const std::u16string& user, const std::u16string& domain, const std::u16string& password,
                    const Identity& identity) {
  Account account;
  account.user = user;
  account.domain = domain;
  account.salt = NewSalt();
  account.digest = Digest(account.salt, password);
  account.identity = identity;
  detail::StoreAccount(std::move(account));
}

void ClearTestAccounts() { detail::ClearAccounts(); }

BOOL LogonUserW(const char16_t* user, const char16_t* domain, const char16_t* password, DWORD logon_type,
                DWORD logon_provider, HANDLE* token) noexcept {
  try {
    const std::u16string_view user_text = user != nullptr ? std::u16string_view(user) : std::u16string_view();
    const std::u16string_view domain_text = domain != nullptr ? std::u16string_view(domain) : std::u16string_view();
    std::string entry = "LogonUserW ";
    entry += detail::Utf16ToUtf8(user_text);
    entry += "\\";
    entry += detail::Utf16ToUtf8(domain_text);
    LogCall(entry);
    if (FailOnDemand("LogonUserW")) return kFalse;
    if (user == nullptr || password == nullptr || token == nullptr || !IsSupportedLogonType(logon_type) ||
        logon_provider != LOGON32_PROVIDER_DEFAULT) {
      SetLastError(err::kInvalidParameter);
      return kFalse;
    }
    const std::u16string_view password_text(password);
    for (const Account& account : detail::Accounts()) {
      if (!detail::EqualNoCase(account.user, user_text) || !DomainMatches(account.domain, domain_text)) continue;
      if (!SameDigest(Digest(account.salt, password_text), account.digest)) break;
      HANDLE made = detail::InsertToken(detail::NewToken(account.identity), 0xF01FF);
      if (made == nullptr) return kFalse;
      *token = made;
      return kTrue;
    }
    SetLastError(err::kLogonFailure);
    return kFalse;
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return kFalse;
  }
}

BOOL LoadUserProfileW(HANDLE token, PROFILEINFOW* info) noexcept {
  try {
    std::string entry = "LoadUserProfileW";
    if (info != nullptr && info->lpUserName != nullptr) {
      entry += " ";
      entry += detail::Utf16ToUtf8(info->lpUserName);
    }
    LogCall(entry);
    if (FailOnDemand("LoadUserProfileW")) return kFalse;
    if (info == nullptr || info->dwSize != sizeof(PROFILEINFOW) || info->lpUserName == nullptr) {
      SetLastError(err::kInvalidParameter);
      return kFalse;
    }
    if (detail::ReferenceToken(token) == nullptr) return kFalse;
    HANDLE profile = InsertHandle(std::make_shared<detail::ProfileObject>(std::u16string(info->lpUserName)));
    if (profile == nullptr) return kFalse;
    info->hProfile = profile;
    return kTrue;
  } catch (...) {
    SetLastError(err::kNotEnoughMemory);
    return kFalse;
  }
}

BOOL UnloadUserProfile(HANDLE token, HANDLE profile) noexcept {
  LogCall("UnloadUserProfile");
  if (FailOnDemand("UnloadUserProfile")) return kFalse;
  if (detail::ReferenceToken(token) == nullptr) return kFalse;
  if (ReferenceHandleAs<detail::ProfileObject>(profile) == nullptr) {
    SetLastError(err::kInvalidParameter);
    return kFalse;
  }
  CloseHandle(profile);
  return kTrue;
}

}  // namespace win32
