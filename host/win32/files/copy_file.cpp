#include "win32/files/copy_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "win32/files/file_copy_internal.h"
#include "win32/files/file_replace.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorDiskFull = 112;

DWORD ErrorOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return kErrorPathNotFound;
    case EEXIST:
      return kErrorFileExists;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorGenFailure;
  }
}

DWORD Copy(const char16_t* existing_path, const char16_t* new_path, bool fail_if_exists) {
  std::string from;
  std::string to;
  if (DWORD error = ResolveNativePath(existing_path, &from); error != 0) return error;
  if (DWORD error = ResolveNativePath(new_path, &to); error != 0) return error;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (errno != ENOENT) return ErrorOf(errno);
    // A missing file in an existing folder, or a missing folder.
    const size_t slash = from.find_last_of('/');
    struct stat folder{};
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : from.substr(0, slash));
    return ::stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) ? kErrorFileNotFound : kErrorPathNotFound;
  }
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return kErrorAccessDenied;
  }
  // The copy is made whole beside the target and synced before it takes the
  // target's name: a crash or a full disk leaves the old file or the new one,
  // never a part, and no temporary.
  std::string temporary;
  int error = 0;
  const int out = CreateTemporaryBeside(to, st.st_mode & 0777, &temporary, &error);
  if (out < 0) {
    ::close(in);
    return ErrorOf(error);
  }
  error = internal::CopyDescriptorBytes(in, out);
  ::close(in);
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  if (error == 0) {
    if (!fail_if_exists) {
      error = CommitReplace(temporary, to);
    } else if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      error = SyncFolderOf(to);
    } else if (errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: a link never replaces either.
      error = ::link(temporary.c_str(), to.c_str()) == 0 ? SyncFolderOf(to) : errno;
    } else {
      error = errno;
    }
  }
  struct stat left{};
  if (::lstat(temporary.c_str(), &left) == 0) ::unlink(temporary.c_str());
  if (error != 0) return ErrorOf(error);
  return 0;
}

}  // namespace

BOOL CopyFileW(const char16_t* existing_path, const char16_t* new_path, BOOL fail_if_exists) noexcept {
  if (FailOnDemand("CopyFileW")) return kFalse;
  DWORD error = kErrorInvalidParameter;
  if (existing_path != nullptr && new_path != nullptr) {
    try {
      error = Copy(existing_path, new_path, fail_if_exists != kFalse);
    } catch (...) {
      error = kErrorNotEnoughMemory;
    }
  }
  if (error == 0) return kTrue;
  SetLastError(error);
  return kFalse;
}

}  // namespace win32
