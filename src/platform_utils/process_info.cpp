#include "platform_utils/process_info.h"

#include "platform_utils/user_token.h"
#include "runtime/boundary.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/processes/handles.h"
#include "win32/security/identity_model.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"
#include "win32/system/last_error.h"

namespace halcor_common::system_api_utils {
namespace {

constexpr const char* kSource = "halcor_common/libs/system_api_utils/process_info";
constexpr uint32_t kErrorGenFailure = 31;

// Closes a process handle on every path.
class ProcessHandle {
 public:
  explicit ProcessHandle(win32::HANDLE handle) noexcept : m_handle(handle) {}
  ~ProcessHandle() {
    if (m_handle != nullptr) win32::CloseHandle(m_handle);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  win32::HANDLE get() const noexcept { return m_handle; }

 private:
  win32::HANDLE m_handle;
};

// Traces the failed step and answers its error. A step that failed without
// an error must not read as success.
uint32_t Fail(oru::ITracer* tracer, int32_t line, const char* step, win32::DWORD pid) {
  win32::DWORD error = win32::GetLastError();
  if (error == 0) error = kErrorGenFailure;
  const oru::result_t code = oru::windows::ResultFromWin32Error(error);
  const oru::detail::CheckLocation location{kSource, line, "false", "bool"};
  ORU_TRACE(tracer, 300, << location << "result = false " << code << ": " << step << pid);
  return error;
}

}  // namespace

uint32_t GetUserNameByPid(win32::DWORD pid, oru::string16_t& name, oru::ITracer* tracer) noexcept {
  try {
    ProcessHandle process(win32::OpenProcess(win32::PROCESS_QUERY_INFORMATION, win32::kFalse, pid));
    if (process.get() == nullptr) return Fail(tracer, 57, "failed open process handle for pid: ", pid);
    win32::HANDLE opened = nullptr;
    if (!win32::OpenProcessToken(process.get(), win32::TOKEN_QUERY | win32::TOKEN_DUPLICATE | win32::TOKEN_IMPERSONATE,
                                 &opened)) {
      return Fail(tracer, 61, "failed open token process for pid: ", pid);
    }
    win32::UserToken token(opened);
    alignas(win32::TOKEN_USER) uint8_t user[sizeof(win32::TOKEN_USER) + win32::SECURITY_MAX_SID_SIZE];
    win32::DWORD needed = 0;
    if (!win32::GetTokenInformation(token.token(), win32::TokenUser, user, sizeof user, &needed)) {
      return Fail(tracer, 68, "failed get user info for process token pid: ", pid);
    }
    char16_t account[80];
    char16_t domain[80];
    win32::DWORD account_size = 80;
    win32::DWORD domain_size = 80;
    win32::SID_NAME_USE use{};
    if (!win32::LookupAccountSidW(nullptr, reinterpret_cast<win32::TOKEN_USER*>(user)->User.Sid, account,
                                  &account_size, domain, &domain_size, &use)) {
      return Fail(tracer, 80, "failed get user name and domain for process token pid: ", pid);
    }
    oru::string16_t text(domain, domain_size);
    text.push_back(u'\\');
    text.append(account, account_size);
    name = std::move(text);
    return 0;
  } catch (...) {
    oru::ManageException(tracer, "system_api\tcorhal_common::system_api_utils::GetUserNameByPid ");
    return kErrorGenFailure;
  }
}

uint32_t GetApplicationPathByPid(win32::DWORD pid, oru::string16_t& path, oru::ITracer* tracer) noexcept {
  try {
    ProcessHandle process(win32::OpenProcess(win32::PROCESS_QUERY_INFORMATION, win32::kFalse, pid));
    if (process.get() == nullptr) return Fail(tracer, 107, "failed open process handle for pid: ", pid);
    char16_t image[260];
    const win32::DWORD length = win32::K32GetProcessImageFileNameW(process.get(), image, 260);
    if (length == 0) return Fail(tracer, 110, "failed get process image path for pid: ", pid);
    path = oru::string16_t(image, length);
    return 0;
  } catch (...) {
    oru::ManageException(tracer, "system_api\tcorhal_common::system_api_utils::GetApplicationPathByPid ");
    return kErrorGenFailure;
  }
}

}  // namespace halcor_common::system_api_utils
