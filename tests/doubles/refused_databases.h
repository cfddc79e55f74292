// Files named registry.db that the registry refuses, each with the error
// and the start of the cause it answers, for the registry's own tests and
// for the program's.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace oru::test {

struct RefusedDatabase {
  const char* name;
  // Makes <folder>/registry.db (test assertions inside).
  void (*make)(const std::string& folder);
  uint32_t error;     // Win32 error of the open
  std::string cause;  // the start of the cause
};

inline void PrintTo(const RefusedDatabase& c, std::ostream* os) { *os << c.name; }

// Foreign, ForeignWithAWriteAheadLog, ForeignWithItsOwnId,
// LookAlikeWithoutConstraints, RandomBytes, Truncated, NewerSchema, Folder, Symlink, DanglingSymlink.
const std::vector<RefusedDatabase>& RefusedDatabases();

// The file's bytes; a folder reads as "(a folder)".
std::string FileBytes(const std::string& path);
// Runs `sql` on the database file at `path` with SQLite alone.
void RunSql(const std::string& path, const char* sql);
// A registry of this program in `folder`, with enough values to span many
// pages, closed (so checkpointed into the file).
void MakeFilledRegistry(const std::string& folder);

}  // namespace oru::test
