#include "win32/files/file_owners.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "win32/files/files.h"
#include "win32/security/identity_internal.h"
#include "win32/system/bytes_less.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using FileKey = std::pair<uint64_t, uint64_t>;

struct Owners {
  std::mutex mutex;
  std::map<FileKey, SidBytes> files;  // absent: the process's user
  std::map<SidBytes, std::vector<std::string>, BytesLess> writable;  // native folders
};

Owners& TheOwners() {
  static Owners* owners = new Owners;
  return *owners;
}

SidBytes ImpersonatedUser() {
  const std::shared_ptr<detail::TokenState> token = detail::ThreadImpersonation();
  if (token == nullptr) return {};
  std::lock_guard lock(token->mutex);
  return token->identity.user;
}

bool Inside(const std::string& folder, const std::string& path) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || path[folder.size()] == '/');
}

}  // namespace

BOOL GetFileOwner(const char16_t* path, SidBytes* owner) noexcept {
  if (owner == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  try {
    std::string native;
    if (const DWORD error = ResolveNativePath(path, &native); error != 0) {
      SetLastError(error);
      return kFalse;
    }
    struct stat st{};
    if (::lstat(native.c_str(), &st) != 0) {
      SetLastError(errno == ENOENT ? kErrorFileNotFound : kErrorPathNotFound);
      return kFalse;
    }
    {
      Owners& o = TheOwners();
      std::lock_guard lock(o.mutex);
      const auto found = o.files.find(FileKey{st.st_dev, st.st_ino});
      if (found != o.files.end()) {
        *owner = found->second;
        return kTrue;
      }
    }
    *owner = GetProcessIdentity().user;
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

void SetUserWritableFolders(const SidBytes& user, const std::vector<std::u16string>& folders) {
  std::vector<std::string> natives;
  for (const std::u16string& folder : folders) {
    std::string native;
    if (ResolveNativePath(folder.c_str(), &native) == 0) natives.push_back(native);
  }
  Owners& o = TheOwners();
  std::lock_guard lock(o.mutex);
  if (folders.empty()) {
    o.writable.erase(user);
  } else {
    o.writable[user] = std::move(natives);
  }
}

namespace detail {

DWORD CheckFileCreation(const std::string& native) noexcept {
  try {
    const SidBytes user = ImpersonatedUser();
    if (user.empty()) return 0;
    Owners& o = TheOwners();
    std::lock_guard lock(o.mutex);
    const auto found = o.writable.find(user);
    if (found == o.writable.end()) return 0;
    for (const std::string& folder : found->second) {
      if (Inside(folder, native)) return 0;
    }
    return kErrorAccessDenied;
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
}

void RecordFileCreated(uint64_t device, uint64_t inode) noexcept {
  try {
    SidBytes user = ImpersonatedUser();
    Owners& o = TheOwners();
    std::lock_guard lock(o.mutex);
    if (user.empty()) {
      o.files.erase(FileKey{device, inode});
    } else {
      o.files[FileKey{device, inode}] = std::move(user);
    }
  } catch (...) {
    // Memory ran out: the file stays the process's.
  }
}

void ForgetFileOwner(uint64_t device, uint64_t inode) noexcept {
  Owners& o = TheOwners();
  std::lock_guard lock(o.mutex);
  o.files.erase(FileKey{device, inode});
}

void ResetFileOwners() noexcept {
  Owners& o = TheOwners();
  std::lock_guard lock(o.mutex);
  o.files.clear();
  o.writable.clear();
}

}  // namespace detail
}  // namespace win32
