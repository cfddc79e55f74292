#include "platform_utils/user_token.h"

#include <cstdlib>

#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/processes/handles.h"
#include "win32/security/identity_errors.h"
#include "win32/security/logon.h"
#include "win32/security/token.h"
#include "win32/system/last_error.h"

namespace win32 {

UserToken::UserToken(UserToken&& other) noexcept : m_token(other.m_token), m_profile(other.m_profile) {
  other.m_token = nullptr;
  other.m_profile = nullptr;
}

UserToken& UserToken::operator=(UserToken&& other) noexcept {
  if (this != &other) {
    Reset();
    m_token = other.m_token;
    m_profile = other.m_profile;
    other.m_token = nullptr;
    other.m_profile = nullptr;
  }
  return *this;
}

oru::result_t UserToken::OpenCurrentThreadToken() noexcept {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY, kTrue, &token)) {
    const DWORD error = GetLastError();
    if (error == identity_errors::kNoToken) return oru::eNotFound;
    return oru::windows::ResultFromWin32Error(error);
  }
  Attach(token);
  return oru::sOk;
}

oru::result_t UserToken::UnloadProfile() noexcept {
  if (m_profile == nullptr) return oru::sOk;
  const BOOL ok = UnloadUserProfile(m_token, m_profile);
  m_profile = nullptr;
  return ok ? oru::sOk : oru::windows::ResultFromLastError();
}

void UserToken::Attach(HANDLE token, HANDLE profile) noexcept {
  Reset();
  m_token = token;
  m_profile = profile;
}

void UserToken::Reset() noexcept {
  UnloadProfile();
  if (m_token != nullptr) {
    CloseHandle(m_token);
    m_token = nullptr;
  }
}

oru::result_t RevertToSelfChecked() noexcept {
  return RevertToSelf() ? oru::sOk : oru::windows::ResultFromLastError();
}

ScopedRevertToSelf::ScopedRevertToSelf() noexcept {
  UserToken saved;
  if (saved.OpenCurrentThreadToken() == oru::sOk && RevertToSelfChecked() == oru::sOk) m_token = std::move(saved);
}

ScopedRevertToSelf::~ScopedRevertToSelf() {
  if (!m_token) return;
  if (!ImpersonateLoggedOnUser(m_token.token())) {
    const DWORD error = GetLastError();
    oru::ITracer* tracer = oru::detail::GetModuleTracerHolder().get();
    ORU_TRACE(tracer, 300, << "ScopedRevertToSelf: impersonating again failed, error " << error
                           << "; the thread cannot go on in the process identity, ending the process");
    std::abort();
  }
}

}  // namespace win32
