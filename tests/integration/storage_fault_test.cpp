// ztr-service over a storage that fails: the first start killed right after
// each of its syncs and renames, then started again, leaves the registry and
// the product folder as an uninterrupted first start does, timestamps and
// generated ids aside; a disk that fills up during the start is named and
// exits 74.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/older_installation.h"
#include "win32/registry/sqlite_registry.h"

extern char** environ;

namespace {

std::string BuildDir() {
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

// The crash points are shared out over this many tests of each first start,
// which ctest runs side by side.
constexpr int kStrides = 16;

enum class FirstStart { kFresh, kOverAnOlderInstallation };

struct Stride {
  FirstStart start;
  int stride;
};

std::string Name(const testing::TestParamInfo<Stride>& info) {
  return std::string(info.param.start == FirstStart::kFresh ? "Fresh" : "OverAnOlderInstallation") + "Stride" +
         std::to_string(info.param.stride);
}

// What a run ended with.
struct Ending {
  bool killed = false;
  int exit_code = -1;
};

// ztr-service --once over `data_dir`, with the storage faults of the
// preloaded library (its variables, as "ZTR_CRASH_AFTER=5") when `faults`
// is not empty. Its output goes to `log`.
Ending RunOnce(const std::string& data_dir, const std::vector<std::string>& faults, const std::string& log) {
  std::vector<std::string> environment;
  std::string sanitizer_options = "ASAN_OPTIONS=verify_asan_link_order=0";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
      sanitizer_options = text + ":verify_asan_link_order=0";
    } else if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("ZTR_CRASH_", 0) != 0 &&
               text.rfind("ZTR_STORAGE_", 0) != 0 && text.rfind("ZTR_SIGNAL_", 0) != 0 &&
               text.rfind("ZTR_CLOCK_", 0) != 0) {
      environment.push_back(text);
    }
  }
  if (!faults.empty()) {
    environment.push_back("LD_PRELOAD=" + BuildDir() + "/lib/libztr_crash_points.so");
    environment.push_back(sanitizer_options);
    environment.insert(environment.end(), faults.begin(), faults.end());
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = BuildDir() + "/bin/ztr-service";
  std::vector<std::string> args = {program, "--once", "--data-dir", data_dir};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Ending ending;
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return ending;
  ending.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  ending.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ending;
}

std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (const char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

// Every value below every root, by "path|name", as type and bytes; each key
// as "path|" too.
using Contents = std::map<std::string, std::string>;

void Walk(win32::SqliteRegistry& registry, win32::SqliteRegistry::KeyId key, const std::string& path,
          Contents* out) {
  (*out)[path + "|"] = "";
  win32::SqliteRegistry::Value value;
  for (win32::DWORD i = 0; registry.EnumValue(key, i, &value) == 0; ++i) {
    std::ostringstream text;
    text << value.type << ":";
    static constexpr char kHex[] = "0123456789abcdef";
    for (const uint8_t byte : value.data) text << kHex[byte >> 4] << kHex[byte & 15];
    (*out)[path + "|" + Narrow(value.name)] = text.str();
  }
  std::u16string name;
  win32::SqliteRegistry::KeyId child = 0;
  for (win32::DWORD i = 0; registry.EnumKey(key, i, &name, &child) == 0; ++i) {
    Walk(registry, child, path + "\\" + Narrow(name), out);
  }
}

// The registry, and the product folder's files as "file:<name>".
Contents Read(const std::string& data_dir) {
  Contents contents;
  {
    auto registry = win32::SqliteRegistry::Open(data_dir);
    if (registry == nullptr) return contents;
    for (const uintptr_t root : {win32::SqliteRegistry::kClassesRoot, win32::SqliteRegistry::kCurrentUser,
                                 win32::SqliteRegistry::kLocalMachine, win32::SqliteRegistry::kUsers,
                                 win32::SqliteRegistry::kCurrentConfig}) {
      std::u16string name;
      const auto key = win32::SqliteRegistry::RootKey(root);
      if (registry->KeyName(key, &name) == 0) Walk(*registry, key, Narrow(name), &contents);
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir + "/product", ec)) {
    contents["file:" + entry.path().filename().string()] = "";
  }
  return contents;
}

// What two uninterrupted first starts write differently, the second at a
// later time: timestamps and generated ids. Only their presence is compared.
std::set<std::string> Varying(const Contents& a, const Contents& b) {
  std::set<std::string> varying;
  for (const auto& [name, value] : a) {
    const auto other = b.find(name);
    if (other != b.end() && other->second != value) varying.insert(name);
  }
  return varying;
}

// The differences, one a line.
std::string Differences(const Contents& expected, const Contents& actual, const std::set<std::string>& varying) {
  std::ostringstream out;
  for (const auto& [name, value] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      out << "  missing " << name << " = " << value << "\n";
    } else if (found->second != value && varying.count(name) == 0) {
      out << "  " << name << " = " << found->second << ", not " << value << "\n";
    }
  }
  for (const auto& [name, value] : actual) {
    if (expected.count(name) == 0) out << "  extra " << name << " = " << value << "\n";
  }
  return out.str();
}

class CrashPointTest : public ::testing::TestWithParam<Stride> {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("ztr-crash-" + std::to_string(::getpid()) + "-" + std::to_string(static_cast<int>(GetParam().start)) +
            "-" + std::to_string(GetParam().stride));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(root);
  }

  // A data folder ready for the first start.
  std::string Lay(const std::string& name) const {
    const std::string dir = (root / name).string();
    if (GetParam().start == FirstStart::kOverAnOlderInstallation) {
      EXPECT_FALSE(oru::test::LayOlderInstallation(dir).empty());
    } else {
      std::filesystem::create_directories(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
    return dir;
  }

  std::filesystem::path root;
};

TEST_P(CrashPointTest, ARestartAfterAKillAtAnySyncOrRenameFinishesTheFirstStart) {
  const std::string log = (root / "log.txt").string();
  const std::string count_file = (root / "count").string();
  const std::string reference_dir = Lay("reference");
  ASSERT_EQ(RunOnce(reference_dir, {"ZTR_CRASH_COUNT=" + count_file}, log).exit_code, 0) << log;
  long points = 0;
  std::ifstream(count_file) >> points;
  ASSERT_GT(points, 0);
  const Contents reference = Read(reference_dir);
  const std::string again_dir = Lay("again");
  // A day, an hour, a minute and a second later, so that every value that
  // follows the time differs whatever part of it the value keeps.
  ASSERT_EQ(RunOnce(again_dir, {"ZTR_CLOCK_SHIFT=90061"}, log).exit_code, 0) << log;
  const std::set<std::string> varying = Varying(reference, Read(again_dir));
  if (GetParam().stride == 0) {
    std::printf("%ld crash points; %zu values vary between first starts\n", points, varying.size());
  }

  for (long k = GetParam().stride + 1; k <= points; k += kStrides) {
    const std::string dir = Lay("k" + std::to_string(k));
    const Ending killed = RunOnce(dir, {"ZTR_CRASH_AFTER=" + std::to_string(k)}, log);
    // A start may make a few fewer syncs than the reference; then it ran whole.
    EXPECT_TRUE(killed.killed || killed.exit_code == 0) << "point " << k << ": exit " << killed.exit_code;
    const Ending restarted = RunOnce(dir, {}, log);
    EXPECT_EQ(restarted.exit_code, 0) << "point " << k;
    const std::string differences = Differences(reference, Read(dir), varying);
    EXPECT_EQ(differences, "") << "killed after sync or rename " << k << " of " << points;
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }
}

std::vector<Stride> Strides() {
  std::vector<Stride> strides;
  for (const FirstStart start : {FirstStart::kFresh, FirstStart::kOverAnOlderInstallation}) {
    for (int stride = 0; stride < kStrides; ++stride) strides.push_back({start, stride});
  }
  return strides;
}

INSTANTIATE_TEST_SUITE_P(FirstStarts, CrashPointTest, ::testing::ValuesIn(Strides()), Name);

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A disk that fills up at the first write of a first start, or later in it:
// the start names it and exits 74, and a start with space again runs.
TEST(FullDiskTest, AFirstStartOnADiskThatFillsUpSaysNoSpaceLeftAndExits74) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("ztr-full-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const auto lay = [&](const std::string& name) {
    const std::filesystem::path dir = root / name;
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return dir.string();
  };
  const std::string count_file = (root / "count").string();
  const std::string whole_log = (root / "whole.txt").string();
  ASSERT_EQ(RunOnce(lay("whole"), {"ZTR_CRASH_COUNT=" + count_file}, whole_log).exit_code, 0) << ReadText(whole_log);
  long syncs = 0;
  size_t writes = 0;
  std::ifstream(count_file) >> syncs >> writes;
  ASSERT_GT(writes, 8u);
  for (const size_t from : {size_t{1}, writes / 8, writes / 4, writes / 2}) {
    const std::string dir = lay("full" + std::to_string(from));
    const std::string log = (root / ("full" + std::to_string(from) + ".txt")).string();
    const Ending full = RunOnce(dir, {"ZTR_STORAGE_FULL_FROM=" + std::to_string(from)}, log);
    const std::string output = ReadText(log);
    EXPECT_EQ(full.exit_code, 74) << "full from write " << from << " of " << writes << "\n" << output;
    EXPECT_NE(output.find("no space left"), std::string::npos) << "full from write " << from << "\n" << output;
    const Ending again = RunOnce(dir, {}, log);
    EXPECT_EQ(again.exit_code, 0) << "with space again after write " << from << "\n" << ReadText(log);
  }
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(root);
}

// A disk that fills up while the first start makes the report database, at
// its first write or its second: the start names the file and the lack of
// space and exits 74, as for the registry, and a start with space again runs.
TEST(FullDiskTest, AFirstStartThatCannotMakeTheReportDatabaseForWantOfSpaceExits74) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("ztr-full-reports-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  for (const int from : {1, 2}) {
    const std::filesystem::path dir = root / ("full" + std::to_string(from));
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const std::string log = (root / ("full" + std::to_string(from) + ".txt")).string();
    const Ending full = RunOnce(
        dir.string(), {"ZTR_STORAGE_FULL_FROM=" + std::to_string(from), "ZTR_STORAGE_FULL_FILE=reports.db"}, log);
    const std::string output = ReadText(log);
    EXPECT_EQ(full.exit_code, 74) << "full from write " << from << " of reports.db\n" << output;
    EXPECT_NE(output.find("reports.db cannot be written: no space left on the device"), std::string::npos)
        << "full from write " << from << "\n" << output;
    const Ending again = RunOnce(dir.string(), {}, log);
    EXPECT_EQ(again.exit_code, 0) << "with space again after write " << from << "\n" << ReadText(log);
  }
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(root);
}

// A stop signal that comes before the program's own first line, while its
// libraries are still being set up, waits for the program: the product
// starts, is stopped once and the run ends as the README's table says.
TEST(EarlyStopSignalTest, ASignalBeforeMainStopsTheProductOnce) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("ztr-early-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "data");
  std::filesystem::permissions(root / "data", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const std::string log = (root / "log.txt").string();
  for (const int signal_number : {SIGTERM, SIGINT}) {
    const Ending ending =
        RunOnce((root / "data").string(), {"ZTR_SIGNAL_AT_START=" + std::to_string(signal_number)}, log);
    const std::string output = ReadText(log);
    EXPECT_FALSE(ending.killed);
    EXPECT_EQ(ending.exit_code, 0) << output;
    const std::string taken = std::string("ztr-service: stop signal ") + (signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
    EXPECT_NE(output.find(taken), std::string::npos) << output;
    std::filesystem::remove(log);
  }
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(root);
}

}  // namespace
