/*
 * Provides Windows-style file calls on top of Linux descriptors. A path goes through Resolve,
 * which applies the drive table and the current directory, and then NativeOf, which spells the
 * Linux path for the system calls; ErrorOfErrno translates their failures. Open files live as
 * FileObjects behind handles, and their share claims sit in one process-wide table whose lock
 * CreateFileW, DeleteFileW and the FileObject destructor hold across check and action. The drive
 * table, the claims and the owner-only folders have a mutex each and are never destroyed, so
 * handles may still close during static destruction.
 */
#include "win32/files/files.h"
#include "win32/files/owner_only_folder.h"
#include "win32/processes/named_pipes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "win32/files/file_owners.h"
#include "win32/files/file_shares.h"
#include "win32/files/wildcard.h"
#include "win32/processes/handles.h"
#include "win32/security/identity_internal.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"
#include "win32/system/hex_text.h"
#include "win32/system/last_error.h"
#include "win32/system/time_conversion.h"

namespace win32 {
namespace {

constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kErrorWriteProtect = 19;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorDiskFull = 112;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochSeconds = 11644473600ull;

// Counts calls to CreateFileW, failed ones included; GetTempFileNameW adds one per name it tries.
std::atomic<uint64_t> g_create_file_calls{0};

// A multiset, because several live scopes may name the same folder: it stays owner-only until the
// last of them ends.
struct OwnerOnlyFolders {
  std::mutex mutex;
  std::multiset<std::string> folders;
};

OwnerOnlyFolders& TheOwnerOnlyFolders() {
  static OwnerOnlyFolders* folders = new OwnerOnlyFolders;
  return *folders;
}

// Whether `native` lies below a folder made the user's own.
bool IsOwnerOnly(const std::string& native) {
  // CreateFileW comes here holding the share lock, so code that holds this mutex must not take the
  // share lock, or two threads could wait for each other.
  OwnerOnlyFolders& o = TheOwnerOnlyFolders();
  std::lock_guard lock(o.mutex);
  for (const std::string& folder : o.folders) {
    // The slash test keeps neighbours out: "/run/app" covers "/run/app/x" but not
    // "/run/application", whose character at 8 is 'l'. The folder itself is not below itself.
    if (native.size() > folder.size() && native.compare(0, folder.size(), folder) == 0 && native[folder.size()] == '/') {
      return true;
    }
  }
  return false;
}

// Counts 100-nanosecond units from 1601. One and a half seconds after the Unix epoch gives
// 11644473601 * 10,000,000 + 5,000,000 = 116444736015000000.
FILETIME ToFileTime(const timespec& t) {
  const uint64_t seconds = static_cast<uint64_t>(t.tv_sec) + kUnixEpochSeconds;
  return Uint64ToFileTime(seconds * 10'000'000ull + static_cast<uint64_t>(t.tv_nsec) / 100);
}

// Follows links, so a link to a folder counts as a folder and a dangling one does not.
bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
      // Linux has one error for a missing file and a missing folder on the way, and Windows has
      // two. The parent decides: with "/a" present, a missing "/a/x" is file not found; without
      // "/a" it is path not found.
      return IsFolder(ParentOf(path)) ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR:
    case ELOOP:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EEXIST:
      return kErrorFileExists;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ENOSPC:
      return kErrorDiskFull;
    case EROFS:
      return kErrorWriteProtect;
    default:
      return kErrorGenFailure;
  }
}

// `st` must come from lstat if links are to be seen as links; `path` serves only to learn whether
// a link leads to a folder.
DWORD AttributesOf(const struct stat& st, const std::string& path) {
  if (S_ISLNK(st.st_mode)) {
    return FILE_ATTRIBUTE_REPARSE_POINT | (IsFolder(path) ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // Read-only means that nobody has a write bit, so mode 0444 is read-only and 0464 is not,
  // whoever asks.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

// --- the path model ---

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
char16_t UpperLetter(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// A path resolved against the drive table: its drive and components.
struct DrivePath {
  char16_t drive = u'C';
  // Plain names: Resolve drops empty and "." parts and works off ".." before storing, so joining
  // them needs no further clean-up.
  std::vector<std::u16string> components;
};

// The helpers that take a `const DriveTable&` do not lock; their caller holds the mutex for as
// long as it uses the table.
struct DriveTable {
  std::mutex mutex;
  std::map<char16_t, std::string> roots{{u'C', "/"}};
  std::optional<DrivePath> current;  // none: the process's working folder
};

DriveTable& Drives() {
  // Never destroyed: file calls may run during static destruction.
  static DriveTable* table = new DriveTable;
  return *table;
}

// Empty parts vanish, so "/a//b/" gives "a" and "b".
std::vector<std::u16string> SplitNative(std::string_view rest) {
  std::vector<std::u16string> components;
  size_t at = 0;
  while (at < rest.size()) {
    const size_t slash = rest.find('/', at);
    const size_t end = slash == std::string_view::npos ? rest.size() : slash;
    if (end > at) components.push_back(detail::Utf8ToUtf16(rest.substr(at, end - at)));
    at = end + 1;
  }
  return components;
}

// The drive form of a Linux path: the drive whose root is the longest
// leading part of it. Lock held.
bool DriveOfNative(const DriveTable& table, const std::string& native, DrivePath* out) {
  size_t best = 0;
  bool found = false;
  for (const auto& [letter, root] : table.roots) {
    // A root must end at a component boundary. With C at "/" and D at "/mnt/d", "/mnt/d/x" belongs
    // to D with the component "x", while "/mnt/data" stays on C because 'a' follows the root's
    // text.
    const bool covers = native.compare(0, root.size(), root) == 0 &&
                        (native.size() == root.size() || root.back() == '/' || native[root.size()] == '/');
    if (covers && (!found || root.size() > best)) {
      best = root.size();
      found = true;
      out->drive = letter;
    }
  }
  if (!found) return false;
  out->components = SplitNative(std::string_view(native).substr(best));
  return true;
}

// The current directory. Lock held.
DWORD CurrentDirectory(const DriveTable& table, DrivePath* out) {
  // A directory set by SetCurrentDirectoryW wins; until then getcwd is asked anew on each call, so
  // a chdir elsewhere in the process shows up here.
  if (table.current) {
    *out = *table.current;
    return 0;
  }
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return kErrorPathNotFound;
  cwd.resize(std::strlen(cwd.c_str()));
  return DriveOfNative(table, cwd, out) ? 0 : kErrorPathNotFound;
}

// Resolves `path` by the model of files.h into *out; *trailing tells
// whether it ended with a separator. Lock held.
DWORD Resolve(const DriveTable& table, std::u16string_view path, DrivePath* out, bool* trailing) {
  // Works on text and the table alone, apart from getcwd for relative paths, so the named file
  // need not exist. *out and *trailing are written only on success.
  if (path.empty()) return kErrorPathNotFound;
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == u'?' && IsSeparator(path[3])) {
    path.remove_prefix(4);
    // After the "\\?\" prefix, "UNC" as a whole component names a network share and is refused
    // like a plain "\\server" path; a name such as "UNCLE" goes on as usual.
    if (path.size() >= 3 && UpperLetter(path[0]) == u'U' && UpperLetter(path[1]) == u'N' &&
        UpperLetter(path[2]) == u'C' && (path.size() == 3 || IsSeparator(path[3]))) {
      return kErrorBadNetPath;
    }
    if (path.empty()) return kErrorInvalidName;
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    return kErrorBadNetPath;
  }
  DrivePath resolved;
  std::u16string_view rest = path;
  if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':') {
    resolved.drive = UpperLetter(path[0]);
    rest.remove_prefix(2);
    if (rest.empty() || !IsSeparator(rest[0])) {
      // Relative to the drive: from the current directory when it lies there.
      DrivePath current;
      // With the current directory at D:\work, "D:x" becomes D:\work\x; with it on another drive,
      // "D:x" becomes D:\x, since one current directory is kept in total and not one per drive.
      if (CurrentDirectory(table, &current) == 0 && current.drive == resolved.drive) resolved = current;
    }
  } else {
    DrivePath current;
    const DWORD error = CurrentDirectory(table, &current);
    if (IsSeparator(path[0])) {
      // A path with a leading separator needs just the drive, so a current directory that cannot
      // be found falls back to C instead of failing.
      resolved.drive = error == 0 ? current.drive : u'C';
    } else {
      if (error != 0) return error;
      resolved = current;
    }
  }
  // Also catches a stored current directory whose drive was removed since. NativeOf relies on this
  // check, because its at() throws for an unknown drive.
  if (table.roots.find(resolved.drive) == table.roots.end()) return kErrorPathNotFound;
  size_t at = 0;
  while (at < rest.size()) {
    size_t end = at;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::u16string_view component = rest.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == u".") continue;
    // The drive's colon is already cut off, so one found here lies inside a name, as in "a.txt:s".
    if (component.find(u':') != std::u16string_view::npos) return kErrorInvalidName;
    if (component == u"..") {
      // Parents are removed as text, without asking where a link leads, and ".." at the drive's
      // root stays there: "C:\..\a" is "C:\a".
      if (!resolved.components.empty()) resolved.components.pop_back();
      continue;
    }
    resolved.components.emplace_back(component);
  }
  *trailing = IsSeparator(rest.empty() ? u'\0' : rest.back());
  *out = std::move(resolved);
  return 0;
}

// Compares without regard to ASCII case by lowering `component` alone, so `name` must be given in
// lower case.
bool SameComponent(const std::u16string& component, std::u16string_view name) {
  if (component.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = component[i];
    if ((c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c) != name[i]) return false;
  }
  return true;
}

// On the drive that is the system's root, Windows\System32\drivers\etc is
// the system's /etc (the hosts file lives there).
constexpr std::u16string_view kSystemEtc[] = {u"windows", u"system32", u"drivers", u"etc"};

// Expects a path whose drive is in the table, as Resolve leaves it. Letter case of the names is
// passed on unchanged.
std::string NativeOf(const DriveTable& table, const DrivePath& path, bool trailing) {
  std::string native = table.roots.at(path.drive);
  size_t first = 0;
  // Only a drive rooted at "/" has this mapping: "C:\Windows\System32\drivers\etc\hosts" becomes
  // "/etc/hosts", its four leading components replaced and the rest appended.
  if (native == "/" && path.components.size() >= std::size(kSystemEtc)) {
    bool etc = true;
    for (size_t i = 0; i < std::size(kSystemEtc); ++i) etc = etc && SameComponent(path.components[i], kSystemEtc[i]);
    if (etc) {
      native = "/etc";
      first = std::size(kSystemEtc);
    }
  }
  for (size_t i = first; i < path.components.size(); ++i) {
    const std::u16string& component = path.components[i];
    // A root such as "/" already ends in a slash, and adding another would double it.
    if (native.empty() || native.back() != '/') native.push_back('/');
    native += detail::Utf16ToUtf8(component);
  }
  // The closing slash is kept so that Linux insists on a folder: "C:\file\" then fails instead of
  // opening the file.
  if (trailing && !path.components.empty()) native.push_back('/');
  return native;
}

// The first component follows the backslash of "C:\" directly, so no components gives "C:\" and
// two give "C:\a\b".
std::u16string DriveText(const DrivePath& path) {
  std::u16string text{path.drive, u':', u'\\'};
  for (size_t i = 0; i < path.components.size(); ++i) {
    if (i > 0) text.push_back(u'\\');
    text += path.components[i];
  }
  return text;
}

}  // namespace

namespace detail {
namespace {

struct OpenClaim {
  FileIdentity file;
  ShareClaim claim;
};

// The open claims by ticket. Tickets start at 1, which leaves 0 to mean that a FileObject holds no
// claim.
struct Shares {
  std::mutex mutex;
  std::map<uint64_t, OpenClaim> claims;
  uint64_t next = 1;
};

Shares& TheShares() {
  static Shares* shares = new Shares;
  return *shares;
}

}  // namespace

// The mutex is not recursive: a thread holding this lock must not call RemoveShareClaim with a
// real ticket, nor drop the last reference to a FileObject that has one.
std::unique_lock<std::mutex> LockFileShares() { return std::unique_lock<std::mutex>(TheShares().mutex); }

bool SharesConflict(const FileIdentity& file, const ShareClaim& claim) {
  for (const auto& [ticket, open] : TheShares().claims) {
    if (!(open.file == file)) continue;
    const ShareClaim& held = open.claim;
    // The test runs both ways: the open handle must share what the new one wants, and the new one
    // must share what the open handle already uses. A reader that shares only reading blocks a
    // later writer, and a writer already open blocks a reader that does not share writing.
    if ((claim.read && (held.share & FILE_SHARE_READ) == 0) || (claim.write && (held.share & FILE_SHARE_WRITE) == 0) ||
        (claim.remove && (held.share & FILE_SHARE_DELETE) == 0) ||
        (held.read && (claim.share & FILE_SHARE_READ) == 0) || (held.write && (claim.share & FILE_SHARE_WRITE) == 0) ||
        (held.remove && (claim.share & FILE_SHARE_DELETE) == 0)) {
      return true;
    }
  }
  return false;
}

bool DeletionRefused(const FileIdentity& file) {
  for (const auto& [ticket, open] : TheShares().claims) {
    // A handle counts whatever its access, because the share mode alone decides.
    if (open.file == file && (open.claim.share & FILE_SHARE_DELETE) == 0) return true;
  }
  return false;
}

uint64_t AddShareClaim(const FileIdentity& file, const ShareClaim& claim) {
  Shares& shares = TheShares();
  const uint64_t ticket = shares.next++;
  shares.claims.emplace(ticket, OpenClaim{file, claim});
  return ticket;
}

void RemoveShareClaim(uint64_t ticket) noexcept {
  // Ticket 0 returns before the lock is touched. CreateFileW depends on this when it drops a
  // FileObject that has no claim yet while it still holds the lock.
  if (ticket == 0) return;
  std::lock_guard lock(TheShares().mutex);
  TheShares().claims.erase(ticket);
}

bool IdentityOfPath(const std::string& native, bool follow, FileIdentity* identity) noexcept {
  struct stat st{};
  // Without `follow` a link is identified by itself; on failure *identity keeps its old value.
  if ((follow ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st)) != 0) return false;
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace detail

namespace {

// Base for handles that cannot be waited on: a wait fails at once instead of blocking.
class NotWaitable : public KernelObject {
 public:
  DWORD Wait(DWORD) override {
    SetLastError(kErrorInvalidHandle);
    return WAIT_FAILED;
  }
};

// A listing taken in full by FindFirstFileW. `next` is the entry FindNextFileW gives out next, and
// the mutex lets threads share one handle without getting an entry twice.
class FindObject final : public NotWaitable {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
  std::mutex mutex;
};

// Owns its descriptor. The calls below hold a shared reference while they work, so closing the
// handle in another thread does not close the descriptor under them; the destructor runs when the
// last reference goes.
class FileObject final : public NotWaitable {
 public:
  FileObject(int fd, bool can_read, bool can_write) : fd(fd), can_read(can_read), can_write(can_write) {}
  ~FileObject() override {
    // The handle's own claim goes first: it might not share deletion and would then refuse the
    // removal below. It also has to precede the lock, which RemoveShareClaim takes itself.
    detail::RemoveShareClaim(ticket);
    // The delete disposition: Linux removes names, not files, so the name is
    // unlinked only while it still names the very file of this handle.
    if (dispose && !open_path.empty()) {
      std::unique_lock shares = detail::LockFileShares();
      struct stat named{};
      struct stat opened{};
      // Device and inode must agree, or a new file put under the same name would be removed.
      // Another handle that does not share deletion also keeps the name, and this runs in a
      // destructor, so no error is reported.
      if (::lstat(open_path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
          named.st_ino == opened.st_ino &&
          !detail::DeletionRefused({static_cast<uint64_t>(named.st_dev), static_cast<uint64_t>(named.st_ino)})) {
        if (S_ISDIR(named.st_mode)) {
          ::rmdir(open_path.c_str());
        } else {
          ::unlink(open_path.c_str());
        }
      }
    }
    // Delete-on-close handles hold a shared flock each, in any process: the
    // one that can make it exclusive is the last and removes the file, when
    // its name still leads to it.
    if (!delete_path.empty() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat named{};
      struct stat opened{};
      // The claim table covers this process alone, while flock reaches others; the name is
      // compared again since it may have been renamed or reused.
      if (::stat(delete_path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
          named.st_ino == opened.st_ino) {
        ::unlink(delete_path.c_str());
      }
    }
    ::close(fd);
  }
  const int fd;
  const bool can_read;
  const bool can_write;
  bool folder = false;
  // Taken from DELETE or GENERIC_ALL at open time; SetFileInformationByHandle refuses to set
  // `dispose` without it.
  bool can_delete = false;
  bool dispose = false;         // SetFileInformationByHandle(FileDispositionInfo)
  uint64_t ticket = 0;
  std::string delete_path;  // FILE_FLAG_DELETE_ON_CLOSE
  std::string open_path;    // the name the handle was opened by
};

// "?" is one byte; "*.*" matches every name.
bool Matches(std::string_view pattern, std::string_view name) {
  // On Linux "*.*" would miss names without a dot, such as "Makefile", so it is widened to "*".
  if (pattern == "*.*") pattern = "*";
  return text::WildcardMatch(name, pattern, text::WildcardCase::kExact);
}

bool FillFindData(const std::string& folder, const std::string& name, WIN32_FIND_DATAW* data) {
  const std::string full = folder == "/" ? "/" + name : folder + "/" + name;
  struct stat st{};
  // False when the entry vanished after the folder was read; the caller then leaves it out.
  if (::lstat(full.c_str(), &st) != 0) return false;
  const std::u16string wide = detail::Utf8ToUtf16(name);
  // The name and its closing zero must fit cFileName, so a longer name is left out and not cut.
  if (wide.size() >= MAX_PATH) return false;
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = AttributesOf(st, full);
  data->ftCreationTime = ToFileTime(st.st_ctim);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  if (!S_ISDIR(st.st_mode)) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
  }
  std::copy(wide.begin(), wide.end(), data->cFileName);
  return true;
}

// Null for a handle of another kind. The callers then return failure without setting the last
// error, leaving that to ReferenceHandleAs.
std::shared_ptr<FileObject> FileOf(HANDLE file) { return ReferenceHandleAs<FileObject>(file); }

// Resolves with the last error set on failure.
bool Native(const char16_t* path, std::string* native) {
  // ResolveNativePath returns its error; here it becomes the last error.
  const DWORD error = ResolveNativePath(path, native);
  if (error == 0) return true;
  SetLastError(error);
  return false;
}

// Reduces an access mask to the three kinds sharing deals with. GENERIC_ALL counts as all three; a
// mask with none of these bits, such as 0, claims nothing and leads CreateFileW to an O_PATH open.
detail::ShareClaim ClaimOf(DWORD access, DWORD share) {
  detail::ShareClaim claim;
  claim.read = (access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA)) != 0;
  claim.write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  claim.remove = (access & (DELETE | GENERIC_ALL)) != 0;
  claim.share = share;
  return claim;
}

}  // namespace

// --- the path model ---

void SetDriveRoot(char16_t letter, const std::string& root) {
  DriveTable& table = Drives();
  std::lock_guard lock(table.mutex);
  // An empty root removes the drive, and GetDriveRoot answers an unknown drive with an empty
  // string, so the result of one can be passed back to the other.
  if (root.empty()) {
    table.roots.erase(UpperLetter(letter));
  } else {
    table.roots[UpperLetter(letter)] = root;
  }
}

std::string GetDriveRoot(char16_t letter) {
  DriveTable& table = Drives();
  std::lock_guard lock(table.mutex);
  auto it = table.roots.find(UpperLetter(letter));
  return it == table.roots.end() ? std::string() : it->second;
}

// m_previous is read before the body changes the root. If the letter had no drive, it is empty and
// the destructor removes the letter again.
ScopedDriveRoot::ScopedDriveRoot(char16_t letter, const std::string& root)
    : m_letter(letter), m_previous(GetDriveRoot(letter)) {
  SetDriveRoot(letter, root);
}

// Puts back the value seen at construction, so nested scopes for one letter must end in reverse
// order.
ScopedDriveRoot::~ScopedDriveRoot() { SetDriveRoot(m_letter, m_previous); }

namespace {

// The two-call protocol of a text answer: the length without its zero when
// `buffer` (of `size` characters) holds it, else the size it needs.
DWORD CopyOut(const std::u16string& text, char16_t* buffer, DWORD size) {
  const DWORD length = static_cast<DWORD>(text.size());
  // For "C:\tmp", 6 characters, a size of 6 returns 7 and writes nothing, while 7 copies the text
  // with its zero and returns 6. A null buffer is harmless because it comes with size 0, which
  // never passes this test.
  if (size <= length) return length + 1;
  std::copy(text.begin(), text.end(), buffer);
  buffer[length] = u'\0';
  return length;
}

}  // namespace

DWORD GetCurrentDirectoryW(DWORD size, char16_t* buffer) noexcept {
  if (FailOnDemand("GetCurrentDirectoryW")) return 0;
  if (buffer == nullptr && size != 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  try {
    DriveTable& table = Drives();
    DrivePath current;
    DWORD error = 0;
    {
      // The lock covers just the copy of the current directory; the text is built from that copy
      // afterwards.
      std::lock_guard lock(table.mutex);
      error = CurrentDirectory(table, &current);
    }
    if (error != 0) {
      SetLastError(error);
      return 0;
    }
    return CopyOut(DriveText(current), buffer, size);
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
}

BOOL SetCurrentDirectoryW(const char16_t* path) noexcept {
  if (FailOnDemand("SetCurrentDirectoryW")) return kFalse;
  if (path == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  try {
    DriveTable& table = Drives();
    // Held from resolving to storing, so a relative path is taken against the same directory that
    // it replaces.
    std::lock_guard lock(table.mutex);
    DrivePath resolved;
    bool trailing = false;
    const DWORD error = Resolve(table, path, &resolved, &trailing);
    if (error != 0) {
      SetLastError(error);
      return kFalse;
    }
    const std::string native = NativeOf(table, resolved, false);
    struct stat st{};
    if (::stat(native.c_str(), &st) != 0) {
      SetLastError(ErrorOfErrno(errno, native));
      return kFalse;
    }
    if (!S_ISDIR(st.st_mode)) {
      SetLastError(kErrorDirectory);
      return kFalse;
    }
    // The new directory lives in the table alone: the process's working folder is not changed, and
    // the stored value changes only after the checks above passed.
    table.current = std::move(resolved);
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

void ResetCurrentDirectory() noexcept {
  DriveTable& table = Drives();
  std::lock_guard lock(table.mutex);
  table.current.reset();
}

DWORD ResolveNativePath(const char16_t* path, std::string* native) noexcept {
  if (path == nullptr || native == nullptr) return kErrorInvalidParameter;
  // Allocation failures are caught because the function is noexcept; they come back as an error
  // code and not as the last error.
  try {
    DriveTable& table = Drives();
    std::lock_guard lock(table.mutex);
    DrivePath resolved;
    bool trailing = false;
    const DWORD error = Resolve(table, path, &resolved, &trailing);
    if (error != 0) return error;
    *native = NativeOf(table, resolved, trailing);
    return 0;
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
}

std::string ToNativePath(const char16_t* path) {
  std::string native;
  // Folds a failure into an empty string; a caller that needs the reason uses ResolveNativePath.
  return ResolveNativePath(path, &native) == 0 ? native : std::string();
}

std::u16string ToFullPath(const char16_t* path, DWORD* error) {
  DWORD ignored = 0;
  // Binding to a local lets the rest write the result without asking again whether the caller
  // wants it.
  DWORD& result = error != nullptr ? *error : ignored;
  if (path == nullptr) {
    result = kErrorInvalidParameter;
    return std::u16string();
  }
  DriveTable& table = Drives();
  std::lock_guard lock(table.mutex);
  DrivePath resolved;
  bool trailing = false;
  result = Resolve(table, path, &resolved, &trailing);
  return result == 0 ? DriveText(resolved) : std::u16string();
}

// --- attributes and listings ---

DWORD GetFileAttributesW(const char16_t* path) noexcept {
  if (FailOnDemand("GetFileAttributesW")) return INVALID_FILE_ATTRIBUTES;
  try {
    std::string native;
    if (!Native(path, &native)) return INVALID_FILE_ATTRIBUTES;
    struct stat st{};
    // lstat reports a link as a link, even when its target is missing.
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
    std::string native;
    if (!Native(pattern, &native)) return INVALID_HANDLE_VALUE;
    const size_t slash = native.find_last_of('/');
    // The pattern is split after it is resolved, so wildcards work in the last component:
    // "C:\logs\*.txt" opens "/logs" and matches "*.txt".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    const std::string wanted = slash == std::string::npos ? native : native.substr(slash + 1);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (dir == nullptr) {
      const int error = errno;
      // A missing folder is path not found here; ErrorOfErrno could call it file not found when
      // the folder's parent exists.
      SetLastError(error == ENOENT || error == ENOTDIR ? kErrorPathNotFound : ErrorOfErrno(error, folder));
      return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (Matches(wanted, entry->d_name)) names.emplace_back(entry->d_name);
    }
    // readdir gives names in no fixed order, and sorting makes listings repeatable.
    std::sort(names.begin(), names.end());
    auto object = std::make_shared<FindObject>();
    for (const std::string& name : names) {
      WIN32_FIND_DATAW found;
      if (FillFindData(folder, name, &found)) object->entries.push_back(found);
    }
    // Reached when nothing matched and also when the matches could not be filled in; no handle is
    // made for an empty listing.
    if (object->entries.empty()) {
      SetLastError(kErrorFileNotFound);
      return INVALID_HANDLE_VALUE;
    }
    *data = object->entries[0];
    // Entry 0 was just returned, so FindNextFileW goes on at 1.
    object->next = 1;
    HANDLE handle = InsertHandle(std::move(object));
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
  std::lock_guard lock(object->mutex);
  if (object->next >= object->entries.size()) {
    SetLastError(kErrorNoMoreFiles);
    return kFalse;
  }
  *data = object->entries[object->next++];
  return kTrue;
}

BOOL FindClose(HANDLE find) noexcept {
  // Makes sure the handle is a listing before closing it, so a file handle passed by mistake stays
  // open.
  if (ReferenceHandleAs<FindObject>(find) == nullptr) return kFalse;
  return CloseHandle(find);
}

// --- files ---

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share_mode, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flags, HANDLE) noexcept {
  g_create_file_calls.fetch_add(1, std::memory_order_relaxed);
  if (FailOnDemand("CreateFileW")) return INVALID_HANDLE_VALUE;
  // Pipe names leave before the path model, which would refuse a name with two leading separators
  // as a network path.
  if (detail::IsPipeName(path)) return detail::OpenPipeClient(path);
  if (path == nullptr || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (share_mode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) != 0) {
    SetLastError(kErrorInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  const detail::ShareClaim claim = ClaimOf(access, share_mode);
  // Truncating changes content, so it needs write access.
  if (disposition == TRUNCATE_EXISTING && !claim.write) {
    SetLastError(kErrorInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  const bool backup = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  const bool link_itself = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  try {
    std::string native;
    if (!Native(path, &native)) return INVALID_HANDLE_VALUE;
    // Check, open and claim as one step, so no other open slips in.
    std::unique_lock shares = detail::LockFileShares();
    struct stat st{};
    const bool exists = (link_itself ? ::lstat(native.c_str(), &st) : ::stat(native.c_str(), &st)) == 0;
    // A missing name is a normal case that the disposition settles below; other look-up errors end
    // the call.
    if (!exists && errno != ENOENT) {
      SetLastError(ErrorOfErrno(errno, native));
      return INVALID_HANDLE_VALUE;
    }
    const bool owner_only = IsOwnerOnly(native);
    int open_flags = O_CLOEXEC | O_NOCTTY | (link_itself || owner_only ? O_NOFOLLOW : 0);
    const bool data = claim.read || claim.write;
    if (owner_only && !link_itself) {
      struct stat own{};
      // In an owner-only folder a link as the last component is refused, unless the caller asked
      // for the link itself.
      if (::lstat(native.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return INVALID_HANDLE_VALUE;
      }
    }
    if (claim.write) {
      open_flags |= claim.read ? O_RDWR : O_WRONLY;
    } else {
      open_flags |= O_RDONLY;
    }
    bool folder = false;
    if (exists) {
      detail::FileIdentity identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
      folder = S_ISDIR(st.st_mode);
      if (disposition == CREATE_NEW) {
        SetLastError(kErrorFileExists);
        return INVALID_HANDLE_VALUE;
      }
      // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and not for writing or CREATE_ALWAYS.
      if (folder && (!backup || claim.write || disposition == CREATE_ALWAYS)) {
        SetLastError(kErrorAccessDenied);
        return INVALID_HANDLE_VALUE;
      }
      // The kernel lets root write to a file without write bits, so the read-only attribute is
      // enforced here.
      if (claim.write && S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        SetLastError(kErrorAccessDenied);
        return INVALID_HANDLE_VALUE;
      }
      if (detail::SharesConflict(identity, claim)) {
        SetLastError(kErrorSharingViolation);
        return INVALID_HANDLE_VALUE;
      }
      if (folder) {
        open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
      } else if (!data || S_ISLNK(st.st_mode)) {
        // Without data access an O_PATH descriptor is enough: it needs no read permission on the
        // file and still serves fstat. Links opened as themselves take this way too, since a link
        // cannot be opened for reading.
        open_flags = O_PATH | O_CLOEXEC | (link_itself ? O_NOFOLLOW : 0);
      } else if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
        // The truncation is part of the open and comes after the sharing check, so a refused call
        // leaves the content alone.
        open_flags |= O_TRUNC;
      }
    } else {
      if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        SetLastError(ErrorOfErrno(ENOENT, native));
        return INVALID_HANDLE_VALUE;
      }
      // Runs with the share lock held and before the file is made, so a refusal leaves nothing
      // behind.
      if (const DWORD refused = detail::CheckFileCreation(native); refused != 0) {
        SetLastError(refused);
        return INVALID_HANDLE_VALUE;
      }
      // O_EXCL makes the open fail if another process created the name since the look-up, so a
      // file recorded as created really is this call's.
      open_flags |= O_CREAT | O_EXCL;
    }
    const int fd = ::open(native.c_str(), open_flags, owner_only ? 0600 : 0666);
    if (fd < 0) {
      // ELOOP in an owner-only folder can come from O_NOFOLLOW meeting a link placed after the
      // check above, and gets the same error as that check.
      SetLastError(owner_only && errno == ELOOP ? kErrorAccessDenied : ErrorOfErrno(errno, native));
      return INVALID_HANDLE_VALUE;
    }
    // From here the object owns the descriptor, and the early returns below close it by dropping
    // the object. An O_PATH descriptor allows neither reading nor writing.
    auto object = std::make_shared<FileObject>(fd, claim.read && (open_flags & O_PATH) == 0 && !folder,
                                               claim.write && (open_flags & O_PATH) == 0);
    object->folder = folder;
    object->can_delete = claim.remove;
    object->open_path = native;
    struct stat opened{};
    if (::fstat(fd, &opened) != 0) {
      SetLastError(kErrorGenFailure);
      return INVALID_HANDLE_VALUE;
    }
    if (!exists) detail::RecordFileCreated(static_cast<uint64_t>(opened.st_dev), static_cast<uint64_t>(opened.st_ino));
    // The claim uses the identity of the opened descriptor and not the earlier look-up, since the
    // name may have changed hands in between.
    object->ticket = detail::AddShareClaim(
        detail::FileIdentity{static_cast<uint64_t>(opened.st_dev), static_cast<uint64_t>(opened.st_ino)}, claim);
    // Must come before the returns below: dropping the object now withdraws its claim, which takes
    // this same lock and would wait for itself.
    shares.unlock();
    if ((flags & FILE_FLAG_DELETE_ON_CLOSE) != 0 && S_ISREG(opened.st_mode) && (open_flags & O_PATH) == 0) {
      // flock belongs to the open file description, so two handles in one process count
      // separately. The call waits while a closing handle has the exclusive lock and is removing
      // the name.
      while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
      }
      // A last handle elsewhere may have removed the name meanwhile.
      struct stat named{};
      // delete_path is still empty here, so giving up does not remove whatever now has the name.
      if (::stat(native.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        SetLastError(kErrorSharingViolation);
        return INVALID_HANDLE_VALUE;
      }
      object->delete_path = native;
    }
    HANDLE handle = InsertHandle(std::move(object));
    if (handle == nullptr) return INVALID_HANDLE_VALUE;
    // Success also sets the last error: already exists when CREATE_ALWAYS or OPEN_ALWAYS met a
    // file, otherwise 0. It comes last so that earlier calls cannot overwrite it.
    const bool opened_existing = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(opened_existing ? kErrorAlreadyExists : kErrorSuccess);
    return handle;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, void* overlapped) noexcept {
  // A negative answer means the pipe code did not take the call, and it goes on as a file read.
  if (const int answer = detail::PipeReadFile(file, buffer, size, read, overlapped); answer >= 0) return answer;
  if (FailOnDemand("ReadFile")) return kFalse;
  if (overlapped != nullptr || read == nullptr || (buffer == nullptr && size != 0)) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  *read = 0;
  auto object = FileOf(file);
  if (object == nullptr) return kFalse;
  if (!object->can_read) {
    SetLastError(kErrorAccessDenied);
    return kFalse;
  }
  auto* out = static_cast<char*>(buffer);
  DWORD total = 0;
  while (total < size) {
    const ssize_t n = ::read(object->fd, out + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(errno == EISDIR ? kErrorAccessDenied : kErrorGenFailure);
      return kFalse;
    }
    // The end of the file is a success with fewer bytes, down to 0, so callers must look at *read.
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  *read = total;
  return kTrue;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written, void* overlapped) noexcept {
  if (const int answer = detail::PipeWriteFile(file, buffer, size, written, overlapped); answer >= 0) return answer;
  if (FailOnDemand("WriteFile")) return kFalse;
  if (overlapped != nullptr || written == nullptr || (buffer == nullptr && size != 0)) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  *written = 0;
  auto object = FileOf(file);
  if (object == nullptr) return kFalse;
  if (!object->can_write) {
    SetLastError(kErrorAccessDenied);
    return kFalse;
  }
  const auto* in = static_cast<const char*>(buffer);
  DWORD total = 0;
  while (total < size) {
    // Linux may write less than asked, so the loop continues behind the part already written.
    const ssize_t n = ::write(object->fd, in + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      *written = total;
      // The bytes written before the error are reported, since they are already in the file.
      SetLastError(errno == ENOSPC ? kErrorDiskFull : kErrorGenFailure);
      return kFalse;
    }
    total += static_cast<DWORD>(n);
  }
  *written = total;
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
  *size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  return kTrue;
}

BOOL SetEndOfFile(HANDLE file) noexcept {
  if (FailOnDemand("SetEndOfFile")) return kFalse;
  auto object = FileOf(file);
  if (object == nullptr) return kFalse;
  if (!object->can_write) {
    SetLastError(kErrorAccessDenied);
    return kFalse;
  }
  // Cuts or extends the file at the handle's current position: at 100 a longer file loses its tail
  // and a shorter one grows to 100 with zero bytes.
  const off_t position = ::lseek(object->fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(object->fd, position) != 0) {
    SetLastError(kErrorGenFailure);
    return kFalse;
  }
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
  const off_t moved = ::lseek(object->fd, static_cast<off_t>(distance), whence);
  if (moved < 0) {
    // lseek answers EINVAL when the result would lie before the start of the file, and the
    // position then stays where it was.
    SetLastError(errno == EINVAL ? kErrorNegativeSeek : kErrorGenFailure);
    return kFalse;
  }
  if (new_position != nullptr) *new_position = static_cast<int64_t>(moved);
  return kTrue;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) noexcept {
  if (FailOnDemand("SetFilePointer")) return INVALID_SET_FILE_POINTER;
  auto object = FileOf(file);
  if (object == nullptr) return INVALID_SET_FILE_POINTER;
  int64_t move = distance;
  if (distance_high != nullptr) {
    // With a high part the two halves form one signed 64-bit number: high 1 and low 5 give
    // 0x100000005. The low half goes through uint32_t, or a negative LONG would spread its sign
    // over the high half. Without a high part, `distance` is itself signed.
    move = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                                static_cast<uint32_t>(distance));
  }
  int64_t base = 0;
  switch (method) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      base = static_cast<int64_t>(::lseek(object->fd, 0, SEEK_CUR));
      break;
    case FILE_END: {
      struct stat st{};
      // The end is worked out from the size and not by seeking, so the calls refused below leave
      // the position unmoved.
      base = ::fstat(object->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
      break;
    }
    default:
      SetLastError(kErrorInvalidParameter);
      return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    SetLastError(kErrorGenFailure);
    return INVALID_SET_FILE_POINTER;
  }
  const int64_t target = base + move;
  if (target < 0) {
    SetLastError(kErrorNegativeSeek);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a place for the high half, the largest position allowed is 0xFFFFFFFE, because
  // 0xFFFFFFFF is the failure value.
  if (distance_high == nullptr && target > 0xFFFFFFFE) {
    SetLastError(kErrorInvalidParameter);
    return INVALID_SET_FILE_POINTER;
  }
  if (::lseek(object->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    SetLastError(kErrorGenFailure);
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high != nullptr) *distance_high = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  const DWORD low = static_cast<DWORD>(target);
  // A caller tells the position 0xFFFFFFFF from a failure by the last error.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(kErrorSuccess);
  return low;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) noexcept {
  if (FailOnDemand("GetFileTime")) return kFalse;
  auto object = FileOf(file);
  if (object == nullptr) return kFalse;
  struct stat st{};
  if (::fstat(object->fd, &st) != 0) {
    SetLastError(kErrorGenFailure);
    return kFalse;
  }
  if (creation != nullptr) {
    // The birth time where the file system keeps one, else the last write.
    struct statx sx{};
    // AT_EMPTY_PATH with an empty name asks about the descriptor itself. The mask must be checked
    // as well, because statx succeeds even where no birth time is kept.
    if (::statx(object->fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) != 0) {
      *creation = ToFileTime(timespec{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)});
    } else {
      *creation = ToFileTime(st.st_mtim);
    }
  }
  if (last_access != nullptr) *last_access = ToFileTime(st.st_atim);
  if (last_write != nullptr) *last_write = ToFileTime(st.st_mtim);
  return kTrue;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) noexcept {
  if (FailOnDemand("GetFileInformationByHandle")) return kFalse;
  if (info == nullptr) {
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
  *info = BY_HANDLE_FILE_INFORMATION{};
  const bool folder = S_ISDIR(st.st_mode);
  info->dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  // A handle on a symbolic link itself (FILE_FLAG_OPEN_REPARSE_POINT).
  if (S_ISLNK(st.st_mode)) info->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
  info->ftCreationTime = ToFileTime(st.st_ctim);
  info->ftLastAccessTime = ToFileTime(st.st_atim);
  info->ftLastWriteTime = ToFileTime(st.st_mtim);
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  const uint64_t size = folder ? 0 : static_cast<uint64_t>(st.st_size);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  // The inode split in two halves; together with the volume number it lets a caller compare two
  // handles: 0x100000005 gives high 1 and low 5.
  const uint64_t index = static_cast<uint64_t>(st.st_ino);
  info->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  info->nFileIndexLow = static_cast<DWORD>(index);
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
    // With no links left the file has no name to report.
    if (::fstat(object->fd, &opened) != 0 || opened.st_nlink == 0) {
      SetLastError(kErrorFileNotFound);
      return 0;
    }
    const std::string link = "/proc/self/fd/" + std::to_string(object->fd);
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
      SetLastError(kErrorFileNotFound);
      return 0;
    }
    target.resize(static_cast<size_t>(n));
    // The name must still lead to this file.
    struct stat named{};
    // Guards against a rename or replacement after readlink, and against the mark the kernel adds
    // to a removed name, for which stat normally finds no file.
    if (::stat(target.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      SetLastError(kErrorFileNotFound);
      return 0;
    }
    return CopyOut(detail::Utf8ToUtf16(target), buffer, size);
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
}

BOOL DeleteFileW(const char16_t* path) noexcept {
  if (FailOnDemand("DeleteFileW")) return kFalse;
  try {
    std::string native;
    if (!Native(path, &native)) return kFalse;
    // Held until the unlink is done, so no CreateFileW in this process can open the file between
    // the check and its removal.
    std::unique_lock shares = detail::LockFileShares();
    struct stat st{};
    if (::lstat(native.c_str(), &st) != 0) {
      SetLastError(ErrorOfErrno(errno, native));
      return kFalse;
    }
    if (S_ISDIR(st.st_mode)) {
      SetLastError(kErrorAccessDenied);
      return kFalse;
    }
    if (detail::DeletionRefused({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)})) {
      SetLastError(kErrorSharingViolation);
      return kFalse;
    }
    if (::unlink(native.c_str()) != 0) {
      SetLastError(ErrorOfErrno(errno, native));
      return kFalse;
    }
    // st_nlink was read before the unlink, so 1 means the last name just went. The inode number
    // may then be used for another file; with further hard links the record stays valid.
    if (st.st_nlink <= 1) detail::ForgetFileOwner(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info, DWORD size) noexcept {
  if (FailOnDemand("SetFileInformationByHandle")) return kFalse;
  if (info_class != FileDispositionInfo || info == nullptr || size < sizeof(FILE_DISPOSITION_INFO)) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  auto object = FileOf(file);
  if (object == nullptr) return kFalse;
  if (!object->can_delete) {
    SetLastError(kErrorAccessDenied);
    return kFalse;
  }
  // Just a mark: the name goes when the FileObject is destroyed, and a later call with DeleteFile
  // false takes the mark back.
  object->dispose = static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile != kFalse;
  return kTrue;
}

BOOL RemoveDirectoryW(const char16_t* path) noexcept {
  if (FailOnDemand("RemoveDirectoryW")) return kFalse;
  try {
    std::string native;
    if (!Native(path, &native)) return kFalse;
    struct stat st{};
    if (::lstat(native.c_str(), &st) != 0) {
      SetLastError(ErrorOfErrno(errno, native));
      return kFalse;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link to a folder goes as a link; its target stays.
      struct stat target{};
      // Only a link that leads to a folder counts as a directory; one to a file, or a dangling
      // one, is refused.
      if (::stat(native.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
        SetLastError(kErrorDirectory);
        return kFalse;
      }
      if (::unlink(native.c_str()) != 0) {
        SetLastError(ErrorOfErrno(errno, native));
        return kFalse;
      }
      return kTrue;
    }
    if (!S_ISDIR(st.st_mode)) {
      SetLastError(kErrorDirectory);
      return kFalse;
    }
    if (::rmdir(native.c_str()) != 0) {
      const int error = errno;
      // Linux file systems may report a folder that still has entries with either of these two
      // errors.
      SetLastError(error == ENOTEMPTY || error == EEXIST ? kErrorDirNotEmpty : ErrorOfErrno(error, native));
      return kFalse;
    }
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

DWORD GetFullPathNameW(const char16_t* path, DWORD size, char16_t* buffer, char16_t** file_part) noexcept {
  if (FailOnDemand("GetFullPathNameW")) return 0;
  if (path == nullptr || (buffer == nullptr && size != 0)) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  try {
    DWORD error = 0;
    const std::u16string full = ToFullPath(path, &error);
    if (error != 0) {
      SetLastError(error);
      return 0;
    }
    const DWORD n = CopyOut(full, buffer, size);
    if (file_part != nullptr) {
      *file_part = nullptr;
      // CopyOut returns less than `size` exactly when it copied; otherwise the buffer has no text
      // to point into.
      if (n < size) {
        const size_t at = full.find_last_of(u"\\/");
        // For "C:\a\b.txt" the last separator is at 4 and the result points at 5, "b.txt". "C:\"
        // ends with its separator and leaves null.
        if (at != std::u16string::npos && at + 1 < full.size()) *file_part = buffer + at + 1;
      }
    }
    return n;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
}

// --- folders, temporary names, times ---

namespace {

BOOL MakeDirectory(const char16_t* path, mode_t mode) noexcept {
  try {
    std::string native;
    if (!Native(path, &native)) return kFalse;
    if (::mkdir(native.c_str(), mode) != 0) {
      const int error = errno;
      // Creating a folder has its own codes: a taken name is already exists, not file exists, and
      // ENOENT means that a parent is missing, since the last component is expected to be.
      SetLastError(error == EEXIST ? kErrorAlreadyExists
                   : error == ENOENT ? kErrorPathNotFound
                                     : ErrorOfErrno(error, native));
      return kFalse;
    }
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

}  // namespace

BOOL CreateDirectoryW(const char16_t* path, SECURITY_ATTRIBUTES*) noexcept {
  if (FailOnDemand("CreateDirectoryW")) return kFalse;
  try {
    std::string native;
    if (!Native(path, &native)) return kFalse;
    // Inside an owner-only folder new subfolders start as 0700; elsewhere the umask cuts 0777.
    return MakeDirectory(path, IsOwnerOnly(native) ? 0700 : 0777);
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

BOOL CreatePrivateDirectoryW(const char16_t* path) noexcept {
  // Shares CreateDirectoryW's failure name, so one injected failure covers both ways of making a
  // folder.
  if (FailOnDemand("CreateDirectoryW")) return kFalse;
  return MakeDirectory(path, 0700);
}

DWORD GetTempFileNameW(const char16_t* folder, const char16_t* prefix, DWORD unique, char16_t* buffer) noexcept {
  if (FailOnDemand("GetTempFileNameW")) return 0;
  if (folder == nullptr || buffer == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  try {
    std::u16string base(folder);
    if (!base.empty() && !IsSeparator(base.back())) base.push_back(u'\\');
    // At most three characters of the prefix are used: "report" gives "rep".
    if (prefix != nullptr) base.append(std::u16string_view(prefix).substr(0, 3));
    auto name_of = [&](DWORD number) {
      return base + text::HexNumberText<std::u16string>(number, text::HexCase::kUpper) + u".tmp";
    };
    auto put = [&](const std::u16string& name) {
      if (name.size() >= MAX_PATH) {
        SetLastError(kErrorFilenameExcedRange);
        return false;
      }
      std::copy(name.begin(), name.end(), buffer);
      buffer[name.size()] = u'\0';
      return true;
    };
    if (unique != 0) {
      // A number given by the caller is cut to 16 bits, 0x12345 becoming 0x2345; the name is only
      // composed, and no file is made or looked for.
      const DWORD number = unique & 0xFFFF;
      return put(name_of(number)) ? number : 0;
    }
    static std::atomic<uint32_t> counter{0};
    // The counter moves the start on for calls within the same clock tick, so they do not all
    // begin with the same name.
    const uint32_t start = static_cast<uint32_t>(GetTickCount()) + counter.fetch_add(1) * 7919u;
    // Sixteen bits have 0x10000 values, so this many steps try each number once before giving up;
    // 0 is passed over because it is the failure answer.
    for (uint32_t attempt = 0; attempt < 0x10000; ++attempt) {
      const DWORD number = (start + attempt) & 0xFFFF;
      if (number == 0) continue;
      const std::u16string name = name_of(number);
      if (name.size() >= MAX_PATH) {
        SetLastError(kErrorFilenameExcedRange);
        return 0;
      }
      // CREATE_NEW both tests and takes the name in one step, so two callers cannot be given the
      // same one. The empty file stays behind to keep the name reserved.
      HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == kErrorFileExists) continue;
        return 0;
      }
      CloseHandle(file);
      put(name);
      return number;
    }
    SetLastError(kErrorFileExists);
    return 0;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
}

BOOL FileTimeToDosDateTime(const FILETIME* file_time, WORD* dos_date, WORD* dos_time) noexcept {
  if (FailOnDemand("FileTimeToDosDateTime")) return kFalse;
  if (file_time == nullptr || dos_date == nullptr || dos_time == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  SYSTEMTIME t{};
  if (!FileTimeToSystemTime(file_time, &t)) return kFalse;
  // The date has 7 bits for the year since 1980, so 2107 is the last, and the time has 5 bits for
  // the seconds, so they are halved. 2024-03-15 13:45:31 gives the date 44<<9 | 3<<5 | 15 = 0x586F
  // and the time 13<<11 | 45<<5 | 15 = 0x6DAF, which reads back as 30 seconds.
  if (t.wYear < 1980 || t.wYear > 2107) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  *dos_date = static_cast<WORD>(((t.wYear - 1980) << 9) | (t.wMonth << 5) | t.wDay);
  *dos_time = static_cast<WORD>((t.wHour << 11) | (t.wMinute << 5) | (t.wSecond / 2));
  return kTrue;
}

// --- beyond Windows ---

std::u16string GetReopenPath(HANDLE file) {
  // The path leads to the open file even after a rename, but just while this handle is open. It
  // starts with a separator, so CreateFileW resolves it on the current drive, whose root must be
  // "/" for it to arrive unchanged.
  const int fd = GetFileDescriptor(file);
  if (fd < 0) return std::u16string();
  return detail::Utf8ToUtf16("/proc/self/fd/" + std::to_string(fd));
}

uint64_t CreateFileCallCount() noexcept { return g_create_file_calls.load(std::memory_order_relaxed); }

int GetFileDescriptor(HANDLE file) noexcept {
  auto object = FileOf(file);
  // The descriptor still belongs to the handle: the caller must not close it, and it is invalid
  // once the handle is closed. -1 stands for a handle that is not a file.
  return object != nullptr ? object->fd : -1;
}

// The folder must be a native path without a closing slash, because IsOwnerOnly expects the slash
// right behind it.
ScopedOwnerOnlyFolder::ScopedOwnerOnlyFolder(std::string folder) : m_folder(std::move(folder)) {
  OwnerOnlyFolders& o = TheOwnerOnlyFolders();
  std::lock_guard lock(o.mutex);
  o.folders.insert(m_folder);
}

ScopedOwnerOnlyFolder::~ScopedOwnerOnlyFolder() {
  OwnerOnlyFolders& o = TheOwnerOnlyFolders();
  std::lock_guard lock(o.mutex);
  // Erases one entry by iterator; erasing by value would also drop the entries of other scopes on
  // the same folder.
  if (const auto found = o.folders.find(m_folder); found != o.folders.end()) o.folders.erase(found);
}

}  // namespace win32
