// A new database is built under "<name>.new" and moved into its place whole:
// a leftover of a killed build is rebuilt, never taken as the database, and a
// file that appeared at the place meanwhile is left as it is.
#include "win32/registry/new_database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "doubles/temp_folder.h"
#include "win32/registry/sqlite_registry.h"

namespace win32 {
namespace {

using oru::test::TempFolder;

constexpr DWORD kRegDword = 4;

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A whole registry holding HKLM\Left = 1 at `path`, as a build killed after
// its sync and before its move leaves it.
void LeaveWholeBuild(const std::string& path) {
  TempFolder elsewhere;
  {
    auto registry = SqliteRegistry::Open(elsewhere.path());
    ASSERT_TRUE(registry);
    const DWORD one = 1;
    ASSERT_EQ(registry->SetValue(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), u"Left", kRegDword,
                                 reinterpret_cast<const BYTE*>(&one), sizeof one),
              0u);
  }
  std::filesystem::rename(elsewhere.File("registry.db"), path);
}

const struct {
  const char* name;
  std::function<void(const std::string& temporary, const std::string& outside)> leave;
} kLeftovers[] = {
    {"Garbage", [](const std::string& t, const std::string&) { WriteText(t, "not a database at all"); }},
    {"GarbageWithALog",
     [](const std::string& t, const std::string&) {
       WriteText(t, std::string(4096, 'x'));
       WriteText(t + "-wal", std::string(8192, 'y'));
       WriteText(t + "-shm", std::string(32768, 'z'));
     }},
    {"WholeBuildNotMoved", [](const std::string& t, const std::string&) { LeaveWholeBuild(t); }},
    {"LinkToAFileElsewhere",
     [](const std::string& t, const std::string& outside) {
       WriteText(outside, "someone else's");
       ASSERT_EQ(::symlink(outside.c_str(), t.c_str()), 0);
     }},
};

TEST(NewDatabaseTest, ALeftoverOfAKilledBuildIsBuiltAgainAndNeverTakenAsTheRegistry) {
  for (const auto& c : kLeftovers) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    TempFolder other;
    const std::string temporary = NewDatabaseTemporary(folder.File("registry.db"));
    c.leave(temporary, other.File("outside"));
    SqliteRegistry::OpenFailure failure;
    auto registry = SqliteRegistry::Open(folder.path(), SqliteRegistry::Initialiser(), &failure);
    ASSERT_TRUE(registry) << failure.cause;
    SqliteRegistry::Value value;
    EXPECT_EQ(registry->GetValue(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), u"Left", &value), 2u);
    registry.reset();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(Exists(temporary + suffix)) << suffix;
    if (Exists(other.File("outside"))) {
      EXPECT_EQ(Text(other.File("outside")), "someone else's");
    }
  }
}

TEST(NewDatabaseTest, TheInitialValuesAreInTheNewFileAndTheInitialiserRunsOnce) {
  TempFolder folder;
  int runs = 0;
  const SqliteRegistry::Initialiser seed = [&runs](const std::shared_ptr<SqliteRegistry>& registry) {
    ++runs;
    const DWORD seven = 7;
    return registry->SetValue(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), u"Seed", kRegDword,
                              reinterpret_cast<const BYTE*>(&seven), sizeof seven);
  };
  SqliteRegistry::OpenFailure failure;
  auto registry = SqliteRegistry::Open(folder.path(), seed, &failure);
  ASSERT_TRUE(registry) << failure.cause;
  EXPECT_EQ(runs, 1);
  SqliteRegistry::Value value;
  ASSERT_EQ(registry->GetValue(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), u"Seed", &value), 0u);
  ASSERT_EQ(value.data.size(), 4u);
  EXPECT_EQ(value.data[0], 7);
  EXPECT_FALSE(Exists(NewDatabaseTemporary(folder.File("registry.db"))));
}

TEST(NewDatabaseTest, AFailedInitialiserLeavesNoRegistryAndNoTemporary) {
  TempFolder folder;
  SqliteRegistry::OpenFailure failure;
  auto registry = SqliteRegistry::Open(
      folder.path(), [](const std::shared_ptr<SqliteRegistry>&) { return SqliteRegistry::kErrorDiskFull; }, &failure);
  EXPECT_FALSE(registry);
  EXPECT_EQ(failure.error, SqliteRegistry::kErrorDiskFull);
  EXPECT_FALSE(Exists(folder.File("registry.db")));
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(Exists(NewDatabaseTemporary(folder.File("registry.db")) + suffix)) << suffix;
  }
}

TEST(NewDatabaseTest, TheBuildsOutcomeDecidesWhatIsLeftAtThePlace) {
  const struct {
    const char* name;
    std::function<bool(const std::string& temporary, const std::string& path)> build;
    NewDatabase outcome;
    const char* at_place;  // the place's content afterwards, or null for nothing there
  } cases[] = {
      {"Whole", [](const std::string& t, const std::string&) { WriteText(t, "built"); return true; },
       NewDatabase::kPlaced, "built"},
      {"Refused", [](const std::string& t, const std::string&) { WriteText(t, "half"); return false; },
       NewDatabase::kBuildFailed, nullptr},
      {"LogLeftBeside",
       [](const std::string& t, const std::string&) {
         WriteText(t, "built");
         WriteText(t + "-wal", "not folded in");
         return true;
       },
       NewDatabase::kFailed, nullptr},
      {"MadeAtThePlaceMeanwhile",
       [](const std::string& t, const std::string& path) {
         WriteText(t, "built");
         WriteText(path, "another maker's");
         return true;
       },
       NewDatabase::kExists, "another maker's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.File("some.db");
    int error = 0;
    EXPECT_EQ(PlaceNewDatabase(path, [&](const std::string& t) { return c.build(t, path); }, &error), c.outcome);
    if (c.at_place != nullptr) {
      EXPECT_EQ(Text(path), c.at_place);
    } else {
      EXPECT_FALSE(Exists(path));
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(Exists(NewDatabaseTemporary(path) + suffix)) << suffix;
    }
  }
}

TEST(NewDatabaseTest, AFileAtThePlaceIsLeftAsItIsAndNothingIsBuilt) {
  TempFolder folder;
  const std::string path = folder.File("some.db");
  WriteText(path, "there first");
  bool built = false;
  int error = 0;
  EXPECT_EQ(PlaceNewDatabase(path, [&](const std::string&) { return built = true; }, &error), NewDatabase::kExists);
  EXPECT_FALSE(built);
  EXPECT_EQ(Text(path), "there first");
}

// Several openers of a folder without a registry take turns on the build:
// each gets the one database, none a half-made or replaced one.
TEST(NewDatabaseTest, OpenersThatMeetOnAMissingRegistryAllOpenTheOneDatabase) {
  TempFolder folder;
  constexpr int kOpeners = 4;
  std::vector<std::shared_ptr<SqliteRegistry>> opened(kOpeners);
  std::vector<std::string> causes(kOpeners);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kOpeners; ++i) {
      threads.emplace_back([&, i] {
        SqliteRegistry::OpenFailure failure;
        opened[i] = SqliteRegistry::Open(folder.path(), SqliteRegistry::Initialiser(), &failure);
        causes[i] = failure.cause;
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (int i = 0; i < kOpeners; ++i) ASSERT_TRUE(opened[i]) << i << ": " << causes[i];
  const DWORD one = 1;
  ASSERT_EQ(opened[0]->SetValue(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), u"Shared", kRegDword,
                                reinterpret_cast<const BYTE*>(&one), sizeof one),
            0u);
  for (int i = 1; i < kOpeners; ++i) {
    SqliteRegistry::Value value;
    EXPECT_EQ(opened[i]->GetValue(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), u"Shared", &value), 0u) << i;
  }
  EXPECT_FALSE(Exists(NewDatabaseTemporary(folder.File("registry.db"))));
}

}  // namespace
}  // namespace win32
