#include "platform_utils/registry_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/result.h"
#include "win32/registry/registry.h"
#include "win32/system/call_faults.h"

namespace platform_utils {
namespace {

using win32::HKEY_LOCAL_MACHINE;

constexpr const char16_t* kPath = u"SOFTWARE\\ZtrRegistryKeyTest";

std::vector<win32::BYTE> Utf16Bytes(const std::u16string& text, bool terminator = true) {
  std::vector<win32::BYTE> bytes((text.size() + (terminator ? 1 : 0)) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

class RegistryKeyTest : public ::testing::Test {
 protected:
  RegistryKeyTest() { win32::ClearRegistry(); }
  ~RegistryKeyTest() override { win32::ClearRegistry(); }
  void Set(const char16_t* name, win32::DWORD type, const std::vector<win32::BYTE>& data) {
    win32::SetRegistryValue(HKEY_LOCAL_MACHINE, kPath, name, type, data);
  }
};

TEST_F(RegistryKeyTest, StringValuesByTypeSizeAndExpansion) {
  ::setenv("ZTR_REGKEY_DEFINED", "defined-value", 1);
  ::unsetenv("ZTR_REGKEY_UNDEFINED");
  Set(u"Number", win32::REG_DWORD, {1, 0, 0, 0});
  Set(u"Empty", win32::REG_SZ, {});
  Set(u"", win32::REG_SZ, Utf16Bytes(u"default"));
  Set(u"Refs", win32::REG_SZ, Utf16Bytes(u"%ZTR_REGKEY_DEFINED%\\%ZTR_REGKEY_UNDEFINED%"));
  Set(u"Unterminated", win32::REG_EXPAND_SZ, Utf16Bytes(u"abc", false));
  ReadRegistryKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kPath, 0), oru::sOk);
  struct Case {
    const char16_t* name;
    bool expand;
    oru::result_t result;
    const char16_t* text;
  } cases[] = {
      {u"Number", false, oru::MakeResult(0x8000005D), u"untouched"},
      {u"Empty", false, oru::MakeResult(0x8000005C), u"untouched"},
      {u"Missing", false, oru::MakeResult(0x80010102), u"untouched"},
      {u"", false, oru::sOk, u"default"},
      {u"Refs", false, oru::sOk, u"%ZTR_REGKEY_DEFINED%\\%ZTR_REGKEY_UNDEFINED%"},
      {u"Refs", true, oru::sOk, u"defined-value\\%ZTR_REGKEY_UNDEFINED%"},
      {u"Unterminated", false, oru::sOk, u"abc"},
  };
  for (const Case& c : cases) {
    oru::string16_t out(u"untouched");
    EXPECT_EQ(key.QueryStringValue(c.name, &out, c.expand), c.result);
    EXPECT_EQ(Str(out), c.text);
  }
  // A failing expansion leaves the output as it was.
  win32::ScopedCallFailure failure("ExpandEnvironmentStringsW", 8);
  oru::string16_t out(u"untouched");
  EXPECT_EQ(key.QueryStringValue(u"Refs", &out, true), oru::MakeResult(0x80000041));
  EXPECT_EQ(Str(out), u"untouched");
  ::unsetenv("ZTR_REGKEY_DEFINED");
}

TEST_F(RegistryKeyTest, OpenRecordsTheKeyAndCreatesOnlyWhenAsked) {
  RegistryKey* key = new ReadRegistryKey;
  EXPECT_EQ(key->Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Absent", 0x20219, false), oru::MakeResult(0x80010102));
  EXPECT_EQ(key->handle(), nullptr);
  EXPECT_TRUE(key->is32BitView());
  EXPECT_EQ(key->root(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(Str(key->subKey()), u"SOFTWARE\\Absent");
  EXPECT_EQ(key->Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Absent", win32::KEY_READ, true), oru::sOk);
  EXPECT_NE(key->handle(), nullptr);
  EXPECT_FALSE(key->is32BitView());
  // The read-write variant opens without creating.
  ReadWriteRegistryKey other;
  EXPECT_EQ(other.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\AlsoAbsent", 0), oru::MakeResult(0x80010102));
  EXPECT_EQ(other.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Absent", 0), oru::sOk);
  key->Close();
  EXPECT_EQ(key->handle(), nullptr);
  delete key;
  // An empty path opens the root itself.
  ReadRegistryKey root;
  EXPECT_EQ(root.Open(HKEY_LOCAL_MACHINE, u"", 0), oru::sOk);
  EXPECT_NE(root.handle(), nullptr);
  EXPECT_EQ(Str(root.subKey()), u"");
}

TEST_F(RegistryKeyTest, BuildRevisionAndOtherNumbersAsTextOrFourBytes) {
  struct Case {
    win32::DWORD type;
    std::vector<win32::BYTE> data;
    oru::result_t result;
    uint32_t value;
  } cases[] = {
      {win32::REG_SZ, Utf16Bytes(u"3803"), oru::sOk, 3803},
      {win32::REG_SZ, Utf16Bytes(u"7"), oru::sOk, 7},
      {win32::REG_SZ, Utf16Bytes(u"  -2"), oru::sOk, 0xFFFFFFFE},
      {win32::REG_SZ, Utf16Bytes(u"none"), oru::sOk, 0},
      {win32::REG_DWORD, {0xDB, 0x0E, 0, 0}, oru::sOk, 3803},
      {win32::REG_BINARY, {1, 0, 0, 0}, oru::sOk, 1},
      {win32::REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, oru::MakeResult(0x8000005D), 99},
      {win32::REG_BINARY, {1, 2}, oru::MakeResult(0x8000005D), 99},
      {win32::REG_MULTI_SZ, {0, 0}, oru::MakeResult(0x8000005D), 99},
  };
  for (const Case& c : cases) {
    Set(u"UBR", c.type, c.data);
    Set(u"Other", c.type, c.data);
    ReadRegistryKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kPath, 0), oru::sOk);
    uint32_t revision = 99;
    EXPECT_EQ(ReadBuildRevision(key, &revision), c.result);
    EXPECT_EQ(revision, c.value);
    uint32_t other = 99;
    EXPECT_EQ(key.QueryUInt32Value(u"Other", &other), c.result);
    EXPECT_EQ(other, c.value);
  }
  ReadRegistryKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kPath, 0), oru::sOk);
  uint32_t missing = 99;
  EXPECT_EQ(key.QueryUInt32Value(u"Missing", &missing), oru::MakeResult(0x80010102));
}

}  // namespace
}  // namespace platform_utils
