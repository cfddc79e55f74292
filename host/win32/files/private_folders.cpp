#include "win32/files/private_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace win32 {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// What was told already: a folder refused once is refused at every use.
std::set<std::string>& Told() {
  static std::set<std::string>* told = new std::set<std::string>;
  return *told;
}

FolderRefusalHandler& Handler() {
  static FolderRefusalHandler* handler = new FolderRefusalHandler;
  return *handler;
}

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Empty when ready, else why not.
std::string Refusal(const std::string& folder) {
  if (folder.empty()) return "no folder is set and $XDG_RUNTIME_DIR names none";
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // An umask may have taken the owner's bits of the one just made.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool restricted = fd >= 0 && ::fchmod(fd, 0700) == 0;
    if (fd >= 0) ::close(fd);
    if (!restricted) return std::string("it cannot be restricted (") + std::strerror(errno) + ")";
  } else if (errno != EEXIST) {
    return std::string("it cannot be created (") + std::strerror(errno) + ")";
  }
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return std::string("it cannot be read (") + std::strerror(errno) + ")";
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != ::geteuid()) {
    return "it is owned by uid " + std::to_string(st.st_uid) + ", not by this user (uid " +
           std::to_string(::geteuid()) + ")";
  }
  if ((st.st_mode & 077) != 0) return "it is open to group or others (mode " + Mode(st.st_mode) + ")";
  return std::string();
}

}  // namespace

std::string RuntimeFolder(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::string();
  return std::string(runtime) + "/" + name;
}

DWORD ReadyPrivateFolder(const std::string& folder, const char* purpose) noexcept {
  try {
    const std::string reason = Refusal(folder);
    if (reason.empty()) return 0;
    FolderRefusalHandler handler;
    {
      std::lock_guard lock(HandlerMutex());
      if (Told().insert(folder + '\n' + reason).second) handler = Handler();
    }
    if (handler) handler(folder, purpose, reason);
  } catch (...) {
  }
  return kErrorAccessDenied;
}

void SetFolderRefusalHandler(FolderRefusalHandler handler) {
  std::lock_guard lock(HandlerMutex());
  Handler() = std::move(handler);
  Told().clear();
}

}  // namespace win32
