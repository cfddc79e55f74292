#include "win32/files/move_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "win32/files/file_copy_internal.h"
#include "win32/files/file_replace.h"
#include "win32/files/file_shares.h"
#include "win32/files/files.h"
#include "win32/files/pending_file_operations.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorWriteProtect = 19;
constexpr DWORD kErrorDiskFull = 112;

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD ErrorOfMove(int error, const std::string& from, const std::string& to) {
  switch (error) {
    case ENOENT:
      // Either the source or a folder of the new path is missing.
      if (!Exists(from)) return IsFolder(ParentOf(from)) ? kErrorFileNotFound : kErrorPathNotFound;
      return kErrorPathNotFound;
    case ENOTDIR:
    case ELOOP:
      return kErrorPathNotFound;
    case EEXIST:
    case ENOTEMPTY:
      return kErrorAlreadyExists;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case EBUSY:
      return kErrorSharingViolation;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EROFS:
      return kErrorWriteProtect;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      (void)to;
      return kErrorGenFailure;
  }
}

// The folders of both names synced, so that the move lasts: 0 or the error.
DWORD SyncFolders(const std::string& from, const std::string& to) {
  int error = SyncFolderOf(to);
  if (error == 0 && ParentOf(from) != ParentOf(to)) error = SyncFolderOf(from);
  return error == 0 ? 0 : ErrorOfMove(error, from, to);
}

// A file onto another file system: the bytes and mode copied into a new
// temporary beside the new name and synced, which then takes that name (never
// over a file unless it is replaced), then the old name removed. A failure
// leaves the old file whole and nothing beside the new name.
DWORD CopyThenRemove(const std::string& from, const std::string& to, bool replace) {
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return ErrorOfMove(errno, from, to);
  if (!S_ISREG(st.st_mode)) return kErrorNotSameDevice;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrorOfMove(errno, from, to);
  std::string temporary;
  int error = 0;
  const int out = CreateTemporaryBeside(to, st.st_mode & 07777, &temporary, &error);
  if (out < 0) {
    ::close(in);
    return ErrorOfMove(error, from, to);
  }
  error = internal::CopyDescriptorBytes(in, out);
  if (error == 0 && ::fsync(out) != 0) error = errno;
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  if (error == 0) {
    if (replace) {
      error = CommitReplace(temporary, to);
    } else if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      error = errno != EINVAL ? errno : (::link(temporary.c_str(), to.c_str()) == 0 ? 0 : errno);
    }
  }
  struct stat left{};
  if (::lstat(temporary.c_str(), &left) == 0) ::unlink(temporary.c_str());
  if (error == 0 && ::unlink(from.c_str()) != 0) error = errno;
  if (error == 0) error = SyncFolderOf(from);
  if (error == 0 && !replace) error = SyncFolderOf(to);
  return error == 0 ? 0 : ErrorOfMove(error, from, to);
}

detail::FileIdentity IdentityOf(const struct stat& st) {
  return detail::FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The move itself, checked against the open handles under their lock.
DWORD Move(const char16_t* existing_path, const char16_t* new_path, bool replace, bool copy_allowed) {
  std::string from;
  std::string to;
  if (DWORD error = ResolveNativePath(existing_path, &from); error != 0) return error;
  if (DWORD error = ResolveNativePath(new_path, &to); error != 0) return error;
  std::unique_lock shares = detail::LockFileShares();
  struct stat source{};
  if (::lstat(from.c_str(), &source) != 0) return ErrorOfMove(errno, from, to);
  if (detail::DeletionRefused(IdentityOf(source))) return kErrorSharingViolation;
  struct stat target{};
  const bool target_exists = ::lstat(to.c_str(), &target) == 0;
  if (replace && target_exists) {
    if (source.st_dev == target.st_dev && source.st_ino == target.st_ino) return 0;
    if (S_ISDIR(target.st_mode) || detail::DeletionRefused(IdentityOf(target))) return kErrorAccessDenied;
  }
  const unsigned rename_flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), rename_flags) == 0) return SyncFolders(from, to);
  const int cause = errno;
  if (cause == EXDEV) return copy_allowed ? CopyThenRemove(from, to, replace) : kErrorNotSameDevice;
  if (cause == EINVAL && !replace && Exists(from) && !Exists(to)) {
    // A file system without RENAME_NOREPLACE (or a folder moved into
    // itself, which rename refuses as well).
    if (::rename(from.c_str(), to.c_str()) != 0) return ErrorOfMove(errno, from, to);
    return SyncFolders(from, to);
  }
  return ErrorOfMove(cause, from, to);
}

BOOL Answer(DWORD error) {
  if (error == 0) return kTrue;
  SetLastError(error);
  return kFalse;
}

}  // namespace

BOOL MoveFileW(const char16_t* existing_path, const char16_t* new_path) noexcept {
  if (FailOnDemand("MoveFileW")) return kFalse;
  if (existing_path == nullptr || new_path == nullptr) return Answer(kErrorInvalidParameter);
  try {
    return Answer(Move(existing_path, new_path, false, true));
  } catch (...) {
    return Answer(kErrorNotEnoughMemory);
  }
}

BOOL MoveFileExW(const char16_t* existing_path, const char16_t* new_path, DWORD flags) noexcept {
  if (FailOnDemand("MoveFileExW")) return kFalse;
  constexpr DWORD kKnown = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_DELAY_UNTIL_REBOOT;
  if (existing_path == nullptr || (flags & ~kKnown) != 0) return Answer(kErrorInvalidParameter);
  try {
    if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0) {
      if (new_path == nullptr) return Answer(ListForDeletionAtBoot(existing_path));
      if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) return Answer(kErrorNotSupported);
      return Answer(ListForMoveAtBoot(existing_path, new_path));
    }
    if (new_path == nullptr) return Answer(kErrorInvalidParameter);
    return Answer(Move(existing_path, new_path, (flags & MOVEFILE_REPLACE_EXISTING) != 0,
                       (flags & MOVEFILE_COPY_ALLOWED) != 0));
  } catch (...) {
    return Answer(kErrorNotEnoughMemory);
  }
}

BOOL ReplaceFileW(const char16_t* replaced_path, const char16_t* replacement_path, const char16_t* backup_path,
                  DWORD, void*, void*) noexcept {
  if (FailOnDemand("ReplaceFileW")) return kFalse;
  if (replaced_path == nullptr || replacement_path == nullptr) return Answer(kErrorInvalidParameter);
  if (backup_path != nullptr) return Answer(kErrorNotSupported);
  try {
    std::string replaced;
    std::string replacement;
    if (DWORD error = ResolveNativePath(replaced_path, &replaced); error != 0) return Answer(error);
    if (DWORD error = ResolveNativePath(replacement_path, &replacement); error != 0) return Answer(error);
    std::unique_lock shares = detail::LockFileShares();
    struct stat old_file{};
    if (::stat(replaced.c_str(), &old_file) != 0) return Answer(kErrorFileNotFound);
    struct stat new_file{};
    if (::lstat(replacement.c_str(), &new_file) != 0 || !S_ISREG(new_file.st_mode) ||
        new_file.st_dev != old_file.st_dev || detail::DeletionRefused(IdentityOf(new_file))) {
      return Answer(kErrorUnableToMoveReplacement);
    }
    if (detail::DeletionRefused(IdentityOf(old_file))) return Answer(kErrorUnableToRemoveReplaced);
    if ((new_file.st_uid != old_file.st_uid || new_file.st_gid != old_file.st_gid) &&
        ::chown(replacement.c_str(), old_file.st_uid, old_file.st_gid) != 0) {
      return Answer(kErrorUnableToRemoveReplaced);
    }
    if (::chmod(replacement.c_str(), old_file.st_mode & 07777) != 0) return Answer(kErrorUnableToRemoveReplaced);
    if (::rename(replacement.c_str(), replaced.c_str()) != 0) return Answer(kErrorUnableToMoveReplacement);
    return Answer(SyncFolders(replacement, replaced));
  } catch (...) {
    return Answer(kErrorNotEnoughMemory);
  }
}

}  // namespace win32
