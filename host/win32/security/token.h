// Access tokens, processes, user sessions and per-thread impersonation over
// the identity model (identity_model.h). A token handle stands for a user
// SID, groups with attributes and privileges; close token and process
// handles with CloseHandle (handles.h).
//
// Impersonation is the calling thread's slot only: ImpersonateLoggedOnUser
// and RevertToSelf change which identity OpenThreadToken gives on that
// thread and nothing else; the process's uid never changes.
//
// Threading: every call is thread-safe; every call can be made to fail on
// demand (call_faults.h).
#pragma once

#include <cstdint>

#include "win32/security/identity_model.h"
#include "win32/security/sid.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// Token access rights.
inline constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x1;
inline constexpr DWORD TOKEN_DUPLICATE = 0x2;
inline constexpr DWORD TOKEN_IMPERSONATE = 0x4;
inline constexpr DWORD TOKEN_QUERY = 0x8;
inline constexpr DWORD TOKEN_QUERY_SOURCE = 0x10;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x20;
inline constexpr DWORD TOKEN_ADJUST_GROUPS = 0x40;
inline constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x80;

// Process access rights.
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

enum TOKEN_INFORMATION_CLASS : int {
  TokenUser = 1,
  TokenGroups = 2,
  TokenPrivileges = 3,
  TokenSessionId = 12,
  TokenGroupsAndPrivileges = 13,
};

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};

struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};

// Sids lists the user (attributes 0) and then the groups.
struct TOKEN_GROUPS_AND_PRIVILEGES {
  DWORD SidCount;
  DWORD SidLength;
  SID_AND_ATTRIBUTES* Sids;
  DWORD RestrictedSidCount;
  DWORD RestrictedSidLength;
  SID_AND_ATTRIBUTES* RestrictedSids;
  DWORD PrivilegeCount;
  DWORD PrivilegeLength;
  LUID_AND_ATTRIBUTES* Privileges;
  LUID AuthenticationId;
};

// The pseudo-handles of the calling process and thread; CloseHandle is not
// needed for them.
HANDLE GetCurrentProcess() noexcept;
HANDLE GetCurrentThread() noexcept;
DWORD GetCurrentProcessId() noexcept;
// Beyond Windows: the id GetCurrentProcessId answers (0: the real one); the
// identity model takes it for the current process too.
void SetCurrentProcessIdOverride(DWORD pid) noexcept;

// The current process or one the model knows; 87 for any other pid. With
// SYNCHRONIZE, a running process that CreateProcess* started gives a handle
// signalled when it ends.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid) noexcept;
// The process's token; the process handle needs query rights (else 5).
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) noexcept;
// The calling thread's impersonation token (only GetCurrentThread(), else
// 6); 1008 when the thread does not impersonate.
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, HANDLE* token) noexcept;
// A primary token of the session's user, carrying that session: 2 for an
// unknown session, 1008 for a session without a user.
BOOL WTSQueryUserToken(DWORD session, HANDLE* token) noexcept;

// The records are laid out in `buffer` as Windows lays them out, pointers
// into the same buffer. TokenSessionId is a DWORD: the session of a token
// from WTSQueryUserToken (and of its impersonation copies), else 0. A short buffer gives 122 with the needed size in
// *return_length; the token needs TOKEN_QUERY (else 5); other classes 87.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* buffer, DWORD length,
                         DWORD* return_length) noexcept;

// The calling thread takes a copy of the token's identity; the token needs
// TOKEN_QUERY and TOKEN_DUPLICATE or TOKEN_IMPERSONATE (else 5).
BOOL ImpersonateLoggedOnUser(HANDLE token) noexcept;
// Ends the calling thread's impersonation; true also when there was none.
BOOL RevertToSelf() noexcept;

// Only the local system (null or empty `system`); 1313 for an unknown name.
BOOL LookupPrivilegeValueW(const char16_t* system, const char16_t* name, LUID* luid) noexcept;
// Sets the attributes of the listed privileges the token holds (it needs
// TOKEN_ADJUST_PRIVILEGES, else 5). True even when it lacks one of them,
// with the last error 1300; otherwise the last error is 0. Previous state
// and disabling all are not supported (87).
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, const TOKEN_PRIVILEGES* new_state, DWORD buffer_length,
                           TOKEN_PRIVILEGES* previous_state, DWORD* return_length) noexcept;

// The process's image path in device form; the process handle needs query
// rights (else 5). Answers the characters written without the terminator,
// 0 on failure (122 when `size` is too short).
DWORD K32GetProcessImageFileNameW(HANDLE process, char16_t* buffer, DWORD size) noexcept;
// The same path in the Win32 form ("C:\..."; flags 0 only, else 87): *size
// holds the buffer's characters and gets those written without the
// terminator; 122 when they do not fit.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, char16_t* buffer, DWORD* size) noexcept;

}  // namespace win32

#pragma GCC visibility pop
