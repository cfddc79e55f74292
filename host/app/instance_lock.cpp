/*
 * Ties the folder's lock to an open descriptor: Acquire keeps it in m_fd only once the pid is
 * written, and closing it gives up the lock.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ztr_app {

InstanceLock::~InstanceLock() {
  if (m_fd >= 0) ::close(m_fd);
}

InstanceLock::Outcome InstanceLock::Acquire(const std::string& folder, std::string* message) {
  const std::string path = folder + "/" + kFileName;
  // Close-on-exec: processes the product starts must not keep the folder.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *message = "cannot create the lock file " + path + ": " + std::strerror(errno);
    return Outcome::kFailed;
  }
  // The lock belongs to this open of the file, so a second Acquire on a held folder gets kBusy
  // even from the same object.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e != EWOULDBLOCK) {
      ::close(fd);
      *message = "cannot lock " + path + ": " + std::strerror(e);
      return Outcome::kFailed;
    }
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    std::string pid;
    // Stops at the newline; a failed or empty read leaves the pid empty.
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) pid.push_back(text[i]);
    // The holder writes its pid just after taking the lock.
    *message = "the data folder " + folder + " is in use by another ztr-service (pid " +
               (pid.empty() ? std::string("not known yet") : pid) + ")";
    return Outcome::kBusy;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first matters: "812" written over "40771" would leave a stray tail.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const int e = errno;
    ::close(fd);
    *message = "cannot write " + path + ": " + std::strerror(e);
    return Outcome::kFailed;
  }
  // An earlier lock is dropped only now, so a failed Acquire keeps it.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
  return Outcome::kHeld;
}

}  // namespace ztr_app
