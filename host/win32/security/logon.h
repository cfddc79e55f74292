// Logons and user profiles over the identity model. LogonUserW checks a name
// and password against an account table that tests fill; it is empty by
// default, so every logon fails (1326) until a test adds an account. Nothing
// reaches the operating system's accounts. The table keeps a random salt and
// the SHA-256 of salt and password for each account, never the password, and
// neither the call log nor anything else records a password.
//
// Threading: every call is thread-safe; every call can be made to fail on
// demand (call_faults.h).
#pragma once

#include <string>

#include "win32/security/identity_model.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
inline constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

struct PROFILEINFOW {
  DWORD dwSize;  // sizeof(PROFILEINFOW)
  DWORD dwFlags;
  char16_t* lpUserName;
  char16_t* lpProfilePath;
  char16_t* lpDefaultPath;
  char16_t* lpServerName;
  char16_t* lpPolicyPath;
  HANDLE hProfile;
};

// An account `user` of `domain` (empty: the local computer, matched by "",
// "." or the computer name) whose logon gives `identity`. Names compare
// without regard to ASCII case. Replaces an account of the same names.
void AddTestAccount(const std::u16string& user, const std::u16string& domain, const std::u16string& password,
                    const Identity& identity);
void ClearTestAccounts();

// Interactive logon (types 2 to 5 and 7 to 9 alike; others 87) with the
// default provider (others 87). A new primary token on success; 1326 for an
// unknown account or a wrong password. Logged as "LogonUserW <user>\<domain>".
BOOL LogonUserW(const char16_t* user, const char16_t* domain, const char16_t* password, DWORD logon_type,
                DWORD logon_provider, HANDLE* token) noexcept;

// Loads the profile of `info->lpUserName` for the token: a profile handle in
// info->hProfile, released with UnloadUserProfile. dwSize must be
// sizeof(PROFILEINFOW) and the user name given (else 87). Logged as
// "LoadUserProfileW <user>".
BOOL LoadUserProfileW(HANDLE token, PROFILEINFOW* info) noexcept;
// Releases a profile of LoadUserProfileW (87 for any other handle). Logged
// as "UnloadUserProfile".
BOOL UnloadUserProfile(HANDLE token, HANDLE profile) noexcept;

}  // namespace win32

#pragma GCC visibility pop
