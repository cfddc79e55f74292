#include "win32/registry/sqlite_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "doubles/failing_vfs.h"
#include "doubles/refused_databases.h"
#include "doubles/temp_folder.h"

extern char** environ;

namespace win32 {
namespace {

using oru::test::TempFolder;
using Key = SqliteRegistry::KeyId;

constexpr DWORD kRegSz = 1;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;
constexpr DWORD kRegQword = 11;

const Key kHklm = SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine);

// --- the writer process of the durability test ---
//
// The test binary re-executed with these variables set becomes a writer:
// it makes one write call after the other below HKLM\Software\Durability
// and announces each on the descriptor once the call has returned, until
// it is killed.

constexpr const char* kWriterFolderVariable = "ZTR_REGISTRY_WRITER_FOLDER";
constexpr const char* kWriterPipeVariable = "ZTR_REGISTRY_WRITER_PIPE";
constexpr uint32_t kWriterLimit = 1000000;

std::u16string Number16(uint32_t i) {
  std::u16string text;
  for (const char c : std::to_string(i)) text.push_back(static_cast<char16_t>(c));
  return text;
}

// `prefix` with `i` appended, not `u"k" + Number16(i)`: GCC 12 at -O3 takes that
// for an overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
std::u16string Numbered(std::u16string prefix, uint32_t i) {
  prefix += Number16(i);
  return prefix;
}

std::u16string KeyName(uint32_t i) { return Numbered(u"k", i); }
std::u16string DwordName(uint32_t i) { return Numbered(u"d", i); }
std::u16string TextName(uint32_t i) { return Numbered(u"s", i); }
std::u16string TextOf(uint32_t i) { return Numbered(u"text ", i); }

std::vector<uint8_t> TextBytes(const std::u16string& text) {
  std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

std::vector<uint8_t> BinaryOf(uint32_t i) {
  std::vector<uint8_t> bytes(200);
  for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<uint8_t>(i * 31 + j);
  return bytes;
}

// Write i: a key k<i>, a REG_DWORD d<i>, a REG_SZ s<i>, or a REG_BINARY "b"
// in the key of three writes before, by i % 4.
DWORD WriteStep(SqliteRegistry& registry, Key base, uint32_t i) {
  switch (i % 4) {
    case 0: {
      Key key = 0;
      return registry.CreateKey(base, KeyName(i), &key);
    }
    case 1:
      return registry.SetValue(base, DwordName(i), kRegDword, reinterpret_cast<const BYTE*>(&i), sizeof i, 9);
    case 2: {
      const std::vector<uint8_t> bytes = TextBytes(TextOf(i));
      return registry.SetValue(base, TextName(i), kRegSz, bytes.data(), static_cast<DWORD>(bytes.size()), 15);
    }
    default: {
      Key key = 0;
      if (const DWORD rc = registry.OpenKey(base, KeyName(i - 3), &key); rc != 0) return rc;
      const std::vector<uint8_t> bytes = BinaryOf(i);
      return registry.SetValue(key, u"b", kRegBinary, bytes.data(), static_cast<DWORD>(bytes.size()), 0x1007);
    }
  }
}

[[noreturn]] void RunWriter(const char* folder, int pipe_fd) {
  auto registry = SqliteRegistry::Open(folder);
  Key base = 0;
  if (!registry || registry->CreateKey(kHklm, u"Software\\Durability", &base) != 0) _exit(2);
  for (uint32_t i = 0; i < kWriterLimit; ++i) {
    if (WriteStep(*registry, base, i) != 0) _exit(3);
    const std::string line = std::to_string(i) + "\n";
    if (::write(pipe_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  }
  _exit(0);
}

// Runs before the tests: in a writer process it never returns.
[[maybe_unused]] const bool kIsWriter = [] {
  const char* folder = std::getenv(kWriterFolderVariable);
  const char* pipe = std::getenv(kWriterPipeVariable);
  if (folder != nullptr && pipe != nullptr) RunWriter(folder, std::atoi(pipe));
  return false;
}();

// Starts the writer over `folder`; *out reads its announcements.
pid_t SpawnWriter(const std::string& folder, int* out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The writer's end, as descriptor 3 and without close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
  variables.push_back(std::string(kWriterFolderVariable) + "=" + folder);
  variables.push_back(std::string(kWriterPipeVariable) + "=3");
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  *out = fds[0];
  return pid;
}

// Reads announced step numbers until `count` of them arrived (or the pipe
// ends); answers the last one, -1 for none.
int64_t ReadAnnouncements(int fd, uint32_t count) {
  std::string pending;
  uint32_t seen = 0;
  int64_t last = -1;
  char buffer[256];
  while (seen < count) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t newline;
    while (seen < count && (newline = pending.find('\n')) != std::string::npos) {
      last = std::stoll(pending.substr(0, newline));
      pending.erase(0, newline + 1);
      ++seen;
    }
  }
  return last;
}

std::string PragmaText(sqlite3* db, const char* pragma) {
  sqlite3_stmt* stmt = nullptr;
  std::string text;
  if (sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* value = sqlite3_column_text(stmt, 0);
    if (value != nullptr) text = reinterpret_cast<const char*>(value);
  }
  sqlite3_finalize(stmt);
  return text;
}

class SqliteRegistryDurabilityTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SqliteRegistryDurabilityTest, EveryAnnouncedWriteSurvivesSigkill) {
  TempFolder folder;
  int fd = -1;
  const pid_t pid = SpawnWriter(folder.path(), &fd);
  ASSERT_GT(pid, 0);
  const int64_t last = ReadAnnouncements(fd, GetParam());
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(fd);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended with status " << status;
  ASSERT_EQ(last, static_cast<int64_t>(GetParam()) - 1);

  // The file itself: consistent and still in WAL mode.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(folder.File("registry.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(PragmaText(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(PragmaText(db, "PRAGMA journal_mode"), "wal");
  sqlite3_close(db);

  auto registry = SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(registry);
  Key base = 0;
  ASSERT_EQ(registry->OpenKey(kHklm, u"Software\\Durability", &base), 0u);
  for (uint32_t i = 0; i <= static_cast<uint32_t>(last); ++i) {
    SCOPED_TRACE("write " + std::to_string(i));
    SqliteRegistry::Value value;
    switch (i % 4) {
      case 0: {
        Key key = 0;
        EXPECT_EQ(registry->OpenKey(base, KeyName(i), &key), 0u);
        break;
      }
      case 1:
        ASSERT_EQ(registry->GetValue(base, DwordName(i), &value), 0u);
        EXPECT_EQ(value.type, kRegDword);
        EXPECT_EQ(value.data, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&i), reinterpret_cast<uint8_t*>(&i) + 4));
        EXPECT_EQ(value.tag, 9u);
        break;
      case 2:
        ASSERT_EQ(registry->GetValue(base, TextName(i), &value), 0u);
        EXPECT_EQ(value.type, kRegSz);
        EXPECT_EQ(value.data, TextBytes(TextOf(i)));
        break;
      default: {
        Key key = 0;
        ASSERT_EQ(registry->OpenKey(base, KeyName(i - 3), &key), 0u);
        ASSERT_EQ(registry->GetValue(key, u"b", &value), 0u);
        EXPECT_EQ(value.data, BinaryOf(i));
        EXPECT_EQ(value.tag, 0x1007u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AfterSomeWrites, SqliteRegistryDurabilityTest, ::testing::Values(1u, 6u, 57u, 400u));

// --- one process ---

class SqliteRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = SqliteRegistry::Open(folder.path());
    ASSERT_TRUE(registry);
  }

  Key Make(const std::u16string& path) {
    Key key = 0;
    EXPECT_EQ(registry->CreateKey(kHklm, path, &key), 0u);
    return key;
  }
  DWORD SetDword(Key key, const std::u16string& name, uint32_t value, std::optional<uint32_t> tag = {}) {
    return registry->SetValue(key, name, kRegDword, reinterpret_cast<const BYTE*>(&value), 4, tag);
  }

  TempFolder folder;
  std::shared_ptr<SqliteRegistry> registry;
};

TEST_F(SqliteRegistryTest, NamesAreCaselessAndKeepTheirFirstCase) {
  bool created = false;
  Key key = 0;
  ASSERT_EQ(registry->CreateKey(kHklm, u"Software\\MorvaneLab\\Data", &key, &created), 0u);
  EXPECT_TRUE(created);
  Key again = 0;
  ASSERT_EQ(registry->CreateKey(kHklm, u"SOFTWARE\\morvanelab\\DATA", &again, &created), 0u);
  EXPECT_FALSE(created);
  EXPECT_EQ(again, key);
  Key opened = 0;
  ASSERT_EQ(registry->OpenKey(kHklm, u"software\\MORVANELAB\\data", &opened), 0u);
  EXPECT_EQ(opened, key);
  std::u16string name;
  ASSERT_EQ(registry->KeyName(key, &name), 0u);
  EXPECT_EQ(name, u"Data");
  std::u16string path;
  ASSERT_EQ(registry->KeyPath(key, &path), 0u);
  EXPECT_EQ(path, u"HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\Data");

  ASSERT_EQ(SetDword(key, u"InitMode", 1), 0u);
  ASSERT_EQ(SetDword(key, u"INITMODE", 2), 0u);
  SqliteRegistry::Value value;
  ASSERT_EQ(registry->GetValue(key, u"initmode", &value), 0u);
  EXPECT_EQ(value.name, u"InitMode");
  EXPECT_EQ(value.data, (std::vector<uint8_t>{2, 0, 0, 0}));
  DWORD values = 0;
  ASSERT_EQ(registry->QueryInfoKey(key, nullptr, &values), 0u);
  EXPECT_EQ(values, 1u);
}

TEST_F(SqliteRegistryTest, ValuesReadBackWithTypeAndTag) {
  const Key key = Make(u"Software\\Values");
  const uint64_t q = 0x0102030405060708ull;
  ASSERT_EQ(registry->SetValue(key, u"q", kRegQword, reinterpret_cast<const BYTE*>(&q), 8, 12), 0u);
  ASSERT_EQ(SetDword(key, u"plain", 5), 0u);
  ASSERT_EQ(registry->SetValue(key, u"empty", kRegBinary, nullptr, 0, 0x1007), 0u);
  ASSERT_EQ(registry->SetValue(key, u"", kRegSz, TextBytes(u"default").data(), 16), 0u);

  SqliteRegistry::Value value;
  ASSERT_EQ(registry->GetValue(key, u"q", &value), 0u);
  EXPECT_EQ(value.type, kRegQword);
  EXPECT_EQ(value.tag, 12u);
  EXPECT_EQ(value.data.size(), 8u);
  ASSERT_EQ(registry->GetValue(key, u"plain", &value), 0u);
  EXPECT_EQ(value.tag, std::nullopt);
  ASSERT_EQ(registry->GetValue(key, u"empty", &value), 0u);
  EXPECT_TRUE(value.data.empty());
  EXPECT_EQ(value.tag, 0x1007u);
  ASSERT_EQ(registry->GetValue(key, u"", &value), 0u);
  EXPECT_EQ(value.data, TextBytes(u"default"));

  // Another connection to the same file sees all of it.
  auto other = SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(other);
  ASSERT_EQ(other->GetValue(key, u"Q", &value), 0u);
  EXPECT_EQ(value.tag, 12u);
}

TEST_F(SqliteRegistryTest, QueryValueAnswersAsRegQueryValueExW) {
  const Key key = Make(u"Software\\Query");
  ASSERT_EQ(registry->SetValue(key, u"ProductType", kRegSz, TextBytes(u"vant").data(), 10), 0u);
  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(registry->QueryValue(key, u"ProductType", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 10u);
  BYTE small[4];
  size = sizeof small;
  EXPECT_EQ(registry->QueryValue(key, u"ProductType", nullptr, small, &size), SqliteRegistry::kErrorMoreData);
  EXPECT_EQ(size, 10u);
  BYTE data[16] = {};
  size = sizeof data;
  ASSERT_EQ(registry->QueryValue(key, u"ProductType", &type, data, &size), 0u);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)), u"vant");
  EXPECT_EQ(registry->QueryValue(key, u"Missing", &type, data, &size), SqliteRegistry::kErrorFileNotFound);
}

TEST_F(SqliteRegistryTest, EnumerationOrderAndItsEnd) {
  const Key key = Make(u"Software\\Enum");
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) {
    Key child = 0;
    ASSERT_EQ(registry->CreateKey(key, name, &child), 0u);
  }
  for (const char16_t* name : {u"z", u"a", u"m"}) ASSERT_EQ(SetDword(key, name, 1), 0u);
  ASSERT_EQ(SetDword(key, u"Z", 2), 0u);  // an update keeps its place

  std::vector<std::u16string> keys;
  std::u16string name;
  DWORD rc;
  for (DWORD i = 0; (rc = registry->EnumKey(key, i, &name)) == 0; ++i) keys.push_back(name);
  EXPECT_EQ(rc, SqliteRegistry::kErrorNoMoreItems);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));

  std::vector<std::u16string> values;
  SqliteRegistry::Value value;
  for (DWORD i = 0; (rc = registry->EnumValue(key, i, &value)) == 0; ++i) values.push_back(value.name);
  EXPECT_EQ(rc, SqliteRegistry::kErrorNoMoreItems);
  EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"m"}));
  DWORD subkeys = 0;
  DWORD count = 0;
  ASSERT_EQ(registry->QueryInfoKey(key, &subkeys, &count), 0u);
  EXPECT_EQ(subkeys, 3u);
  EXPECT_EQ(count, 3u);
}

TEST_F(SqliteRegistryTest, DeletingKeysAndValues) {
  const Key parent = Make(u"Software\\Delete");
  Key child = 0;
  Key grandchild = 0;
  ASSERT_EQ(registry->CreateKey(parent, u"child\\grandchild", &grandchild), 0u);
  ASSERT_EQ(registry->OpenKey(parent, u"child", &child), 0u);
  ASSERT_EQ(SetDword(grandchild, u"v", 1), 0u);

  EXPECT_EQ(registry->DeleteKey(parent, u"child", false), SqliteRegistry::kErrorAccessDenied);
  EXPECT_EQ(registry->DeleteKey(parent, u"missing", true), SqliteRegistry::kErrorFileNotFound);
  ASSERT_EQ(registry->DeleteKey(parent, u"CHILD", true), 0u);
  Key gone = 0;
  EXPECT_EQ(registry->OpenKey(parent, u"child", &gone), SqliteRegistry::kErrorFileNotFound);
  SqliteRegistry::Value value;
  EXPECT_EQ(registry->GetValue(grandchild, u"v", &value), SqliteRegistry::kErrorKeyDeleted);
  EXPECT_EQ(SetDword(child, u"v", 1), SqliteRegistry::kErrorKeyDeleted);

  // A key made again under the same name is a new key.
  Key remade = 0;
  ASSERT_EQ(registry->CreateKey(parent, u"child", &remade), 0u);
  EXPECT_NE(remade, child);

  ASSERT_EQ(SetDword(parent, u"x", 1), 0u);
  EXPECT_EQ(registry->DeleteValue(parent, u"X"), 0u);
  EXPECT_EQ(registry->DeleteValue(parent, u"x"), SqliteRegistry::kErrorFileNotFound);
}

TEST_F(SqliteRegistryTest, BadArgumentsAndIds) {
  Key key = 0;
  const struct {
    const char16_t* path;
  } bad_paths[] = {{u"\\Software"}, {u"Software\\"}, {u"a\\\\b"}};
  for (const auto& c : bad_paths) {
    EXPECT_EQ(registry->CreateKey(kHklm, c.path, &key), SqliteRegistry::kErrorInvalidParameter);
    EXPECT_EQ(registry->OpenKey(kHklm, c.path, &key), SqliteRegistry::kErrorInvalidParameter);
  }
  EXPECT_EQ(registry->OpenKey(0, u"Software", &key), SqliteRegistry::kErrorInvalidHandle);
  EXPECT_EQ(registry->OpenKey(987654, u"", &key), SqliteRegistry::kErrorKeyDeleted);
  EXPECT_EQ(registry->DeleteKey(kHklm, u"", true), SqliteRegistry::kErrorInvalidParameter);
  EXPECT_EQ(registry->SetValue(kHklm, u"v", kRegBinary, nullptr, 3), SqliteRegistry::kErrorInvalidParameter);
  EXPECT_EQ(SqliteRegistry::RootKey(0x80000004), 0);
  EXPECT_EQ(SqliteRegistry::RootKey(0x12345678), 0);
  ASSERT_EQ(registry->OpenKey(kHklm, u"", &key), 0u);
  EXPECT_EQ(key, kHklm);
  std::u16string name;
  ASSERT_EQ(registry->KeyName(SqliteRegistry::RootKey(SqliteRegistry::kCurrentUser), &name), 0u);
  EXPECT_EQ(name, u"HKEY_CURRENT_USER");
}

// Two connections and several threads write at once: every write lands.
TEST_F(SqliteRegistryTest, ConcurrentWritersAllLand) {
  const Key key = Make(u"Software\\Concurrent");
  auto second = SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(second);
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kWrites = 25;
  std::vector<std::thread> threads;
  std::vector<DWORD> failures(kThreads, 0);
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SqliteRegistry& target = t % 2 == 0 ? *registry : *second;
      for (uint32_t i = 0; i < kWrites; ++i) {
        const uint32_t value = t * 1000 + i;
        const std::u16string name = Numbered(Numbered(u"t", t) + u"_", i);
        if (target.SetValue(key, name, kRegDword, reinterpret_cast<const BYTE*>(&value), 4) != 0) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<DWORD>(kThreads, 0));
  DWORD values = 0;
  ASSERT_EQ(registry->QueryInfoKey(key, nullptr, &values), 0u);
  EXPECT_EQ(values, kThreads * kWrites);
}

TEST(SqliteRegistryOpenTest, FolderAndFileFailuresAndTheNewFilesMode) {
  TempFolder folder;
  DWORD error = 0;
  EXPECT_FALSE(SqliteRegistry::Open(folder.File("missing"), &error));
  EXPECT_EQ(error, SqliteRegistry::kErrorPathNotFound);

  auto registry = SqliteRegistry::Open(folder.path(), &error);
  ASSERT_TRUE(registry);
  EXPECT_EQ(error, 0u);
  Key key = 0;
  ASSERT_EQ(registry->CreateKey(kHklm, u"Software", &key), 0u);
  // The database and the files SQLite keeps beside it are the owner's alone.
  for (const char* name : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.File(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }

  TempFolder other;
  std::ofstream(other.File("registry.db")) << "this is no database, just some text that is long enough";
  EXPECT_FALSE(SqliteRegistry::Open(other.path(), &error));
  EXPECT_EQ(error, SqliteRegistry::kErrorRegistryIoFailed);
}

// --- the database's identity ---

using oru::test::FileBytes;
using oru::test::RefusedDatabase;

class SqliteRegistryRefusalTest : public ::testing::TestWithParam<RefusedDatabase> {};

TEST_P(SqliteRegistryRefusalTest, IsRefusedWithItsCauseAndLeftAsItWas) {
  TempFolder folder;
  GetParam().make(folder.path());
  const std::string before = FileBytes(folder.File("registry.db"));
  bool initialised = false;
  SqliteRegistry::OpenFailure failure;
  const auto registry = SqliteRegistry::Open(
      folder.path(),
      [&](const std::shared_ptr<SqliteRegistry>&) {
        initialised = true;
        return DWORD{0};
      },
      &failure);
  EXPECT_FALSE(registry);
  EXPECT_EQ(failure.error, GetParam().error);
  EXPECT_EQ(failure.cause.substr(0, GetParam().cause.size()), GetParam().cause) << failure.cause;
  EXPECT_FALSE(initialised);
  EXPECT_EQ(FileBytes(folder.File("registry.db")), before);
  EXPECT_FALSE(std::filesystem::exists(folder.File("made-through-the-link"))) << "nothing made through a link";
}

INSTANTIATE_TEST_SUITE_P(Databases, SqliteRegistryRefusalTest, ::testing::ValuesIn(oru::test::RefusedDatabases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A secret found in clear and then emptied leaves no copy in the file.
TEST(SqliteRegistryOpenTest, AnOverwrittenValueLeavesNoCopyInTheFile) {
  TempFolder folder;
  const std::u16string secret = u"one-time-s3cret-in-clear";
  {
    auto registry = SqliteRegistry::Open(folder.path());
    ASSERT_TRUE(registry);
    SqliteRegistry::KeyId key = 0;
    ASSERT_EQ(registry->CreateKey(SqliteRegistry::RootKey(SqliteRegistry::kLocalMachine), u"Software\\Secret", &key), 0u);
    const std::vector<uint8_t> clear = TextBytes(secret);
    ASSERT_EQ(registry->SetValue(key, u"OneTime", kRegSz, clear.data(), static_cast<DWORD>(clear.size())), 0u);
    ASSERT_EQ(registry->SetValue(key, u"OneTime", kRegSz, TextBytes(u"").data(), 2), 0u);
  }
  const std::vector<uint8_t> needle = TextBytes(secret);
  const std::string bytes = FileBytes(folder.File("registry.db")) + FileBytes(folder.File("registry.db-wal"));
  EXPECT_EQ(bytes.find(std::string(needle.begin(), needle.end() - 2)), std::string::npos);
}

TEST(SqliteRegistryOpenTest, ANewDatabaseCarriesTheApplicationIdAndSchemaVersion) {
  TempFolder folder;
  ASSERT_TRUE(SqliteRegistry::Open(folder.path()));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(folder.File("registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(PragmaText(db, "PRAGMA application_id"), std::to_string(SqliteRegistry::kApplicationId));
  EXPECT_EQ(PragmaText(db, "PRAGMA user_version"), std::to_string(SqliteRegistry::kSchemaVersion));
  sqlite3_close(db);
  // And opens again as ours.
  EXPECT_TRUE(SqliteRegistry::Open(folder.path()));
}

TEST(SqliteRegistryOpenTest, TheInitialisersWritesCommitWithTheOpeningOrNotAtAll) {
  TempFolder folder;
  const auto write = [](const std::shared_ptr<SqliteRegistry>& registry, DWORD answer) {
    Key key = 0;
    EXPECT_EQ(registry->CreateKey(kHklm, u"Software\\Seeded", &key), 0u);
    const DWORD one = 1;
    EXPECT_EQ(registry->SetValue(key, u"v", kRegDword, reinterpret_cast<const BYTE*>(&one), 4), 0u);
    return answer;
  };
  SqliteRegistry::OpenFailure failure;
  EXPECT_FALSE(SqliteRegistry::Open(
      folder.path(), [&](const std::shared_ptr<SqliteRegistry>& r) { return write(r, 87); }, &failure));
  EXPECT_EQ(failure.error, 87u);
  EXPECT_EQ(failure.cause, "the initial values could not be written to registry.db (error 87)");
  {
    auto registry = SqliteRegistry::Open(folder.path());
    ASSERT_TRUE(registry);
    Key key = 0;
    EXPECT_EQ(registry->OpenKey(kHklm, u"Software\\Seeded", &key), SqliteRegistry::kErrorFileNotFound);
  }

  // Watchers set up inside hear of the changes once all of them committed.
  std::vector<std::u16string> heard;
  std::shared_ptr<SqliteRegistry> reader;
  auto registry = SqliteRegistry::Open(
      folder.path(),
      [&](const std::shared_ptr<SqliteRegistry>& r) {
        r->Watch(kHklm, true, [&](const SqliteRegistry::Change& change) {
          if (!reader) reader = SqliteRegistry::Open(folder.path());
          Key key = 0;
          // Another connection sees the change already.
          EXPECT_EQ(reader->OpenKey(kHklm, u"Software\\Seeded", &key), 0u);
          heard.push_back(change.path + u"|" + change.value_name);
        });
        return write(r, 0);
      },
      &failure);
  ASSERT_TRUE(registry) << failure.cause;
  EXPECT_EQ(heard, (std::vector<std::u16string>{u"HKEY_LOCAL_MACHINE\\Software|", u"HKEY_LOCAL_MACHINE\\Software\\Seeded|",
                                                u"HKEY_LOCAL_MACHINE\\Software\\Seeded|v"}));
}

TEST(SqliteRegistryOpenTest, AReadOnlyFileIsRefusedWithItsCause) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes read-only files";
  TempFolder folder;
  oru::test::MakeFilledRegistry(folder.path());
  ASSERT_EQ(::chmod(folder.File("registry.db").c_str(), 0400), 0);
  SqliteRegistry::OpenFailure failure;
  EXPECT_FALSE(SqliteRegistry::Open(folder.path(), {}, &failure));
  EXPECT_EQ(failure.error, SqliteRegistry::kErrorAccessDenied);
  EXPECT_EQ(failure.cause, "registry.db is read-only (Permission denied)");
}

// --- several writes as one ---

TEST_F(SqliteRegistryTest, WritesMadeAtomicallyLandTogetherOrNotAtAll) {
  const Key key = Make(u"Software\\Together");
  auto reader = SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(reader);
  std::vector<std::u16string> heard;
  registry->Watch(key, true, [&](const SqliteRegistry::Change& change) { heard.push_back(change.value_name); });
  SqliteRegistry::Value value;
  // Undone: the body's own failure, or its exception.
  EXPECT_EQ(registry->Atomically([&]() -> DWORD {
    EXPECT_EQ(SetDword(key, u"a", 1), 0u);
    return SqliteRegistry::kErrorInvalidParameter;
  }),
            SqliteRegistry::kErrorInvalidParameter);
  EXPECT_THROW(registry->Atomically([&]() -> DWORD {
    EXPECT_EQ(SetDword(key, u"a", 1), 0u);
    throw std::runtime_error("body");
  }),
               std::runtime_error);
  EXPECT_EQ(registry->GetValue(key, u"a", &value), SqliteRegistry::kErrorFileNotFound);
  EXPECT_TRUE(heard.empty()) << "nobody hears of what was undone";
  // Committed: nothing is seen by others or told until the body is done.
  EXPECT_EQ(registry->Atomically([&]() -> DWORD {
    Key sub = 0;
    if (const DWORD rc = registry->CreateKey(key, u"Sub", &sub); rc != 0) return rc;
    if (const DWORD rc = SetDword(key, u"a", 1); rc != 0) return rc;
    EXPECT_EQ(reader->GetValue(key, u"a", &value), SqliteRegistry::kErrorFileNotFound);
    EXPECT_TRUE(heard.empty());
    return SetDword(sub, u"b", 2);
  }),
            0u);
  EXPECT_EQ(reader->GetValue(key, u"a", &value), 0u);
  EXPECT_EQ(heard, (std::vector<std::u16string>{u"", u"a", u"b"}));
}

TEST(SqliteRegistryFullDiskTest, AWriteRefusedForWantOfSpaceAnswers112AndChangesNothing) {
  TempFolder folder;
  oru::test::FailingVfs vfs;
  auto registry = SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(registry);
  Key key = 0;
  ASSERT_EQ(registry->CreateKey(kHklm, u"Software\\Full", &key), 0u);
  const uint32_t one = 1;
  ASSERT_EQ(registry->SetValue(key, u"kept", kRegDword, reinterpret_cast<const BYTE*>(&one), 4), 0u);
  EXPECT_FALSE(registry->RefusedForSpace());
  vfs.FailFromWrite(1);
  const uint32_t two = 2;
  EXPECT_EQ(registry->SetValue(key, u"kept", kRegDword, reinterpret_cast<const BYTE*>(&two), 4),
            SqliteRegistry::kErrorDiskFull);
  EXPECT_EQ(registry->Atomically([&]() -> DWORD {
    Key sub = 0;
    if (const DWORD rc = registry->CreateKey(key, u"Sub", &sub); rc != 0) return rc;
    return registry->SetValue(sub, u"new", kRegDword, reinterpret_cast<const BYTE*>(&two), 4);
  }),
            SqliteRegistry::kErrorDiskFull);
  EXPECT_TRUE(registry->RefusedForSpace());
  vfs.FailFromWrite(0);
  auto reader = SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(reader);
  SqliteRegistry::Value value;
  ASSERT_EQ(reader->GetValue(key, u"kept", &value), 0u);
  EXPECT_EQ(value.data[0], 1u);
  Key sub = 0;
  EXPECT_EQ(reader->OpenKey(key, u"Sub", &sub), SqliteRegistry::kErrorFileNotFound);
  // A new database on a full disk is refused with the cause named.
  TempFolder other;
  vfs.FailFromWrite(1);
  SqliteRegistry::OpenFailure failure;
  EXPECT_EQ(SqliteRegistry::Open(other.path(), SqliteRegistry::Initialiser(), &failure), nullptr);
  EXPECT_NE(failure.cause.find("no space left"), std::string::npos) << failure.cause;
}

// --- change notification ---

TEST_F(SqliteRegistryTest, WatchersHearOfChangesAfterTheirCommit) {
  const Key key = Make(u"Software\\Watched");
  auto reader = SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(reader);
  std::vector<SqliteRegistry::Change> heard;
  std::vector<bool> visible;
  const uint64_t id = registry->Watch(key, false, [&](const SqliteRegistry::Change& change) {
    heard.push_back(change);
    // Another connection already sees what the change wrote.
    SqliteRegistry::Value value;
    visible.push_back(reader->GetValue(key, u"v", &value) == 0);
    // And the registry may be called from the watcher.
    DWORD count = 0;
    EXPECT_EQ(registry->QueryInfoKey(key, nullptr, &count), 0u);
  });
  ASSERT_NE(id, 0u);

  ASSERT_EQ(SetDword(key, u"v", 1), 0u);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].kind, SqliteRegistry::ChangeKind::kValueSet);
  EXPECT_EQ(heard[0].key, key);
  EXPECT_EQ(heard[0].path, u"HKEY_LOCAL_MACHINE\\Software\\Watched");
  EXPECT_EQ(heard[0].value_name, u"v");
  EXPECT_EQ(visible, (std::vector<bool>{true}));

  // A failed write tells nobody.
  EXPECT_NE(registry->DeleteValue(key, u"missing"), 0u);
  EXPECT_EQ(heard.size(), 1u);

  registry->Unwatch(id);
  ASSERT_EQ(SetDword(key, u"v", 2), 0u);
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(SqliteRegistryTest, WatchesCoverTheirKeyOrItsSubtree) {
  const Key top = Make(u"Software\\Tree");
  std::vector<std::pair<std::string, SqliteRegistry::ChangeKind>> heard;
  const auto record = [&heard](std::string who) {
    return [&heard, who](const SqliteRegistry::Change& c) { heard.emplace_back(who, c.kind); };
  };
  registry->Watch(top, false, record("top"));
  registry->Watch(top, true, record("tree"));
  using K = SqliteRegistry::ChangeKind;

  Key child = 0;
  ASSERT_EQ(registry->CreateKey(top, u"child", &child), 0u);
  EXPECT_EQ(heard, (decltype(heard){{"top", K::kKeyCreated}, {"tree", K::kKeyCreated}}));
  heard.clear();

  registry->Watch(child, false, record("child"));
  Key grandchild = 0;
  ASSERT_EQ(registry->CreateKey(child, u"grandchild", &grandchild), 0u);
  EXPECT_EQ(heard, (decltype(heard){{"tree", K::kKeyCreated}, {"child", K::kKeyCreated}}));
  heard.clear();

  ASSERT_EQ(SetDword(grandchild, u"v", 1), 0u);
  EXPECT_EQ(heard, (decltype(heard){{"tree", K::kValueSet}}));
  heard.clear();

  // Deleting the child tells the top, the tree and the child itself.
  ASSERT_EQ(registry->DeleteKey(top, u"child", true), 0u);
  EXPECT_EQ(heard, (decltype(heard){{"top", K::kKeyDeleted}, {"tree", K::kKeyDeleted}, {"child", K::kKeyDeleted}}));

  EXPECT_EQ(registry->Watch(child, false, record("late")), 0u);
}

// --- changes written by another connection ---

// `registry` and `other` stand for two processes sharing one file.
class SqliteRegistryOtherWriterTest : public SqliteRegistryTest {
 protected:
  void SetUp() override {
    SqliteRegistryTest::SetUp();
    other = SqliteRegistry::Open(folder.path());
    ASSERT_TRUE(other);
  }
  // What each watch (by its name) heard, as "name kind path[:value]".
  std::function<void(const SqliteRegistry::Change&)> Record(std::string who) {
    return [this, who](const SqliteRegistry::Change& c) {
      std::string path(c.path.begin(), c.path.end());
      std::string value(c.value_name.begin(), c.value_name.end());
      heard.push_back(who + " " + std::to_string(static_cast<int>(c.kind)) + " " + path +
                      (value.empty() ? "" : ":" + value));
    };
  }

  std::shared_ptr<SqliteRegistry> other;
  std::vector<std::string> heard;
};

TEST_F(SqliteRegistryOtherWriterTest, ItsDeletionsAndSubtreeWritesReachTheWatchesAtThePoll) {
  const Key top = Make(u"Software\\Shared");
  const Key child = Make(u"Software\\Shared\\Child");
  registry->Watch(top, false, Record("top"));
  registry->Watch(top, true, Record("tree"));
  registry->Watch(child, false, Record("child"));
  ASSERT_EQ(registry->PollChanges(), 0u);
  ASSERT_TRUE(heard.empty());

  Key theirs = 0;
  ASSERT_EQ(other->OpenKey(kHklm, u"software\\shared\\child", &theirs), 0u);
  const uint32_t one = 1;
  ASSERT_EQ(other->SetValue(theirs, u"V", kRegDword, reinterpret_cast<const BYTE*>(&one), 4), 0u);
  // Nothing before the poll, which runs on the caller's thread.
  EXPECT_TRUE(heard.empty());
  ASSERT_EQ(registry->PollChanges(), 0u);
  EXPECT_EQ(heard, (std::vector<std::string>{"tree 2 HKEY_LOCAL_MACHINE\\Software\\Shared\\Child:V",
                                             "child 2 HKEY_LOCAL_MACHINE\\Software\\Shared\\Child:V"}));
  heard.clear();
  ASSERT_EQ(registry->PollChanges(), 0u);
  EXPECT_TRUE(heard.empty());

  Key grandchild = 0;
  ASSERT_EQ(other->CreateKey(theirs, u"Deep\\Er", &grandchild), 0u);
  ASSERT_EQ(other->DeleteKey(kHklm, u"Software\\Shared\\Child", true), 0u);
  ASSERT_EQ(registry->PollChanges(), 0u);
  EXPECT_EQ(heard, (std::vector<std::string>{
                       "tree 0 HKEY_LOCAL_MACHINE\\Software\\Shared\\Child\\Deep",
                       "child 0 HKEY_LOCAL_MACHINE\\Software\\Shared\\Child\\Deep",
                       "tree 0 HKEY_LOCAL_MACHINE\\Software\\Shared\\Child\\Deep\\Er",
                       "top 1 HKEY_LOCAL_MACHINE\\Software\\Shared\\Child",
                       "tree 1 HKEY_LOCAL_MACHINE\\Software\\Shared\\Child",
                       "child 1 HKEY_LOCAL_MACHINE\\Software\\Shared\\Child",
                   }));
}

TEST_F(SqliteRegistryOtherWriterTest, OwnWritesAreToldOnceAndTheOthersAfterThem) {
  const Key top = Make(u"Software\\Mine");
  registry->Watch(top, true, Record("tree"));
  ASSERT_EQ(SetDword(top, u"own", 1), 0u);
  EXPECT_EQ(heard, (std::vector<std::string>{"tree 2 HKEY_LOCAL_MACHINE\\Software\\Mine:own"}));
  heard.clear();
  ASSERT_EQ(registry->PollChanges(), 0u);
  EXPECT_TRUE(heard.empty());

  // Interleaved: the own row between the other side's is still skipped.
  Key theirs = 0;
  ASSERT_EQ(other->OpenKey(kHklm, u"Software\\Mine", &theirs), 0u);
  const uint32_t two = 2;
  ASSERT_EQ(other->SetValue(theirs, u"a", kRegDword, reinterpret_cast<const BYTE*>(&two), 4), 0u);
  ASSERT_EQ(SetDword(top, u"own", 3), 0u);
  ASSERT_EQ(other->DeleteValue(theirs, u"a"), 0u);
  ASSERT_EQ(registry->PollChanges(), 0u);
  EXPECT_EQ(heard, (std::vector<std::string>{"tree 2 HKEY_LOCAL_MACHINE\\Software\\Mine:own",
                                             "tree 2 HKEY_LOCAL_MACHINE\\Software\\Mine:a",
                                             "tree 3 HKEY_LOCAL_MACHINE\\Software\\Mine:a"}));
}

TEST_F(SqliteRegistryOtherWriterTest, APollerBehindTheLogTellsEveryWatchOnce) {
  const Key top = Make(u"Software\\Busy");
  const Key quiet = Make(u"Software\\Quiet");
  registry->Watch(top, false, Record("top"));
  registry->Watch(quiet, false, Record("quiet"));
  Key theirs = 0;
  ASSERT_EQ(other->OpenKey(kHklm, u"Software\\Busy", &theirs), 0u);
  for (int64_t i = 0; i <= SqliteRegistry::kChangeLogSize; ++i) {
    const auto value = static_cast<uint32_t>(i);
    ASSERT_EQ(other->SetValue(theirs, u"n", kRegDword, reinterpret_cast<const BYTE*>(&value), 4), 0u);
  }
  ASSERT_EQ(registry->PollChanges(), 0u);
  EXPECT_EQ(heard, (std::vector<std::string>{"top 2 HKEY_LOCAL_MACHINE\\Software\\Busy",
                                             "quiet 2 HKEY_LOCAL_MACHINE\\Software\\Quiet"}));
}

TEST(SqliteRegistryOpenTest, AVersionOneDatabaseGetsTheChangeLogAndKeepsItsKeys) {
  TempFolder folder;
  {
    auto registry = SqliteRegistry::Open(folder.path());
    ASSERT_TRUE(registry);
    Key key = 0;
    ASSERT_EQ(registry->CreateKey(kHklm, u"Software\\Old", &key), 0u);
  }
  oru::test::RunSql(folder.File("registry.db"), "DROP TABLE reg_changes; PRAGMA user_version=1");

  auto registry = SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(registry);
  Key key = 0;
  EXPECT_EQ(registry->OpenKey(kHklm, u"Software\\Old", &key), 0u);
  auto other = SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(other);
  int heard = 0;
  registry->Watch(key, false, [&heard](const SqliteRegistry::Change&) { ++heard; });
  const uint32_t one = 1;
  ASSERT_EQ(other->SetValue(key, u"v", kRegDword, reinterpret_cast<const BYTE*>(&one), 4), 0u);
  ASSERT_EQ(registry->PollChanges(), 0u);
  EXPECT_EQ(heard, 1);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(folder.File("registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(PragmaText(db, "PRAGMA user_version"), "2");
  EXPECT_EQ(PragmaText(db, "SELECT count(*) FROM reg_changes WHERE path = 'HKEY_LOCAL_MACHINE\\Software\\Old'"), "1");
  sqlite3_close(db);
}

}  // namespace
}  // namespace win32
