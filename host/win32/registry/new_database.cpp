#include "win32/registry/new_database.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace win32 {
namespace {

constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The temporary and SQLite's files of it: 0 or errno of the first that
// could not go.
int RemoveBuild(const std::string& temporary) {
  int rc = 0;
  for (const std::string& name :
       {temporary, temporary + kCompanions[0], temporary + kCompanions[1], temporary + kCompanions[2]}) {
    if (::unlink(name.c_str()) != 0 && errno != ENOENT && rc == 0) rc = errno;
  }
  return rc;
}

// The folder, its lock taken: makers take turns on the folder itself, never
// on a file SQLite opens (closing another descriptor of such a file would
// drop this process's SQLite locks on it). -1 with errno set.
int LockFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

std::string NewDatabaseTemporary(const std::string& path) { return path + ".new"; }

NewDatabase PlaceNewDatabase(const std::string& path, const std::function<bool(const std::string& temporary)>& build,
                             int* error) {
  *error = 0;
  const std::string temporary = NewDatabaseTemporary(path);
  const int folder = LockFolder(FolderOf(path));
  if (folder < 0) {
    *error = errno;
    return NewDatabase::kFailed;
  }
  const auto done = [&](NewDatabase outcome, int e) {
    ::close(folder);
    *error = e;
    return outcome;
  };
  // Under the lock no build runs: what is at the temporary's name is a
  // killed maker's, never begun from (a link left there goes, not its target).
  if (const int removed = RemoveBuild(temporary); removed != 0) return done(NewDatabase::kFailed, removed);
  if (Exists(path)) return done(NewDatabase::kExists, 0);
  if (errno != ENOENT) return done(NewDatabase::kFailed, errno);
  const int made = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (made < 0) return done(NewDatabase::kFailed, errno);
  ::close(made);
  const auto failed = [&](int e) {
    RemoveBuild(temporary);
    return done(NewDatabase::kFailed, e);
  };
  if (!build(temporary)) {
    RemoveBuild(temporary);
    return done(NewDatabase::kBuildFailed, 0);
  }
  for (const char* suffix : {"-wal", "-journal"}) {
    if (Exists(temporary + suffix)) return failed(EIO);
  }
  // Every connection to it is closed: this descriptor drops no one's lock.
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (synced != 0) return failed(synced);
  // Never over a file made meanwhile by a maker that does not take the
  // folder's lock (an earlier version of this program): that one wins.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    const int e = errno;
    if (e == EEXIST) {
      RemoveBuild(temporary);
      return done(NewDatabase::kExists, 0);
    }
    if (e != EINVAL && e != ENOSYS) return failed(e);
    // A file system without the flag: a link is made only where no name is.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
      const int linked = errno;
      RemoveBuild(temporary);
      return linked == EEXIST ? done(NewDatabase::kExists, 0) : done(NewDatabase::kFailed, linked);
    }
  }
  RemoveBuild(temporary);  // SQLite's -shm of the build, and the name the link left
  if (::fsync(folder) != 0) return done(NewDatabase::kFailed, errno);
  return done(NewDatabase::kPlaced, 0);
}

}  // namespace win32
