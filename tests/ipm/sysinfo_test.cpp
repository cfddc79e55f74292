#include "ipm/sysinfo.h"

#include <gtest/gtest.h>

#include <vector>

#include "doubles/identity_fixture.h"
#include "win32/call_faults.h"
#include "win32/call_log.h"
#include "win32/registry.h"
#include "win32/system_modules.h"

namespace sysinfo {
namespace {

constexpr const char16_t* kCurrentVersion = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class SysinfoTest : public win32::test::IdentityFixture {
 protected:
  SysinfoTest() { detail::ResetCachesForTesting(); }
  ~SysinfoTest() override { detail::ResetCachesForTesting(); }
};

TEST_F(SysinfoTest, TheVersionRecordIsReadOnce) {
  win32::ScopedCallLog log;
  const win32::RTL_OSVERSIONINFOEXW* first = nullptr;
  const win32::RTL_OSVERSIONINFOEXW* second = nullptr;
  ASSERT_EQ(GetOsVersionInfoCached(&first), 0);
  ASSERT_EQ(GetOsVersionInfoCached(&second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->dwOSVersionInfoSize, 284u);
  EXPECT_EQ(first->dwBuildNumber, 19045u);
  EXPECT_EQ(log.Count("RtlGetVersion"), 1u);
}

TEST_F(SysinfoTest, AMissingEntryPointIsKeptAndNeverRetried) {
  win32::ScopedCallLog log;
  const win32::RTL_OSVERSIONINFOEXW* out = nullptr;
  {
    win32::ScopedSystemExportRemoval removal(u"ntdll.dll", "RtlGetVersion");
    EXPECT_EQ(GetOsVersionInfoCached(&out), static_cast<oru::result_t>(0x80010107));
  }
  EXPECT_EQ(GetOsVersionInfoCached(&out), static_cast<oru::result_t>(0x80010107));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(log.Count("RtlGetVersion"), 0u);
}

TEST_F(SysinfoTest, AFailingStatusIsUnspecified) {
  win32::InjectCallFailure("RtlGetVersion", 0xC0000001, 1);
  const win32::RTL_OSVERSIONINFOEXW* out = nullptr;
  EXPECT_EQ(GetOsVersionInfoCached(&out), static_cast<oru::result_t>(0x8000004B));
  EXPECT_EQ(out, nullptr);
}

TEST_F(SysinfoTest, UpdateBuildRevision) {
  const struct {
    const char* name;
    win32::DWORD type;
    std::vector<win32::BYTE> data;
    oru::result_t result;
  } cases[] = {
      {"dword", win32::REG_DWORD, {0xDB, 0x0E, 0, 0}, 0},
      {"text", win32::REG_SZ, {'3', 0, 0, 0}, static_cast<oru::result_t>(0x8007065D)},
      {"eight bytes", win32::REG_DWORD, {0xDB, 0x0E, 0, 0, 0, 0, 0, 0}, static_cast<oru::result_t>(0x8007000D)},
  };
  for (const auto& c : cases) {
    win32::ClearRegistry();
    win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kCurrentVersion, u"UBR", c.type, c.data);
    uint32_t ubr = 0;
    EXPECT_EQ(ReadWindowsUbr(&ubr), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(ubr, 3803u);
    }
  }
  win32::ClearRegistry();
  uint32_t ubr = 0;
  EXPECT_EQ(ReadWindowsUbr(&ubr), static_cast<oru::result_t>(0x80010102));  // no key
}

TEST_F(SysinfoTest, TheCachedRevisionIsZeroWhenUnreadable) {
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kCurrentVersion, u"UBR", win32::REG_SZ, {'3', 0});
  EXPECT_EQ(GetWindowsUbrCached(), 0u);
  win32::SetRegistryDword(win32::HKEY_LOCAL_MACHINE, kCurrentVersion, u"UBR", 3803);
  EXPECT_EQ(GetWindowsUbrCached(), 0u);  // read once
  detail::ResetCachesForTesting();
  EXPECT_EQ(GetWindowsUbrCached(), 3803u);
}

TEST_F(SysinfoTest, GetSystemInfoAnswersWithoutTheNativeCall) {
  win32::ScopedCallLog log;
  win32::SYSTEM_INFO info{};
  {
    win32::ScopedSystemExportRemoval removal(u"kernel32.dll", "GetNativeSystemInfo");
    EXPECT_EQ(sysinfo::GetNativeSystemInfo(&info), 0);
  }
  EXPECT_EQ(log.Count("GetSystemInfo"), 1u);
  EXPECT_EQ(sysinfo::GetNativeSystemInfo(&info), 0);  // the choice is kept
  EXPECT_EQ(log.Count("GetSystemInfo"), 2u);
  detail::ResetCachesForTesting();
  EXPECT_EQ(sysinfo::GetNativeSystemInfo(&info), 0);
  EXPECT_EQ(log.Count("GetNativeSystemInfo"), 1u);
}

}  // namespace
}  // namespace sysinfo
