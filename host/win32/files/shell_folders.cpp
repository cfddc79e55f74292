#include "win32/files/shell_folders.h"

#include <cstring>
#include <map>
#include <mutex>

#include "win32/files/files.h"
#include "win32/system/call_faults.h"

namespace win32 {

namespace {

constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);

std::mutex g_mutex;

std::map<int, std::u16string> BuiltIn() {
  return {{CSIDL_COMMON_PROGRAMS, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"}};
}

std::map<int, std::u16string>& Table() {
  static std::map<int, std::u16string> table = BuiltIn();
  return table;
}

}  // namespace

HRESULT SHGetFolderPathW(void*, int csidl, HANDLE, DWORD, char16_t* path) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("SHGetFolderPathW", &injected)) return static_cast<HRESULT>(injected);
  if (path == nullptr) return kInvalidArg;
  std::lock_guard lock(g_mutex);
  const auto found = Table().find(csidl);
  if (found == Table().end() || found->second.size() >= MAX_PATH) return kInvalidArg;
  std::memcpy(path, found->second.c_str(), (found->second.size() + 1) * sizeof(char16_t));
  return 0;
}

void SetFolderPath(int csidl, const std::u16string& path) {
  std::lock_guard lock(g_mutex);
  if (path.empty()) {
    Table().erase(csidl);
  } else {
    Table()[csidl] = path;
  }
}

void ResetFolderPaths() {
  std::lock_guard lock(g_mutex);
  Table() = BuiltIn();
}

}  // namespace win32
