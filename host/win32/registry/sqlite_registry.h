// The registry kept in one SQLite database, "registry.db" in a given folder:
// keys as paths under the predefined roots, values typed as Windows keeps
// them (REG_SZ as UTF-16 with its terminator, REG_DWORD, REG_QWORD,
// REG_BINARY, ...) together with the variant tag the host's storage wrote,
// so that a value reads back with its tag.
//
// Names of keys and values compare without regard to ASCII case and keep
// the case they were first written with. Paths separate keys by "\"; an
// empty component is invalid (87). Subkeys enumerate in name order, values
// in the order they were first set.
//
// A new file is built beside its place without syncs and moved in whole
// (new_database.h): a kill while it is made leaves no registry.db.
//
// Durability: the database runs in WAL mode with synchronous FULL; every
// write call (create or delete a key, set or delete a value) is one
// transaction, committed before the call returns, so nothing a returned
// write call stored is lost when the process is killed afterwards (a write
// call of Open's initialiser is part of the opening transaction). Other
// connections (threads or processes) wait up to a busy time-out for the
// write lock.
//
// Watchers are told of every change after its commit, on the writing
// thread, with no lock of the registry held (a watcher may call it).
// Changes committed by other connections (other objects or processes on
// the same file) are kept in a bounded change log inside the database;
// PollChanges tells the watchers of those committed since its last call.
//
// Answers are Win32 errors: 0, 2 missing key or value, 5 a key that still
// has subkeys, 6 a key id that names no key, 87 a bad argument, 234 a
// buffer too small, 259 no more items, 1018 a key deleted since it was
// opened, 112 a write refused for want of space ("no space left"), 1016
// any other database failure.
//
// Threading: thread-safe; one connection per object, calls serialised on
// it. Several objects and processes may open the same database.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

struct sqlite3;
struct sqlite3_stmt;

namespace win32 {

class SqliteRegistry {
 public:
  // A key: a predefined root's id, or the id of a key below one. Ids are
  // never reused, so an id of a deleted key stays deleted.
  using KeyId = int64_t;

  static constexpr DWORD kErrorFileNotFound = 2;
  static constexpr DWORD kErrorPathNotFound = 3;
  static constexpr DWORD kErrorAccessDenied = 5;
  static constexpr DWORD kErrorInvalidHandle = 6;
  static constexpr DWORD kErrorInvalidParameter = 87;
  static constexpr DWORD kErrorMoreData = 234;
  static constexpr DWORD kErrorDiskFull = 112;
  static constexpr DWORD kErrorNoMoreItems = 259;
  static constexpr DWORD kErrorRegistryIoFailed = 1016;
  static constexpr DWORD kErrorKeyDeleted = 1018;

  // The predefined roots, by their handle values.
  static constexpr uintptr_t kClassesRoot = 0x80000000;
  static constexpr uintptr_t kCurrentUser = 0x80000001;
  static constexpr uintptr_t kLocalMachine = 0x80000002;
  static constexpr uintptr_t kUsers = 0x80000003;
  static constexpr uintptr_t kCurrentConfig = 0x80000005;

  static constexpr const char* kFileName = "registry.db";

  struct Value {
    std::u16string name;  // as first written
    DWORD type = 0;
    std::vector<uint8_t> data;
    std::optional<uint32_t> tag;  // the variant tag written with it, if any
  };

  enum class ChangeKind : uint32_t { kKeyCreated, kKeyDeleted, kValueSet, kValueDeleted };
  struct Change {
    ChangeKind kind;
    KeyId key;                  // the key created or deleted, or the key holding the value
    std::u16string path;        // that key's full path from its root's name
    std::u16string value_name;  // for value changes
  };
  using Watcher = std::function<void(const Change&)>;

  // A registry database carries this application id and schema version in
  // its header; a database with another id is never written to.
  static constexpr uint32_t kApplicationId = 0x5A545252;  // "ZTRR"
  // Version 2 added the change log; a version-1 database gets it on open.
  static constexpr int kSchemaVersion = 2;
  // Rows of the change log kept; a poller further behind tells every watch.
  static constexpr int64_t kChangeLogSize = 1024;

  // Why Open refused: the Win32 error it answers, and the cause in words
  // ("registry.db is not a SQLite database", "... is truncated (...)",
  // "... is a folder", "... has schema version 2, newer than ...", ...).
  struct OpenFailure {
    DWORD error = 0;
    std::string cause;
  };
  // Runs inside the transaction that checks the database (and makes the
  // schema of a new one): its write calls commit with that transaction, and
  // a nonzero answer undoes all of them. Called on the opening thread.
  using Initialiser = std::function<DWORD(const std::shared_ptr<SqliteRegistry>& registry)>;

  // Opens (creating when missing) <folder>/registry.db; the folder must
  // exist. A new file is readable and writable by its owner only and gets
  // the application id and schema version. An existing database is checked
  // before anything is written to it: one that holds objects but not our
  // application id, one of another schema version, one whose tables are not
  // the registry's, and a damaged or truncated one are refused and left as
  // they were. Null with *error (when given) set on failure: 3 for a missing
  // folder, 5 for a file that may not be opened (read-only, a folder), 1016
  // for one that is no registry database or cannot be read.
  static std::shared_ptr<SqliteRegistry> Open(const std::string& folder, DWORD* error = nullptr);
  // The same, running `initialise` (may be empty) in the opening
  // transaction, with the cause of a failure in *failure (when given).
  static std::shared_ptr<SqliteRegistry> Open(const std::string& folder, const Initialiser& initialise,
                                              OpenFailure* failure);

  ~SqliteRegistry();
  SqliteRegistry(const SqliteRegistry&) = delete;
  SqliteRegistry& operator=(const SqliteRegistry&) = delete;

  // The id of a predefined root (one of the handle values above), 0 for
  // any other value.
  static KeyId RootKey(uintptr_t root) noexcept;

  // The key at `path` below `parent` ("" is `parent` itself).
  DWORD OpenKey(KeyId parent, std::u16string_view path, KeyId* key);
  // The same, creating what is missing; *created tells whether the last key
  // was made by this call.
  DWORD CreateKey(KeyId parent, std::u16string_view path, KeyId* key, bool* created = nullptr);
  // Deletes the key at `path` (not empty) below `parent` with its values;
  // without `tree` a key with subkeys gives 5.
  DWORD DeleteKey(KeyId parent, std::u16string_view path, bool tree);

  // The key's own name, as created (a root's is "HKEY_LOCAL_MACHINE" etc).
  DWORD KeyName(KeyId key, std::u16string* name);
  // The key's full path from its root's name.
  DWORD KeyPath(KeyId key, std::u16string* path);
  DWORD QueryInfoKey(KeyId key, DWORD* subkeys, DWORD* values);
  // Subkey `index` in name order; 259 past the last.
  DWORD EnumKey(KeyId key, DWORD index, std::u16string* name, KeyId* subkey = nullptr);
  // Value `index` in the order of first setting; 259 past the last.
  DWORD EnumValue(KeyId key, DWORD index, Value* value);

  DWORD GetValue(KeyId key, std::u16string_view name, Value* value);
  // As RegQueryValueExW: any of type, data and size may be null; with a null
  // `data` only the size is given; a short *size gives 234 and the size
  // needed.
  DWORD QueryValue(KeyId key, std::u16string_view name, DWORD* type, BYTE* data, DWORD* size);
  DWORD SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size,
                 std::optional<uint32_t> tag = std::nullopt);
  DWORD DeleteValue(KeyId key, std::u16string_view name);

  // Runs `body` on this thread as one transaction: the write calls it makes
  // are committed together when it answers 0, and none of them when it
  // answers anything else (that answer is returned) or a commit fails.
  // Watchers hear of the changes after the commit. Other threads' calls
  // wait meanwhile.
  DWORD Atomically(const std::function<DWORD()>& body);

  // Calls `watcher` for every change to `key` (its values, its subkeys
  // made or deleted, the key's own deletion) and, with `subtree`, to every
  // key below it. Answers the watch's id, 0 for a key that does not exist.
  // A write running while Unwatch is called may still call the watcher once.
  uint64_t Watch(KeyId key, bool subtree, Watcher watcher);
  void Unwatch(uint64_t id);

  // Tells the watchers of the changes other connections committed since the
  // last call (or since Open), on the calling thread; this object's own
  // writes were told when they were made and are not told again. A poller
  // so far behind that the log no longer holds what it missed tells every
  // watch once, of a change to its own key. Answers 0 or 1016.
  DWORD PollChanges();

  // Whether a write was refused for want of space since the registry was
  // opened.
  bool RefusedForSpace() const noexcept { return m_refused_for_space.load(); }

  // Copies every committed write from the log into the database file,
  // waiting for readers as it must, and empties the log (a full checkpoint
  // that truncates). Answers 0 or 1016.
  DWORD Checkpoint();

 private:
  // A change committed, and the keys whose watchers hear of it: any watch
  // on `direct`, subtree watches on `above`.
  struct Pending {
    Change change;
    std::vector<KeyId> direct;
    std::vector<KeyId> above;
  };
  class Query;
  class Transaction;

  enum class Shape { kEmpty, kOurs, kWithoutLog };

  explicit SqliteRegistry(sqlite3* db, std::string path) noexcept;
  // Builds a new database at `temporary`: schema and the initialiser's
  // values, every connection closed; false with *failure set.
  static bool Build(const std::string& temporary, const Initialiser& initialise, OpenFailure* failure);
  bool Initialise(const std::shared_ptr<SqliteRegistry>& self, const Initialiser& initialise, OpenFailure* failure);
  // What the database is, without writing to it; false with *failure set for
  // one that is refused. `verify` checks every page as well.
  bool Inspect(bool verify, Shape* shape, OpenFailure* failure);
  // The cause of SQLite's answer `rc` on this database.
  std::string Explain(int rc);
  // The Win32 error for a failed write: 112 when the disk is full.
  DWORD WriteFailure(int rc) noexcept;
  DWORD LastWriteFailure() noexcept;

  // Everything below runs under m_mutex.
  sqlite3_stmt* Statement(const char* sql);
  DWORD CheckKey(KeyId key);
  DWORD Walk(KeyId parent, std::u16string_view path, bool create, KeyId* key, bool* created,
             std::vector<KeyId>* made);
  DWORD Lineage(KeyId key, std::vector<KeyId>* ids, std::u16string* path);
  DWORD Subtree(KeyId key, std::vector<KeyId>* ids);
  DWORD ReadValue(sqlite3_stmt* row, Value* value);
  DWORD Describe(ChangeKind kind, KeyId key, std::u16string_view value_name, std::vector<Pending>* out);

  // Appends the change to the log inside the running write transaction.
  DWORD Log(ChangeKind kind, KeyId key, std::u16string_view value_name);

  bool Watched() const;
  // Inside an enclosing transaction, keeps committed changes for its commit.
  void Defer(std::vector<Pending>* changes);
  void Notify(const std::vector<Pending>& changes);

  // Recursive: the initialiser of Open calls the registry while the opening
  // transaction holds it.
  std::recursive_mutex m_mutex;
  sqlite3* m_db;
  std::string m_path;
  // A new file being built under its temporary name: nothing waits for the
  // disk, the file is synced once when it is moved into its place.
  bool m_unsynced = false;
  int m_depth = 0;                  // open transactions
  std::vector<Pending> m_deferred;  // changes awaiting the outermost commit
  std::map<const char*, sqlite3_stmt*> m_statements;
  std::atomic<bool> m_refused_for_space{false};
  int64_t m_origin = 0;      // marks this object's rows in the change log
  int64_t m_seen = 0;        // the last change log row told or skipped
  int64_t m_data_version = -1;
  // This object's rows in the write transaction running: 0 none, -1 some undone.
  int64_t m_logged_first = 0;
  int64_t m_logged_last = 0;

  struct WatchEntry {
    KeyId key;
    bool subtree;
    std::shared_ptr<Watcher> watcher;
    std::u16string path;  // the key's full path, for other connections' changes
  };
  mutable std::mutex m_watch_mutex;
  std::map<uint64_t, WatchEntry> m_watches;
  uint64_t m_next_watch = 1;
};

}  // namespace win32

#pragma GCC visibility pop
