#include "platform_utils/impersonate_client.h"

#include <cstring>

#include "platform_utils/acl_builder.h"
#include "platform_utils/process_token.h"
#include "platform_utils/token_groups.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/security/token.h"
#include "win32/system/last_error.h"

namespace halcor_common::system_api_utils {
namespace {

constexpr const char* kSource = "halcor_common/libs/system_api_utils/impersonate_client";

}  // namespace

win32::RPC_STATUS GetRpcClientProcessId(win32::DWORD* pid) noexcept {
  win32::RPC_CALL_ATTRIBUTES_V2_W attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.Version = 2;
  attributes.Flags = win32::RPC_QUERY_CLIENT_PID;
  const win32::RPC_STATUS status = win32::RpcServerInqCallAttributesW(nullptr, &attributes);
  if (status == win32::RPC_S_OK) {
    *pid = static_cast<win32::DWORD>(reinterpret_cast<uintptr_t>(attributes.ClientPID));
    return status;
  }
  if (status == win32::RPC_S_NO_CALL_ACTIVE) {
    *pid = win32::GetCurrentProcessId();
    return win32::RPC_S_OK;
  }
  return status;
}

win32::UserToken GetClientProcessToken() {
  win32::DWORD pid = 0;
  const win32::RPC_STATUS status = GetRpcClientProcessId(&pid);
  if (status != win32::RPC_S_OK) {
    throw oru::CheckResultFailedException::FromWindowsError(kSource, 14, static_cast<uint32_t>(status));
  }
  win32::UserToken token;
  const oru::result_t rc = security::OpenProcessTokenByPid(pid, token);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, 15, rc);
  return token;
}

bool IsThreadImpersonating() {
  win32::UserToken token;
  const oru::result_t rc = token.OpenCurrentThreadToken();
  if (rc == oru::sOk) return true;
  if (rc == oru::eNotFound) return false;
  throw oru::CheckResultFailedException(kSource, 29, rc);
}

ImpersonationGuard::~ImpersonationGuard() { win32::RevertToSelfChecked(); }

ImpersonationGuardPtr ImpersonateClient(const win32::UserToken& token) {
  if (!win32::ImpersonateLoggedOnUser(token.token())) {
    throw oru::CheckResultFailedException(kSource, 38, oru::windows::ResultFromLastError());
  }
  try {
    return std::make_unique<ImpersonationGuard>();
  } catch (...) {
    win32::RevertToSelfChecked();  // without a guard nobody would end it
    throw;
  }
}

bool IsPrivilegedToken(const win32::UserToken& token) noexcept {
  if (!token) return false;
  security::TokenGroupsBuffer groups;
  if (groups.Query(token.token()) < 0) return false;
  using acl_builder::wellknown_principals;
  for (wellknown_principals principal : {wellknown_principals::LocalSystem, wellknown_principals::LocalService,
                                         wellknown_principals::LocalAdministrator, wellknown_principals::Administrators}) {
    acl_builder::SidBuffer sid;
    if (acl_builder::GetWellKnownPrincipalId(principal, sid) < 0) continue;
    if (security::ListsEnabledSid(*groups.info(), sid.data())) return true;
  }
  return false;
}

}  // namespace halcor_common::system_api_utils
