#include "common/additional_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/sysinfo.h"
#include "doubles/identity_fixture.h"
#include "doubles/windows10_machine.h"
#include "win32/call_faults.h"
#include "win32/call_log.h"
#include "win32/registry.h"
#include "win32/system_modules.h"

namespace AdditionalInfo {
namespace {

class AdditionalInfoTest : public win32::test::IdentityFixture {
 protected:
  AdditionalInfoTest() { oru::test::InstallWindows10Machine(); }
  ~AdditionalInfoTest() override { Reset(); }

  static void Reset() { oru::test::ResetSystemInfoCaches(); }
};

TEST_F(AdditionalInfoTest, TheRecordOfTheRunningWindowsIsReadOnce) {
  win32::ScopedCallLog log;
  OsProductInfo a{}, b{};
  ASSERT_EQ(LoadCachedProductInfo(&a), 0);
  ASSERT_EQ(LoadCachedProductInfo(&b), 0);
  const uint32_t expected[9] = {0, 10, 0, 19045, 0, 3803, 1, 0, 48};
  EXPECT_EQ(std::memcmp(&a, expected, sizeof expected), 0);
  EXPECT_EQ(std::memcmp(&b, expected, sizeof expected), 0);
  EXPECT_EQ(log.Count("RtlGetVersion"), 1u);
  EXPECT_EQ(log.Count("GetNativeSystemInfo"), 1u);
  EXPECT_EQ(log.Count("GetProductInfo"), 1u);
}

TEST_F(AdditionalInfoTest, ArchitectureCodes) {
  const struct {
    win32::WORD architecture;
    uint32_t code;
  } cases[] = {{0, 0}, {9, 1}, {6, 2}, {5, 3}, {12, 7}, {0xFFFF, 7}};
  for (const auto& c : cases) {
    Reset();
    win32::SetNativeProcessor(c.architecture, 0);
    OsProductInfo info{};
    ASSERT_EQ(LoadCachedProductInfo(&info), 0);
    EXPECT_EQ(info.processor_architecture, c.code) << c.architecture;
  }
}

TEST_F(AdditionalInfoTest, ServersAndEditions) {
  win32::RTL_OSVERSIONINFOEXW v{};
  v.dwMajorVersion = 10;
  v.dwBuildNumber = 17763;
  v.wProductType = 3;
  win32::SetSystemVersion(v);
  win32::SetProductInfo(7);
  OsProductInfo info{};
  ASSERT_EQ(LoadCachedProductInfo(&info), 0);
  EXPECT_EQ(info.server, 1u);
  EXPECT_EQ(info.windows_product_type, 7u);
}

TEST_F(AdditionalInfoTest, WithoutGetProductInfoTheEditionIsZero) {
  {
    win32::ScopedSystemExportRemoval removal(u"kernel32.dll", "GetProductInfo");
    OsProductInfo info{};
    ASSERT_EQ(LoadCachedProductInfo(&info), 0);
    EXPECT_EQ(info.windows_product_type, 0u);
    EXPECT_EQ(info.major_version, 10u);
  }
  Reset();
  win32::SetProductInfo(48, false);
  OsProductInfo info{};
  ASSERT_EQ(LoadCachedProductInfo(&info), 0);
  EXPECT_EQ(info.windows_product_type, 0u);
}

TEST_F(AdditionalInfoTest, QueryWindowsProductType) {
  win32::RTL_OSVERSIONINFOEXW v{};
  uint32_t type = 0;
  ASSERT_EQ(QueryWindowsProductType(v, &type), 0);
  EXPECT_EQ(type, 48u);
  {
    win32::ScopedSystemExportRemoval removal(u"kernel32.dll", "GetProductInfo");
    EXPECT_EQ(QueryWindowsProductType(v, &type), static_cast<oru::result_t>(0x80010107));
  }
  win32::SetProductInfo(48, false);
  EXPECT_EQ(QueryWindowsProductType(v, &type), static_cast<oru::result_t>(0x8000004B));
}

TEST_F(AdditionalInfoTest, AFailedVersionReadIsReturnedAndNothingIsKept) {
  OsProductInfo info{};
  info.major_version = 77;
  {
    win32::ScopedSystemExportRemoval removal(u"ntdll.dll", "RtlGetVersion");
    EXPECT_EQ(LoadCachedProductInfo(&info), static_cast<oru::result_t>(0x80010107));
  }
  EXPECT_EQ(info.major_version, 77u);
  sysinfo::detail::ResetCachesForTesting();  // the version read keeps its failure; start over
  ASSERT_EQ(LoadCachedProductInfo(&info), 0);
  EXPECT_EQ(info.major_version, 10u);
}

}  // namespace
}  // namespace AdditionalInfo
