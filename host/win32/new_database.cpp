#include "win32/new_database.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "win32/file_replace.h"

namespace win32 {
namespace {

constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The temporary and SQLite's files of it; a failed removal shows at the
// next build, which removes them again before it begins.
void RemoveBuild(const std::string& temporary) {
  ::unlink(temporary.c_str());
  for (const char* suffix : kCompanions) ::unlink((temporary + suffix).c_str());
}

// A descriptor of the temporary holding its lock, or -1 with errno set:
// the name was taken again if another maker removed or placed it meanwhile.
int LockTemporary(const std::string& path, const std::string& temporary, bool* exists) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (Exists(path)) {
      *exists = true;
      return -1;
    }
    if (errno != ENOENT) return -1;
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // A link left at the name leads nowhere we write: the link goes.
      if (errno == ELOOP && ::unlink(temporary.c_str()) == 0) continue;
      return -1;
    }
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat held {};
    struct stat named {};
    if (rc == 0 && ::fstat(fd, &held) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      if (!Exists(path)) return fd;
      // Placed while this maker waited: what is left at the temporary's
      // name is a killed maker's.
      RemoveBuild(temporary);
      ::close(fd);
      *exists = true;
      return -1;
    }
    const int e = errno;
    ::close(fd);
    if (rc != 0) {
      errno = e;
      return -1;
    }
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

std::string NewDatabaseTemporary(const std::string& path) { return path + ".new"; }

NewDatabase PlaceNewDatabase(const std::string& path, const std::function<bool(const std::string& temporary)>& build,
                             int* error) {
  *error = 0;
  const std::string temporary = NewDatabaseTemporary(path);
  bool exists = false;
  const int fd = LockTemporary(path, temporary, &exists);
  if (fd < 0) {
    if (exists) return NewDatabase::kExists;
    *error = errno;
    return NewDatabase::kFailed;
  }
  const auto failed = [&](int e) {
    RemoveBuild(temporary);
    ::close(fd);
    *error = e;
    return NewDatabase::kFailed;
  };
  // A killed maker's file and log are not begun from.
  if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) return failed(errno);
  for (const char* suffix : kCompanions) {
    if (::unlink((temporary + suffix).c_str()) != 0 && errno != ENOENT) return failed(errno);
  }
  if (!build(temporary)) {
    RemoveBuild(temporary);
    ::close(fd);
    return NewDatabase::kBuildFailed;
  }
  for (const char* suffix : {"-wal", "-journal"}) {
    if (Exists(temporary + suffix)) return failed(EIO);
  }
  if (::fsync(fd) != 0) return failed(errno);
  // Never over a file made meanwhile by a maker that does not take the
  // temporary's lock (an earlier version of this program): that one wins.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    const int e = errno;
    if (e == EEXIST) {
      RemoveBuild(temporary);
      ::close(fd);
      return NewDatabase::kExists;
    }
    if (e != EINVAL && e != ENOSYS) return failed(e);
    // A file system without the flag: a link is made only where no name is.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
      const int linked = errno;
      if (linked != EEXIST) return failed(linked);
      RemoveBuild(temporary);
      ::close(fd);
      return NewDatabase::kExists;
    }
    ::unlink(temporary.c_str());
  }
  ::unlink((temporary + "-shm").c_str());  // SQLite's, of the build
  const int synced = SyncFolderOf(path);
  ::close(fd);
  if (synced != 0) {
    *error = synced;
    return NewDatabase::kFailed;
  }
  return NewDatabase::kPlaced;
}

}  // namespace win32
