/*
 * Carries out the Windows file calls with Linux system calls. A path is first turned into UTF-8
 * with forward slashes; errno is then mapped to a Win32 error, which goes to the last error while
 * the call returns its failure value. Open files and folder listings are kernel objects in the
 * handle table: later calls look the object up by handle and type and hold a reference while they
 * use it. A listing is read in full when the search starts, so the calls that follow walk a stored
 * list and not the folder.
 */
#include "win32/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "win32/call_faults.h"
#include "win32/handles.h"
#include "win32/identity_internal.h"
#include "win32/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kErrorGenFailure = 31;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochSeconds = 11644473600ull;

// Counts 100-nanosecond steps from 1601: the Unix time 0 becomes 116444736000000000. A time before
// 1970 works too, because the unsigned sum wraps back: -1 gives 11644473599 seconds.
FILETIME ToFileTime(const timespec& t) {
  const uint64_t seconds = static_cast<uint64_t>(t.tv_sec) + kUnixEpochSeconds;
  return Uint64ToFileTime(seconds * 10'000'000ull + static_cast<uint64_t>(t.tv_nsec) / 100);
}

// Follows links, so a link to a folder counts as one; a failed stat counts as no folder.
bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "a.txt" gives ".", "/a" gives "/" and "/a/b" gives "/a".
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The Win32 error of a failed look-up of `path`.
DWORD ErrorOfErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      // ENOENT does not tell which component is missing, so the parent decides: for "/a/b" the
      // error is 2 when "/a" is a folder and 3 when it is not.
      return IsFolder(ParentOf(path)) ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR:
    case ELOOP:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorGenFailure;
  }
}

// Expects `st` from lstat; with stat the link branch could not be reached. A link to a folder
// gives 0x410, a dangling one 0x400. Read-only means that no write bit is set for anyone, not that
// the caller lacks the right to write.
DWORD AttributesOf(const struct stat& st, const std::string& path) {
  if (S_ISLNK(st.st_mode)) {
    return FILE_ATTRIBUTE_REPARSE_POINT | (IsFolder(path) ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

// Base of the objects that live in the handle table but have no signalled state: a wait fails at
// once, whatever the timeout.
class NotWaitable : public KernelObject {
 public:
  DWORD Wait(DWORD) override {
    SetLastError(kErrorInvalidHandle);
    return WAIT_FAILED;
  }
};

// A finished listing and the index of the next entry to hand out. The mutex guards `next` once the
// handle is known to callers; `entries` does not change after that.
class FindObject final : public NotWaitable {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
  std::mutex mutex;
};

// Owns the descriptor and closes it when the last reference goes. A call that still holds its
// reference can therefore finish on a valid descriptor while another thread closes the handle.
class FileObject final : public NotWaitable {
 public:
  explicit FileObject(int fd) : fd(fd) {}
  ~FileObject() override { ::close(fd); }
  const int fd;
};

// "*" any run of characters, "?" one byte; "*.*" matches every name.
bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") pattern = "*";
  // `star` is the last "*" met and `resume` the place in the name where the text after it was last
  // tried.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" takes one more byte and matching restarts behind it. "*ab" on
      // "aab": "a" fits, "b" fails on the second "a", the star takes the first "a", then "ab"
      // fits.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Answers false when the entry cannot be looked up or its name is too long; *data is then
// untouched and the caller leaves the entry out.
bool FillFindData(const std::string& folder, const std::string& name, WIN32_FIND_DATAW* data) {
  const std::string full = folder == "/" ? "/" + name : folder + "/" + name;
  struct stat st{};
  if (::lstat(full.c_str(), &st) != 0) return false;
  const std::u16string wide = detail::Utf8ToUtf16(name);
  // At most 259 units pass, which leaves one of the zeroed units of cFileName as the terminator.
  if (wide.size() >= MAX_PATH) return false;
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = AttributesOf(st, full);
  data->ftCreationTime = ToFileTime(st.st_ctim);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  if (!S_ISDIR(st.st_mode)) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // A size of 5 GiB, 0x140000000, gives high 1 and low 0x40000000. Folders keep 0 in both.
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
  }
  std::copy(wide.begin(), wide.end(), data->cFileName);
  return true;
}

// Null when the handle is no open file. The callers then fail without setting an error, so they
// rely on the look-up for it.
std::shared_ptr<FileObject> FileOf(HANDLE file) { return ReferenceHandleAs<FileObject>(file); }

}  // namespace

// Null gives an empty string. The conversion allocates and may throw, so the noexcept callers run
// it inside a try block.
std::string ToNativePath(const char16_t* path) {
  if (path == nullptr) return std::string();
  std::string native = detail::Utf16ToUtf8(std::u16string_view(path));
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

DWORD GetFileAttributesW(const char16_t* path) noexcept {
  if (FailOnDemand("GetFileAttributesW")) return INVALID_FILE_ATTRIBUTES;
  try {
    const std::string native = ToNativePath(path);
    // Null and empty paths both end here.
    if (native.empty()) {
      SetLastError(kErrorPathNotFound);
      return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st{};
    if (::lstat(native.c_str(), &st) != 0) {
      SetLastError(ErrorOfErrno(errno, native));
      return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st, native);
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return INVALID_FILE_ATTRIBUTES;
  }
}

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) noexcept {
  if (FailOnDemand("FindFirstFileW")) return INVALID_HANDLE_VALUE;
  if (pattern == nullptr || data == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  try {
    const std::string native = ToNativePath(pattern);
    const size_t slash = native.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    const std::string wanted = slash == std::string::npos ? native : native.substr(slash + 1);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (dir == nullptr) {
      const int error = errno;
      // Here ENOENT means that the folder itself is missing. ErrorOfErrno would answer 2 for it
      // when its parent exists, so this case is settled first.
      SetLastError(error == ENOENT || error == ENOTDIR ? kErrorPathNotFound : ErrorOfErrno(error, folder));
      return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (Matches(wanted, entry->d_name)) names.emplace_back(entry->d_name);
    }
    // readdir gives no fixed order; sorting by bytes makes the listing repeatable.
    std::sort(names.begin(), names.end());
    auto object = std::make_shared<FindObject>();
    for (const std::string& name : names) {
      WIN32_FIND_DATAW found;
      // An entry removed since readdir fails its lstat and drops out of the listing.
      if (FillFindData(folder, name, &found)) object->entries.push_back(found);
    }
    if (object->entries.empty()) {
      SetLastError(kErrorFileNotFound);
      return INVALID_HANDLE_VALUE;
    }
    *data = object->entries[0];
    // Entry 0 has gone out through *data, so FindNextFileW starts at entry 1.
    object->next = 1;
    HANDLE handle = InsertHandle(std::move(object));
    // Callers test for INVALID_HANDLE_VALUE, so a null from the handle table is turned into it.
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) noexcept {
  if (FailOnDemand("FindNextFileW")) return kFalse;
  auto object = ReferenceHandleAs<FindObject>(find);
  if (object == nullptr) return kFalse;
  if (data == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  // Covers both the test and the step, so two threads cannot receive the same entry or run past
  // the end.
  std::lock_guard lock(object->mutex);
  if (object->next >= object->entries.size()) {
    SetLastError(kErrorNoMoreFiles);
    return kFalse;
  }
  *data = object->entries[object->next++];
  return kTrue;
}

BOOL FindClose(HANDLE find) noexcept {
  // The type is checked first, so a handle of another kind is not closed here.
  if (ReferenceHandleAs<FindObject>(find) == nullptr) return kFalse;
  return CloseHandle(find);
}

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD,
                   HANDLE) noexcept {
  if (FailOnDemand("CreateFileW")) return INVALID_HANDLE_VALUE;
  if (path == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  // Compared for equality: GENERIC_READ together with GENERIC_WRITE is refused as well.
  if (access != GENERIC_READ || disposition != OPEN_EXISTING) {
    SetLastError(kErrorNotSupported);
    return INVALID_HANDLE_VALUE;
  }
  try {
    const std::string native = ToNativePath(path);
    if (native.empty()) {
      SetLastError(kErrorPathNotFound);
      return INVALID_HANDLE_VALUE;
    }
    // O_CLOEXEC keeps the descriptor out of programs started later; O_NOCTTY stops a terminal
    // device from becoming the controlling terminal.
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      SetLastError(ErrorOfErrno(errno, native));
      return INVALID_HANDLE_VALUE;
    }
    // The object owns the descriptor from here on, so the error return below closes it too.
    auto object = std::make_shared<FileObject>(fd);
    struct stat st{};
    // Linux lets a folder be opened for reading, so it has to be sorted out afterwards.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      SetLastError(kErrorAccessDenied);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = InsertHandle(std::move(object));
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* overlapped) noexcept {
  if (FailOnDemand("ReadFile")) return kFalse;
  if (overlapped != nullptr || read == nullptr || (buffer == nullptr && size != 0)) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  *read = 0;
  auto object = FileOf(file);
  if (object == nullptr) return kFalse;
  auto* out = static_cast<char*>(buffer);
  DWORD total = 0;
  // read may return less than asked, so the loop goes on until the buffer is full or the file
  // ends. With 100 bytes left and a size of 256, it gets 100, then 0, and *read becomes 100.
  while (total < size) {
    const ssize_t n = ::read(object->fd, out + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // *read stays 0 on failure, even when earlier rounds have filled part of the buffer and
      // moved the position.
      SetLastError(errno == EISDIR ? kErrorAccessDenied : kErrorGenFailure);
      return kFalse;
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  *read = total;
  return kTrue;
}

BOOL GetFileSizeEx(HANDLE file, int64_t* size) noexcept {
  if (FailOnDemand("GetFileSizeEx")) return kFalse;
  if (size == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  auto object = FileOf(file);
  if (object == nullptr) return kFalse;
  struct stat st{};
  if (::fstat(object->fd, &st) != 0) {
    SetLastError(kErrorGenFailure);
    return kFalse;
  }
  *size = static_cast<int64_t>(st.st_size);
  return kTrue;
}

BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* new_position, DWORD method) noexcept {
  if (FailOnDemand("SetFilePointerEx")) return kFalse;
  int whence = 0;
  switch (method) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      SetLastError(kErrorInvalidParameter);
      return kFalse;
  }
  auto object = FileOf(file);
  if (object == nullptr) return kFalse;
  // The distance is signed: -10 from FILE_END in a file of 100 bytes gives 90. A position past the
  // end is accepted, and ReadFile then reads 0 bytes there.
  const off_t moved = ::lseek(object->fd, static_cast<off_t>(distance), whence);
  if (moved < 0) {
    SetLastError(errno == EINVAL ? kErrorNegativeSeek : kErrorGenFailure);
    return kFalse;
  }
  if (new_position != nullptr) *new_position = static_cast<int64_t>(moved);
  return kTrue;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, char16_t* buffer, DWORD size, DWORD flags) noexcept {
  if (FailOnDemand("GetFinalPathNameByHandleW")) return 0;
  if (flags != 0 || (buffer == nullptr && size != 0)) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  auto object = FileOf(file);
  if (object == nullptr) return 0;
  try {
    struct stat opened{};
    // With no name left, the kernel's link text is no longer a usable path.
    if (::fstat(object->fd, &opened) != 0 || opened.st_nlink == 0) {
      SetLastError(kErrorFileNotFound);
      return 0;
    }
    const std::string link = "/proc/self/fd/" + std::to_string(object->fd);
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    // readlink cuts a long target without telling, so a completely filled buffer counts as a
    // failure.
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
      SetLastError(kErrorFileNotFound);
      return 0;
    }
    target.resize(static_cast<size_t>(n));
    // The name must still lead to this file.
    struct stat named{};
    // Another file may have taken the name since the open; device and inode number together tell
    // the two apart.
    if (::stat(target.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      SetLastError(kErrorFileNotFound);
      return 0;
    }
    const std::u16string wide = detail::Utf8ToUtf16(target);
    const DWORD length = static_cast<DWORD>(wide.size());
    // For a path of 10 units, size 10 returns 11 and writes nothing, while size 11 writes the path
    // and returns 10.
    if (size <= length) return length + 1;
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[length] = u'\0';
    return length;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
}

// The path names the descriptor and not the file's name. Once the handle is closed, the same
// number may stand for another file.
std::u16string GetReopenPath(HANDLE file) {
  const int fd = GetFileDescriptor(file);
  if (fd < 0) return std::u16string();
  return detail::Utf8ToUtf16("/proc/self/fd/" + std::to_string(fd));
}

// The descriptor is lent: closing it would pull it away from the object, which closes it again at
// its own end.
int GetFileDescriptor(HANDLE file) noexcept {
  auto object = FileOf(file);
  return object != nullptr ? object->fd : -1;
}

}  // namespace win32
