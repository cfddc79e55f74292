#include "updates/system_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/update_doubles.h"
#include "doubles/windows10_machine.h"
#include "win32/processes/system_modules.h"
#include "win32/system/system_facts.h"
#include "win32/system/version.h"

namespace system_values {
namespace {

std::u16string U(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

class SystemValuesTest : public ::testing::Test {
 protected:
  SystemValuesTest() { oru::test::InstallWindows10Machine(); }
  ~SystemValuesTest() override {
    win32::SetSystemMetric(win32::SM_SERVERR2, 0);
    oru::test::InstallWindows10Machine();
    oru::test::ResetSystemInfoCaches();
  }
};

TEST_F(SystemValuesTest, AppendValueSeparatesPairsWithAColon) {
  oru::string16_t text;
  AppendValue(text, kAppKey, oru::string16_t(u"T 1.2.3"));
  EXPECT_EQ(U(text), u"app=T 1.2.3");
  AppendValue(text, kLangKey, oru::string16_t());
  AppendValue(text, kPatchKey, oru::string16_t(u"a:b=c"));  // nothing is escaped
  EXPECT_EQ(U(text), u"app=T 1.2.3:lang=:patch=a:b=c");
}

TEST_F(SystemValuesTest, OsNamesFollowTheTable) {
  const struct {
    uint32_t major, minor;
    uint8_t product_type;
    uint16_t service_pack;
    int server_r2;
    const char16_t* name;
  } cases[] = {
      {10, 0, 1, 0, 0, u"Win-1000-W-0"},   {10, 0, 3, 0, 0, u"Win-1000-S-0"},  {10, 0, 2, 0, 0, u"Win-1000-S-0"},
      {11, 0, 1, 0, 0, u"Win-1100-W-0"},   {6, 3, 3, 0, 0, u"Win-2012R2"},     {6, 3, 1, 0, 0, u"Win-81"},
      {6, 2, 3, 0, 0, u"Win-2012"},        {6, 2, 1, 0, 0, u"Win-8"},          {6, 1, 3, 1, 0, u"Win-2008-R2"},
      {6, 1, 1, 1, 0, u"Win-7"},           {6, 0, 1, 0, 0, u"Win-Vista-Rel"},  {6, 0, 3, 2, 0, u"Win-2008-SP2"},
      {5, 2, 3, 0, 1, u"Win-2003-R2"},     {5, 2, 3, 1, 1, u"Win-2003-R2"},    {5, 2, 3, 2, 1, u"Win-2003-SP2"},
      {5, 2, 3, 1, 0, u"Win-2003-SP1"},    {5, 2, 1, 2, 0, u"Win-XPx64-SP2"},  {5, 1, 1, 3, 0, u"Win-XP-SP3"},
      {5, 0, 1, 4, 0, u"Win-2000-Pro-SP4"}, {5, 0, 3, 0, 0, u"Win-2000-Srv-Rel"}, {6, 4, 1, 0, 0, u"Win"},
      {5, 3, 3, 0, 0, u"Win"},             {4, 0, 1, 0, 0, u"Win"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U(oru::string16_t(c.name)).size() * 1000 + c.major * 10 + c.minor);
    oru::test::ResetSystemInfoCaches();
    win32::RTL_OSVERSIONINFOEXW v{};
    v.dwMajorVersion = c.major;
    v.dwMinorVersion = c.minor;
    v.dwPlatformId = 2;
    v.wProductType = c.product_type;
    v.wServicePackMajor = c.service_pack;
    win32::SetSystemVersion(v);
    win32::SetSystemMetric(win32::SM_SERVERR2, c.server_r2);
    oru::test::MemoryTracer tracer;
    EXPECT_EQ(U(GetOsName(&tracer)), c.name);
    EXPECT_TRUE(tracer.Lines().empty());
  }
}

TEST_F(SystemValuesTest, TheModernNameReadsTheUpperHalfOfTheServicePackField) {
  AdditionalInfo::OsProductInfo info{};
  info.major_version = 10;
  info.service_pack_major = 0x00030002;
  EXPECT_EQ(U(GetModernOsName(info)), u"Win-1000-W-3");
  EXPECT_EQ(U(GetServicePackSuffix(0)), u"-Rel");
  EXPECT_EQ(U(GetServicePackSuffix(12)), u"-SP12");
}

TEST_F(SystemValuesTest, AFailingSystemRecordGivesAnEmptyNameAndTheFailedCheck) {
  win32::ScopedSystemExportRemoval removal(u"ntdll.dll", "RtlGetVersion");
  oru::test::MemoryTracer tracer;
  EXPECT_EQ(U(GetOsName(&tracer)), u"");
  EXPECT_EQ(tracer.Lines(), (std::vector<oru::test::MemoryTracer::Line>{
                                {300, "system_values:54(ORU_SUCCEEDED(rc)),(bool) failed: result = false"}}));
}

TEST_F(SystemValuesTest, ArchitecturesOfTheProductAndTheSystem) {
  EXPECT_EQ(U(GetProductArchitecture()), u"i386");
  oru::test::FakeServiceLocator locator;
  updates::test::SystemInfoDouble system;
  EXPECT_EQ(U(GetSystemArchitecture(&locator)), u"i386") << "no provider";
  EXPECT_EQ(U(GetSystemArchitecture(nullptr)), u"i386");
  locator.Provide(ISystemInfoProvider::iid, &system);
  EXPECT_EQ(U(GetSystemArchitecture(&locator)), u"x64");
  system.answer = false;
  EXPECT_EQ(U(GetSystemArchitecture(&locator)), u"i386");
  system.answer = true;
  system.result = oru::eUnexpected;  // the result is not read, the flag is
  EXPECT_EQ(U(GetSystemArchitecture(&locator)), u"x64");
  EXPECT_EQ(system.RefCount(), 1u);
}

}  // namespace
}  // namespace system_values
