/*
 * Keeps a registry tree of keys and values in one SQLite file that several processes may share.
 * Opening checks or creates the file and fills it in one transaction; after that a key or value
 * call takes m_mutex, runs cached statements and, when it writes, does so in a Transaction that
 * also adds a row to reg_changes. Once the write is committed and the mutex released, Notify tells
 * this object's watchers, while PollChanges reads the rows of other connections and tells the same
 * watchers. Writes nested in Atomically or the initialiser are savepoints, and their notifications
 * wait in m_deferred for the outermost commit.
 */
#include "win32/registry/sqlite_registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>

#include "win32/registry/new_database.h"
#include "win32/security/identity_internal.h"

namespace win32 {

namespace {

// How long a connection waits for another one's write lock.
constexpr int kBusyTimeoutMs = 5000;

// The tables as sqlite_schema keeps their text; a database whose tables
// read otherwise is not ours (a look-alike without the constraints would
// fail its first upsert only after other writes).
constexpr const char* kKeysTable =
    "CREATE TABLE reg_keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER REFERENCES reg_keys(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  UNIQUE(parent, name))";
// NOCASE on the column makes UNIQUE, lookups and ordering ignore case, but for ASCII letters only.
// The cascade takes a key's values away with it and works only while foreign_keys is on, which
// Initialise sees to for each connection.
constexpr const char* kValuesTable =
    "CREATE TABLE reg_values("
    "  key INTEGER NOT NULL REFERENCES reg_keys(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  tag INTEGER,"
    "  UNIQUE(key, name))";
// One row per change written, in the write's transaction, so that other
// connections learn which keys changed; `origin` marks the writing object.
constexpr const char* kChangesTable =
    "CREATE TABLE reg_changes("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  origin INTEGER NOT NULL,"
    "  kind INTEGER NOT NULL,"
    "  key INTEGER NOT NULL,"
    "  path TEXT NOT NULL,"
    "  value TEXT NOT NULL)";
constexpr const char* kLogChange =
    "INSERT INTO reg_changes(origin, kind, key, path, value) VALUES(?1, ?2, ?3, ?4, ?5)";
constexpr const char* kTrimChanges = "DELETE FROM reg_changes WHERE seq <= ?1";
constexpr const char* kChangesSince =
    "SELECT seq, origin, kind, key, path, value FROM reg_changes WHERE seq > ?1 ORDER BY seq";
// An aggregate answers one row even for an empty table; that row then holds NULL, which
// PollChanges tests for.
constexpr const char* kFirstChange = "SELECT min(seq) FROM reg_changes";
// An empty table gives 0, and AUTOINCREMENT starts at 1, so the very first row counts as not yet
// seen.
constexpr const char* kLastChange = "SELECT coalesce(max(seq), 0) FROM reg_changes";
// RootKey computes these ids from the root handles, so the two have to keep step. The NULL parent
// is where the climb of kLineage ends.
constexpr const char* kRoots =
    "INSERT INTO reg_keys(id, parent, name) VALUES"
    "  (1, NULL, 'HKEY_CLASSES_ROOT'), (2, NULL, 'HKEY_CURRENT_USER'), (3, NULL, 'HKEY_LOCAL_MACHINE'),"
    "  (4, NULL, 'HKEY_USERS'), (6, NULL, 'HKEY_CURRENT_CONFIG')";

constexpr const char* kFindChild = "SELECT id FROM reg_keys WHERE parent = ?1 AND name = ?2";
constexpr const char* kInsertKey = "INSERT INTO reg_keys(parent, name) VALUES(?1, ?2)";
constexpr const char* kKeyExists = "SELECT 1 FROM reg_keys WHERE id = ?1";
constexpr const char* kKeyName = "SELECT name FROM reg_keys WHERE id = ?1";
constexpr const char* kHasSubkeys = "SELECT 1 FROM reg_keys WHERE parent = ?1 LIMIT 1";
constexpr const char* kDeleteKey = "DELETE FROM reg_keys WHERE id = ?1";
constexpr const char* kCountSubkeys = "SELECT count(*) FROM reg_keys WHERE parent = ?1";
constexpr const char* kCountValues = "SELECT count(*) FROM reg_values WHERE key = ?1";
constexpr const char* kEnumKey = "SELECT id, name FROM reg_keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2";
constexpr const char* kEnumValue =
    "SELECT name, type, data, tag FROM reg_values WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2";
constexpr const char* kGetValue = "SELECT name, type, data, tag FROM reg_values WHERE key = ?1 AND name = ?2";
// The update leaves name and rowid alone: writing PATH over an existing Path replaces type, data
// and tag, but keeps the spelling Path and the value's place in the enumeration.
constexpr const char* kSetValue =
    "INSERT INTO reg_values(key, name, type, data, tag) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data, tag = excluded.tag";
constexpr const char* kDeleteValue = "DELETE FROM reg_values WHERE key = ?1 AND name = ?2";
// The depth is carried along to sort by, from the key itself at 0 up to its root; a recursive
// query promises no order on its own.
constexpr const char* kLineage =
    "WITH RECURSIVE up(id, parent, name, depth) AS ("
    "  SELECT id, parent, name, 0 FROM reg_keys WHERE id = ?1"
    "  UNION ALL SELECT k.id, k.parent, k.name, up.depth + 1 FROM reg_keys k JOIN up ON k.id = up.parent)"
    "SELECT id, name FROM up ORDER BY depth";
// The first row is the bound id itself, so the answer includes the key and not just what lies
// below it.
constexpr const char* kSubtree =
    "WITH RECURSIVE down(id) AS ("
    "  SELECT ?1 UNION ALL SELECT k.id FROM reg_keys k JOIN down ON k.parent = down.id)"
    "SELECT id FROM down";

// The text is fetched before its byte count, since fetching may convert the column and change the
// length. Using the count keeps a NUL inside the text, and SQL NULL becomes an empty string.
std::string ColumnText(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  const int bytes = sqlite3_column_bytes(row, column);
  return text != nullptr ? std::string(text, static_cast<size_t>(bytes)) : std::string();
}

// The components of a key path; false for an empty one.
bool SplitPath(std::u16string_view path, std::vector<std::string>* components) {
  components->clear();
  // The empty path names the starting key itself and gives no components.
  if (path.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(u'\\', start);
    const std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? end : end - start);
    // A leading, trailing or doubled backslash leaves an empty component. With a\b the list is a,
    // b; with a\\b the second part is empty and the whole path is refused, though components
    // already holds a.
    if (part.empty()) return false;
    components->push_back(detail::Utf16ToUtf8(part));
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

// The first column of every row of `sql`, as text; SQLite's answer.
int Rows(sqlite3* db, const char* sql, std::vector<std::string>* rows, const char* bound = nullptr) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  // SQLITE_STATIC lets SQLite use the caller's text without copying it; that holds because the
  // statement is finalized before this function returns.
  if (rc == SQLITE_OK && bound != nullptr) rc = sqlite3_bind_text(stmt, 1, bound, -1, SQLITE_STATIC);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) rows->push_back(ColumnText(stmt, 0));
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  // Also reached when preparing failed; finalizing a null statement does nothing.
  sqlite3_finalize(stmt);
  return rc;
}

// Reads the first row as a decimal number. No row at all counts as 0, and on failure the value is
// left as it was.
int Number(sqlite3* db, const char* sql, int64_t* value) {
  std::vector<std::string> rows;
  const int rc = Rows(db, sql, &rows);
  if (rc == SQLITE_OK) *value = rows.empty() ? 0 : std::strtoll(rows.front().c_str(), nullptr, 10);
  return rc;
}

// Meant for at most four bytes, as more would shift the first ones out. The bytes 0x10 0x00 give
// 0x10 << 8 | 0x00 = 4096.
uint32_t BigEndian(const unsigned char* bytes, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

}  // namespace

// One prepared statement of the cache, reset when the query ends.
class SqliteRegistry::Query {
 public:
  // Queries with the same sql share one statement, so two of them must not be alive at once. A
  // failed prepare is kept in m_rc and comes out of Step, which lets callers chain the binds and
  // check a single result.
  Query(SqliteRegistry& registry, const char* sql) : m_stmt(registry.Statement(sql)) {
    if (m_stmt == nullptr) m_rc = SQLITE_ERROR;
  }
  ~Query() {
    if (m_stmt != nullptr) {
      // Without the reset a statement left on a row would hold its read snapshot open after the
      // call. This touches the connection, so a Query has to be declared after the lock on
      // m_mutex, to be destroyed before the lock is released.
      sqlite3_reset(m_stmt);
      sqlite3_clear_bindings(m_stmt);
    }
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& Bind(int index, int64_t value) { return Check(sqlite3_bind_int64(m_stmt, index, value)); }
  Query& Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, because callers bind temporaries that are gone
    // before Step runs.
    return Check(sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  Query& BindBlob(int index, const void* data, DWORD size) {
    // A null pointer would bind NULL; an empty value is an empty blob.
    if (size == 0) return Check(sqlite3_bind_zeroblob(m_stmt, index, 0));
    return Check(sqlite3_bind_blob(m_stmt, index, data, static_cast<int>(size), SQLITE_TRANSIENT));
  }
  Query& BindNull(int index) { return Check(sqlite3_bind_null(m_stmt, index)); }

  // SQLITE_ROW, SQLITE_DONE or the first failure.
  int Step() {
    if (m_rc != SQLITE_OK) return m_rc;
    return sqlite3_step(m_stmt);
  }
  sqlite3_stmt* row() const noexcept { return m_stmt; }

 private:
  Query& Check(int rc) {
    // The first failure stays; later binds cannot cover it. With a null statement m_rc already
    // holds the error of the constructor.
    if (m_rc == SQLITE_OK && m_stmt != nullptr) m_rc = rc;
    return *this;
  }

  sqlite3_stmt* m_stmt;
  int m_rc = SQLITE_OK;
};

// One write call's transaction: rolled back unless committed. Inside
// another one (the opening transaction) it is a savepoint of that one.
class SqliteRegistry::Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at once, so what a call reads before it writes still
  // holds when it writes, and waiting for another writer happens here and not halfway through. A
  // savepoint needs no lock of its own, as the outer transaction has it.
  explicit Transaction(SqliteRegistry& registry) : m_registry(registry), m_nested(registry.m_depth > 0) {
    m_code = sqlite3_exec(m_registry.m_db, m_nested ? "SAVEPOINT write_call" : "BEGIN IMMEDIATE", nullptr, nullptr,
                          nullptr);
    m_open = m_code == SQLITE_OK;
    if (m_open) ++m_registry.m_depth;
  }
  ~Transaction() {
    // Nothing is undone if the transaction failed to begin or has been committed. A failed commit
    // leaves m_open set and so ends in a rollback here.
    if (!m_open) return;
    // ROLLBACK TO undoes the work but keeps the savepoint on the stack, hence the RELEASE. Nested
    // savepoints share one name, and SQLite takes the innermost that matches.
    sqlite3_exec(m_registry.m_db, m_nested ? "ROLLBACK TO write_call; RELEASE write_call" : "ROLLBACK", nullptr,
                 nullptr, nullptr);
    --m_registry.m_depth;
    // Rows undone leave their sequence numbers to the next writer.
    m_registry.m_logged_first = m_nested ? -1 : 0;
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Has to be checked before any write: if the transaction did not begin, statements would commit
  // one by one.
  DWORD Began() const noexcept { return m_open ? 0 : m_registry.WriteFailure(m_code); }
  DWORD Commit() {
    m_code = sqlite3_exec(m_registry.m_db, m_nested ? "RELEASE write_call" : "COMMIT", nullptr, nullptr, nullptr);
    if (m_code != SQLITE_OK) return m_registry.WriteFailure(m_code);
    m_open = false;
    // Lowered before the caller runs Defer, so that m_depth then counts just the transactions
    // around this one.
    --m_registry.m_depth;
    if (!m_nested) {
      // This object's own rows right after what it has seen need no poll.
      if (m_registry.m_logged_first > 0 && m_registry.m_logged_first == m_registry.m_seen + 1) {
        // With m_seen at 7 and own rows 8 to 10, m_seen becomes 10. Had another connection written
        // 8, the own rows would start at 9, m_seen would stay 7, and the next poll would read 8
        // and pass over 9 and 10 by their origin.
        m_registry.m_seen = m_registry.m_logged_last;
      }
      m_registry.m_logged_first = 0;
    }
    return 0;
  }
  // SQLite's answer to the last begin or commit.
  int code() const noexcept { return m_code; }

 private:
  SqliteRegistry& m_registry;
  bool m_nested;
  bool m_open = false;
  int m_code = SQLITE_OK;
};

// Opens without initial values and hands back the error code alone, without the cause.
std::shared_ptr<SqliteRegistry> SqliteRegistry::Open(const std::string& folder, DWORD* error) {
  OpenFailure failure;
  auto registry = Open(folder, Initialiser(), &failure);
  if (error != nullptr) *error = failure.error;
  return registry;
}

// Refuses what is not a plain file in an existing folder, builds a missing database through
// PlaceNewDatabase, then opens the file and has Initialise check and complete it. On failure it
// returns null with code and cause in the failure, if one was passed. For a file that was already
// there the initialiser runs at each opening, so it has to cope with values it wrote before.
std::shared_ptr<SqliteRegistry> SqliteRegistry::Open(const std::string& folder, const Initialiser& initialise,
                                                     OpenFailure* failure) {
  OpenFailure local;
  OpenFailure& out = failure != nullptr ? *failure : local;
  out = OpenFailure();
  auto fail = [&out](DWORD code, std::string cause) {
    out.error = code;
    out.cause = std::move(cause);
    return std::shared_ptr<SqliteRegistry>();
  };
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(kErrorPathNotFound, "the folder " + folder + " does not exist");
  }
  const std::string name = kFileName;
  const std::string path = folder + "/" + name;
  // lstat looks at the name itself; stat would follow a link and hide it.
  const bool existed = ::lstat(path.c_str(), &info) == 0;
  // A link, dangling or not, could lead the registry anywhere the user may write.
  if (existed && S_ISLNK(info.st_mode)) return fail(kErrorAccessDenied, name + " is a symbolic link");
  if (existed && S_ISDIR(info.st_mode)) return fail(kErrorAccessDenied, name + " is a folder");
  // A new file is made whole beside its place with its initial values, so
  // that its making waits for the disk once; the initialiser has run then.
  Initialiser pending = initialise;
  if (!existed) {
    int e = 0;
    switch (PlaceNewDatabase(path, [&](const std::string& temporary) { return Build(temporary, initialise, &out); },
                             &e)) {
      case NewDatabase::kPlaced:
        // The initial values are already in the placed file, so Initialise below must not write
        // them again.
        pending = nullptr;
        break;
      // The file has appeared since the lstat. It is opened like one that existed, with the
      // initialiser still pending.
      case NewDatabase::kExists:
        break;
      case NewDatabase::kBuildFailed:
        // Build has already filled in the code and cause.
        return std::shared_ptr<SqliteRegistry>();
      case NewDatabase::kFailed:
        if (e == ENOSPC || e == EDQUOT) return fail(kErrorDiskFull, name + " cannot be written: no space left on the device");
        if (e == EACCES || e == EPERM || e == EROFS) {
          return fail(kErrorAccessDenied, name + " cannot be created (" + std::strerror(e) + ")");
        }
        return fail(kErrorRegistryIoFailed, name + " cannot be opened (" + std::strerror(e) + ")");
    }
  }
  // Made here so that it is the owner's alone; SQLite gives its WAL and
  // shared-memory files the database file's mode.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Saved first, because building the message may change errno. ELOOP is what O_NOFOLLOW answers
    // when a link took the file's place after the lstat above.
    const int e = errno;
    if (e == ELOOP) return fail(kErrorAccessDenied, name + " is a symbolic link");
    if (e == EISDIR) return fail(kErrorAccessDenied, name + " is a folder");
    if (e == EACCES || e == EPERM || e == EROFS) {
      return fail(kErrorAccessDenied, name + (existed ? " is read-only (" : " cannot be created (") +
                                          std::strerror(e) + ")");
    }
    return fail(kErrorRegistryIoFailed, name + " cannot be opened (" + std::strerror(e) + ")");
  }
  ::close(fd);

  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (opened != SQLITE_OK) {
    // The handle is null when SQLite could not even allocate it; then the text comes from the code
    // alone. In other failures a handle exists and must still be closed.
    const std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    return fail((opened & 0xFF) == SQLITE_READONLY ? kErrorAccessDenied : kErrorRegistryIoFailed,
                name + " cannot be opened (" + text + ")");
  }
  // From here the object owns the connection, and its destructor closes it on each way out.
  // SQLITE_OPEN_NOMUTEX means that SQLite does not serialise calls on the connection; m_mutex
  // does.
  std::shared_ptr<SqliteRegistry> registry(new SqliteRegistry(db, path));
  if (!registry->Initialise(registry, pending, &out)) {
    // Closing would checkpoint a write-ahead log the file's owner left: a
    // refused file stays as it was.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return std::shared_ptr<SqliteRegistry>();
  }
  return registry;
}

SqliteRegistry::SqliteRegistry(sqlite3* db, std::string path) noexcept : m_db(db), m_path(std::move(path)) {}

// Makes a complete database at the temporary path: tables, roots and initial values, with the log
// folded in. The file has to exist beforehand, since it is opened without SQLITE_OPEN_CREATE. The
// initialiser must not keep the shared_ptr it gets, or the reset at the end would not close the
// connection.
bool SqliteRegistry::Build(const std::string& temporary, const Initialiser& initialise, OpenFailure* failure) {
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (opened != SQLITE_OK) {
    failure->error = kErrorRegistryIoFailed;
    failure->cause = std::string(kFileName) + " cannot be created (" +
                     (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened)) + ")";
    sqlite3_close(db);
    return false;
  }
  std::shared_ptr<SqliteRegistry> registry(new SqliteRegistry(db, temporary));
  // Has to be set before Initialise, which chooses the synchronous mode by it.
  registry->m_unsynced = true;
  if (!registry->Initialise(registry, initialise, failure)) return false;
  // The log folded into the file, so that the file alone is the database.
  if (const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      rc != SQLITE_OK) {
    failure->error = registry->WriteFailure(rc);
    failure->cause = registry->Explain(rc);
    return false;
  }
  // The last connection's close removes the log; one left is a file not whole.
  registry.reset();
  return true;
}

SqliteRegistry::~SqliteRegistry() {
  // Statements go first: sqlite3_close refuses with SQLITE_BUSY and leaves the connection open
  // while one is not finalized.
  for (auto& [sql, stmt] : m_statements) sqlite3_finalize(stmt);
  sqlite3_close(m_db);
}

// Turns a SQLite code into a sentence for the user. For a file that is damaged or no database it
// reads the header itself, to tell a foreign file, a truncated one and a damaged one apart.
std::string SqliteRegistry::Explain(int rc) {
  const std::string name = kFileName;
  // Extended codes keep the primary one in the low byte: SQLITE_BUSY_SNAPSHOT, 517, gives 517 &
  // 0xFF = 5, which is SQLITE_BUSY.
  const int primary = rc & 0xFF;
  if (primary == SQLITE_FULL) return name + " cannot be written: no space left on the device";
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return name + " is locked by another process";
  if (primary == SQLITE_READONLY) return name + " is read-only";
  if (primary != SQLITE_NOTADB && primary != SQLITE_CORRUPT) {
    return name + " cannot be read (" + sqlite3_errmsg(m_db) + ")";
  }
  // The header tells a file cut short from a damaged one.
  unsigned char header[100] = {};
  ssize_t got = -1;
  struct stat info {};
  const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    if (::fstat(fd, &info) == 0) got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
  }
  // The terminating NUL belongs to the file format's magic, so sizeof, 16 bytes, is the length to
  // compare.
  static constexpr char kMagic[] = "SQLite format 3";
  if (got < static_cast<ssize_t>(sizeof kMagic) || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return name + " is not a SQLite database";
  }
  const auto size = static_cast<uint64_t>(info.st_size);
  if (got < static_cast<ssize_t>(sizeof header)) {
    return name + " is truncated (" + std::to_string(size) + " bytes, shorter than its header)";
  }
  // The header keeps the page size in two bytes, where 65536 does not fit; the format writes 1 for
  // it.
  const uint32_t page_size_field = BigEndian(header + 16, 2);
  const uint64_t page_size = page_size_field == 1 ? 65536 : page_size_field;
  const uint32_t pages = BigEndian(header + 28, 4);
  // The page count holds when the change counter matches the one it was
  // written with.
  const bool pages_valid = pages != 0 && BigEndian(header + 24, 4) == BigEndian(header + 92, 4);
  // With 4096-byte pages and a count of 10 the file needs 40960 bytes; at 36864 it is reported as
  // truncated.
  if (page_size != 0 && pages_valid && size < page_size * pages) {
    return name + " is truncated (" + std::to_string(size) + " bytes of " + std::to_string(page_size * pages) + ")";
  }
  // Catches a cut where the page count cannot be relied on: 5000 bytes with 4096-byte pages leave
  // a rest of 904.
  if (page_size != 0 && size % page_size != 0) {
    return name + " is truncated (" + std::to_string(size) + " bytes, not a whole number of pages)";
  }
  return name + " is damaged";
}

// Maps a SQLite code to a registry error. A full disk has its own code and is also remembered in
// m_refused_for_space.
DWORD SqliteRegistry::WriteFailure(int rc) noexcept {
  if ((rc & 0xFF) != SQLITE_FULL) return kErrorRegistryIoFailed;
  m_refused_for_space = true;
  return kErrorDiskFull;
}

// Reads the connection's most recent error, so it must be called right after the failed statement,
// before another call on m_db replaces it.
DWORD SqliteRegistry::LastWriteFailure() noexcept { return WriteFailure(sqlite3_extended_errcode(m_db)); }

// Decides whether the file is empty, the registry's, the registry's without a change log, or to be
// refused with a cause. It writes nothing. Initialise calls it twice: with verify in a read
// transaction, then without it under the write lock, where the costly page check is not repeated.
bool SqliteRegistry::Inspect(bool verify, Shape* shape, OpenFailure* failure) {
  const std::string name = kFileName;
  auto refuse = [failure](std::string cause) {
    failure->error = kErrorRegistryIoFailed;
    failure->cause = std::move(cause);
    return false;
  };
  int64_t application_id = 0;
  int64_t version = 0;
  int64_t objects = 0;
  int rc = Number(m_db, "PRAGMA application_id", &application_id);
  if (rc == SQLITE_OK) rc = Number(m_db, "PRAGMA user_version", &version);
  if (rc == SQLITE_OK) rc = Number(m_db, "SELECT count(*) FROM sqlite_schema", &objects);
  if (rc != SQLITE_OK) return refuse(Explain(rc));
  // SQLite reports the id as a signed 32-bit number, so one above 0x7fffffff reads as negative;
  // the cast gives back the unsigned value. Initialise casts the other way when it writes.
  const auto id = static_cast<uint32_t>(application_id);
  // A file without tables may be filled if its id is unset or already the registry's. With any
  // other id it belongs to someone else, even when empty.
  if (objects == 0 && (id == 0 || id == kApplicationId)) {
    *shape = Shape::kEmpty;
    return true;
  }
  if (id != kApplicationId) return refuse(name + " is another application's database (application id " + Hex32(id) + ")");
  if (version > kSchemaVersion) {
    return refuse(name + " has schema version " + std::to_string(version) + ", newer than this program's " +
                  std::to_string(kSchemaVersion));
  }
  // Version 1 is the layout without reg_changes, which Initialise brings up to date; for it that
  // table is not asked for below.
  if (version != kSchemaVersion && version != 1) {
    return refuse(name + " has an unknown schema version " + std::to_string(version));
  }
  std::vector<std::pair<const char*, const char*>> tables{{"reg_keys", kKeysTable}, {"reg_values", kValuesTable}};
  if (version == kSchemaVersion) tables.emplace_back("reg_changes", kChangesTable);
  for (const auto& [table, sql] : tables) {
    std::vector<std::string> rows;
    rc = Rows(m_db, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1", &rows, table);
    if (rc != SQLITE_OK) return refuse(Explain(rc));
    if (rows.empty()) return refuse(name + " has no table " + table);
    // Compared byte for byte, so that even a space changed in the table constants makes existing
    // databases refused. A new layout needs a new schema version and a step in Initialise.
    if (rows.front() != sql) return refuse(name + " has a table " + table + " that is not the registry's");
  }
  if (verify) {
    std::vector<std::string> problems;
    rc = Rows(m_db, "PRAGMA quick_check", &problems);
    if (rc != SQLITE_OK) return refuse(Explain(rc));
    // quick_check answers the single row ok for a sound file and otherwise one row per problem.
    if (problems.size() != 1 || problems.front() != "ok") {
      std::string cause = Explain(SQLITE_CORRUPT);
      // Explain may have found a truncation, which says more than SQLite's first problem; that one
      // is added only to the general answer.
      if (!problems.empty() && cause == name + " is damaged") cause += " (" + problems.front() + ")";
      return refuse(cause);
    }
  }
  *shape = version == kSchemaVersion ? Shape::kOurs : Shape::kWithoutLog;
  return true;
}

// Order matters here: look without writing, set the connection's modes, then check again, create
// or upgrade, and run the initialiser in one write transaction. A failure in that transaction
// rolls back tables and values together. m_mutex is held while the initialiser calls back into
// this object on the same thread, so it has to be a recursive mutex.
bool SqliteRegistry::Initialise(const std::shared_ptr<SqliteRegistry>& self, const Initialiser& initialise,
                                OpenFailure* failure) {
  std::unique_lock lock(m_mutex);
  // Set before the first statement, so that a lock held by another process is waited for here too.
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(m_db, 1);
  auto fail = [this, failure](int rc) {
    failure->error = (rc & 0xFF) == SQLITE_READONLY ? kErrorAccessDenied : kErrorRegistryIoFailed;
    failure->cause = Explain(rc);
    return false;
  };

  // First a look that writes nothing, not even the journal mode into the
  // header, so that a refused file stays as it was.
  Shape shape = Shape::kEmpty;
  // A read transaction makes the id, version, tables and page check come from one state of the
  // file.
  if (const int rc = sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr); rc != SQLITE_OK) return fail(rc);
  const bool known = Inspect(true, &shape, failure);
  sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
  if (!known) return false;

  std::string mode;
  const auto read_mode = [](void* out, int columns, char** values, char**) {
    if (columns > 0 && values[0] != nullptr) *static_cast<std::string*>(out) = values[0];
    return 0;
  };
  // Before the switch to the log, which a new file's build makes unsynced too.
  if (const int rc = sqlite3_exec(m_db, m_unsynced ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=FULL", nullptr,
                                 nullptr, nullptr);
      rc != SQLITE_OK)
    return fail(rc);
  if (const int rc = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", read_mode, &mode, nullptr); rc != SQLITE_OK)
    return fail(rc);
  if (mode != "wal") {
    failure->error = kErrorRegistryIoFailed;
    failure->cause = std::string(kFileName) + " cannot be switched to write-ahead logging";
    return false;
  }
  // A value overwritten or deleted (a secret found in clear, sealed since)
  // leaves no copy in the file's free space.
  if (const int rc = sqlite3_exec(m_db, "PRAGMA foreign_keys=ON; PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
      rc != SQLITE_OK)
    return fail(rc);

  Transaction transaction(*this);
  if (transaction.Began() != 0) return fail(transaction.code());
  // Again under the write lock: another connection may have made it since.
  if (!Inspect(false, &shape, failure)) return false;
  if (shape == Shape::kEmpty) {
    const std::string identity = "PRAGMA application_id=" + std::to_string(static_cast<int32_t>(kApplicationId)) +
                                 "; PRAGMA user_version=" + std::to_string(kSchemaVersion);
    for (const char* sql : {kKeysTable, kValuesTable, kChangesTable, kRoots, identity.c_str()}) {
      if (const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) return fail(rc);
    }
  } else if (shape == Shape::kWithoutLog) {
    // The table and the version change in one transaction, so no other connection finds the new
    // version without its log.
    const std::string version = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    for (const char* sql : {kChangesTable, version.c_str()}) {
      if (const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) return fail(rc);
    }
  }
  // Under the write lock, so that no other connection's change falls
  // between what this object has seen and what it will poll.
  if (const int rc = Number(m_db, kLastChange, &m_seen); rc != SQLITE_OK) return fail(rc);
  if (const int rc = Number(m_db, "PRAGMA data_version", &m_data_version); rc != SQLITE_OK) return fail(rc);
  {
    // Two 32-bit draws, one shifted by 31, fill 63 bits and keep the number from being negative.
    // It marks this object's rows in reg_changes; objects sharing an origin would take each
    // other's changes for their own.
    std::random_device random;
    m_origin = (static_cast<int64_t>(random()) << 31) ^ static_cast<int64_t>(random());
  }
  if (initialise) {
    const DWORD rc = initialise(self);
    if (rc != 0) {
      failure->error = rc;
      failure->cause = "the initial values could not be written to " + std::string(kFileName) +
                       (rc == kErrorDiskFull ? ": no space left on the device" : " (error " + std::to_string(rc) + ")");
      // The destructor of the transaction undoes the writes, so their notifications are dropped as
      // well.
      m_deferred.clear();
      return false;
    }
  }
  if (transaction.Commit() != 0) return fail(transaction.code());
  std::vector<Pending> changes;
  // Taken under the lock, told without it. The transaction object outlives the lock, but once
  // committed its destructor does nothing.
  changes.swap(m_deferred);
  lock.unlock();
  Notify(changes);
  return true;
}

// Maps a predefined root handle to its row in kRoots: kClassesRoot gives 1 and kCurrentUser gives
// 2. Other handles give 0, which CheckKey refuses as an invalid handle.
SqliteRegistry::KeyId SqliteRegistry::RootKey(uintptr_t root) noexcept {
  switch (root) {
    case kClassesRoot:
    case kCurrentUser:
    case kLocalMachine:
    case kUsers:
    case kCurrentConfig:
      return static_cast<KeyId>(root - kClassesRoot + 1);
    default:
      return 0;
  }
}

// Prepares a statement at its first use and keeps it until the destructor. A failed prepare is not
// cached, so the next call tries again. The caller must hold m_mutex.
sqlite3_stmt* SqliteRegistry::Statement(const char* sql) {
  const auto it = m_statements.find(sql);
  if (it != m_statements.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  m_statements.emplace(sql, stmt);
  return stmt;
}

// AUTOINCREMENT does not hand out an id a second time, so a positive id without a row is taken for
// a deleted key and cannot have come to mean another one.
DWORD SqliteRegistry::CheckKey(KeyId key) {
  if (key <= 0) return kErrorInvalidHandle;
  Query query(*this, kKeyExists);
  const int rc = query.Bind(1, key).Step();
  if (rc == SQLITE_ROW) return 0;
  return rc == SQLITE_DONE ? kErrorKeyDeleted : kErrorRegistryIoFailed;
}

// Follows the path from the parent one component at a time, making missing keys if asked to. If A
// exists, creating A\B\C adds B, then C to made, and created is true because the last one is new.
// An empty path gives the parent. The caller holds m_mutex and, when creating, a Transaction,
// which undoes the keys made before a failure.
DWORD SqliteRegistry::Walk(KeyId parent, std::u16string_view path, bool create, KeyId* key, bool* created,
                           std::vector<KeyId>* made) {
  if (key == nullptr) return kErrorInvalidParameter;
  std::vector<std::string> components;
  if (!SplitPath(path, &components)) return kErrorInvalidParameter;
  if (const DWORD rc = CheckKey(parent); rc != 0) return rc;
  KeyId current = parent;
  bool last_made = false;
  for (const std::string& name : components) {
    Query find(*this, kFindChild);
    // The NOCASE column finds Software for software, so a key is not made twice in different ASCII
    // case.
    const int rc = find.Bind(1, current).Bind(2, name).Step();
    if (rc == SQLITE_ROW) {
      current = sqlite3_column_int64(find.row(), 0);
      last_made = false;
      continue;
    }
    if (rc != SQLITE_DONE) return kErrorRegistryIoFailed;
    if (!create) return kErrorFileNotFound;
    Query insert(*this, kInsertKey);
    if (insert.Bind(1, current).Bind(2, name).Step() != SQLITE_DONE) return kErrorRegistryIoFailed;
    // The id column is the table's rowid, so the last rowid is the new key's id. It is the parent
    // of the next component.
    current = sqlite3_last_insert_rowid(m_db);
    last_made = true;
    if (made != nullptr) made->push_back(current);
  }
  *key = current;
  if (created != nullptr) *created = last_made;
  return 0;
}

// Collects a key and its ancestors. The ids begin with the key itself and end with its root, while
// the path is joined the other way round, from the root's name down. Either output may be null.
DWORD SqliteRegistry::Lineage(KeyId key, std::vector<KeyId>* ids, std::u16string* path) {
  Query query(*this, kLineage);
  query.Bind(1, key);
  std::vector<std::string> names;
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) {
    if (ids != nullptr) ids->push_back(sqlite3_column_int64(query.row(), 0));
    names.push_back(ColumnText(query.row(), 1));
  }
  if (rc != SQLITE_DONE) return kErrorRegistryIoFailed;
  // No row means the key is not there: a positive id is reported as deleted, 0 or less as no
  // handle at all.
  if (names.empty()) return key > 0 ? kErrorKeyDeleted : kErrorInvalidHandle;
  if (path != nullptr) {
    std::string joined;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!joined.empty()) joined += '\\';
      joined += *it;
    }
    *path = detail::Utf8ToUtf16(joined);
  }
  return 0;
}

// Appends the key and its descendants to what ids already holds; Describe relies on that, having
// put the parent in first.
DWORD SqliteRegistry::Subtree(KeyId key, std::vector<KeyId>* ids) {
  Query query(*this, kSubtree);
  query.Bind(1, key);
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) ids->push_back(sqlite3_column_int64(query.row(), 0));
  return rc == SQLITE_DONE ? 0 : kErrorRegistryIoFailed;
}

// Copies the row while the statement still stands on it; the pointers SQLite gives end with the
// next step or reset.
DWORD SqliteRegistry::ReadValue(sqlite3_stmt* row, Value* value) {
  value->name = detail::Utf8ToUtf16(ColumnText(row, 0));
  value->type = static_cast<DWORD>(sqlite3_column_int64(row, 1));
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(row, 2));
  const int size = sqlite3_column_bytes(row, 2);
  // SQLite returns a null pointer for an empty blob; the range from null to null then gives empty
  // data.
  value->data.assign(data, data != nullptr ? data + size : data);
  if (sqlite3_column_type(row, 3) == SQLITE_NULL) {
    value->tag.reset();
  } else {
    value->tag = static_cast<uint32_t>(sqlite3_column_int64(row, 3));
  }
  return 0;
}

// Called after the commit. Inside an outer transaction the changes move to m_deferred, and the
// caller's Notify finds an empty list; otherwise they stay for that Notify.
void SqliteRegistry::Defer(std::vector<Pending>* changes) {
  if (m_depth == 0) return;
  m_deferred.insert(m_deferred.end(), std::make_move_iterator(changes->begin()),
                    std::make_move_iterator(changes->end()));
  changes->clear();
}

bool SqliteRegistry::Watched() const {
  // Taken while the write calls hold m_mutex, so the order is m_mutex, then m_watch_mutex. Taking
  // m_mutex under m_watch_mutex elsewhere could deadlock.
  std::lock_guard lock(m_watch_mutex);
  return !m_watches.empty();
}

// Works out which keys a change concerns: direct ones tell any watch on them, those above only
// watches with subtree. It reads the key's rows, so a deletion has to be described before it is
// carried out.
DWORD SqliteRegistry::Describe(ChangeKind kind, KeyId key, std::u16string_view value_name,
                               std::vector<Pending>* out) {
  Pending pending{{kind, key, {}, std::u16string(value_name)}, {}, {}};
  std::vector<KeyId> lineage;
  if (const DWORD rc = Lineage(key, &lineage, &pending.change.path); rc != 0) return rc;
  if (kind == ChangeKind::kValueSet || kind == ChangeKind::kValueDeleted) {
    pending.direct.push_back(key);
    pending.above.assign(lineage.begin() + 1, lineage.end());
  } else {
    // A key made or deleted changes its parent.
    if (lineage.size() > 1) pending.direct.push_back(lineage[1]);
    if (lineage.size() > 2) pending.above.assign(lineage.begin() + 2, lineage.end());
    if (kind == ChangeKind::kKeyDeleted) {
      if (const DWORD rc = Subtree(key, &pending.direct); rc != 0) return rc;
    } else {
      pending.direct.push_back(key);
    }
  }
  out->push_back(std::move(pending));
  return 0;
}

// Writes the reg_changes row in the caller's transaction, so that change and row are committed or
// undone together. The path is stored as text, because a deleted key can no longer be looked up by
// the reader; for the same reason DeleteKey logs first.
DWORD SqliteRegistry::Log(ChangeKind kind, KeyId key, std::u16string_view value_name) {
  std::u16string path;
  if (const DWORD rc = Lineage(key, nullptr, &path); rc != 0) return rc;
  Query insert(*this, kLogChange);
  insert.Bind(1, m_origin).Bind(2, static_cast<int64_t>(kind)).Bind(3, key);
  insert.Bind(4, detail::Utf16ToUtf8(path)).Bind(5, detail::Utf16ToUtf8(value_name));
  if (insert.Step() != SQLITE_DONE) return kErrorRegistryIoFailed;
  const int64_t seq = sqlite3_last_insert_rowid(m_db);
  // 0 means no row yet in this outermost transaction. A rolled-back savepoint sets -1, which stays
  // until the transaction ends; Commit then leaves m_seen alone, and a later poll passes over the
  // rows by their origin.
  if (m_logged_first == 0) m_logged_first = seq;
  m_logged_last = seq;
  // Keeps the newest kChangeLogSize rows. A connection that polls too late finds a gap at the
  // front, which PollChanges recognises.
  Query trim(*this, kTrimChanges);
  if (trim.Bind(1, seq - kChangeLogSize).Step() != SQLITE_DONE) {
    return kErrorRegistryIoFailed;
  }
  return 0;
}

namespace {

// Folds ASCII letters alone, the same ones NOCASE treats as equal, so that paths compare here as
// names do in the database.
std::u16string Folded(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

// Whether `outer` is a key strictly above `inner` (both folded).
bool Above(const std::u16string& outer, const std::u16string& inner) {
  // The separator is checked so that a\b is above a\b\c but not above a\bc. The size test keeps
  // the index in range and rules out equal paths.
  return inner.size() > outer.size() + 1 && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == u'\\';
}

// Whether a watch on `watched` hears of another connection's change at
// `changed`, as a watch hears of this object's own changes.
bool Hears(SqliteRegistry::ChangeKind kind, const std::u16string& watched, bool subtree,
           const std::u16string& changed) {
  // The path counterpart of the direct and above lists of Describe: the key itself, or a key above
  // it when the watch covers its subtree.
  if (watched == changed || (subtree && Above(watched, changed))) return true;
  if (kind == SqliteRegistry::ChangeKind::kValueSet || kind == SqliteRegistry::ChangeKind::kValueDeleted) {
    return false;
  }
  // A key made or deleted changes its parent; a deleted one takes its subtree.
  const size_t cut = changed.rfind(u'\\');
  // Creating or deleting a\b is also heard by a plain watch on a.
  if (cut != std::u16string::npos && changed.compare(0, cut, watched) == 0 && watched.size() == cut) return true;
  // Deleting a is heard by a watch on a\b\c, which went with it, though the log holds a single row
  // for the whole tree.
  return kind == SqliteRegistry::ChangeKind::kKeyDeleted && Above(changed, watched);
}

}  // namespace

// Folds the write-ahead log into the database file and empties it. A log that other connections
// keep in use past the busy timeout is reported as a failure too.
DWORD SqliteRegistry::Checkpoint() {
  std::lock_guard lock(m_mutex);
  return sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK
             ? 0
             : kErrorRegistryIoFailed;
}

// Reads the log rows added since m_seen under m_mutex, then calls the watchers without it. Rows
// are matched with watches by path, not by id. A failed read leaves m_seen and m_data_version as
// they were, so the next poll starts from the same place.
DWORD SqliteRegistry::PollChanges() {
  std::vector<Change> changes;
  bool behind = false;
  {
    std::lock_guard lock(m_mutex);
    int64_t data_version = 0;
    // Read before the transaction begins: a commit in between shows up in the rows but leaves an
    // older version remembered, which costs one more look and loses nothing.
    if (Number(m_db, "PRAGMA data_version", &data_version) != SQLITE_OK) return kErrorRegistryIoFailed;
    if (data_version == m_data_version) return 0;
    // One read transaction, so that the first row and the rows agree.
    if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return kErrorRegistryIoFailed;
    const auto end = [this](DWORD rc) {
      sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
      return rc;
    };
    int64_t seen = m_seen;
    {
      Query first(*this, kFirstChange);
      const int rc = first.Step();
      if (rc != SQLITE_ROW) return end(kErrorRegistryIoFailed);
      // With seen at 10 and the oldest row at 15, rows 11 to 14 were trimmed unread. An oldest row
      // of 11 or less means no gap.
      behind = sqlite3_column_type(first.row(), 0) != SQLITE_NULL && sqlite3_column_int64(first.row(), 0) > seen + 1;
    }
    Query rows(*this, kChangesSince);
    rows.Bind(1, seen);
    int rc;
    bool any = false;
    while ((rc = rows.Step()) == SQLITE_ROW) {
      sqlite3_stmt* row = rows.row();
      seen = sqlite3_column_int64(row, 0);
      any = true;
      // This object's own changes were already told by Notify. The row still moves seen forward.
      if (sqlite3_column_int64(row, 1) == m_origin) continue;
      changes.push_back(Change{static_cast<ChangeKind>(sqlite3_column_int64(row, 2)), sqlite3_column_int64(row, 3),
                               detail::Utf8ToUtf16(ColumnText(row, 4)), detail::Utf8ToUtf16(ColumnText(row, 5))});
    }
    if (rc != SQLITE_DONE) return end(kErrorRegistryIoFailed);
    behind = behind && any;
    m_seen = seen;
    m_data_version = data_version;
    end(0);
  }
  std::vector<WatchEntry> watches;
  {
    // The list is copied so that watchers run without the lock and may call Watch or Unwatch. The
    // shared pointer keeps a watcher alive meanwhile, so one may still be called shortly after its
    // Unwatch.
    std::lock_guard lock(m_watch_mutex);
    for (const auto& [id, entry] : m_watches) watches.push_back(entry);
  }
  const auto tell = [](const WatchEntry& watch, const Change& change) {
    try {
      (*watch.watcher)(change);
    } catch (...) {
      // The change is committed; a failing watcher does not undo it.
    }
  };
  if (behind) {
    // What was missed cannot be named, so each watch is told of a value set on its own key, with
    // no value name, and has to read again.
    for (const WatchEntry& watch : watches) tell(watch, Change{ChangeKind::kValueSet, watch.key, watch.path, {}});
    return 0;
  }
  for (const Change& change : changes) {
    const std::u16string changed = Folded(change.path);
    for (const WatchEntry& watch : watches) {
      if (Hears(change.kind, Folded(watch.path), watch.subtree, changed)) tell(watch, change);
    }
  }
  return 0;
}

// Tells the watchers of this object's own committed changes, matching by key id. It is called
// after the caller's lock is released; in a nested call the list is empty, and the outermost call
// does the telling.
void SqliteRegistry::Notify(const std::vector<Pending>& changes) {
  if (changes.empty()) return;
  std::vector<WatchEntry> watches;
  {
    std::lock_guard lock(m_watch_mutex);
    for (const auto& [id, entry] : m_watches) watches.push_back(entry);
  }
  const auto has = [](const std::vector<KeyId>& ids, KeyId key) {
    return std::find(ids.begin(), ids.end(), key) != ids.end();
  };
  for (const Pending& pending : changes) {
    for (const WatchEntry& watch : watches) {
      // One test per watch, so a watch hears a change once even if its key is in both lists.
      if (!has(pending.direct, watch.key) && !(watch.subtree && has(pending.above, watch.key))) continue;
      try {
        (*watch.watcher)(pending.change);
      } catch (...) {
        // The change is committed; a failing watcher does not undo it.
      }
    }
  }
}

DWORD SqliteRegistry::OpenKey(KeyId parent, std::u16string_view path, KeyId* key) {
  std::lock_guard lock(m_mutex);
  return Walk(parent, path, false, key, nullptr, nullptr);
}

// Opens the key at the path, making what is missing on the way. The write lock is taken even when
// the key already exists. Each key made gets its own log row, parents before children.
DWORD SqliteRegistry::CreateKey(KeyId parent, std::u16string_view path, KeyId* key, bool* created) {
  std::vector<Pending> changes;
  {
    std::lock_guard lock(m_mutex);
    Transaction transaction(*this);
    if (const DWORD rc = transaction.Began(); rc != 0) return rc;
    std::vector<KeyId> made;
    bool last_made = false;
    // The outputs are set after the commit, so a failed call does not hand out the id of a key
    // that was rolled back.
    KeyId found = 0;
    if (const DWORD rc = Walk(parent, path, true, &found, &last_made, &made); rc != 0) return rc;
    for (const KeyId id : made) {
      if (const DWORD rc = Log(ChangeKind::kKeyCreated, id, {}); rc != 0) return rc;
    }
    if (!made.empty() && Watched()) {
      for (const KeyId id : made) {
        if (const DWORD rc = Describe(ChangeKind::kKeyCreated, id, {}, &changes); rc != 0) return rc;
      }
    }
    if (const DWORD rc = transaction.Commit(); rc != 0) return rc;
    Defer(&changes);
    *key = found;
    if (created != nullptr) *created = last_made;
  }
  Notify(changes);
  return 0;
}

DWORD SqliteRegistry::DeleteKey(KeyId parent, std::u16string_view path, bool tree) {
  // An empty path would mean the parent itself. As a path has to name something below its start,
  // the roots cannot be deleted.
  if (path.empty()) return kErrorInvalidParameter;
  std::vector<Pending> changes;
  {
    std::lock_guard lock(m_mutex);
    Transaction transaction(*this);
    if (const DWORD rc = transaction.Began(); rc != 0) return rc;
    KeyId key = 0;
    if (const DWORD rc = Walk(parent, path, false, &key, nullptr, nullptr); rc != 0) return rc;
    // Without tree a key that has subkeys is refused; its values do not stand in the way and go
    // with it.
    if (!tree) {
      Query subkeys(*this, kHasSubkeys);
      const int rc = subkeys.Bind(1, key).Step();
      if (rc == SQLITE_ROW) return kErrorAccessDenied;
      if (rc != SQLITE_DONE) return kErrorRegistryIoFailed;
    }
    // Log and Describe read the key's lineage and subtree, so both come before the DELETE, whose
    // cascade removes subkeys and values.
    if (const DWORD rc = Log(ChangeKind::kKeyDeleted, key, {}); rc != 0) return rc;
    if (Watched()) {
      if (const DWORD rc = Describe(ChangeKind::kKeyDeleted, key, {}, &changes); rc != 0) return rc;
    }
    Query remove(*this, kDeleteKey);
    if (remove.Bind(1, key).Step() != SQLITE_DONE) return LastWriteFailure();
    if (const DWORD rc = transaction.Commit(); rc != 0) return rc;
    Defer(&changes);
  }
  Notify(changes);
  return 0;
}

DWORD SqliteRegistry::KeyName(KeyId key, std::u16string* name) {
  if (name == nullptr) return kErrorInvalidParameter;
  if (key <= 0) return kErrorInvalidHandle;
  std::lock_guard lock(m_mutex);
  Query query(*this, kKeyName);
  const int rc = query.Bind(1, key).Step();
  if (rc == SQLITE_DONE) return kErrorKeyDeleted;
  if (rc != SQLITE_ROW) return kErrorRegistryIoFailed;
  *name = detail::Utf8ToUtf16(ColumnText(query.row(), 0));
  return 0;
}

DWORD SqliteRegistry::KeyPath(KeyId key, std::u16string* path) {
  if (path == nullptr) return kErrorInvalidParameter;
  if (key <= 0) return kErrorInvalidHandle;
  std::lock_guard lock(m_mutex);
  return Lineage(key, nullptr, path);
}

DWORD SqliteRegistry::QueryInfoKey(KeyId key, DWORD* subkeys, DWORD* values) {
  std::lock_guard lock(m_mutex);
  // Counting for a key that does not exist would give 0 and look like an empty key. A null output
  // skips its count.
  if (const DWORD rc = CheckKey(key); rc != 0) return rc;
  const auto count = [this, key](const char* sql, DWORD* out) -> DWORD {
    if (out == nullptr) return 0;
    Query query(*this, sql);
    if (query.Bind(1, key).Step() != SQLITE_ROW) return kErrorRegistryIoFailed;
    *out = static_cast<DWORD>(sqlite3_column_int64(query.row(), 0));
    return 0;
  };
  if (const DWORD rc = count(kCountSubkeys, subkeys); rc != 0) return rc;
  return count(kCountValues, values);
}

// The index is a position in name order at the moment of the call, so keys added or deleted
// between calls shift the ones behind them.
DWORD SqliteRegistry::EnumKey(KeyId key, DWORD index, std::u16string* name, KeyId* subkey) {
  if (name == nullptr) return kErrorInvalidParameter;
  std::lock_guard lock(m_mutex);
  Query query(*this, kEnumKey);
  const int rc = query.Bind(1, key).Bind(2, static_cast<int64_t>(index)).Step();
  if (rc == SQLITE_DONE) {
    // No row means either that the index is past the end or that the key itself is gone or
    // invalid; CheckKey tells which.
    const DWORD check = CheckKey(key);
    return check != 0 ? check : kErrorNoMoreItems;
  }
  if (rc != SQLITE_ROW) return kErrorRegistryIoFailed;
  if (subkey != nullptr) *subkey = sqlite3_column_int64(query.row(), 0);
  *name = detail::Utf8ToUtf16(ColumnText(query.row(), 1));
  return 0;
}

// Values come in rowid order, so overwriting one does not move it. After index 0 is deleted, the
// former index 1 is at 0; a loop that deletes while counting up would skip values.
DWORD SqliteRegistry::EnumValue(KeyId key, DWORD index, Value* value) {
  if (value == nullptr) return kErrorInvalidParameter;
  std::lock_guard lock(m_mutex);
  Query query(*this, kEnumValue);
  const int rc = query.Bind(1, key).Bind(2, static_cast<int64_t>(index)).Step();
  if (rc == SQLITE_DONE) {
    const DWORD check = CheckKey(key);
    return check != 0 ? check : kErrorNoMoreItems;
  }
  if (rc != SQLITE_ROW) return kErrorRegistryIoFailed;
  return ReadValue(query.row(), value);
}

// Looks the name up without regard to ASCII case; the name returned is the one stored. A missing
// value and a missing key get different errors.
DWORD SqliteRegistry::GetValue(KeyId key, std::u16string_view name, Value* value) {
  if (value == nullptr) return kErrorInvalidParameter;
  std::lock_guard lock(m_mutex);
  Query query(*this, kGetValue);
  const int rc = query.Bind(1, key).Bind(2, detail::Utf16ToUtf8(name)).Step();
  if (rc == SQLITE_DONE) {
    const DWORD check = CheckKey(key);
    return check != 0 ? check : kErrorFileNotFound;
  }
  if (rc != SQLITE_ROW) return kErrorRegistryIoFailed;
  return ReadValue(query.row(), value);
}

// Follows the Win32 size protocol, in bytes. For a value of 10 bytes, null data returns 0 and size
// 10; a 4-byte buffer returns kErrorMoreData and size 10 with nothing copied; a buffer of 10 or
// more is filled. The type is set in all three cases.
DWORD SqliteRegistry::QueryValue(KeyId key, std::u16string_view name, DWORD* type, BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  Value value;
  if (const DWORD rc = GetValue(key, name, &value); rc != 0) return rc;
  if (type != nullptr) *type = value.type;
  const auto needed = static_cast<DWORD>(value.data.size());
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return 0;
  }
  if (*size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  if (needed != 0) std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return 0;
}

DWORD SqliteRegistry::SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size,
                               std::optional<uint32_t> tag) {
  if (data == nullptr && size != 0) return kErrorInvalidParameter;
  std::vector<Pending> changes;
  {
    std::lock_guard lock(m_mutex);
    Transaction transaction(*this);
    if (const DWORD rc = transaction.Began(); rc != 0) return rc;
    // Checked first so that a deleted key gets its own error; the foreign key would otherwise fail
    // the insert with a general one.
    if (const DWORD rc = CheckKey(key); rc != 0) return rc;
    const std::string utf8 = detail::Utf16ToUtf8(name);
    Query query(*this, kSetValue);
    query.Bind(1, key).Bind(2, utf8).Bind(3, static_cast<int64_t>(type)).BindBlob(4, data, size);
    if (tag.has_value()) {
      query.Bind(5, static_cast<int64_t>(*tag));
    } else {
      // A value written without a tag loses the one it had, since the update takes over the NULL.
      query.BindNull(5);
    }
    if (query.Step() != SQLITE_DONE) return LastWriteFailure();
    if (const DWORD rc = Log(ChangeKind::kValueSet, key, name); rc != 0) return rc;
    if (Watched()) {
      if (const DWORD rc = Describe(ChangeKind::kValueSet, key, name, &changes); rc != 0) return rc;
    }
    if (const DWORD rc = transaction.Commit(); rc != 0) return rc;
    Defer(&changes);
  }
  Notify(changes);
  return 0;
}

DWORD SqliteRegistry::DeleteValue(KeyId key, std::u16string_view name) {
  std::vector<Pending> changes;
  {
    std::lock_guard lock(m_mutex);
    Transaction transaction(*this);
    if (const DWORD rc = transaction.Began(); rc != 0) return rc;
    if (const DWORD rc = CheckKey(key); rc != 0) return rc;
    Query query(*this, kDeleteValue);
    if (query.Bind(1, key).Bind(2, detail::Utf16ToUtf8(name)).Step() != SQLITE_DONE) return LastWriteFailure();
    // Has to be read before Log, whose own statements would replace the count. Nothing was
    // deleted, so the early return rolls back an empty transaction.
    if (sqlite3_changes(m_db) == 0) return kErrorFileNotFound;
    if (const DWORD rc = Log(ChangeKind::kValueDeleted, key, name); rc != 0) return rc;
    if (Watched()) {
      if (const DWORD rc = Describe(ChangeKind::kValueDeleted, key, name, &changes); rc != 0) return rc;
    }
    if (const DWORD rc = transaction.Commit(); rc != 0) return rc;
    Defer(&changes);
  }
  Notify(changes);
  return 0;
}

// Runs the body as one transaction: a nonzero answer, an exception or a failed commit undoes all
// its writes. Write calls inside are savepoints, so one that fails undoes just itself, and the
// body decides whether to go on. m_mutex is held throughout, which keeps other threads out.
DWORD SqliteRegistry::Atomically(const std::function<DWORD()>& body) {
  std::vector<Pending> changes;
  {
    std::unique_lock lock(m_mutex);
    // Read before the Transaction raises m_depth.
    const bool outermost = m_depth == 0;
    Transaction transaction(*this);
    if (const DWORD rc = transaction.Began(); rc != 0) return rc;
    // Changes of an enclosing transaction may already be waiting. If 3 were there and the body
    // added 2, a failure cuts the list back to 3.
    const size_t deferred = m_deferred.size();
    DWORD rc = 0;
    try {
      rc = body();
    } catch (...) {
      m_deferred.resize(deferred);
      throw;
    }
    if (rc == 0) rc = transaction.Commit();
    if (rc != 0) {
      // What was undone is told to nobody.
      m_deferred.resize(deferred);
      return rc;
    }
    // When nested, the changes stay in m_deferred, because the outer transaction may still be
    // rolled back.
    if (outermost) changes.swap(m_deferred);
  }
  Notify(changes);
  return 0;
}

// Registers a watcher and returns the id for Unwatch, or 0 for an empty watcher or a key that
// cannot be found. The path is stored beside the id because PollChanges matches by path while
// Notify matches by key.
uint64_t SqliteRegistry::Watch(KeyId key, bool subtree, Watcher watcher) {
  if (!watcher) return 0;
  std::u16string path;
  {
    std::lock_guard lock(m_mutex);
    if (CheckKey(key) != 0 || Lineage(key, nullptr, &path) != 0) return 0;
  }
  std::lock_guard lock(m_watch_mutex);
  const uint64_t id = m_next_watch++;
  m_watches.emplace(id, WatchEntry{key, subtree, std::make_shared<Watcher>(std::move(watcher)), std::move(path)});
  return id;
}

void SqliteRegistry::Unwatch(uint64_t id) {
  // Declared before the lock so that it is destroyed after it: if this was the last reference, the
  // watcher's destructor runs without m_watch_mutex and may call back into the registry.
  std::shared_ptr<Watcher> removed;
  std::lock_guard lock(m_watch_mutex);
  const auto it = m_watches.find(id);
  if (it == m_watches.end()) return;
  removed = std::move(it->second.watcher);
  m_watches.erase(it);
}

}  // namespace win32
