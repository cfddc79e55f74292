/*
 * Wraps SQLite's default VFS in one that passes calls through and can refuse writes. The
 * constructor finds the base VFS, fills g_vfs and makes it the default. Open then pairs each file
 * SQLite opens with a base file, which the other file functions reach through Base. Write numbers
 * the counted writes and compares them with the limit set by FailFromWrite. The state is global,
 * because SQLite calls plain functions.
 */
#include "doubles/failing_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace oru::test {

namespace {

std::atomic<size_t> g_writes{0};
// Number of the first write to refuse, on g_writes' count from 1; 0 refuses none.
std::atomic<size_t> g_fail_from{0};
sqlite3_vfs* g_base = nullptr;
// SQLite keeps pointers to this and to g_methods instead of copying them, so both need static
// storage.
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;
// The name the counted files' names start with; empty: every file. Set
// before the files it is for are opened; constant-initialised, as a
// preloaded library may set it before this file's dynamic initialisers run.
char g_only_file[256];

// A file of the base VFS, followed by what it needs.
struct File {
  // Must stay first: SQLite hands back a sqlite3_file*, and the casts to File* rely on the two
  // sharing an address.
  sqlite3_file file;  // our methods
  sqlite3_file* base;
  bool counted;
};

sqlite3_file* Base(sqlite3_file* file) { return reinterpret_cast<File*>(file)->base; }

int Close(sqlite3_file* file) {
  sqlite3_file* base = Base(file);
  const int rc = base->pMethods != nullptr ? base->pMethods->xClose(base) : SQLITE_OK;
  sqlite3_free(base);
  return rc;
}
int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  return Base(f)->pMethods->xRead(Base(f), data, amount, offset);
}
int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (!reinterpret_cast<File*>(f)->counted) return Base(f)->pMethods->xWrite(Base(f), data, amount, offset);
  // Each counted write gets its own number, refused ones included. After FailFromWrite(3), writes
  // 1 and 2 reach the base file, while 3 and later return SQLITE_FULL with nothing written.
  const size_t n = ++g_writes;
  const size_t from = g_fail_from.load();
  if (from != 0 && n >= from) return SQLITE_FULL;
  return Base(f)->pMethods->xWrite(Base(f), data, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Base(f)->pMethods->xTruncate(Base(f), size); }
int Sync(sqlite3_file* f, int flags) { return Base(f)->pMethods->xSync(Base(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Base(f)->pMethods->xFileSize(Base(f), size); }
int Lock(sqlite3_file* f, int level) { return Base(f)->pMethods->xLock(Base(f), level); }
int Unlock(sqlite3_file* f, int level) { return Base(f)->pMethods->xUnlock(Base(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Base(f)->pMethods->xCheckReservedLock(Base(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Base(f)->pMethods->xFileControl(Base(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Base(f)->pMethods->xSectorSize(Base(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Base(f)->pMethods->xDeviceCharacteristics(Base(f)); }
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Base(f)->pMethods->xShmMap(Base(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Base(f)->pMethods->xShmLock(Base(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Base(f)->pMethods->xShmBarrier(Base(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return Base(f)->pMethods->xShmUnmap(Base(f), remove); }
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Base(f)->pMethods->xFetch(Base(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return Base(f)->pMethods->xUnfetch(Base(f), offset, page);
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* ours = reinterpret_cast<File*>(file);
  // After a failed open SQLite calls xClose only if pMethods is set. It stays null until the base
  // file is open, so the early returns below do their own cleanup.
  ours->file.pMethods = nullptr;
  ours->counted = true;
  // Decided once per open, so a later filter leaves open files as they are. With "reports.db" set,
  // /data/reports.db-wal counts and /data/other.db does not. A file without a name, as SQLite
  // opens temporary ones, counts whatever the filter.
  if (g_only_file[0] != '\0' && name != nullptr) {
    const char* slash = std::strrchr(name, '/');
    const char* base_name = slash != nullptr ? slash + 1 : name;
    ours->counted = std::strncmp(base_name, g_only_file, std::strlen(g_only_file)) == 0;
  }
  ours->base = static_cast<sqlite3_file*>(sqlite3_malloc(g_base->szOsFile));
  if (ours->base == nullptr) return SQLITE_NOMEM;
  // A base xOpen may fail before or after setting pMethods. Zeroing makes the test below tell the
  // two apart: only a file with methods has to be closed.
  std::memset(ours->base, 0, static_cast<size_t>(g_base->szOsFile));
  const int rc = g_base->xOpen(g_base, name, ours->base, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (ours->base->pMethods != nullptr) ours->base->pMethods->xClose(ours->base);
    sqlite3_free(ours->base);
    return rc;
  }
  // The version tells SQLite which methods it may call: shared memory needs 2, Fetch and Unfetch
  // need 3. It follows the base file's version so that methods the base lacks are not called, and
  // stops at 3, the last version this table fills in.
  g_methods = sqlite3_io_methods{std::min(ours->base->pMethods->iVersion, 3),
                                 Close,
                                 Read,
                                 Write,
                                 Truncate,
                                 Sync,
                                 FileSize,
                                 Lock,
                                 Unlock,
                                 CheckReservedLock,
                                 FileControl,
                                 SectorSize,
                                 DeviceCharacteristics,
                                 ShmMap,
                                 ShmLock,
                                 ShmBarrier,
                                 ShmUnmap,
                                 Fetch,
                                 Unfetch};
  ours->file.pMethods = &g_methods;
  return SQLITE_OK;
}

// These pass g_base on, not the VFS they were called with, since base functions may read fields of
// their own sqlite3_vfs, such as pAppData.
int Delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_base->xDelete(g_base, name, sync_dir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_base->xFullPathname(g_base, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void DlError(sqlite3_vfs*, int size, char* out) { g_base->xDlError(g_base, size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* name))(void) { return g_base->xDlSym(g_base, handle, name); }
void DlClose(sqlite3_vfs*, void* handle) { g_base->xDlClose(g_base, handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return g_base->xRandomness(g_base, size, out); }
int Sleep(sqlite3_vfs*, int micros) { return g_base->xSleep(g_base, micros); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return g_base->xGetLastError(g_base, size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_base->xCurrentTimeInt64(g_base, out); }

}  // namespace

FailingVfs::FailingVfs() {
  // Makes sure the platform's VFS is registered before it is looked up. The lookup must also come
  // before our own registration, or g_base would be g_vfs and its calls would recurse.
  sqlite3_initialize();
  g_base = sqlite3_vfs_find(nullptr);
  // Version 2 covers the fields up to xCurrentTimeInt64; the three nulls at the end belong to
  // version 3. The size makes SQLite allocate a whole File for each open.
  g_vfs = sqlite3_vfs{2,
                      static_cast<int>(sizeof(File)),
                      g_base->mxPathname,
                      nullptr,
                      "ztr-failing",
                      nullptr,
                      Open,
                      Delete,
                      Access,
                      FullPathname,
                      DlOpen,
                      DlError,
                      DlSym,
                      DlClose,
                      Randomness,
                      Sleep,
                      CurrentTime,
                      GetLastError,
                      CurrentTimeInt64,
                      nullptr,
                      nullptr,
                      nullptr};
  g_writes = 0;
  g_fail_from = 0;
  sqlite3_vfs_register(&g_vfs, 1);
}

FailingVfs::~FailingVfs() {
  sqlite3_vfs_unregister(&g_vfs);
  // Registering a known VFS again with 1 makes it the default once more.
  sqlite3_vfs_register(g_base, 1);
}

void FailingVfs::FailFromWrite(size_t n, const char* file) {
  std::snprintf(g_only_file, sizeof g_only_file, "%s", file != nullptr ? file : "");
  // The count restarts before the new limit is set: with 50 writes already counted, a limit of 3
  // could otherwise refuse the very next one.
  g_writes = 0;
  g_fail_from = n;
}

size_t FailingVfs::Writes() const { return g_writes.load(); }

}  // namespace oru::test
