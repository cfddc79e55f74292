/*
 * Builds registry.db files that opening a registry must reject, and lists them as cases for
 * table-driven tests. A caller runs a case's maker on an existing folder that has no registry.db
 * yet, then compares the open's error and cause with the case. Makers either write a foreign file
 * or build a real registry and then damage, alter or link to it. gtest's ASSERT macros leave just
 * the function they stand in, so a maker goes on after a helper has failed.
 */
#include "doubles/refused_databases.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "win32/registry/sqlite_registry.h"

namespace oru::test {

// stat follows symbolic links, so a link reads as whatever it points to. A missing file gives an
// empty string, just as an empty one does.
std::string FileBytes(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "(a folder)";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RunSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* message = nullptr;
  // EXPECT rather than ASSERT, so that failing SQL still reaches the free and the close below.
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message != nullptr ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

void MakeFilledRegistry(const std::string& folder) {
  using win32::SqliteRegistry;
  auto registry = SqliteRegistry::Open(folder);
  ASSERT_TRUE(registry);
  SqliteRegistry::KeyId key = 0;
  ASSERT_EQ(registry->CreateKey(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), u"Software\\Filled", &key), 0u);
  // Names run from vA at i = 0 to v plus U+0080 at i = 63.
  for (uint32_t i = 0; i < 64; ++i) {
    const std::vector<uint8_t> bytes(1000, static_cast<uint8_t>(i));
    const std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    ASSERT_EQ(registry->SetValue(key, name, 3, bytes.data(), static_cast<win32::DWORD>(bytes.size())), 0u);
  }
}

const std::vector<RefusedDatabase>& RefusedDatabases() {
  using win32::SqliteRegistry;
  // Built once, on the first call. The lambdas capture nothing, which lets them convert to the
  // plain function pointer in make.
  static const std::vector<RefusedDatabase> cases = {
      {"Foreign",
       [](const std::string& f) {
         RunSql(f + "/registry.db", "CREATE TABLE customers(id INTEGER, name TEXT); INSERT INTO customers VALUES(1, 'a')");
       },
       SqliteRegistry::kErrorRegistryIoFailed,
       "registry.db is another application's database (application id 0x00000000)"},
      // Its last writes only in the log, which closing would move into the file.
      {"ForeignWithAWriteAheadLog",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open((f + "/registry.db").c_str(), &db), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr,
                                nullptr, nullptr),
                   SQLITE_OK);
         // Has to precede the close, which would otherwise also delete the -wal file. RunSql
         // closes in that normal way, so it cannot build this case.
         sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
         sqlite3_close(db);
       },
       SqliteRegistry::kErrorRegistryIoFailed,
       "registry.db is another application's database (application id 0x00000000)"},
      {"ForeignWithItsOwnId",
       [](const std::string& f) { RunSql(f + "/registry.db", "PRAGMA application_id=42; CREATE TABLE t(x)"); },
       SqliteRegistry::kErrorRegistryIoFailed,
       "registry.db is another application's database (application id 0x0000002a)"},
      // Our id and version, but tables without the constraints.
      {"LookAlikeWithoutConstraints",
       [](const std::string& f) {
         // Version 1 is not newer than this program's 2, so the table definitions are left to
         // cause the refusal.
         RunSql(f + "/registry.db",
                "PRAGMA application_id=1515475538; PRAGMA user_version=1;"
                "CREATE TABLE reg_keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT);"
                "CREATE TABLE reg_values(key INTEGER, name TEXT, type INTEGER, data BLOB, tag INTEGER)");
       },
       SqliteRegistry::kErrorRegistryIoFailed, "registry.db has a table reg_keys that is not the registry's"},
      {"RandomBytes",
       [](const std::string& f) {
         std::string bytes(8192, '\0');
         // The fixed seed gives the same bytes on every run; a zero seed would stay zero. The
         // first byte comes out as 0x63, while a SQLite file starts with 'S', 0x53.
         uint32_t x = 2463534242u;
         for (char& c : bytes) {
           x ^= x << 13;
           x ^= x >> 17;
           x ^= x << 5;
           c = static_cast<char>(x);
         }
         std::ofstream(f + "/registry.db", std::ios::binary) << bytes;
       },
       SqliteRegistry::kErrorRegistryIoFailed, "registry.db is not a SQLite database"},
      {"Truncated",
       [](const std::string& f) {
         MakeFilledRegistry(f);
         // Keeps the SQLite header, so the file still passes for a database but is shorter than
         // its header says. 3 * 4096 is the 12288 in the cause.
         ASSERT_EQ(::truncate((f + "/registry.db").c_str(), 3 * 4096), 0);
       },
       SqliteRegistry::kErrorRegistryIoFailed, "registry.db is truncated (12288 bytes of "},
      {"NewerSchema",
       [](const std::string& f) {
         MakeFilledRegistry(f);
         // The registry is otherwise intact, so the raised version alone has to cause the refusal.
         RunSql(f + "/registry.db", "PRAGMA user_version=3");
       },
       SqliteRegistry::kErrorRegistryIoFailed, "registry.db has schema version 3, newer than this program's 2"},
      {"Folder", [](const std::string& f) { ASSERT_EQ(::mkdir((f + "/registry.db").c_str(), 0700), 0); },
       SqliteRegistry::kErrorAccessDenied, "registry.db is a folder"},
      // A link, to a database of ours elsewhere or to nothing: neither is followed.
      {"Symlink",
       [](const std::string& f) {
         ASSERT_EQ(::mkdir((f + "/elsewhere").c_str(), 0700), 0);
         MakeFilledRegistry(f + "/elsewhere");
         // A relative target is resolved from the link's own folder, so a relative f could miss
         // the database.
         ASSERT_EQ(::symlink((f + "/elsewhere/registry.db").c_str(), (f + "/registry.db").c_str()), 0);
       },
       SqliteRegistry::kErrorAccessDenied, "registry.db is a symbolic link"},
      {"DanglingSymlink",
       [](const std::string& f) { ASSERT_EQ(::symlink((f + "/made-through-the-link").c_str(), (f + "/registry.db").c_str()), 0); },
       SqliteRegistry::kErrorAccessDenied, "registry.db is a symbolic link"},
  };
  return cases;
}

}  // namespace oru::test
