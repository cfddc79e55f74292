#include "win32/registry.h"

#include <gtest/gtest.h>

#include "win32/handles.h"

namespace win32 {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() { ClearRegistry(); }
  ~RegistryTest() override { ClearRegistry(); }
};

TEST_F(RegistryTest, OpensExistingKeysAndReadsTypedValues) {
  const char16_t* path = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key), 2);
  SetRegistryDword(HKEY_LOCAL_MACHINE, path, u"UBR", 3803);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\microsoft", 0, KEY_READ, &key), 0);  // parents exist
  EXPECT_EQ(RegCloseKey(key), 0);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key), 0);

  DWORD type = 0, value = 0, size = 2;
  EXPECT_EQ(RegQueryValueExW(key, u"ubr", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 234);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(RegQueryValueExW(key, u"UBR", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 3803u);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 2);
  EXPECT_EQ(RegCloseKey(key), 0);
  EXPECT_EQ(RegCloseKey(key), 6);
}

}  // namespace
}  // namespace win32
