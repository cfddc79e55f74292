#include "platform_utils/trusted_library.h"

#include "win32/files/file_trust.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/processes/library_loader.h"
#include "win32/system/last_error.h"

namespace platform_utils {
namespace {

constexpr win32::DWORD kAccessDenied = 5;

bool IsAbsolute(const char16_t* path) { return path[0] == u'/' || path[0] == u'\\'; }

}  // namespace

win32::HMODULE LoadTrustedLibrary(const char16_t* path) noexcept {
  if (path == nullptr || !IsAbsolute(path)) {
    win32::SetLastError(kAccessDenied);
    return nullptr;
  }
  const win32::HANDLE file = win32::CreateFileW(path, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                                win32::OPEN_EXISTING, 0, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) {
    const win32::DWORD error = win32::GetLastError();
    win32::SetLastError(error == win32::kErrorFileNotFound || error == win32::kErrorPathNotFound
                            ? win32::kErrorModNotFound
                            : error);
    return nullptr;
  }
  win32::HMODULE module = nullptr;
  win32::DWORD error = 0;
  if (win32::CheckTrustedFile(path) != 0 || win32::CheckTrustedFolder(path) != 0) {
    error = kAccessDenied;
  } else {
    module = win32::LoadLibraryFromFileHandle(file);
    if (module == nullptr) error = win32::GetLastError();
  }
  win32::CloseHandle(file);
  if (module == nullptr) win32::SetLastError(error);
  return module;
}

}  // namespace platform_utils
