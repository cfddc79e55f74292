// A storage that fails on demand: a SQLite VFS over the default one that
// answers SQLITE_FULL to every write from a chosen one on, as a disk that
// filled up would. Installed as the default VFS for the object's lifetime,
// so every connection opened meanwhile (the registry's among them) goes
// through it. One at a time; not for use across threads that open
// connections while it is installed or removed.
#pragma once

#include <cstddef>

struct sqlite3_vfs;

namespace oru::test {

class FailingVfs {
 public:
  FailingVfs();
  ~FailingVfs();
  FailingVfs(const FailingVfs&) = delete;
  FailingVfs& operator=(const FailingVfs&) = delete;

  // Writes from the n-th one on (counted from now, 1 the next) answer
  // SQLITE_FULL; 0 lets every write through again. With `file` only the
  // writes to the files of that database count and fail (those whose name
  // starts with it: "reports.db" takes its log too), for files opened from
  // then on.
  void FailFromWrite(size_t n, const char* file = nullptr);
  // Writes counted since the last FailFromWrite (or since installing).
  size_t Writes() const;
};

}  // namespace oru::test
