/*
 * Judges files and folders by owner and mode bits: the owner must be root or the effective user,
 * and neither group nor others may have a write bit. The CheckTrusted calls take 16-bit paths and
 * answer Win32 codes, while the Untrusted calls take a native path or an open descriptor and
 * answer a readable reason, empty when nothing speaks against the file. The reason calls share
 * OwnerOrModeReason and go on to the file's folder through FolderReason, since write access to a
 * folder is enough to exchange the files in it.
 */
#include "win32/files/file_trust.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "win32/files/files.h"
#include "win32/processes/library_trust.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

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
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return kErrorAccessDenied;
  // One of the two bits is enough to refuse: 0644 passes, 0664 fails for the group and 0646 for
  // others.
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
  // The cut is made on the native path, after drives are mapped, and the last component need not
  // exist. "/a/b" checks "/a" and "/b" checks "/". A path that could not be resolved arrives
  // empty, has no slash and ends as an invalid parameter.
  const std::string::size_type slash = native.find_last_of('/');
  if (slash == std::string::npos) return kErrorInvalidParameter;
  const std::string folder = slash == 0 ? std::string("/") : native.substr(0, slash);
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : kErrorAccessDenied;
  if (!S_ISDIR(st.st_mode)) return kErrorPathNotFound;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return kErrorAccessDenied;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return kErrorAccessDenied;
  return 0;
}

namespace {

// Gives the first objection found, owner before mode, or an empty string. `what` begins the
// sentence, so callers pass "it" or the folder's description.
std::string OwnerOrModeReason(const struct stat& st, const std::string& what) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return what + " is owned by uid " + std::to_string(st.st_uid) + ", neither this user (uid " +
           std::to_string(::geteuid()) + ") nor root";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    // Others are named before the group when both may write: mode 0666 reads "writable by others
    // (mode 0666)".
    return what + " is writable by " + ((st.st_mode & S_IWOTH) != 0 ? "others" : "its group") + " (mode " + mode + ")";
  }
  return std::string();
}

std::string FolderReason(const std::string& file) {
  const std::string::size_type slash = file.find_last_of('/');
  // The callers pass a path from realpath or from the descriptor's link; a file directly below the
  // root has its slash at 0 and is judged by "/".
  const std::string folder = slash == 0 || slash == std::string::npos ? std::string("/") : file.substr(0, slash);
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) {
    return "its folder " + folder + " cannot be read (" + std::strerror(errno) + ")";
  }
  return OwnerOrModeReason(st, "its folder " + folder);
}

}  // namespace

std::string UntrustedCodeReason(const std::string& native) {
  struct stat st{};
  // stat follows links, so the file they lead to is judged, where CheckTrustedFile refuses a link
  // outright.
  if (::stat(native.c_str(), &st) != 0) return std::string("it cannot be read (") + std::strerror(errno) + ")";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (std::string why = OwnerOrModeReason(st, "it"); !why.empty()) return why;
  // The folder of the file the links lead to: whoever may write there may
  // put another file in its place.
  char resolved[PATH_MAX];
  if (::realpath(native.c_str(), resolved) == nullptr) {
    return std::string("it cannot be resolved (") + std::strerror(errno) + ")";
  }
  return FolderReason(resolved);
}

std::string UntrustedOpenCodeReason(int fd) {
  struct stat st{};
  // Owner and mode come from the descriptor, so renaming or replacing the path meanwhile cannot
  // change which file is judged.
  if (::fstat(fd, &st) != 0) return std::string("it cannot be read (") + std::strerror(errno) + ")";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (std::string why = OwnerOrModeReason(st, "it"); !why.empty()) return why;
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
  // readlink does not report truncation; a completely filled buffer may hold a cut path, so it is
  // refused.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "its folder cannot be found";
  path.resize(static_cast<size_t>(n));
  // The kernel appends this mark to the link's text once the opened name is removed.
  static constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return FolderReason(path);
}

}  // namespace win32
