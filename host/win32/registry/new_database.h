// Making a new SQLite database where nothing may see it before it is whole.
// The file is built beside its place under "<name>.new" by a builder that
// needs no syncs (nothing else opens that name), then synced once, moved
// into its place without replacing anything there and its folder synced.
// A kill at any point leaves either no database at its place or the whole
// new one; a leftover "<name>.new" (with SQLite's "-wal", "-shm" and
// "-journal" files of it) is rebuilt from nothing by the next maker, never
// opened as the database. Makers (threads or processes) take turns on the
// folder's lock; one that finds the database made meanwhile leaves it.
//
// Threading: thread-safe.
#pragma once

#include <functional>
#include <string>

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

enum class NewDatabase {
  kPlaced,       // the built file is at its place, durable
  kExists,       // something is at the place already (made meanwhile): left as it is, nothing built
  kBuildFailed,  // the builder answered false; nothing is left behind
  kFailed,       // a file call failed: errno in *error; nothing left behind, or the placed file whole
};

// Builds `path` through `build`, which is given the temporary's path (an
// empty file, the owner's alone) and answers whether it made the database
// whole there and closed every connection to it (a "-wal" or "-journal"
// left beside it counts as not whole).
NewDatabase PlaceNewDatabase(const std::string& path, const std::function<bool(const std::string& temporary)>& build,
                             int* error);

// The temporary's name for `path`.
std::string NewDatabaseTemporary(const std::string& path);

}  // namespace win32

#pragma GCC visibility pop
