// Runs the built ztr-service over a data folder and reads what it left in
// the folder's registry database.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "environment_seed.h"
#include "oru_host/framework/environment.h"
#include "win32/registry/registry.h"
#include "win32/registry/sqlite_registry.h"
#include "win32/registry/sqlite_registry_store.h"

extern char** environ;

namespace {

std::string BuildDir() {
  const char* dir = std::getenv("ZTR_BUILD_DIR");
  return dir != nullptr && *dir != '\0' ? dir : ".";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// ztr-service --once over `data_dir`, its output and traces in files beside.
RunResult RunOnce(const std::filesystem::path& data_dir, const std::filesystem::path& logs) {
  const std::string program = BuildDir() + "/bin/ztr-service";
  const std::string out = (logs / "out.txt").string();
  const std::string err = (logs / "err.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // At the progress level, whose lines the tests read.
  std::vector<std::string> args = {program, "--once", "--data-dir", data_dir.string(), "--trace-level", "700"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunResult run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

// A folder the program accepts as its data folder, whatever the umask.
void MakePrivateFolder(const std::filesystem::path& path) {
  std::filesystem::create_directories(path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The environment key's values in the folder's registry database.
class EnvironmentKey {
 public:
  explicit EnvironmentKey(const std::filesystem::path& data_dir)
      : m_store(std::make_unique<win32::SqliteRegistryStore>(win32::SqliteRegistry::Open(data_dir.string()))) {}

  std::optional<std::u16string> Text(const std::u16string& name) {
    win32::DWORD type = 0;
    std::vector<win32::BYTE> data;
    if (m_store->QueryValue(win32::HKEY_LOCAL_MACHINE, kKey, name, &type, &data) != 0) return std::nullopt;
    if (type != win32::REG_SZ || data.size() % 2 != 0 || data.size() < 2) return u"<not a text>";
    std::u16string text(data.size() / 2 - 1, u'\0');
    std::copy_n(data.data(), text.size() * 2, reinterpret_cast<win32::BYTE*>(text.data()));
    return text;
  }
  void Set(const std::u16string& name, const std::u16string& value) {
    std::vector<win32::BYTE> data((value.size() + 1) * 2, 0);
    std::copy_n(reinterpret_cast<const win32::BYTE*>(value.data()), value.size() * 2, data.data());
    SetRaw(name, win32::REG_SZ, data);
  }
  void SetRaw(const std::u16string& name, win32::DWORD type, const std::vector<win32::BYTE>& data) {
    ASSERT_EQ(m_store->SetValue(win32::HKEY_LOCAL_MACHINE, kKey, name, type, data), 0);
  }

 private:
  const std::u16string kKey = oru_host::EnvironmentOptions().environment_key;
  std::unique_ptr<win32::SqliteRegistryStore> m_store;
};

class EnvironmentSeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("ztr-seed-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "logs");
    data_dir = root / "data";
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  std::filesystem::path root;
  std::filesystem::path data_dir;
};

TEST_F(EnvironmentSeedTest, TwoRunsOverOneDataFolderSeedTheKeyOnceAndFindTheirStorage) {
  const std::u16string product_root =
      Widen(std::filesystem::canonical(BuildDir() + "/lib/bl.so").parent_path().string());
  std::u16string first_install_date;
  std::u16string first_pcid;
  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE("run " + std::to_string(run_number));
    const RunResult run = RunOnce(data_dir, root / "logs");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "ztr-service: unloaded"), 1u) << run.out;
    EXPECT_EQ(Count(run.err, " not found! Try to create..."), run_number == 1 ? 1u : 0u) << run.err;
    // The module reads what the host program seeded: both share one registry.
    EXPECT_EQ(Count(run.err, "Product type: vant, product name: ZTR Security, product version: 21.3.10.0"), 1u)
        << run.err;
    // The first start finds no earlier one; the second, in the same OS
    // session, is a restart: no reboot, so its start-up flag is false.
    EXPECT_EQ(Count(run.err, "[RebootManager]\tLast start time is invalid("), run_number == 1 ? 1u : 0u) << run.err;
    EXPECT_EQ(Count(run.err, "[RebootManager]\tThere were 0 reboots since install"), 1u) << run.err;
    EXPECT_EQ(Count(run.err, "Start after reboot"), 0u) << run.err;
    // The Installer's branch is there as on any system, so the base-product
    // detector watches it and its listeners subscribe.
    EXPECT_EQ(Count(run.err, "[300] bl\t[MvProductDetector]"), 0u) << run.err;
    EXPECT_EQ(Count(run.err, "[MvProductDetector]\tVant (3) state is NotInstalled (0)"), 1u) << run.err;
    EXPECT_EQ(Count(run.err, "Failed to subscribe events iid:84b379ce"), 0u) << run.err;
    struct stat st{};
    ASSERT_EQ(::stat(data_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EnvironmentKey key(data_dir);
    EXPECT_EQ(key.Text(u"ProductType"), u"vant");
    EXPECT_EQ(key.Text(u"ProductVersion"), u"21.3.10.0");
    EXPECT_EQ(key.Text(u"ProductRoot"), product_root);
    EXPECT_EQ(key.Text(u"DataFolder"), Widen(std::filesystem::canonical(data_dir).string()));
    EXPECT_EQ(key.Text(u"Bases"), Widen(std::filesystem::canonical(data_dir).string() + "/Bases"));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(data_dir) / "Bases"));
    EXPECT_EQ(key.Text(u"Localization"), u"en-US");
    EXPECT_EQ(key.Text(u"ProductFolder"), product_root);
    EXPECT_EQ(key.Text(u"Data"), Widen(std::filesystem::canonical(data_dir).string()));
    EXPECT_EQ(key.Text(u"LocalizationList"), u"en-US");
    // The seconds of the first start, kept by the second.
    const std::u16string install_date = key.Text(u"InstallDate").value_or(u"");
    EXPECT_FALSE(install_date.empty());
    EXPECT_TRUE(
        std::all_of(install_date.begin(), install_date.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }));
    if (run_number == 1) first_install_date = install_date;
    EXPECT_EQ(install_date, first_install_date);
    EXPECT_EQ(key.Text(u"BaseFolder"), Widen(std::filesystem::canonical(data_dir).string() + "/Bases"));
    const std::u16string pcid = key.Text(u"PCID").value_or(u"");
    EXPECT_EQ(pcid.size(), 38u);
    if (run_number == 1) first_pcid = pcid;
    EXPECT_EQ(pcid, first_pcid) << "made once";
    EXPECT_EQ(key.Text(u"UseGDPR"), u"1");
    EXPECT_EQ(key.Text(u"PpcsID"), u"0");
    const std::string data = std::filesystem::canonical(data_dir).string();
    EXPECT_EQ(key.Text(u"Temp"), Widen(data + "/Temp"));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(data_dir) / "Temp"));
    EXPECT_EQ(key.Text(u"TraceRoot"), Widen(data + "/Logs"));
    EXPECT_EQ(key.Text(u"UpdateRoot"), Widen(data + "/Bases/index/master.xml"));
    EXPECT_EQ(key.Text(u"UpdateConfig"), u"csprmz.xms");
  }
}

TEST_F(EnvironmentSeedTest, TextValuesAlreadyThereAreKept) {
  MakePrivateFolder(data_dir);
  {
    EnvironmentKey key(data_dir);
    key.Set(u"ProductType", u"tov");
    key.Set(u"DataFolder", u"/srv/ztr");
    key.Set(u"ProductVersion", u"22.1.0.0");
    key.Set(u"LocalizationList", u"en-US;de-DE");
  }
  const RunResult run = RunOnce(data_dir, root / "logs");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EnvironmentKey key(data_dir);
  EXPECT_EQ(key.Text(u"ProductType"), u"tov");
  EXPECT_EQ(key.Text(u"DataFolder"), u"/srv/ztr");
  EXPECT_EQ(key.Text(u"ProductVersion"), u"22.1.0.0");
  EXPECT_EQ(key.Text(u"LocalizationList"), u"en-US;de-DE");
  EXPECT_TRUE(key.Text(u"ProductRoot").has_value());
  EXPECT_EQ(Count(run.err, "Product type: tov,"), 1u) << run.err;
  EXPECT_EQ(Count(run.err, "product version: 22.1.0.0"), 1u) << run.err;
  EXPECT_EQ(Count(run.err, "[500] ztr-service"), 0u) << run.err;
}

struct UnusableValue {
  const char* name;
  win32::DWORD type;
  std::vector<win32::BYTE> data;
  const char* was;
};

void PrintTo(const UnusableValue& c, std::ostream* os) { *os << c.name; }

class UnusableValueTest : public EnvironmentSeedTest, public ::testing::WithParamInterface<UnusableValue> {};

TEST_P(UnusableValueTest, IsRewrittenAsTheInstallerWritesItWithAWarning) {
  MakePrivateFolder(data_dir);
  EnvironmentKey(data_dir).SetRaw(u"ProductVersion", GetParam().type, GetParam().data);
  const RunResult run = RunOnce(data_dir, root / "logs");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(Count(run.err, std::string("[500] ztr-service\tenvironment value ProductVersion in "
                                       "HKEY_LOCAL_MACHINE\\Software\\MorvaneLab\\ZTR21.3\\environment was ") +
                               GetParam().was + "; written as the installer writes it\n"),
            1u)
      << run.err;
  EXPECT_EQ(Count(run.err, "Product type: vant, product name: ZTR Security, product version: 21.3.10.0"), 1u)
      << run.err;
  EXPECT_EQ(EnvironmentKey(data_dir).Text(u"ProductVersion"), u"21.3.10.0");
}

INSTANTIATE_TEST_SUITE_P(Values, UnusableValueTest,
                         ::testing::Values(UnusableValue{"OneByteDword", win32::REG_DWORD, {7}, "of type REG_DWORD (1 byte)"},
                                           UnusableValue{"EmptyText", win32::REG_SZ, {0, 0}, "empty"},
                                           UnusableValue{"NoBytes", win32::REG_SZ, {}, "empty"},
                                           UnusableValue{"OddText", win32::REG_SZ, {'2', 0, 0}, "a text of an odd 3 bytes"}),
                         [](const auto& info) { return std::string(info.param.name); });

// In the store itself: what is kept, what is rewritten, and why.
TEST(SeedEnvironmentKeyTest, WritesWhatIsMissingOrUnusableAndTellsWhatItRepaired) {
  win32::MemoryRegistryStore store;
  const std::u16string key = u"Software\\Test\\environment";
  const auto text = [](const std::u16string& value) {
    std::vector<win32::BYTE> data((value.size() + 1) * 2, 0);
    std::copy_n(reinterpret_cast<const win32::BYTE*>(value.data()), value.size() * 2, data.data());
    return data;
  };
  ASSERT_EQ(store.SetValue(win32::HKEY_LOCAL_MACHINE, key, u"Kept", win32::REG_SZ, text(u"mine")), 0);
  ASSERT_EQ(store.SetValue(win32::HKEY_LOCAL_MACHINE, key, u"Expanded", win32::REG_EXPAND_SZ, text(u"x")), 0);
  std::vector<ztr_app::RepairedValue> repaired;
  ASSERT_EQ(ztr_app::SeedEnvironmentKey(store, key, {{u"Kept", u"theirs"}, {u"Expanded", u"y"}, {u"Missing", u"z"}}, &repaired),
            0);
  ASSERT_EQ(repaired.size(), 1u);
  EXPECT_EQ(repaired[0].name, u"Expanded");
  EXPECT_EQ(repaired[0].was, "of type REG_EXPAND_SZ (4 bytes)");
  for (const auto& [name, expected] : {std::pair{u"Kept", u"mine"}, std::pair{u"Expanded", u"y"}, std::pair{u"Missing", u"z"}}) {
    win32::DWORD type = 0;
    std::vector<win32::BYTE> data;
    ASSERT_EQ(store.QueryValue(win32::HKEY_LOCAL_MACHINE, key, name, &type, &data), 0);
    EXPECT_EQ(type, win32::REG_SZ);
    EXPECT_EQ(data, text(expected));
  }
}

TEST(SeedSystemKeysTest, TheInstallerBranchIsMadeWhenMissingAndWhatItHoldsIsKept) {
  win32::MemoryRegistryStore store;
  ASSERT_EQ(ztr_app::SeedSystemKeys(store), 0);
  EXPECT_EQ(store.OpenKey(win32::HKEY_LOCAL_MACHINE, ztr_app::kInstallerUpgradeCodesKey), 0);
  const std::u16string product = std::u16string(ztr_app::kInstallerUpgradeCodesKey) + u"\\0123456789ABCDEF0123456789ABCDEF";
  ASSERT_EQ(store.SetValue(win32::HKEY_LOCAL_MACHINE, product, u"FEDCBA9876543210FEDCBA9876543210", win32::REG_SZ,
                           {0, 0}),
            0);
  ASSERT_EQ(ztr_app::SeedSystemKeys(store), 0);
  win32::DWORD type = 0;
  EXPECT_EQ(store.QueryValue(win32::HKEY_LOCAL_MACHINE, product, u"FEDCBA9876543210FEDCBA9876543210", &type, nullptr),
            0);
}

}  // namespace
