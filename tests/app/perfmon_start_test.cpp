/*
 * Seeds the key into an in-memory registry, then changes it and seeds again. The first pass must
 * write zeros; the second must leave both a changed value and a deleted one alone.
 */
#include "perfmon_start.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "win32/registry/registry.h"

namespace ztr_app {
namespace {

// Starts from 0xFFFFFFFF so that data of a wrong size cannot pass for a seeded zero.
uint32_t Dword(win32::RegistryStore& store, const char16_t* name) {
  win32::DWORD type = 0;
  std::vector<win32::BYTE> data;
  EXPECT_EQ(store.QueryValue(win32::HKEY_LOCAL_MACHINE, kRduKey, name, &type, &data), 0);
  EXPECT_EQ(type, win32::REG_DWORD);
  uint32_t value = 0xFFFFFFFF;
  if (data.size() == 4) std::memcpy(&value, data.data(), 4);
  return value;
}

TEST(RduKeySeedTest, AMissingBranchIsMadeWithZerosAndAPresentOneIsKept) {
  win32::MemoryRegistryStore store;
  ASSERT_EQ(SeedRduKey(store), 0);
  for (const char16_t* name :
       {u"TraceState", u"TraceLevel", u"TraceType", u"MaximumRotationFileSizeInMb", u"TraceReady"}) {
    EXPECT_EQ(Dword(store, name), 0u);
  }
  // The bytes are little-endian, so {2, 0, 0, 0} reads back as 2.
  ASSERT_EQ(store.SetValue(win32::HKEY_LOCAL_MACHINE, kRduKey, u"TraceState", win32::REG_DWORD, {2, 0, 0, 0}), 0);
  ASSERT_EQ(store.DeleteValue(win32::HKEY_LOCAL_MACHINE, kRduKey, u"TraceReady"), 0);
  ASSERT_EQ(SeedRduKey(store), 0);
  EXPECT_EQ(Dword(store, u"TraceState"), 2u);
  win32::DWORD type = 0;
  // Code 2 is ERROR_FILE_NOT_FOUND: the key's presence decides, and single missing values are not
  // refilled.
  EXPECT_EQ(store.QueryValue(win32::HKEY_LOCAL_MACHINE, kRduKey, u"TraceReady", &type, nullptr), 2)
      << "a branch that is there is left as it is";
}

}  // namespace
}  // namespace ztr_app
