#include "ui_bridge/caller_session.h"

#include "platform_utils/user_token.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/security/token.h"

namespace ui_bridge {

namespace {

constexpr win32::DWORD kProcessTokenAccess = win32::TOKEN_QUERY | win32::TOKEN_DUPLICATE | win32::TOKEN_IMPERSONATE;

uint32_t SessionOf(win32::HANDLE token, uint32_t line) {
  win32::DWORD session = 0;
  win32::DWORD length = 0;
  if (!win32::GetTokenInformation(token, win32::TokenSessionId, &session, sizeof session, &length)) {
    throw oru::CheckResultFailedException(kCallerSessionSource, line, oru::windows::ResultFromLastError());
  }
  return session;
}

}  // namespace

bool GetImpersonatedSession(uint32_t* session) {
  win32::UserToken token;
  const oru::result_t rc = token.OpenCurrentThreadToken();
  if (rc == oru::eNotFound) return false;
  if (rc < 0) throw oru::CheckResultFailedException(kCallerSessionSource, 20, rc);
  *session = SessionOf(token.token(), 21);
  return true;
}

uint32_t GetCallerSession() {
  uint32_t session = 0;
  if (GetImpersonatedSession(&session)) return session;
  win32::HANDLE process = nullptr;
  if (!win32::OpenProcessToken(win32::GetCurrentProcess(), kProcessTokenAccess, &process)) {
    throw oru::CheckResultFailedException(kCallerSessionSource, 30, oru::windows::ResultFromLastError());
  }
  const win32::UserToken held(process);
  return SessionOf(held.token(), 31);
}

}  // namespace ui_bridge
