#include "core/lifecycle/product_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <tuple>
#include <filesystem>
#include <string>
#include <vector>

#include "doubles/fixture_files.h"
#include "doubles/temp_folder.h"
#include "runtime/exception.h"
#include "runtime/win32_result.h"
#include "win32/processes/library_loader.h"
#include "win32/registry/registry.h"

namespace platform {
namespace {

using oru::test::FixturePath;
using oru::test::TempFolder;

constexpr const char16_t* kEnvironmentKey = u"Software\\MorvaneLab\\ZTR21.3\\environment";

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }
oru::string16_t S(const std::u16string& s) { return oru::string16_t(s.c_str()); }

void SetEnvironmentValue(const std::u16string& name, const std::u16string& value) {
  std::vector<win32::BYTE> data(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, name, win32::REG_SZ, data);
}

class ProductInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { win32::ClearRegistry(); }
  void TearDown() override { win32::ClearRegistry(); }

  // The module holding this code is the test program: its folder becomes
  // `dir`, holding `library` (a fixture) as product_info.so when given.
  void PlaceModuleIn(const TempFolder& dir, const char* library = nullptr) {
    m_exe.emplace(dir.Wide("core_tests"));
    if (library != nullptr) std::filesystem::copy_file(FixturePath(library), dir.File("product_info.so"));
  }

  std::optional<win32::ScopedExecutablePath> m_exe;
};

TEST_F(ProductInfoTest, ExpandPathOfVariablesAndBareNames) {
  SetEnvironmentValue(u"ProductType", u"vant");
  SetEnvironmentValue(u"DataFolder", u"\\Folder\\");
  SetEnvironmentValue(u"Self", u"x%Self%");
  SetEnvironmentValue(u"Inner", u"%ProductType%-inner");
  SetEnvironmentValue(u"", u"default value");
  const ProductInfo& info = ProductInfo::GetInstance();
  const struct {
    std::u16string text;
    std::u16string expanded;
  } cases[] = {
      {u"%ProductType%", u"vant"},
      {u"ProductType", u"vant"},
      {u"NotSet", u""},
      {u"%NotSet%", u""},
      {u"C:\\Data\\%DataFolder%\\x", u"C:\\Data\\Folder\\x"},
      {u"%Self%", u""},
      {u"%Inner%/%ProductType%", u"vant-inner/vant"},
      {u"100% sure", u""},  // one "%" is no variable: the whole text is a name
      {u"", u"default value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Str(info.ExpandPath(S(c.text))), c.expanded) << std::string(c.text.begin(), c.text.end());
  }
  EXPECT_EQ(Str(info.ExpandPath(std::string_view("%ProductType%\\b"))), u"vant\\b");
  EXPECT_EQ(Str(info.ExpandPath(std::string_view("ProductType"))), u"vant");
}

TEST_F(ProductInfoTest, ExpandVariablesTellsWhetherAVariableWasFound) {
  SetEnvironmentValue(u"A", u"1");
  const ProductInfo& info = ProductInfo::GetInstance();
  auto [text, found] = info.ExpandVariables(S(u"%A%%A%-%B%"));
  EXPECT_TRUE(found);
  EXPECT_EQ(Str(text), u"11-");
  std::tie(text, found) = info.ExpandVariables(S(u"no variables"));
  EXPECT_FALSE(found);
  EXPECT_EQ(Str(text), u"no variables");
  // Fourteen variables are expanded; the fifteenth empties the result.
  std::u16string fourteen, fifteen;
  for (int i = 0; i < 14; ++i) fourteen += u"%A%";
  fifteen = fourteen + u"%A%";
  EXPECT_EQ(Str(info.ExpandVariables(S(fourteen)).first), std::u16string(14, u'1'));
  std::tie(text, found) = info.ExpandVariables(S(fifteen));
  EXPECT_TRUE(found);
  EXPECT_EQ(Str(text), u"");
}

TEST_F(ProductInfoTest, EnvironmentValuesReadTheValueAsZeroTerminatedText) {
  const ProductInfo& info = ProductInfo::GetInstance();
  EXPECT_EQ(Str(info.GetEnvironmentValue(S(u"Missing"))), u"");  // no key at all
  const std::u16string with_zero = std::u16string(u"ab") + u'\0' + u"cd";
  std::vector<win32::BYTE> data(reinterpret_cast<const win32::BYTE*>(with_zero.data()),
                                reinterpret_cast<const win32::BYTE*>(with_zero.data() + with_zero.size()));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, u"Cut", win32::REG_BINARY, data);
  EXPECT_EQ(Str(info.GetEnvironmentValue(S(u"Cut"))), u"ab");
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, u"Unterminated", win32::REG_SZ, {'x', 0, 'y', 0});
  EXPECT_EQ(Str(info.GetEnvironmentValue(S(u"Unterminated"))), u"xy");
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, u"Empty", win32::REG_SZ, {});
  EXPECT_EQ(Str(info.GetEnvironmentValue(S(u"Empty"))), u"");
}

TEST_F(ProductInfoTest, WithoutTheLibraryTheDefaultsStay) {
  TempFolder dir;
  PlaceModuleIn(dir);
  const ProductInfo info;
  EXPECT_FALSE(info.loadedFromLibrary());
  EXPECT_EQ(Str(info.GetDataKey()), u"Software\\MorvaneLab\\ZTR21.3\\data");
  EXPECT_EQ(Str(info.GetEnvironmentKey()), u"Software\\MorvaneLab\\ZTR21.3\\environment");
  const ProductInfoRecord& r = info.record();
  EXPECT_EQ(r.size, sizeof(ProductInfoRecord));
  EXPECT_EQ(Str(r.identifier), u"TRQ21NTR");
  EXPECT_EQ(Str(r.short_identifier), u"TRQ21");
  EXPECT_EQ(Str(r.toast_application_id), u"MorvaneLab.Dru.UI.Toasts");
  EXPECT_EQ(Str(r.console_executable_name), u"ztr.com");
  EXPECT_EQ((std::vector<uint32_t>{r.version_major, r.version_minor, r.version_build}),
            (std::vector<uint32_t>{21, 3, 10}));
  // GUID text 2, in text order.
  const uint8_t expected[16] = {0x9C, 0x4E, 0x1B, 0x27, 0x0D, 0x6A, 0x4F, 0x3B,
                                0x8E, 0x52, 0xA1, 0x7C, 0x3D, 0x9B, 0x6E, 0x40};
  EXPECT_EQ(std::vector<uint8_t>(r.guid, r.guid + 16), std::vector<uint8_t>(expected, expected + 16));
}

TEST_F(ProductInfoTest, TheLibraryBesideTheModuleFillsTheRecord) {
  ZTR_REQUIRE_FIXTURES();
  TempFolder dir;
  PlaceModuleIn(dir, "product_info.so");
  const ProductInfo info;
  EXPECT_TRUE(info.loadedFromLibrary());
  EXPECT_EQ(Str(info.record().display_name), u"Fixture Product");
  EXPECT_EQ(info.record().version_major, 22u);
  EXPECT_EQ(Str(info.GetDataKey()), u"Software\\FixtureMaker\\Fixture1\\data");
  EXPECT_EQ(Str(info.record().identifier), u"TRQ21NTR");  // what it did not fill stays
}

TEST_F(ProductInfoTest, ALibraryInTheCurrentFolderIsNeverLoaded) {
  ZTR_REQUIRE_FIXTURES();
  TempFolder module_dir;
  TempFolder current_dir;
  PlaceModuleIn(module_dir);
  std::filesystem::copy_file(FixturePath("product_info.so"), current_dir.File("product_info.so"));
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(current_dir.path());
  const ProductInfo info;
  std::filesystem::current_path(previous);
  EXPECT_FALSE(info.loadedFromLibrary());
  EXPECT_EQ(Str(info.GetDataKey()), u"Software\\MorvaneLab\\ZTR21.3\\data");
}

TEST_F(ProductInfoTest, ALibraryWithoutTheExportOrWhoseCallFailsThrows) {
  ZTR_REQUIRE_FIXTURES();
  const struct {
    const char* library;
    uint32_t line;
    oru::result_t result;
  } cases[] = {
      {"test_cert_holder.so", 489, oru::windows::ResultFromWin32Error(127)},
      {"product_info_failing.so", 490, static_cast<oru::result_t>(0x8000004B)},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    PlaceModuleIn(dir, c.library);
    try {
      const ProductInfo info;
      ADD_FAILURE() << c.library << " did not throw";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_STREQ(e.file(), kProductInfoSource);
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.result(), c.result) << std::hex << e.result();
    }
  }
}

// In a process of its own, so that the instance is not built yet.
TEST_F(ProductInfoTest, GetInstanceThatThrewIsTriedAgainByTheNextCaller) {
  ZTR_REQUIRE_FIXTURES();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder dir;
  PlaceModuleIn(dir, "test_cert_holder.so");
  const std::string library = dir.File("product_info.so");
  EXPECT_EXIT(
      {
        int line = 0;
        try {
          ProductInfo::GetInstance();
        } catch (const oru::CheckResultFailedException& e) {
          line = static_cast<int>(e.line());
        }
        std::filesystem::remove(library);
        const ProductInfo& info = ProductInfo::GetInstance();
        std::filesystem::remove_all(dir.path());  // exit skips the folder's destructor
        std::exit(line == 489 && !info.loadedFromLibrary() && &info == &ProductInfo::GetInstance() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(GuidTextTest, ParsesTheFormsAndRejectsDeviations) {
  const struct {
    const char* text;
    size_t size;  // of the range; 0: up to the terminator
    size_t answer;
  } cases[] = {
      {"{00112233-4455-6677-8899-AABBCCDDEEFF}", 0, 16},
      {"00112233-4455-6677-8899-aabbccddeeff", 0, 16},
      {"{00112233-4455-6677-8899-AABBCCDDEEFF}\0junk", 44, 16},
      {"{00112233-4455-6677-8899-AABBCCDDEEFF", 0, 0},
      {"00112233-4455-6677-8899-AABBCCDDEEFF}", 0, 0},
      {"00112233-4455-6677-8899-AABBCCDDEEF", 0, 0},
      {"00112233-4455-6677-8899-AABBCCDDEEFF0", 0, 0},
      {"00112233445566778899AABBCCDDEEFF", 0, 0},
      {"0011223G-4455-6677-8899-AABBCCDDEEFF", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    uint8_t out[16] = {};
    const size_t size = c.size != 0 ? c.size : std::strlen(c.text);
    EXPECT_EQ(ParseGuidText(c.text, c.text + size, out), c.answer) << c.text;
    if (c.answer == 16) {
      EXPECT_EQ(out[0], 0x00);
      EXPECT_EQ(out[3], 0x33);
      EXPECT_EQ(out[15], 0xFF);
    }
  }
}

TEST(ModuleHandleFromAddressTest, NullAddressGivesNullAndOk) {
  win32::HMODULE module = reinterpret_cast<win32::HMODULE>(1);
  EXPECT_EQ(GetModuleHandleFromAddress(nullptr, module), 0);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(GetModuleHandleFromAddress(reinterpret_cast<const void*>(&ParseGuidText), module), 0);
  EXPECT_NE(module, nullptr);
  int on_stack = 0;
  EXPECT_EQ(GetModuleHandleFromAddress(&on_stack, module), oru::windows::ResultFromWin32Error(126));
  EXPECT_EQ(module, nullptr);
}

}  // namespace
}  // namespace platform
