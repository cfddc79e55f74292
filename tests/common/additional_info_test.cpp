/*
 * Checks the record and the six texts that describe the running Windows, against a simulated
 * Windows 10 machine whose version, processor, edition and metrics a test can change.
 * LoadCachedProductInfo fills one record from three system calls and keeps it, so a test that
 * changes the machine after a load has to drop the caches before loading again. GetOsTexts builds
 * on the same version read and replaces its outputs, while the two lower steps, GetOsVersionText
 * and GetOsEditionText, append to theirs. System exports are taken away for the length of a scope
 * to reach the failure paths.
 */
#include "common/additional_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/sysinfo.h"
#include "doubles/identity_fixture.h"
#include "doubles/windows10_machine.h"
#include "win32/processes/system_modules.h"
#include "win32/registry/registry.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"

namespace AdditionalInfo {
namespace {

// The constructor sets up the machine and the destructor drops what was cached from it, so a
// version faked by one test is not still cached when the next one starts.
class AdditionalInfoTest : public win32::test::IdentityFixture {
 protected:
  AdditionalInfoTest() { oru::test::InstallWindows10Machine(); }
  ~AdditionalInfoTest() override { Reset(); }

  // Also called in the middle of tests: after a change to the faked machine a load would otherwise
  // return the record read before the change.
  static void Reset() { oru::test::ResetSystemInfoCaches(); }
};

TEST_F(AdditionalInfoTest, TheRecordOfTheRunningWindowsIsReadOnce) {
  win32::ScopedCallLog log;
  OsProductInfo a{}, b{};
  ASSERT_EQ(LoadCachedProductInfo(&a), 0);
  ASSERT_EQ(LoadCachedProductInfo(&b), 0);
  // Compared as raw memory, 36 bytes from the start of the record, so the order and width of the
  // first nine fields are fixed along with their values. Moving a field breaks this test even if
  // the code still compiles.
  const uint32_t expected[9] = {0, 10, 0, 19045, 0, 3803, 1, 0, 48};
  EXPECT_EQ(std::memcmp(&a, expected, sizeof expected), 0);
  EXPECT_EQ(std::memcmp(&b, expected, sizeof expected), 0);
  // Two loads and one call of each system function: the second record came from the cache.
  EXPECT_EQ(log.Count("RtlGetVersion"), 1u);
  EXPECT_EQ(log.Count("GetNativeSystemInfo"), 1u);
  EXPECT_EQ(log.Count("GetProductInfo"), 1u);
}

// Processor 12 and the unknown 0xFFFF share code 7, which is what a processor without a code of
// its own gets.
TEST_F(AdditionalInfoTest, ArchitectureCodes) {
  const struct {
    win32::WORD architecture;
    uint32_t code;
  } cases[] = {{0, 0}, {9, 1}, {6, 2}, {5, 3}, {12, 7}, {0xFFFF, 7}};
  for (const auto& c : cases) {
    // Without this the second case would get the record cached by the first and see code 0 again.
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
  // Product type 3 is what turns the server field to 1; the edition number 7 is passed through as
  // the system reports it.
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
    // Two ways to have no edition: here the function is missing, further down it exists but
    // reports failure. Both loads succeed with edition 0, and the rest of the record is still
    // filled.
    win32::ScopedSystemExportRemoval removal(u"kernel32.dll", "GetProductInfo");
    OsProductInfo info{};
    ASSERT_EQ(LoadCachedProductInfo(&info), 0);
    EXPECT_EQ(info.windows_product_type, 0u);
    EXPECT_EQ(info.major_version, 10u);
  }
  // The first load cached an edition of 0, which would satisfy the last check without the failing
  // call being made at all.
  Reset();
  // The 48 is set along with the failure, so a 0 at the end shows that the result of the call is
  // looked at before its output is used.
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
    // Unlike LoadCachedProductInfo, which turns both problems into edition 0, this function tells
    // them apart: one code for a missing export, another for a call that fails.
    EXPECT_EQ(QueryWindowsProductType(v, &type), static_cast<oru::result_t>(0x80010107));
  }
  win32::SetProductInfo(48, false);
  EXPECT_EQ(QueryWindowsProductType(v, &type), static_cast<oru::result_t>(0x8000004B));
}

TEST_F(AdditionalInfoTest, AFailedVersionReadIsReturnedAndNothingIsKept) {
  OsProductInfo info{};
  // An arbitrary mark: it is still there after the failed load, so the output is not touched on
  // failure.
  info.major_version = 77;
  {
    win32::ScopedSystemExportRemoval removal(u"ntdll.dll", "RtlGetVersion");
    EXPECT_EQ(LoadCachedProductInfo(&info), static_cast<oru::result_t>(0x80010107));
  }
  EXPECT_EQ(info.major_version, 77u);
  sysinfo::detail::ResetCachesForTesting();  // the version read keeps its failure; start over
  // The removal ended with the inner block, so the export is back and the load now writes 10 over
  // the mark.
  ASSERT_EQ(LoadCachedProductInfo(&info), 0);
  EXPECT_EQ(info.major_version, 10u);
}

// --- the six texts ---

struct OsCase {
  const char* name;
  uint32_t major, minor, build;
  // A bit mask; the small business case sets two bits at once, 0x21.
  uint16_t suite;
  uint8_t product_type;
  uint16_t sp_major, sp_minor;
  // The raw processor number of the system, not the code of the product record: 9 gives x64, 0
  // x86, 5 arm, and 12 an empty text.
  uint16_t architecture;
  uint32_t platform;
  int metric;  // a GetSystemMetrics index answering 1, 0 for none
  std::vector<std::u16string> texts;  // vendor, family, version, edition, architecture, service pack
};

std::u16string U(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

// Version 10.0 on a server is split by build: 14393 gives 2016 and 17763 gives 2019. A version
// without a name falls back to its numbers, as 11.0 and 6.4 do. The minor service pack number is
// written only when it isn't zero, so 3 and 0 give "Service Pack 3" but 1 and 1 give "Service Pack
// 1.1". On platform 1 the version reads "Unsupported" and the later texts stay empty, although
// that case has a service pack 2. Blanks count in the comparison.
TEST_F(AdditionalInfoTest, SixTextsDescribeTheRunningWindows) {
  // name, major, minor, build, suite, product type, service pack major and
  // minor, processor, platform, metric answering 1.
  const OsCase cases[] = {
      {"Windows 10 workstation", 10, 0, 19045, 0, 1, 0, 0, 9, 2, 0,
       {u"Microsoft", u"Windows", u"10", u"", u"x64", u""}},
      {"home suite", 10, 0, 19045, 0x200, 1, 0, 0, 9, 2, 0, {u"Microsoft", u"Windows", u"10", u"Home", u"x64", u""}},
      {"server 2019", 10, 0, 17763, 0, 3, 0, 0, 9, 2, 0,
       {u"Microsoft", u"Windows", u"2019", u"Server Standard Edition", u"x64", u""}},
      {"server 2016", 10, 0, 14393, 0, 3, 0, 0, 9, 2, 0,
       {u"Microsoft", u"Windows", u"2016", u"Server Standard Edition", u"x64", u""}},
      {"domain controller", 10, 0, 17763, 0, 2, 0, 0, 9, 2, 0,
       {u"Microsoft", u"Windows", u"2019", u"Server Standard EditionDomain Controller", u"x64", u""}},
      {"web server, two blanks", 10, 0, 17763, 0x400, 3, 0, 0, 9, 2, 0,
       {u"Microsoft", u"Windows", u"2019", u"Server  Web Edition", u"x64", u""}},
      {"5.2 home server: no version text", 5, 2, 3790, 0x8000, 3, 0, 0, 9, 2, 0,
       {u"Microsoft", u"Windows", u"", u"Home Server", u"x64", u""}},
      {"5.2 server R2", 5, 2, 3790, 0, 3, 0, 0, 9, 2, 89,
       {u"Microsoft", u"Windows", u"2003 R2", u"Server Standard Edition", u"x64", u""}},
      {"unknown 11.0", 11, 0, 22000, 0, 1, 1, 1, 0, 2, 0,
       {u"Microsoft", u"Windows", u"11.0", u"", u"x86", u"Service Pack 1.1"}},
      {"service pack 3.0", 5, 1, 2600, 0, 1, 3, 0, 9, 2, 0,
       {u"Microsoft", u"Windows", u"XP", u"Professional", u"x64", u"Service Pack 3"}},
      {"media center", 5, 1, 2600, 0, 1, 0, 0, 9, 2, 87,
       {u"Microsoft", u"Windows", u"XP", u"Media Center Edition", u"x64", u""}},
      {"small business server", 6, 1, 7601, 0x21, 3, 0, 0, 9, 2, 0,
       {u"Microsoft", u"Windows", u"2011", u"Small Business Server", u"x64", u""}},
      {"8.1 on arm", 6, 3, 9600, 0, 1, 0, 0, 5, 2, 0, {u"Microsoft", u"Windows", u"8.1", u"", u"arm", u""}},
      {"6.4 on arm64", 6, 4, 9841, 0, 1, 0, 0, 12, 2, 0, {u"Microsoft", u"Windows", u"6.4", u"", u"", u""}},
      {"NT 4.0 enterprise", 4, 0, 1381, 0x02, 3, 0, 0, 9, 2, 0,
       {u"Microsoft", u"Windows", u"NT 4.0", u"ServerEnterprise Edition", u"x64", u""}},
      {"2000 datacenter", 5, 0, 2195, 0x80, 3, 0, 0, 9, 2, 0,
       {u"Microsoft", u"Windows", u"2000", u"Datacenter Server", u"x64", u""}},
      {"platform 1", 10, 0, 19045, 0, 1, 2, 0, 9, 1, 0, {u"Microsoft", u"Windows", u"Unsupported", u"", u"", u""}},
  };
  for (const OsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    win32::RTL_OSVERSIONINFOEXW v{};
    v.dwMajorVersion = c.major;
    v.dwMinorVersion = c.minor;
    v.dwBuildNumber = c.build;
    v.dwPlatformId = c.platform;
    v.wSuiteMask = c.suite;
    v.wProductType = c.product_type;
    v.wServicePackMajor = c.sp_major;
    v.wServicePackMinor = c.sp_minor;
    win32::SetSystemVersion(v);
    win32::SetNativeProcessor(c.architecture, 0);
    if (c.metric != 0) win32::SetSystemMetric(c.metric, 1);
    // Filled beforehand to show that the outputs are replaced, even where the new text is empty.
    std::vector<oru::string16_t> out(6, oru::string16_t(u"old"));
    EXPECT_EQ(GetOsTexts(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]), 0);
    // Turned off again so that metric 89, which makes 5.2 an R2, doesn't go on answering 1 in the
    // cases after it.
    if (c.metric != 0) win32::SetSystemMetric(c.metric, 0);
    std::vector<std::u16string> texts;
    for (const oru::string16_t& text : out) texts.push_back(U(text));
    EXPECT_EQ(texts, c.texts);
  }
}

TEST_F(AdditionalInfoTest, AFailedVersionReadLeavesTheTextsAsTheyWere) {
  // Has to be in place before the first read, since a version read earlier would be answered from
  // the cache.
  win32::ScopedSystemExportRemoval removal(u"ntdll.dll", "RtlGetVersion");
  std::vector<oru::string16_t> out(6, oru::string16_t(u"old"));
  EXPECT_EQ(GetOsTexts(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]), static_cast<oru::result_t>(0x80010107));
  for (const oru::string16_t& text : out) EXPECT_EQ(U(text), u"old");
}

TEST_F(AdditionalInfoTest, TheTwoStepsAppend) {
  win32::RTL_OSVERSIONINFOEXW v{};
  v.dwMajorVersion = 6;
  v.dwMinorVersion = 0;
  v.wProductType = 1;
  oru::string16_t text(u"Windows ");
  // Version 6.0 appends "Vista" behind the text already there, and the edition step adds nothing
  // for a plain workstation.
  EXPECT_TRUE(GetOsVersionText(v, &text));
  GetOsEditionText(v, &text);
  EXPECT_EQ(U(text), u"Windows Vista");
  v.dwMajorVersion = 12;
  // False means that the version has no name, not that nothing was written: the numbers 12.0 are
  // appended all the same.
  EXPECT_FALSE(GetOsVersionText(v, &text));
  EXPECT_EQ(U(text), u"Windows Vista12.0");
}

}  // namespace
}  // namespace AdditionalInfo
