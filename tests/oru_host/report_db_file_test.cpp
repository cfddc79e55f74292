// reports.db is held to the registry database's rules: the host's own file,
// made 0600, never through a link, refused untouched when it is not ours.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "doubles/failing_vfs.h"
#include "doubles/refused_databases.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/report_db_file.h"
#include "oru_host/storage/report_db_host.h"

namespace oru_host {
namespace {

using oru::test::FileBytes;
using oru::test::RunSql;

// Uses lstat, so a link is reported as itself and not as its target. A missing file gives 0, which
// fails a comparison with 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Opens read-only, so looking at the id cannot create a file or mark one. Any failure leaves the
// result at -1.
int64_t ApplicationId(const std::string& path) {
  sqlite3* db = nullptr;
  int64_t id = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      id = sqlite3_column_int64(statement, 0);
    }
    // The statement goes before the connection, because sqlite3_close refuses to close while one
    // is open. Finalizing a null statement does nothing, which covers a failed prepare.
    sqlite3_finalize(statement);
  }
  // Also needed after a failed open, since SQLite usually hands out a handle even then.
  sqlite3_close(db);
  return id;
}

// Each entry puts something at reports.db in an empty folder and gives the exact cause expected
// for it. An ASSERT inside make leaves just that function, and the test itself goes on.
const struct {
  const char* name;
  std::function<void(const std::string& folder)> make;
  const char* cause;
} kRefused[] = {
    {"Foreign",
     [](const std::string& f) { RunSql(f + "/reports.db", "CREATE TABLE customers(id INTEGER); INSERT INTO customers VALUES(1)"); },
     "reports.db is another application's database (application id 0x00000000)"},
    {"ForeignWithAWriteAheadLog",
     [](const std::string& f) {
       sqlite3* db = nullptr;
       ASSERT_EQ(sqlite3_open((f + "/reports.db").c_str(), &db), SQLITE_OK);
       ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr, nullptr,
                              nullptr),
                 SQLITE_OK);
       // Without this setting the last close would move the log into the main file and delete it,
       // and there would be no reports.db-wal left to compare.
       sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
       sqlite3_close(db);
     },
     "reports.db is another application's database (application id 0x00000000)"},
    {"ForeignWithItsOwnId", [](const std::string& f) { RunSql(f + "/reports.db", "PRAGMA application_id=42; CREATE TABLE t(x)"); },
     "reports.db is another application's database (application id 0x0000002a)"},
    {"OursWithAForeignTable",
     [](const std::string& f) {
       // 1515475536 is 0x5a545250, two below the id in the registry case. The id is accepted here,
       // so the refusal rests on the table, which has the expected name but one column.
       RunSql(f + "/reports.db", "PRAGMA application_id=1515475536; CREATE TABLE databases(name TEXT)");
     },
     "reports.db has tables that are not the report database's"},
    {"TheRegistry",
     [](const std::string& f) {
       oru::test::MakeFilledRegistry(f);
       // A well-formed database of the same host, moved to the wrong name: its id alone gives it
       // away.
       std::filesystem::rename(f + "/registry.db", f + "/reports.db");
     },
     "reports.db is another application's database (application id 0x5a545252)"},
    {"RandomBytes", [](const std::string& f) { std::ofstream(f + "/reports.db", std::ios::binary) << std::string(8192, '\x5a'); },
     "reports.db is not a SQLite database"},
    {"Folder", [](const std::string& f) { ASSERT_EQ(::mkdir((f + "/reports.db").c_str(), 0700), 0); },
     "reports.db is a folder"},
    {"Symlink",
     [](const std::string& f) {
       // The target is a readable database, yet the cause names the link and not what lies behind
       // it.
       RunSql(f + "/target.db", "CREATE TABLE t(x)");
       ASSERT_EQ(::symlink((f + "/target.db").c_str(), (f + "/reports.db").c_str()), 0);
     },
     "reports.db is a symbolic link"},
    {"DanglingSymlink",
     [](const std::string& f) { ASSERT_EQ(::symlink((f + "/made-through-the-link").c_str(), (f + "/reports.db").c_str()), 0); },
     "reports.db is a symbolic link"},
};

TEST(ReportDbFileTest, AFileThatIsNotTheReportDatabaseIsRefusedWithItsCauseAndLeftAsItWas) {
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    oru::test::TempFolder folder;
    c.make(folder.path());
    const std::string before = FileBytes(folder.File("reports.db"));
    // The log is compared as well, because merely opening and closing a database in WAL mode can
    // fold its log into the main file.
    const std::string wal_before = FileBytes(folder.File("reports.db-wal"));
    EXPECT_EQ(ReportDbRefusal(folder.File("reports.db")), c.cause);
    // The check and the open are both run before the bytes are compared, so neither of them may
    // touch the file.
    EXPECT_FALSE(ReportDbHost::Open(folder.File("reports.db")));
    EXPECT_EQ(FileBytes(folder.File("reports.db")), before);
    EXPECT_EQ(FileBytes(folder.File("reports.db-wal")), wal_before);
    // Matters for the dangling link, where an open that followed it would create this file.
    EXPECT_FALSE(std::filesystem::exists(folder.File("made-through-the-link")));
  }
}

TEST(ReportDbFileTest, ANewFileIsTheOwnersAloneAndCarriesItsApplicationId) {
  // Under this mask a file created with 0666 would come out as 0664, so a result of 0600 cannot be
  // owed to the mask. The old mask is put back because it holds for the whole process.
  const mode_t previous = ::umask(002);
  oru::test::TempFolder folder;
  const std::string path = folder.File("reports.db");
  {
    auto db = ReportDbHost::Open(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->InitDB("Crashes", 1), 0);
    // Checked while the database is open, since SQLite normally removes the -wal and -shm files at
    // the last close.
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(ModeOf(path + suffix), 0600u) << suffix;
  }
  ::umask(previous);
  EXPECT_EQ(ApplicationId(path), kReportDbApplicationId);
  // Ours again at the next start.
  EXPECT_EQ(ReportDbRefusal(path), "");
  EXPECT_TRUE(ReportDbHost::Open(path));
}

TEST(ReportDbFileTest, AnEarlierVersionsFileWithoutAnIdIsTakenAndMarked) {
  oru::test::TempFolder folder;
  const std::string path = folder.File("reports.db");
  // No application id is set, so it reads as 0, just as in the foreign case that is refused. The
  // tables make the difference here.
  RunSql(path,
         "CREATE TABLE databases(name TEXT PRIMARY KEY, setting_a INTEGER, setting_b INTEGER, setting_c INTEGER);"
         "CREATE TABLE objects(id INTEGER PRIMARY KEY AUTOINCREMENT, db TEXT NOT NULL, key BLOB NOT NULL, UNIQUE(db, key));"
         "CREATE TABLE object_data(object_id INTEGER NOT NULL, kind INTEGER NOT NULL, data BLOB NOT NULL,"
         " PRIMARY KEY(object_id, kind));"
         "INSERT INTO databases VALUES('Crashes', 7, NULL, NULL)");
  EXPECT_EQ(ReportDbRefusal(path), "");
  auto db = ReportDbHost::Open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->SettingsOf("Crashes").a, 7u);
  // Closed first, so that the id is read from the file by a connection of its own.
  db.reset();
  EXPECT_EQ(ApplicationId(path), kReportDbApplicationId);
}

// A disk that fills up at any write of making a new report database: the
// open fails naming the lack of space, the file keeps none of it (it is
// still taken as empty), and an open with space again makes it whole.
TEST(ReportDbFileTest, ADiskThatFillsUpWhileTheFileIsMadeLeavesItEmptyAndSaysSo) {
  size_t writes = 0;
  {
    oru::test::TempFolder folder;
    oru::test::FailingVfs vfs;
    const auto db = ReportDbHost::Open(folder.File("reports.db"));
    ASSERT_TRUE(db);
    // Counts the writes of one undisturbed build, read before db closes. That number sets the
    // range of the loop below.
    writes = vfs.Writes();
  }
  ASSERT_GT(writes, 0u);
  // If the undisturbed build made 5 writes, this runs five times, with the disk full from write 1,
  // 2, 3, 4 and 5 on, so each write gets its turn as the first to fail.
  for (size_t from = 1; from <= writes; ++from) {
    SCOPED_TRACE("full from write " + std::to_string(from) + " of " + std::to_string(writes));
    oru::test::TempFolder folder;
    const std::string path = folder.File("reports.db");
    {
      // The failing disk lasts as long as this block; the checks after it run with space again.
      oru::test::FailingVfs vfs;
      vfs.FailFromWrite(from);
      std::string failure;
      EXPECT_FALSE(ReportDbHost::Open(path, &failure));
      EXPECT_EQ(failure, "reports.db cannot be written: no space left on the device");
    }
    EXPECT_EQ(ReportDbRefusal(path), "");
    auto db = ReportDbHost::Open(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->InitDB("Crashes", 1), 0);
    db.reset();
    EXPECT_EQ(ApplicationId(path), kReportDbApplicationId);
  }
}

// What is stored already is not written again: an open of a database made
// before, and settings set to what they hold, pass even where the disk
// takes no write.
TEST(ReportDbFileTest, OpeningAgainAndSettingWhatIsStoredWriteNothing) {
  oru::test::TempFolder folder;
  const std::string path = folder.File("reports.db");
  {
    auto db = ReportDbHost::Open(path);
    ASSERT_TRUE(db);
    ASSERT_EQ(db->InitDB("Crashes", 1), 0);
    ASSERT_EQ(db->SetSettingA("Crashes", 7), 0);
    ASSERT_EQ(db->SetSettingB("Crashes", 8), 0);
    ASSERT_EQ(db->SetSettingC("Crashes", 9, 10), 0);
  }
  oru::test::FailingVfs vfs;
  // From write 1 on means that no write at all succeeds.
  vfs.FailFromWrite(1);
  {
    auto db = ReportDbHost::Open(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->InitDB("Crashes", 1), 0);
    EXPECT_EQ(db->SetSettingA("Crashes", 7), 0);
    EXPECT_EQ(db->SetSettingB("Crashes", 8), 0);
    EXPECT_EQ(db->SetSettingC("Crashes", 9, 10), 0);
    EXPECT_EQ(vfs.Writes(), 0u);
    // A change is a write, which the full disk refuses.
    EXPECT_LT(db->SetSettingA("Crashes", 70), 0);
  }
  vfs.FailFromWrite(0);
  auto db = ReportDbHost::Open(path);
  ASSERT_TRUE(db);
  // The refused 70 left no trace, and the earlier value is read back.
  EXPECT_EQ(db->SettingsOf("Crashes").a, 7u);
}

// A build killed before its move leaves reports.db.new (whole or not, with
// or without its log): the next open makes the file again from nothing and
// leaves no temporary behind.
TEST(ReportDbFileTest, ALeftoverOfAKilledBuildIsBuiltAgainAndNeverTakenAsTheDatabase) {
  const struct {
    const char* name;
    std::function<void(const std::string& temporary)> leave;
  } cases[] = {
      {"Garbage", [](const std::string& t) { std::ofstream(t, std::ios::binary) << std::string(4096, 'x'); }},
      {"GarbageWithALog",
       [](const std::string& t) {
         std::ofstream(t, std::ios::binary) << "not a database";
         std::ofstream(t + "-wal", std::ios::binary) << std::string(8192, 'y');
       }},
      {"WholeBuildNotMoved",
       [](const std::string& t) {
         // A complete database, built in another folder and holding the name "Left", then moved to
         // the temporary's place. The inner block closes it before the rename, so its contents are
         // in the one file that is moved.
         oru::test::TempFolder elsewhere;
         {
           auto db = ReportDbHost::Open(elsewhere.File("reports.db"));
           ASSERT_TRUE(db);
           ASSERT_EQ(db->InitDB("Left", 1), 0);
         }
         std::filesystem::rename(elsewhere.File("reports.db"), t);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oru::test::TempFolder folder;
    const std::string path = folder.File("reports.db");
    c.leave(path + ".new");
    // There is no reports.db yet, and the leftover beside it does not count as a reason to refuse.
    EXPECT_EQ(ReportDbRefusal(path), "");
    std::string failure;
    auto db = ReportDbHost::Open(path, &failure);
    ASSERT_TRUE(db) << failure;
    // With 0 as the second argument InitDB has to fail here, which shows that "Left" was not
    // carried over from the leftover.
    EXPECT_NE(db->InitDB("Left", 0), 0);
    db.reset();
    EXPECT_EQ(ApplicationId(path), kReportDbApplicationId);
    // The empty suffix stands for the temporary itself, the others for the side files SQLite may
    // put next to it.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(std::filesystem::exists(path + ".new" + suffix)) << suffix;
    }
  }
}

}  // namespace
}  // namespace oru_host
