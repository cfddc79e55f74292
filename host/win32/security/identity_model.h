// The identity model behind tokens, sessions, processes and accounts: a table
// of the layer's own, never the operating system's accounts. Impersonation
// and logons change only the identity this model gives a thread; the
// process's real uid never changes, nothing reaches PAM, and the account
// table (logon.h) is empty unless a test fills it.
//
// Defaults, derived once from the real process:
// - the account domain S-1-5-21-a-b-c, stable per machine (from
//   /etc/machine-id, else the host name);
// - the computer name: the host name up to its first dot, upper case, at
//   most 15 characters;
// - the process identity: uid 0 is S-1-5-18 (NT AUTHORITY\SYSTEM) with
//   Administrators enabled; uid u is the account domain + RID 1000 + u
//   (named after the login name, in the computer's domain) with Everyone,
//   Users and Authenticated Users enabled, and Administrators deny-only when
//   the user belongs to the sudo, wheel or admin group, holding the plain
//   user's privileges and "SeLockMemoryPrivilege" (disabled);
// - no user sessions; the current process as the only process, its image
//   path in the kernel's device form "\Device\HarddiskVolume1\...".
// Tests replace any of these and add sessions and processes.
//
// Threading: every call is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/security/sid.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// Attributes of a token's groups.
inline constexpr DWORD SE_GROUP_MANDATORY = 0x1;
inline constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x2;
inline constexpr DWORD SE_GROUP_ENABLED = 0x4;
inline constexpr DWORD SE_GROUP_OWNER = 0x8;
inline constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x10;
// The usual attributes of a group that counts: mandatory, enabled by
// default, enabled.
inline constexpr DWORD kGroupEnabled = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;

// Attributes of a token's privileges.
inline constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x1;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

struct IdentityGroup {
  SidBytes sid;
  DWORD attributes;
};

struct IdentityPrivilege {
  LUID luid;
  DWORD attributes;
};

// What a token says about its user.
struct Identity {
  SidBytes user;
  std::u16string name;    // the account name LookupAccountSidW gives
  std::u16string domain;  // and its domain
  std::vector<IdentityGroup> groups;
  std::vector<IdentityPrivilege> privileges;
};

// --- the model ---

SidBytes GetAccountDomainSid();
std::u16string GetModelComputerName();

// A local user of the account domain: RID `rid`, Everyone, Users and
// Authenticated Users enabled, Administrators deny-only when
// `administrators_deny_only`, the privileges of a plain user.
Identity MakeLocalUserIdentity(std::u16string name, DWORD rid, bool administrators_deny_only = false);
// NT AUTHORITY\SYSTEM with Administrators enabled and the service privileges.
Identity MakeLocalSystemIdentity();
// The default identity of a process of uid `uid` (see above).
Identity MakeIdentityForUid(uint32_t uid, std::u16string login_name, bool in_admin_group);

Identity GetProcessIdentity();

// The LUID of a privilege name ("SeDebugPrivilege", any case); false for an
// unknown name.
bool LookupPrivilegeLuid(std::u16string_view name, LUID* luid) noexcept;

// --- processes outside the model ---

// Enters process `pid` of the system, run by `uid`, into the process table
// so that it opens, impersonates and tells its session like one of the
// model's: a caller reaching the service from outside (a socket's peer). Its
// identity is the model's user of that uid (the process's own, a session's,
// a process's or an account's whose SID is the uid's: uid 0 is S-1-5-18,
// uid u the account domain + RID 1000 + u), else a plain user made from the
// uid's passwd entry; its session is that of a session this user holds,
// else 0; its image the process's executable. A pid the model knows already
// is left as it is. False with 87 when the system knows no such uid or
// process. Adoptions of one pid count: ForgetAdoptedProcess removes the
// entry after as many calls, and never one the model did not adopt.
bool AdoptSystemProcess(DWORD pid, uint32_t uid) noexcept;
void ForgetAdoptedProcess(DWORD pid) noexcept;

// --- test seams ---

void SetAccountDomainSid(const SidBytes& domain);
void SetModelComputerName(std::u16string name);
// Replaces the process identity; tokens opened before keep the old one.
void SetProcessIdentity(const Identity& identity);
// Session `session` with a user, or (nullopt) a session without one. A new
// session is active (state 0) and comes after those added before it; adding
// one again replaces its user and keeps its place and state.
void AddSession(DWORD session, std::optional<Identity> user);
void RemoveSession(DWORD session);
// The session's connection state (wts.h: 0 active, 4 disconnected, ...);
// false for an unknown session.
bool SetSessionState(DWORD session, DWORD state);
// A process besides the current one; `image_path` in device form. Its
// token carries `session` (TokenSessionId).
void AddProcess(DWORD pid, const Identity& identity, std::u16string image_path, DWORD session = 0);
void RemoveProcess(DWORD pid);
// Back to the defaults: sessions, added processes and test accounts gone,
// injected names and identities forgotten. Threads keep their impersonation.
void ResetIdentityModel();

// --- accounts and names ---

// The computer name into `buffer` of *size characters (terminator
// included). A short buffer gives 111 with the needed size in *size; on
// success *size is the length without the terminator.
BOOL GetComputerNameW(char16_t* buffer, DWORD* size) noexcept;
// The same in the ANSI code page (characters outside ASCII become '?').
BOOL GetComputerNameA(char* buffer, DWORD* size) noexcept;

// The name formats of GetComputerNameExW this layer knows.
inline constexpr DWORD ComputerNamePhysicalDnsFullyQualified = 7;
// The computer name in `format` (only 7, which is the model's computer name:
// the model knows no DNS domain; another format gives 87), with the buffer
// rules of GetComputerNameW. Exported by "kernel32.dll" (modules.h).
BOOL GetComputerNameExW(DWORD format, char16_t* buffer, DWORD* size) noexcept;

// Only the local system (null or empty `system`; another gives 1722). Knows
// the computer name (the account domain, SidTypeDomain) and the users of the
// model. A short SID or domain buffer gives 122 with both needed sizes (the
// domain's with its terminator); unknown names 1332. An injected 122 (see
// call_faults.h) answers as a short buffer, with the sizes of a known name.
BOOL LookupAccountNameW(const char16_t* system, const char16_t* account, PSID sid, DWORD* sid_size,
                        char16_t* domain, DWORD* domain_size, SID_NAME_USE* use) noexcept;
// Names the model's users, the well-known SIDs of sid.h, the account domain
// and its Administrator (500) and Guest (501). Short buffers give 122 with
// both needed sizes (terminators included); unknown SIDs 1332.
BOOL LookupAccountSidW(const char16_t* system, PSID sid, char16_t* name, DWORD* name_size, char16_t* domain,
                       DWORD* domain_size, SID_NAME_USE* use) noexcept;

}  // namespace win32

#pragma GCC visibility pop
