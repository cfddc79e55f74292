/*
 * Tests opening keys under HKEY_LOCAL_MACHINE and reading string values from them, against a
 * registry that the tests fill themselves. A RegistryKeyHolder owns the opened key, and
 * QueryRegistryString reports a Win32 error through its first argument and the text through its
 * last. Call logs and injected failures show how often the registry was read and which errors come
 * through.
 */
#include "common/local_machine_registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/result.h"
#include "win32/registry/registry.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"

namespace win32 {
namespace {

constexpr const char16_t* kKey = u"SOFTWARE\\Vendor\\Product";

// Gives the raw bytes of a registry string, with or without the terminating zero: "abc" becomes 8
// bytes or 6. Registry data carries its own length and need not be terminated.
std::vector<BYTE> Bytes(const std::u16string& text, bool terminated = true) {
  const char16_t* end = text.c_str() + text.size() + (terminated ? 1 : 0);
  return std::vector<BYTE>(reinterpret_cast<const BYTE*>(text.c_str()), reinterpret_cast<const BYTE*>(end));
}

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

// The registry and the injected failures are shared by the whole process, so they are cleared
// around each test to keep one test's values out of the next.
class LocalMachineRegistryTest : public ::testing::Test {
 protected:
  LocalMachineRegistryTest() { ClearRegistry(); }
  ~LocalMachineRegistryTest() override {
    ClearRegistry();
    ClearCallFailures();
  }
};

TEST_F(LocalMachineRegistryTest, OpenKeepsTheKeyAndRefusesASecond) {
  SetRegistryDword(HKEY_LOCAL_MACHINE, kKey, u"Count", 1);
  RegistryKeyHolder key;
  // The failed open must leave the holder empty, because the same holder is used for the
  // successful open that follows.
  EXPECT_EQ(OpenLocalMachineKey(key, u"SOFTWARE\\Missing", KEY_READ), oru::eFileNotFound);  // 2
  EXPECT_EQ(key.get(), nullptr);
  ASSERT_EQ(OpenLocalMachineKey(key, kKey, KEY_READ | KEY_WOW64_64KEY), oru::sOk);
  HKEY const held = key.get();
  EXPECT_NE(held, nullptr);
  // A holder that already has a key refuses another and keeps the first. Overwriting the handle
  // would leave the first key open with no owner.
  EXPECT_EQ(OpenLocalMachineKey(key, kKey, KEY_READ), oru::eAlreadyDone);
  EXPECT_EQ(key.get(), held);
  key.Close();
  EXPECT_EQ(key.get(), nullptr);
  // 6 is ERROR_INVALID_HANDLE. The saved handle value is no longer valid, which proves that Close
  // really closed the key and did not just forget it.
  EXPECT_EQ(RegCloseKey(held), 6);  // closed already
}

TEST_F(LocalMachineRegistryTest, TheHolderClosesTheKey) {
  SetRegistryDword(HKEY_LOCAL_MACHINE, kKey, u"Count", 1);
  HKEY held = nullptr;
  {
    RegistryKeyHolder key;
    ASSERT_EQ(OpenLocalMachineKey(key, kKey, KEY_READ), oru::sOk);
    // The raw value is copied out without taking ownership, so that it can be tried again after
    // the holder is gone.
    held = key.get();
  }
  EXPECT_EQ(RegCloseKey(held), 6);
}

TEST_F(LocalMachineRegistryTest, QueryRegistryString) {
  const std::u16string hundred(100, u'x');
  // With its zero this value has 65 characters, one more than the first read has room for, so it
  // sits just past the boundary.
  const std::u16string sixty_four(64, u'y');
  const struct {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
    DWORD error;
    std::u16string text;
  } cases[] = {
      {"short", REG_SZ, Bytes(u"value"), 0, u"value"},
      {"a hundred characters", REG_SZ, Bytes(hundred), 0, hundred},  // through the 234 loop
      {"sixty-four and the zero", REG_SZ, Bytes(sixty_four), 0, sixty_four},
      {"unterminated", REG_SZ, Bytes(u"abc", false), 0, u"abc"},
      {"one zero dropped", REG_SZ, Bytes(std::u16string(u"ab\0", 3)), 0, std::u16string(u"ab\0", 3)},
      {"empty", REG_SZ, {}, 0, u""},
      {"dword", REG_DWORD, {0x5D, 0x06, 0, 0}, 1629, u""},
      {"expandable", REG_EXPAND_SZ, Bytes(u"%x%"), 1629, u""},
  };
  // One terminating zero is dropped if present and no more: the stored "ab", zero, zero comes back
  // as three characters. An empty value is a success with empty text. Types other than REG_SZ,
  // even REG_EXPAND_SZ, give 1629, ERROR_DATATYPE_MISMATCH.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetRegistryValue(HKEY_LOCAL_MACHINE, kKey, u"Value", c.type, c.data);
    RegistryKeyHolder key;
    ASSERT_EQ(OpenLocalMachineKey(key, kKey, KEY_READ), oru::sOk);
    // Neither 77 nor the previous text is an expected result, so each query has to write both
    // outputs, on failure as well as on success.
    DWORD error = 77;
    oru::string16_t out(u"previous");
    QueryRegistryString(&error, key, u"Value", &out);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Str(out), c.text);
  }
}

TEST_F(LocalMachineRegistryTest, TheLongValueIsReadTwice) {
  SetRegistryValue(HKEY_LOCAL_MACHINE, kKey, u"Value", REG_SZ, Bytes(std::u16string(100, u'x')));
  RegistryKeyHolder key;
  ASSERT_EQ(OpenLocalMachineKey(key, kKey, KEY_READ), oru::sOk);
  ScopedCallLog log;
  DWORD error = 77;
  oru::string16_t out;
  QueryRegistryString(&error, key, u"Value", &out);
  EXPECT_EQ(error, 0u);
  // The first read finds the buffer too small (234, ERROR_MORE_DATA) and the second fetches the
  // value.
  EXPECT_EQ(log.Count("RegQueryValueExW"), 2u);
  // An output of room enough is read into, 64 characters at first all the same.
  char16_t* const buffer = out.data();
  log.Clear();
  QueryRegistryString(&error, key, u"Value", &out);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(Str(out), std::u16string(100, u'x'));
  // The same address shows that the string's existing storage was reused and not allocated anew.
  EXPECT_EQ(out.data(), buffer);
  EXPECT_EQ(log.Count("RegQueryValueExW"), 2u);
}

TEST_F(LocalMachineRegistryTest, OtherErrorsComeBackAsTheyAre) {
  SetRegistryValue(HKEY_LOCAL_MACHINE, kKey, u"Value", REG_SZ, Bytes(u"value"));
  RegistryKeyHolder key;
  ASSERT_EQ(OpenLocalMachineKey(key, kKey, KEY_READ), oru::sOk);
  DWORD error = 77;
  oru::string16_t out(u"previous");
  QueryRegistryString(&error, key, u"Missing", &out);
  EXPECT_EQ(error, 2u);
  // A failed query clears the output, so a caller never sees the text of an earlier value.
  EXPECT_EQ(Str(out), u"");
  InjectCallFailure("RegQueryValueExW", 5);
  QueryRegistryString(&error, key, u"Value", &out);
  EXPECT_EQ(error, 5u);
  // This holder was never opened, so the query runs on a null handle and gives 6.
  RegistryKeyHolder closed;
  QueryRegistryString(&error, closed, u"Value", &out);
  EXPECT_EQ(error, 6u);
}

}  // namespace
}  // namespace win32
