#include "core/lifecycle/product_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "doubles/scoped_tz.h"
#include "doubles/temp_folder.h"
#include "runtime/result.h"
#include "win32/files/files.h"
#include "win32/files/known_folders.h"
#include "win32/processes/system_modules.h"
#include "win32/registry/registry.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/clock.h"

namespace platform {
namespace {

using oru::test::TempFolder;

constexpr const char16_t* kEnvironmentKey = u"Software\\MorvaneLab\\ZTR21.3\\environment";
constexpr const char16_t* kDataKey = u"Software\\MorvaneLab\\ZTR21.3\\data";

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }
oru::string16_t S(const std::u16string& s) { return oru::string16_t(s.c_str()); }

void SetText(const char16_t* key, const std::u16string& name, const std::u16string& value) {
  std::vector<win32::BYTE> data(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, key, name, win32::REG_SZ, data);
}
void SetEnvironmentValue(const std::u16string& name, const std::u16string& value) {
  SetText(kEnvironmentKey, name, value);
}

class ProductEnvironmentTest : public ::testing::Test {
 protected:
  // The system drive is D:, a folder of the test's.
  ProductEnvironmentTest() : m_drive(u'D', m_d.path()) {
    setenv("SystemDrive", "D:", 1);
    win32::ClearRegistry();
    win32::SetProgramDataFolder(m_program_data.Wide());
  }
  ~ProductEnvironmentTest() override {
    unsetenv("SystemDrive");
    win32::ClearRegistry();
    win32::SetProgramDataFolder(u"");
    win32::ClearCallFailures();
  }

  std::u16string Folder() const {
    oru::string16_t folder;
    const bool exists = m_environment.GetTraceFolder(&folder);
    return (exists ? u"" : u"(missing) ") + Str(folder);
  }

  TempFolder m_d;
  win32::ScopedDriveRoot m_drive;
  TempFolder m_program_data;
  TempFolder m_root;
  ProductInfo m_info;
  ProductEnvironment m_environment{m_info};
};

TEST_F(ProductEnvironmentTest, TraceFolderFallsBackInOrder) {
  const std::string traces = m_program_data.File("Morvane Lab/ZTR21.3/Traces");
  const std::u16string temp = [] {
    char16_t buffer[win32::MAX_PATH] = {};
    const win32::DWORD length = win32::GetTempPathW(win32::MAX_PATH, buffer);
    return std::u16string(buffer, length);
  }();
  struct stat st{};
  ASSERT_EQ(::stat(win32::PrivateTempFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  SetEnvironmentValue(u"TraceRoot", m_root.Wide());
  EXPECT_EQ(Folder(), m_root.Wide());

  // Without TraceRoot, DataRoot, expanded.
  win32::ClearRegistry();
  SetEnvironmentValue(u"Base", m_root.Wide());
  SetEnvironmentValue(u"DataRoot", u"%Base%");
  EXPECT_EQ(Folder(), m_root.Wide());

  // An undefined variable ends the expansion; a root that does not exist is
  // passed over.
  SetEnvironmentValue(u"TraceRoot", u"%Undefined%");
  oru::string16_t root;
  EXPECT_TRUE(m_environment.GetTraceRoot(&root));
  EXPECT_EQ(Str(root), u"%Undefined%");
  EXPECT_EQ(Folder(), temp);
  SetEnvironmentValue(u"TraceRoot", m_root.Wide("missing"));
  EXPECT_EQ(Folder(), temp);
  std::filesystem::create_directories(traces);
  EXPECT_EQ(Folder(), m_program_data.Wide() + u"\\Morvane Lab\\ZTR21.3\\Traces");
  {
    win32::ScopedSystemExportRemoval removed(u"shell32", "SHGetKnownFolderPath");
    EXPECT_EQ(Folder(), temp);
  }

  // Last, the system drive's Temp, made for this user alone.
  win32::ScopedCallFailure known("SHGetKnownFolderPath", 0x80004005);
  win32::ScopedCallFailure no_temp("GetTempPathW", 5);
  EXPECT_EQ(Folder(), u"D:\\Temp");
  ASSERT_EQ(::stat((m_d.path() + "/Temp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Folder(), u"D:\\Temp");  // an existing one is fine
}

TEST_F(ProductEnvironmentTest, NoFolderMeansNoTracePath) {
  win32::ScopedCallFailure known("SHGetKnownFolderPath", 0x80004005);
  win32::ScopedCallFailure no_temp("GetTempPathW", 5);
  win32::ScopedCallFailure no_folder("CreateDirectoryW", 5);
  EXPECT_EQ(Folder(), u"(missing) D:\\Temp");
  win32::ScopedDriveRoot c(u'C', m_d.path());
  win32::ScopedCallFailure no_expansion("ExpandEnvironmentStringsW", 8);
  EXPECT_EQ(Folder(), u"(missing) C:\\Temp");
  EXPECT_EQ(Str(m_environment.MakeTraceFilePath(S(u"bl"), S(u"log"))), u"");
}

TEST_F(ProductEnvironmentTest, ProductTypes) {
  const struct {
    std::u16string value;
    std::u16string type;
  } cases[] = {{u"DRU", u"TRQ"},  {u"dru", u"TRQ"},     {u"Dru", u"TRQ"}, {u"lumo", u"TRQ"},
               {u"vant", u"VANT"}, {u"other", u"OTHER"}, {u"", u""}};
  for (const auto& c : cases) {
    SetEnvironmentValue(u"ProductType", c.value);
    EXPECT_EQ(Str(m_environment.GetProductType()), c.type);
  }
  uint32_t code = 0;
  EXPECT_EQ(LookupProductType(S(u"qel"), &code), 0);
  EXPECT_EQ(code, 11u);
  EXPECT_EQ(LookupProductType(S(u"QEL"), &code), oru::eNotFound);
}

TEST_F(ProductEnvironmentTest, VersionsAndHotfixes) {
  const struct {
    std::u16string version;
    std::optional<std::u16string> hotfix;
    ProductVersion expected;
  } cases[] = {
      {u"21.3.10", std::nullopt, {}},
      {u"21.3.10.394", u"abc", {21, 3, 10, 394, u'c'}},
      {u"21.3.10.394", std::nullopt, {21, 3, 10, 394, 0}},
      {u"21.3.10.394", u"", {21, 3, 10, 394, 0}},
  };
  for (const auto& c : cases) {
    win32::ClearRegistry();
    SetEnvironmentValue(u"ProductVersion", c.version);
    if (c.hotfix) SetText(kDataKey, u"ProductHotfix", *c.hotfix);
    ProductVersion version{9, 9, 9, 9, u'z'};
    m_environment.GetProductVersion(&version);
    EXPECT_EQ(version.major, c.expected.major);
    EXPECT_EQ(version.minor, c.expected.minor);
    EXPECT_EQ(version.build, c.expected.build);
    EXPECT_EQ(version.revision, c.expected.revision);
    EXPECT_EQ(version.hotfix, c.expected.hotfix);
  }
}

TEST_F(ProductEnvironmentTest, TraceFileNamesCarryVersionLocalTimeAndProcess) {
  win32::ManualClock clock(132'594'232'200'000'000);  // 2021-03-05 13:07 UTC
  win32::ScopedClockOverride use(clock);
  win32::test::ScopedTz zone("CET-1");
  win32::SetCurrentProcessIdOverride(4242);
  SetEnvironmentValue(u"ProductType", u"dru");
  SetEnvironmentValue(u"ProductVersion", u"21.3.10.394");
  SetEnvironmentValue(u"TraceRoot", m_root.Wide());
  SetText(kDataKey, u"ProductHotfix", u"abc");
  EXPECT_EQ(Str(m_environment.MakeTraceFileName(S(u"TRQ"), S(u"bl.log"))), u"TRQ.21.3.10.394c_03.05_14.07_4242.bl.log");
  EXPECT_EQ(Str(m_environment.MakeTraceFilePath(S(u"bl"), S(u"log"))),
            m_root.Wide() + u"\\TRQ.21.3.10.394c_03.05_14.07_4242.bl.log");
  EXPECT_EQ(Str(m_environment.MakeTraceFilePath(S(u"dump"), S(u""))),
            m_root.Wide() + u"\\TRQ.21.3.10.394c_03.05_14.07_4242.dump");
  win32::SetCurrentProcessIdOverride(0);
}

TEST_F(ProductEnvironmentTest, TheOwnServiceIsNamedByTheProductInformation) {
  const nt_service::OwnService own = GetOwnService(m_info);
  EXPECT_EQ(Str(own.name), Str(m_info.record().base_name_2));
  EXPECT_EQ(Str(own.executableFile), u"ztr.exe");
}

TEST(PathExistsTest, FindsWhatExists) {
  TempFolder dir;
  EXPECT_TRUE(PathExists(dir.Wide().c_str()));
  EXPECT_FALSE(PathExists(dir.Wide("none").c_str()));
  EXPECT_FALSE(PathExists(nullptr));
}

}  // namespace
}  // namespace platform
