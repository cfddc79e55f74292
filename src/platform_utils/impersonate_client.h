// Who is calling, and acting in the caller's identity: the client process
// of the current RPC call, its token, impersonating it for a scope, and
// whether a token is privileged.
//
// Threading: impersonation acts on the calling thread; a guard must be
// released on the thread that made it. No shared state.
#pragma once

#include <memory>

#include "platform_utils/user_token.h"
#include "runtime/iobject.h"
#include "win32/security/rpc_context.h"
#include "win32/system/types.h"

namespace halcor_common::system_api_utils {

// The RPC status and, for status 0, the client's process id in *pid:
// outside an RPC call the current process (status 0).
win32::RPC_STATUS GetRpcClientProcessId(win32::DWORD* pid) noexcept;

// The token of the RPC client's process (the service's own outside a call)
// with query, duplicate and impersonate rights. Throws
// oru::CheckResultFailedException: "system result code: " and the status for
// a failed RPC query, the mapped error when the token cannot be opened.
win32::UserToken GetClientProcessToken();

// Whether the calling thread impersonates. Throws
// oru::CheckResultFailedException when that cannot be told.
bool IsThreadImpersonating();

// Reverts the calling thread to the process identity when it goes.
class ImpersonationGuard {
 public:
  ImpersonationGuard() = default;
  ~ImpersonationGuard();
  ImpersonationGuard(const ImpersonationGuard&) = delete;
  ImpersonationGuard& operator=(const ImpersonationGuard&) = delete;
};
using ImpersonationGuardPtr = std::unique_ptr<ImpersonationGuard>;

// Impersonates `token` on the calling thread and hands out the guard that
// ends it. A failed impersonation throws oru::CheckResultFailedException with
// the mapped Win32 error and hands out nothing, so that no check meant for
// the client runs in the service's identity.
ImpersonationGuardPtr ImpersonateClient(const win32::UserToken& token);

// True when the token's user or one of its enabled, not deny-only groups is
// LocalSystem, LocalService, the computer's Administrator or Administrators.
// False for an empty holder and when the token cannot be read.
bool IsPrivilegedToken(const win32::UserToken& token) noexcept;

}  // namespace halcor_common::system_api_utils
