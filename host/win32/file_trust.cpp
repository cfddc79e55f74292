/*
 * Judges a file, or the folder part of a path, by file type, owner and write bits. Both checks
 * take the same steps: convert the path, stat it, then run the tests until one fails. The answer
 * is the error code itself, 0 when the tests pass; neither check sets the last error itself.
 */
#include "win32/file_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "win32/call_faults.h"
#include "win32/files.h"
#include "win32/last_error.h"

namespace win32 {

DWORD CheckTrustedFile(const char16_t* path) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("CheckTrustedFile", &injected)) return injected;
  if (path == nullptr) return kErrorInvalidParameter;
  std::string native;
  try {
    native = ToNativePath(path);
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
  struct stat st{};
  // The link itself: a link owned by us may lead anywhere.
  if (::lstat(native.c_str(), &st) != 0) {
    return errno == ENOENT ? kErrorFileNotFound : errno == ENOTDIR ? kErrorPathNotFound : kErrorAccessDenied;
  }
  if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;
  // Root or the effective user must own it: another owner could change the mode bits tested next
  // at will.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return kErrorAccessDenied;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return kErrorAccessDenied;
  return 0;
}

DWORD CheckTrustedFolder(const char16_t* path) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("CheckTrustedFolder", &injected)) return injected;
  if (path == nullptr) return kErrorInvalidParameter;
  std::string native;
  try {
    native = ToNativePath(path);
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
  const std::string::size_type slash = native.find_last_of('/');
  if (slash == std::string::npos) return kErrorInvalidParameter;
  // "/opt/ztr/a.so" gives "/opt/ztr" and "/a.so" gives "/"; folders further up are not looked at.
  const std::string folder = slash == 0 ? std::string("/") : native.substr(0, slash);
  struct stat st{};
  // Unlike the file check this follows links, so a linked folder is judged by its target.
  if (::stat(folder.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : kErrorAccessDenied;
  if (!S_ISDIR(st.st_mode)) return kErrorPathNotFound;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return kErrorAccessDenied;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return kErrorAccessDenied;
  return 0;
}

}  // namespace win32
