#include "platform_utils/process_token.h"

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/processes/handles.h"
#include "win32/security/token.h"

namespace security {

oru::result_t OpenProcessTokenByPid(win32::DWORD pid, win32::UserToken& token) noexcept {
  token.Reset();
  win32::HANDLE process = win32::OpenProcess(win32::PROCESS_QUERY_INFORMATION, win32::kFalse, pid);
  if (process == nullptr) return oru::windows::ResultFromLastError();
  win32::HANDLE opened = nullptr;
  const bool ok = win32::OpenProcessToken(process, win32::TOKEN_QUERY | win32::TOKEN_DUPLICATE |
                                                       win32::TOKEN_IMPERSONATE, &opened);
  const oru::result_t rc = ok ? oru::sOk : oru::windows::ResultFromLastError();
  win32::CloseHandle(process);
  if (ok) token.Attach(opened);
  return rc;
}

}  // namespace security
