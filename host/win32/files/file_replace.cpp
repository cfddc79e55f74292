/*
 * Writes the new bytes to a fresh, randomly named file beside the target and then renames that
 * file over it. ReplaceFileAtomically drives the sequence: it picks the mode, lets
 * WriteTemporaryBeside create the temporary through WriteNewFile, and hands the path to
 * CommitReplace. The order matters: the data is synced before the rename, or a crash could leave
 * the target's name on partial content. The helpers speak errno, and ReplaceFileContentsW turns
 * that into Win32 codes for callers with 16-bit paths. CreateTemporaryBeside offers the same
 * naming to callers that write through a descriptor themselves.
 */
#include "win32/files/file_replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "win32/files/files.h"
#include "win32/system/call_faults.h"

namespace win32 {
namespace {

constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorDiskFull = 112;

// "/a/b" gives "/a", "b" gives "." and "/b" gives "/". The root needs its own case because cutting
// at position 0 would leave an empty path.
std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// 16 hexadecimal digits from the kernel's generator.
bool RandomName(std::string* text) {
  unsigned char bytes[8];
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on until the 8 bytes are full.
  for (size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  // Two digits per byte and one closing zero. Each snprintf writes its own zero, which the next
  // byte's digits overwrite; the last one lands in the spare place.
  char hex[sizeof bytes * 2 + 1];
  for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  *text = hex;
  return true;
}

int SyncFolder(const std::string& folder) {
  DWORD injected = 0;
  if (TakeCallFailure("SyncFolder", &injected)) return static_cast<int>(injected);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The errno of a failed fsync is taken before close, which could overwrite it.
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

}  // namespace

int WriteNewFile(const std::string& native, const void* data, size_t size, mode_t mode) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("WriteNewFile", &injected)) return static_cast<int>(injected);
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return errno;
  // open cuts its mode by the umask and fchmod does not: with mode 0666 and umask 022 the file
  // starts as 0644 and becomes 0666 here.
  int rc = ::fchmod(fd, mode & 0777) == 0 ? 0 : errno;
  const auto* bytes = static_cast<const char*>(data);
  for (size_t done = 0; rc == 0 && done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      // After an interrupted write rc stays 0, so the loop tries the same remaining bytes again;
      // another error ends it through the loop condition.
      if (errno != EINTR) rc = errno;
      continue;
    }
    done += static_cast<size_t>(n);
  }
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  // The descriptor is closed on failure too, but an earlier error is kept as the more telling one.
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc != 0) ::unlink(native.c_str());
  return rc;
}

std::string WriteTemporaryBeside(const std::string& target, const void* data, size_t size, mode_t mode,
                                 int* error) noexcept {
  try {
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string random;
      if (!RandomName(&random)) {
        *error = errno;
        return std::string();
      }
      const std::string temporary = target + "." + random + ".tmp";
      *error = WriteNewFile(temporary, data, size, mode);
      if (*error == 0) return temporary;
      // A taken name is worth another random one; other errors would only repeat. After 16
      // collisions *error still holds EEXIST, so the empty path comes with a reason.
      if (*error != EEXIST) return std::string();
    }
    return std::string();
  } catch (...) {
    *error = ENOMEM;
    return std::string();
  }
}

int CreateTemporaryBeside(const std::string& target, mode_t mode, std::string* temporary, int* error) noexcept {
  DWORD injected = 0;
  // Uses WriteNewFile's failure name, so one injected failure covers both ways of making a
  // temporary.
  if (TakeCallFailure("WriteNewFile", &injected)) {
    *error = static_cast<int>(injected);
    return -1;
  }
  try {
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string random;
      if (!RandomName(&random)) {
        *error = errno;
        return -1;
      }
      const std::string name = target + "." + random + ".tmp";
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
      if (fd < 0) {
        *error = errno;
        if (*error == EEXIST) continue;
        return -1;
      }
      *temporary = name;
      *error = 0;
      return fd;
    }
    return -1;
  } catch (...) {
    *error = ENOMEM;
    return -1;
  }
}

int SyncFolderOf(const std::string& path) noexcept {
  try {
    return SyncFolder(FolderOf(path));
  } catch (...) {
    return ENOMEM;
  }
}

int CommitReplace(const std::string& temporary, const std::string& target) noexcept {
  DWORD injected = 0;
  if (TakeCallFailure("CommitReplace", &injected)) return static_cast<int>(injected);
  try {
    if (::rename(temporary.c_str(), target.c_str()) != 0) return errno;
    // An error from here comes after the rename: the target already has the new content, though
    // its folder entry may not be on disk yet.
    return SyncFolder(FolderOf(target));
  } catch (...) {
    return ENOMEM;
  }
}

int ReplaceFileAtomically(const std::string& native, const void* data, size_t size, mode_t new_mode) noexcept {
  struct stat st{};
  // The mask keeps the nine permission bits and drops set-id and sticky bits. A missing target, or
  // one that is not a regular file, takes new_mode.
  const mode_t mode = ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 0777) : new_mode;
  int error = 0;
  const std::string temporary = WriteTemporaryBeside(native, data, size, mode, &error);
  if (temporary.empty()) return error != 0 ? error : EIO;
  error = CommitReplace(temporary, native);
  // A temporary not renamed goes; one renamed is the file now.
  if (error != 0) {
    // When the rename worked and only the folder sync failed, the temporary's name no longer
    // exists and there is nothing to remove.
    struct stat left{};
    if (::lstat(temporary.c_str(), &left) == 0) ::unlink(temporary.c_str());
  }
  return error;
}

DWORD ReplaceFileContentsW(const char16_t* path, const void* data, size_t size) noexcept {
  // Null data with size 0 is allowed and makes the file empty.
  if (path == nullptr || (data == nullptr && size != 0)) return kErrorInvalidParameter;
  std::string native;
  try {
    native = ToNativePath(path);
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
  const int error = ReplaceFileAtomically(native, data, size);
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
    case ENOTDIR:
      return kErrorPathNotFound;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
      return kErrorAccessDenied;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace win32
