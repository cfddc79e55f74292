/*
 * Keeps report objects, their data and per-database settings in one SQLite file and serves them
 * through three interfaces of a single object. A missing file is built under a temporary path and
 * moved into place; any file is then inspected without writing before the working connection opens
 * it. The implemented interface calls lock m_mutex and then pass Enter, which counts the call and
 * may answer with a failure set by FailSlot. A name must go through InitDB before FindObject,
 * GetObjectCount or the setting calls accept it; the ids FindObject gives are what ReadObjectData
 * and WriteObjectData work on.
 */
#include "oru_host/storage/report_db_host.h"
#include "oru_host/storage/report_db_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstring>
#include <exception>
#include <vector>

#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "win32/registry/new_database.h"

namespace oru_host {

namespace {

// The answer for a name that InitDB has not accepted in this object, even when the file already
// has a row for it.
constexpr oru::result_t kNotInitialized = static_cast<oru::result_t>(0x800000C2);
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x800000C5);
constexpr oru::result_t kBufferTooSmall = static_cast<oru::result_t>(0x80000044);
constexpr oru::result_t kIoFailed = static_cast<oru::result_t>(0x80000040);
constexpr int kBusyTimeoutMs = 5000;
// The cleaner's and the settings' calls are counted apart from the
// database's slots.
constexpr uint32_t kCleanSlot = 103;
constexpr uint32_t kCleanAllSlot = 105;
constexpr uint32_t kPathSlot = 206;

// IF NOT EXISTS lets Open run this on every opening. object_data has no foreign key to objects, so
// the code itself keeps the two in step: WriteObjectData checks the id and Clean deletes from
// both. A change here must be made in kTables too.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS databases(name TEXT PRIMARY KEY, setting_a INTEGER, setting_b INTEGER,"
    " setting_c INTEGER);"
    "CREATE TABLE IF NOT EXISTS objects(id INTEGER PRIMARY KEY AUTOINCREMENT, db TEXT NOT NULL,"
    " key BLOB NOT NULL, UNIQUE(db, key));"
    "CREATE TABLE IF NOT EXISTS object_data(object_id INTEGER NOT NULL, kind INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(object_id, kind));";

// One prepared statement, finalized on every path.
class Statement {
 public:
  // When the prepare fails m_stmt stays null, which sqlite3_finalize accepts, so callers only need
  // to test ok() before they bind or step.
  Statement(sqlite3* db, const char* sql) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const noexcept { return m_ok; }
  sqlite3_stmt* get() const noexcept { return m_stmt; }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need not outlive the
  // call. The text is read up to its terminating zero.
  void Text(int index, const char* text) { sqlite3_bind_text(m_stmt, index, text, -1, SQLITE_TRANSIENT); }
  void Blob(int index, const void* data, uint32_t size) {
    // An empty blob, not NULL, so that an empty key or value is still a value.
    static const char kEmpty = 0;
    // A null pointer would bind NULL, which the NOT NULL columns refuse and which "key = ?2" never
    // matches.
    sqlite3_bind_blob(m_stmt, index, size != 0 ? data : &kEmpty, static_cast<int>(size), SQLITE_TRANSIENT);
  }
  void Int(int index, int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
  int Step() { return sqlite3_step(m_stmt); }

 private:
  sqlite3_stmt* m_stmt = nullptr;
  bool m_ok = false;
};

}  // namespace

namespace {

// The text SQLite keeps in sqlite_schema for the tables of kSchema: it drops IF NOT EXISTS and
// keeps the rest as written. Inspect compares character by character, so a single differing space
// between the two lists would make the host refuse its own files.
constexpr const char* kTables[][2] = {
    {"databases",
     "CREATE TABLE databases(name TEXT PRIMARY KEY, setting_a INTEGER, setting_b INTEGER, setting_c INTEGER)"},
    {"objects",
     "CREATE TABLE objects(id INTEGER PRIMARY KEY AUTOINCREMENT, db TEXT NOT NULL, key BLOB NOT NULL, UNIQUE(db, key))"},
    {"object_data",
     "CREATE TABLE object_data(object_id INTEGER NOT NULL, kind INTEGER NOT NULL, data BLOB NOT NULL,"
     " PRIMARY KEY(object_id, kind))"},
};

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// What the file is: empty, this host's (of any version) or refused (*cause).
enum class Shape { kEmpty, kOurs, kRefused };

// Judges the file by its application id and its schema, and writes *cause only when it refuses.
// The caller holds a transaction open around it, so that the id and the table list belong to the
// same state of the file.
Shape Inspect(sqlite3* db, const std::string& name, std::string* cause) {
  auto refuse = [&](std::string why) {
    *cause = std::move(why);
    return Shape::kRefused;
  };
  auto unreadable = [&](int rc) {
    // Extended result codes are on, so the low byte is taken to get the primary one:
    // SQLITE_CORRUPT_VTAB is 267 (0x10B), and 0x0B is SQLITE_CORRUPT.
    const int primary = rc & 0xFF;
    if (primary == SQLITE_NOTADB) return refuse(name + " is not a SQLite database");
    if (primary == SQLITE_CORRUPT) return refuse(name + " is damaged");
    return refuse(name + " cannot be read (" + sqlite3_errmsg(db) + ")");
  };
  Statement id(db, "PRAGMA application_id");
  if (!id.ok()) return unreadable(sqlite3_errcode(db));
  int rc = id.Step();
  if (rc != SQLITE_ROW) return unreadable(rc);
  const auto application_id = static_cast<uint32_t>(sqlite3_column_int64(id.get(), 0));
  Statement rows(db, "SELECT type, name, sql FROM sqlite_schema");
  if (!rows.ok()) return unreadable(sqlite3_errcode(db));
  size_t objects = 0;
  bool foreign = false;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    ++objects;
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0));
    const auto* table = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 1));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 2));
    // SQLite's own entries, such as sqlite_sequence for AUTOINCREMENT and the automatic indexes of
    // the UNIQUE and PRIMARY KEY columns, are counted but not judged. Without this skip the host's
    // own file would look foreign.
    if (table != nullptr && std::strncmp(table, "sqlite_", 7) == 0) continue;
    bool known = false;
    for (const auto& [known_name, known_sql] : kTables) {
      // Type, name and SQL text must all match, so an index, view or trigger added by hand makes
      // the file foreign, as does a table of the same name with other columns.
      known = known || (type != nullptr && std::strcmp(type, "table") == 0 && std::strcmp(table, known_name) == 0 &&
                        sql != nullptr && std::strcmp(sql, known_sql) == 0);
    }
    foreign = foreign || !known;
  }
  // The loop also ends on an error; only SQLITE_DONE means that the whole schema was seen and the
  // verdict below can be relied on.
  if (rc != SQLITE_DONE) return unreadable(rc);
  // No tables at all and no other application's id: Open may fill this file.
  if (objects == 0 && (application_id == 0 || application_id == kReportDbApplicationId)) return Shape::kEmpty;
  // Id 0 with only known tables passes as an unmarked file of this host. Id 0 with an unknown
  // table is refused here, and so is any other foreign id, even on a file without tables.
  if (application_id != kReportDbApplicationId && (application_id != 0 || foreign)) {
    return refuse(name + " is another application's database (application id " + Hex32(application_id) + ")");
  }
  if (foreign) return refuse(name + " has tables that are not the report database's");
  return Shape::kOurs;
}

}  // namespace

// Checks go from cheap to deep: the kind of directory entry, a plain open for reading and writing,
// then SQLite's view of the content. An empty string means accepted, so each refusal has to
// produce some text.
std::string ReportDbRefusal(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat info {};
  // lstat looks at the entry itself, where stat would follow a link and report its target. Errors
  // other than ENOENT fall through to the open below, which names them.
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return name + " is a symbolic link";
    if (S_ISDIR(info.st_mode)) return name + " is a folder";
  } else if (errno == ENOENT) {
    // Nothing to refuse: Open makes it whole beside its place.
    return std::string();
  }
  // O_NOFOLLOW covers a link put in place after the lstat; the open then fails with ELOOP. O_RDWR
  // also finds a file that may be read but not written.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int e = errno;
    return name + (e == ELOOP ? std::string(" is a symbolic link") : " cannot be opened (" + std::string(std::strerror(e)) + ")");
  }
  ::close(fd);
  sqlite3* db = nullptr;
  if (const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
      rc != SQLITE_OK) {
    // A failed open usually still gives a handle that holds the message and has to be closed, so
    // the text is copied first. The handle is null when SQLite could not allocate it, and
    // sqlite3_close accepts that.
    const std::string cause = name + " cannot be opened (" + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")";
    sqlite3_close(db);
    return cause;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  // A look that writes nothing, not even the journal mode.
  std::string cause;
  // A plain BEGIN takes no write lock; the first read inside fixes the snapshot that both of
  // Inspect's queries see.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    cause = name + " cannot be read (" + sqlite3_errmsg(db) + ")";
  } else {
    // The returned Shape is not needed here: cause stays empty for kEmpty and kOurs alike.
    Inspect(db, name, &cause);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // Closing would checkpoint a write-ahead log the file's owner left.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(db);
  return cause;
}

namespace {

// The tables and the mark of a new file at `temporary`, with no syncs: the
// file is synced once when it is moved into its place. False with *cause.
bool Build(const std::string& temporary, const std::string& name, std::string* cause) {
  // There is no SQLITE_OPEN_CREATE in the flags, so the file at `temporary` must exist already.
  // `name` is the final file's name and serves only the messages.
  sqlite3* db = nullptr;
  if (const int rc = sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                     nullptr);
      rc != SQLITE_OK) {
    *cause = name + " cannot be created (" + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")";
    sqlite3_close(db);
    return false;
  }
  sqlite3_extended_result_codes(db, 1);
  const std::string identity =
      "PRAGMA application_id=" + std::to_string(static_cast<int32_t>(kReportDbApplicationId));
  bool made = sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, identity.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
  if (!made) {
    *cause = (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_FULL
                 ? name + " cannot be written: no space left on the device"
                 : name + " cannot be prepared (" + sqlite3_errmsg(db) + ")";
    // Runs after the cause is composed, because it replaces the connection's error message. When
    // no transaction was begun it merely fails, and the result is ignored.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // The last connection's close removes the log; one left is a file not whole.
  if (sqlite3_close(db) != SQLITE_OK && made) {
    *cause = name + " cannot be prepared (its connection does not close)";
    made = false;
  }
  return made;
}

}  // namespace

// Returns null on failure, with the reason in *failure when the caller passed one; *failure is
// cleared first, so it is empty after a success. ":memory:" skips the file checks and gets its
// tables and mark from the same transaction as a file.
oru::objptr_t<ReportDbHost> ReportDbHost::Open(const std::string& path, std::string* failure) {
  std::string ignored;
  std::string& cause = failure != nullptr ? *failure : ignored;
  cause.clear();
  const bool in_memory = path == ":memory:";
  const std::string::size_type slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!in_memory) {
    struct stat info {};
    // Only a file that is really absent is built. Any other lstat error is left to
    // ReportDbRefusal, which puts it into words.
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
      int e = 0;
      const win32::NewDatabase made =
          win32::PlaceNewDatabase(path, [&](const std::string& temporary) { return Build(temporary, name, &cause); }, &e);
      // Build has already written the cause through the captured reference.
      if (made == win32::NewDatabase::kBuildFailed) return {};
      if (made == win32::NewDatabase::kFailed) {
        cause = e == ENOSPC || e == EDQUOT ? name + " cannot be written: no space left on the device"
                                           : name + " cannot be opened (" + std::strerror(e) + ")";
        return {};
      }
    }
    // Also runs right after a new file was placed, so whatever is at the path now is what gets
    // judged.
    cause = ReportDbRefusal(path);
    if (!cause.empty()) return {};
  }
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, so the methods must hold m_mutex
  // whenever they use m_db. Only the in-memory database may be created here: a file that vanished
  // since the check gives an error instead of a new one made with default permissions.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (in_memory ? SQLITE_OPEN_CREATE : SQLITE_OPEN_NOFOLLOW);
  if (const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
    cause = name + " cannot be opened (" + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")";
    sqlite3_close(db);
    return {};
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  // The message is composed before ROLLBACK, which would replace it.
  const auto fail = [&]() -> oru::objptr_t<ReportDbHost> {
    cause = (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_FULL
                ? name + " cannot be written: no space left on the device"
                : name + " cannot be prepared (" + sqlite3_errmsg(db) + ")";
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return {};
  };
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  // The tables and the mark in one transaction: a new file is made whole
  // or stays empty. A file already marked and whole is not written.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  uint32_t application_id = 0;
  {
    // The inner block finalizes the statement before COMMIT; one stopped at its row would still
    // hold a read open.
    Statement id(db, "PRAGMA application_id");
    if (!id.ok() || id.Step() != SQLITE_ROW) return fail();
    application_id = static_cast<uint32_t>(sqlite3_column_int64(id.get(), 0));
  }
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  if (application_id != kReportDbApplicationId) {
    const std::string identity =
        "PRAGMA application_id=" + std::to_string(static_cast<int32_t>(kReportDbApplicationId));
    if (sqlite3_exec(db, identity.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  // From here the object owns the connection, and its destructor closes it.
  return oru::objptr_t<ReportDbHost>(new ReportDbHost(db, path));
}

// sqlite3_close refuses while statements are unfinalized; the methods here keep theirs as locals,
// so none is left by now.
ReportDbHost::~ReportDbHost() { sqlite3_close(m_db); }

// Expects m_mutex to be held. The call is counted even when a failure is set: after FailSlot(5,
// code) each WriteObjectData returns that code without touching the database, while Calls(5) keeps
// rising.
oru::result_t ReportDbHost::Enter(uint32_t slot) {
  ++m_calls[slot];
  const auto it = m_failures.find(slot);
  return it != m_failures.end() ? it->second : oru::sOk;
}

// Looks only at the names InitDB accepted during this object's life, not at the databases table.
// Expects m_mutex to be held.
bool ReportDbHost::Opened(const char* name) const { return name != nullptr && m_opened.count(name) != 0; }

// Code 0 removes a failure set earlier, so the slot works normally again.
void ReportDbHost::FailSlot(uint32_t slot, oru::result_t code) {
  std::lock_guard lock(m_mutex);
  if (code == 0) {
    m_failures.erase(slot);
  } else {
    m_failures[slot] = code;
  }
}

uint32_t ReportDbHost::Calls(uint32_t slot) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_calls.find(slot);
  return it != m_calls.end() ? it->second : 0;
}

// PASSIVE copies what it can from the log without waiting for other readers or writers. The result
// is SQLite's code, not a result_t.
int ReportDbHost::Checkpoint() {
  std::lock_guard lock(m_mutex);
  return sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Columns that are NULL, as InitDB leaves them in a new row, keep the defaults of Settings; a
// missing row or a failed query gives all defaults. It does not ask for InitDB first and is not
// counted.
ReportDbHost::Settings ReportDbHost::SettingsOf(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  Settings settings;
  Statement select(m_db, "SELECT setting_a, setting_b, setting_c FROM databases WHERE name = ?1");
  if (!select.ok()) return settings;
  select.Text(1, name.c_str());
  if (select.Step() != SQLITE_ROW) return settings;
  if (sqlite3_column_type(select.get(), 0) != SQLITE_NULL)
    settings.a = static_cast<uint32_t>(sqlite3_column_int64(select.get(), 0));
  if (sqlite3_column_type(select.get(), 1) != SQLITE_NULL)
    settings.b = static_cast<uint32_t>(sqlite3_column_int64(select.get(), 1));
  if (sqlite3_column_type(select.get(), 2) != SQLITE_NULL)
    settings.c = static_cast<uint64_t>(sqlite3_column_int64(select.get(), 2));
  return settings;
}

oru::result_t ReportDbHost::InitDB(const char* name, uint32_t create) {
  std::lock_guard lock(m_mutex);
  if (const oru::result_t rc = Enter(3); rc != 0) return rc;
  if (name == nullptr || *name == '\0') return oru::eInvalidArgument;
  // Both statements take the name as ?1, so the binding below serves either. OR IGNORE leaves an
  // existing row and its settings alone and still ends in SQLITE_DONE.
  Statement insert(m_db, create != 0 ? "INSERT OR IGNORE INTO databases(name) VALUES(?1)"
                                     : "SELECT 1 FROM databases WHERE name = ?1");
  if (!insert.ok()) return kIoFailed;
  insert.Text(1, name);
  const int step = insert.Step();
  if (create == 0 && step != SQLITE_ROW) return kNotFound;
  if (create != 0 && step != SQLITE_DONE) return kIoFailed;
  // Reached only when the row is known to exist, which is what lets SetSetting use a plain UPDATE.
  m_opened.insert(name);
  return oru::sOk;
}

oru::result_t ReportDbHost::WriteObjectData(uint64_t object_id, const void* buffer, uint32_t size, uint32_t kind) {
  std::lock_guard lock(m_mutex);
  if (const oru::result_t rc = Enter(5); rc != 0) return rc;
  if (buffer == nullptr && size != 0) return oru::eInvalidArgument;
  // Without this check data could be stored under an id that no object has, and Clean, which finds
  // data through objects, would not remove it.
  Statement exists(m_db, "SELECT 1 FROM objects WHERE id = ?1");
  if (!exists.ok()) return kIoFailed;
  exists.Int(1, static_cast<int64_t>(object_id));
  if (exists.Step() != SQLITE_ROW) return kNotFound;
  // The primary key is (object_id, kind), so a second write of the same kind replaces the first,
  // while other kinds of the object stay.
  Statement write(m_db, "INSERT OR REPLACE INTO object_data(object_id, kind, data) VALUES(?1, ?2, ?3)");
  if (!write.ok()) return kIoFailed;
  write.Int(1, static_cast<int64_t>(object_id));
  write.Int(2, kind);
  write.Blob(3, buffer, size);
  return write.Step() == SQLITE_DONE ? oru::sOk : kIoFailed;
}

// A null buffer asks for the size only. With 10 bytes stored and a buffer of 4, the call gives
// kBufferTooSmall, copies nothing and leaves 10 in *size, so the caller can retry with enough
// room.
oru::result_t ReportDbHost::ReadObjectData(uint64_t object_id, void* buffer, uint32_t buffer_size, uint32_t* size,
                                           uint32_t kind) {
  std::lock_guard lock(m_mutex);
  if (const oru::result_t rc = Enter(6); rc != 0) return rc;
  if (size == nullptr) return oru::eInvalidArgument;
  *size = 0;
  Statement read(m_db, "SELECT data FROM object_data WHERE object_id = ?1 AND kind = ?2");
  if (!read.ok()) return kIoFailed;
  read.Int(1, static_cast<int64_t>(object_id));
  read.Int(2, kind);
  if (read.Step() != SQLITE_ROW) return kNotFound;
  const uint32_t stored = static_cast<uint32_t>(sqlite3_column_bytes(read.get(), 0));
  *size = stored;
  if (buffer == nullptr) return oru::sOk;
  if (buffer_size < stored) return kBufferTooSmall;
  // For an empty blob sqlite3_column_blob returns null, which must not reach memcpy. The pointer
  // belongs to the statement and is good only until that is stepped again or finalized, hence the
  // copy.
  if (stored != 0) std::memcpy(buffer, sqlite3_column_blob(read.get(), 0), stored);
  return oru::sOk;
}

// Finds the id of a key within one database, or makes it when `create` is not 0. Keys are compared
// as bytes, and the same key under two names gives two objects. The unnamed parameters have no
// effect.
oru::result_t ReportDbHost::FindObject(const char* name, uint32_t, uint32_t, const void* key, uint32_t key_size,
                                       uint32_t create, uint32_t, uint64_t* object_id) {
  std::lock_guard lock(m_mutex);
  if (const oru::result_t rc = Enter(11); rc != 0) return rc;
  if (object_id == nullptr || (key == nullptr && key_size != 0)) return oru::eInvalidArgument;
  *object_id = 0;
  if (!Opened(name)) return kNotInitialized;
  Statement find(m_db, "SELECT id FROM objects WHERE db = ?1 AND key = ?2");
  if (!find.ok()) return kIoFailed;
  find.Text(1, name);
  find.Blob(2, key, key_size);
  if (find.Step() == SQLITE_ROW) {
    *object_id = static_cast<uint64_t>(sqlite3_column_int64(find.get(), 0));
    return oru::sOk;
  }
  if (create == 0) return kNotFound;
  // AUTOINCREMENT starts at 1 and does not hand out an id again after its row is deleted, so 0 can
  // stand for "none" and an id kept from before a Clean does not come to mean a newer object.
  Statement insert(m_db, "INSERT INTO objects(db, key) VALUES(?1, ?2)");
  if (!insert.ok()) return kIoFailed;
  insert.Text(1, name);
  insert.Blob(2, key, key_size);
  if (insert.Step() != SQLITE_DONE) return kIoFailed;
  *object_id = static_cast<uint64_t>(sqlite3_last_insert_rowid(m_db));
  return oru::sOk;
}

oru::result_t ReportDbHost::GetObjectCount(const char* name, uint64_t* count, uint32_t, uint32_t) {
  std::lock_guard lock(m_mutex);
  if (const oru::result_t rc = Enter(12); rc != 0) return rc;
  if (count == nullptr) return oru::eInvalidArgument;
  *count = 0;
  if (!Opened(name)) return kNotInitialized;
  Statement select(m_db, "SELECT COUNT(*) FROM objects WHERE db = ?1");
  if (!select.ok()) return kIoFailed;
  select.Text(1, name);
  if (select.Step() != SQLITE_ROW) return kIoFailed;
  *count = static_cast<uint64_t>(sqlite3_column_int64(select.get(), 0));
  return oru::sOk;
}

// Expects m_mutex to be held. The column name becomes part of the SQL, since names cannot be
// bound, so callers must pass fixed column names and no outside text.
oru::result_t ReportDbHost::SetSetting(const char* name, const char* column, uint64_t value) {
  if (!Opened(name)) return kNotInitialized;
  // A value that is already stored is not written again: no commit to wait for.
  const std::string sql =
      std::string("UPDATE databases SET ") + column + " = ?1 WHERE name = ?2 AND " + column + " IS NOT ?1";
  // IS NOT treats NULL as an ordinary value, so the first write to a fresh row takes effect; with
  // "<>" the comparison would be NULL and nothing would be stored. Setting 5 over a stored 5
  // changes no row and still ends in SQLITE_DONE.
  Statement update(m_db, sql.c_str());
  if (!update.ok()) return kIoFailed;
  // Values from 2^63 upwards are stored as negative numbers; SettingsOf casts them back to the
  // same bits.
  update.Int(1, static_cast<int64_t>(value));
  update.Text(2, name);
  return update.Step() == SQLITE_DONE ? oru::sOk : kIoFailed;
}

oru::result_t ReportDbHost::SetSettingA(const char* name, uint32_t value) {
  std::lock_guard lock(m_mutex);
  if (const oru::result_t rc = Enter(13); rc != 0) return rc;
  return SetSetting(name, "setting_a", value);
}

oru::result_t ReportDbHost::SetSettingB(const char* name, uint32_t value) {
  std::lock_guard lock(m_mutex);
  if (const oru::result_t rc = Enter(14); rc != 0) return rc;
  return SetSetting(name, "setting_b", value);
}

oru::result_t ReportDbHost::SetSettingC(const char* name, uint32_t low, uint32_t high) {
  std::lock_guard lock(m_mutex);
  if (const oru::result_t rc = Enter(17); rc != 0) return rc;
  // The widening must come before the shift, as shifting a 32-bit value by 32 is undefined. High 1
  // and low 2 give 0x100000002.
  return SetSetting(name, "setting_c", (static_cast<uint64_t>(high) << 32) | low);
}

// Takes the request as the zero-terminated name of a database and removes its objects with their
// data. The row in databases stays, so its settings and its opened state are kept, and InitDB is
// not needed first.
oru::result_t ReportDbHost::Clean(const void* request) {
  std::lock_guard lock(m_mutex);
  if (const oru::result_t rc = Enter(kCleanSlot); rc != 0) return rc;
  const char* name = static_cast<const char*>(request);
  if (name == nullptr || *name == '\0') return oru::eInvalidArgument;
  if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return kIoFailed;
  // Has to run before the delete from objects: the subquery finds the ids there, and with those
  // rows gone it would match nothing and leave the data behind.
  Statement data(m_db, "DELETE FROM object_data WHERE object_id IN (SELECT id FROM objects WHERE db = ?1)");
  Statement objects(m_db, "DELETE FROM objects WHERE db = ?1");
  bool ok = data.ok() && objects.ok();
  if (ok) {
    data.Text(1, name);
    objects.Text(1, name);
    ok = data.Step() == SQLITE_DONE && objects.Step() == SQLITE_DONE;
  }
  sqlite3_exec(m_db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  return ok ? oru::sOk : kIoFailed;
}

oru::result_t ReportDbHost::CleanAll() {
  std::lock_guard lock(m_mutex);
  if (const oru::result_t rc = Enter(kCleanAllSlot); rc != 0) return rc;
  const bool ok = sqlite3_exec(m_db, "BEGIN IMMEDIATE; DELETE FROM object_data; DELETE FROM objects; COMMIT",
                               nullptr, nullptr, nullptr) == SQLITE_OK;
  // sqlite3_exec stops at the first failing statement and leaves the transaction open; without a
  // rollback the next BEGIN on this connection would fail.
  if (!ok) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  return ok ? oru::sOk : kIoFailed;
}

oru::result_t ReportDbHost::GetCurrentDatabasePath(oru::string16_t* path) {
  std::lock_guard lock(m_mutex);
  if (const oru::result_t rc = Enter(kPathSlot); rc != 0) return rc;
  if (path == nullptr) return oru::eInvalidArgument;
  // The conversion may throw; the exception is turned into a result code here instead of passing
  // through the interface call.
  try {
    *path = oru::text::MultiByteToUtf16(m_path.data(), m_path.data() + m_path.size());
  } catch (const std::exception&) {
    return kIoFailed;
  }
  return oru::sOk;
}

// The reserved calls do not go through Enter, so Calls does not count them and FailSlot does not
// change their answer.
oru::result_t ReportDbHost::Reserved3() { return oru::eNotImplemented; }
oru::result_t ReportDbHost::Reserved4() { return oru::eNotImplemented; }
oru::result_t ReportDbHost::Reserved5() { return oru::eNotImplemented; }
oru::result_t ReportDbHost::Reserved7() { return oru::eNotImplemented; }
oru::result_t ReportDbHost::Reserved8() { return oru::eNotImplemented; }
oru::result_t ReportDbHost::Reserved9() { return oru::eNotImplemented; }
oru::result_t ReportDbHost::Reserved10() { return oru::eNotImplemented; }
oru::result_t ReportDbHost::Reserved15() { return oru::eNotImplemented; }
oru::result_t ReportDbHost::Reserved16() { return oru::eNotImplemented; }

// Opens the database and registers the one object under three interface ids. A failed open gives
// kIoFailed, with the reason in *failure; a failed registration ends the loop with the locator's
// code.
oru::result_t RegisterReportDb(ServiceLocator& locator, const std::string& path, oru::objptr_t<ReportDbHost>* out,
                               std::string* failure) {
  oru::objptr_t<ReportDbHost> db = ReportDbHost::Open(path, failure);
  if (!db) return kIoFailed;
  // Each pointer is cast to its own interface before it becomes an IObject*, so the locator gets
  // the base that belongs to the id; the interfaces lie at different places within the object.
  const struct {
    oru::iid_t iid;
    oru::IObject* component;
  } entries[] = {
      {bl_lib::IReportDb::iid, static_cast<bl_lib::IReportDb*>(db.get())},
      {product::subsystem::reporting::IReportCleaner::iid,
       static_cast<product::subsystem::reporting::IReportCleaner*>(db.get())},
      {product::subsystem::reporting::IReportServiceSettings::iid,
       static_cast<product::subsystem::reporting::IReportServiceSettings*>(db.get())},
  };
  for (const auto& entry : entries) {
    if (const oru::result_t rc = locator.Register(entry.iid, entry.component); oru::Failed(rc)) return rc;
  }
  // Set only after all three registrations succeeded, so on failure the caller's pointer is
  // unchanged.
  if (out != nullptr) *out = std::move(db);
  return oru::sOk;
}

}  // namespace oru_host
