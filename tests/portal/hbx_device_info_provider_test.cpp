#include "portal/hbx_device_info_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sysinfo.h"
#include "core/components/test_environment_checker.h"
#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/portal_doubles.h"
#include "doubles/record_ids.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "win32/processes/modules.h"
#include "win32/registry/registry.h"
#include "win32/security/identity_model.h"
#include "win32/system/system_facts.h"
#include "win32/system/version.h"

namespace hbx {
namespace {

using product_platform::test::LogicTestSetting;

std::string Line(const std::string& text) { return "bl\t[HbxDeviceInfoProvider]\t" + text; }

class TestEnvCheckerDouble final : public oru::UncountedObjectImpl<ITestEnvChecker> {
 public:
  oru::result_t IsCertHolderValid() override { return answer; }
  oru::result_t answer = oru::sOk;

 protected:
  void DeleteThis() override {}
};

class HbxDeviceInfoProviderTest : public ::testing::Test {
 protected:
  HbxDeviceInfoProviderTest() {
    sysinfo::detail::ResetCachesForTesting();
    win32::ClearRegistry();
    win32::SetModelComputerName(u"WORKBENCH");
    environment.SetVariable(u"SystemDrive", u"D:");
    environment.SetVariable(u"PpcsId", u"ppcs-7");
    system_info.components[0] = "a";
    system_info.components[1] = "b";
    system_info.components[2] = "c";
  }
  ~HbxDeviceInfoProviderTest() override {
    win32::ClearRegistry();
    win32::ResetIdentityModel();
    win32::ResetSystemVersion();
    sysinfo::detail::ResetCachesForTesting();
  }

  void Make(bool with_system_info = true) {
    if (with_system_info) setting.locator.Provide(ISystemInformation::iid, &system_info);
    product_platform::ILogic* made = nullptr;
    kHbxDeviceInfoProviderRegistration.creator(&made, setting.context);
    logic.attach(made);
    logic->AcquireDependencies();
    ASSERT_EQ(logic->QueryInterface(facade::IDeviceInfoProvider::iid, provider.put_void()), 0);
  }
  void SeedTestId(const std::u16string& value) {
    std::vector<win32::BYTE> data(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                  reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
    win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kTestHardwareIdKey, kTestHardwareIdValue, win32::REG_SZ, data);
  }
  facade::DeviceInfo Info() {
    facade::DeviceInfo info;
    EXPECT_EQ(provider->GetDeviceInfo(&info), 0);
    return info;
  }

  oru::test::FakeEnvironment environment;
  LogicTestSetting setting{nullptr, &environment};
  test::SystemInformationDouble system_info;
  TestEnvCheckerDouble checker;
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<facade::IDeviceInfoProvider> provider;
};

TEST(HardwareIdOfTest, TheDigestOfTheComponentsWithItsPrefix) {
  struct Case {
    const char* first;
    const char* second;
    const char* third;
    const char* id;
  };
  const Case kCases[] = {
      {"a", "b", "c", "{FFFF5098-3CD2-4FB0-D696-3F7D28E17F72}"},
      {"a", "", "", "{FFFE75B9-C0F1-B6A8-31C3-99E269772661}"},
      {"", "", "", "{FFFE8CD9-8F00-B204-E980-0998ECF8427E}"},
      {"", "a", "", "{FFFF75B9-C0F1-B6A8-31C3-99E269772661}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_STREQ(HardwareIdOf(oru::string8_t(c.first), oru::string8_t(c.second), oru::string8_t(c.third)).c_str(), c.id);
  }
}

TEST_F(HbxDeviceInfoProviderTest, TheFirstRecordIsComputedAndKept) {
  EXPECT_EQ(kHbxDeviceInfoProviderRegistration.clsid, 0xBF3C4CF3u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kHbxDeviceInfoProviderRegistration.exclusiveInterfaces),
                                  bl_test::Ids{0xC3335057}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(kHbxDeviceInfoProviderRegistration.publishedInterfaces),
                                  bl_test::Ids{0xF6AC6B63}));
  Make();
  EXPECT_TRUE(setting.HasLine(800, Line(" start FillTestModeHardwareId(): Open Not success.")));
  const facade::DeviceInfo info = Info();
  EXPECT_STREQ(info.hardwareId.c_str(), "{FFFF5098-3CD2-4FB0-D696-3F7D28E17F72}");
  EXPECT_EQ(system_info.disks, std::vector<std::u16string>{u"D:"});
  EXPECT_EQ(std::u16string(info.deviceName.c_str()), u"WORKBENCH");
  EXPECT_EQ(info.deviceType, 1u);
  EXPECT_EQ(info.osType, 1u);
  EXPECT_STREQ(info.osName.c_str(), "Windows 10");
  EXPECT_STREQ(info.ppcsId.c_str(), "ppcs-7");
  EXPECT_TRUE(info.text1.empty());
  EXPECT_TRUE(setting.HasLine(700, Line("HardwareId is {FFFF5098-3CD2-4FB0-D696-3F7D28E17F72}")));

  // Later changes do not reach the kept record.
  win32::SetModelComputerName(u"OTHER");
  system_info.components[0] = "z";
  const facade::DeviceInfo again = Info();
  EXPECT_EQ(std::u16string(again.deviceName.c_str()), u"WORKBENCH");
  EXPECT_STREQ(again.hardwareId.c_str(), info.hardwareId.c_str());
  EXPECT_EQ(system_info.disks.size(), 1u);
}

TEST_F(HbxDeviceInfoProviderTest, WithoutSystemDriveTheDiskIsC) {
  environment.SetVariable(u"SystemDrive", u"");
  Make();
  Info();
  EXPECT_EQ(system_info.disks, std::vector<std::u16string>{u"C:"});
  EXPECT_TRUE(setting.HasLine(300, Line("Get disk name failed. Using 'c:' forcibly.")));
}

TEST_F(HbxDeviceInfoProviderTest, FailedComponentsStayEmpty) {
  system_info.results[1] = oru::eUnspecified;
  system_info.results[2] = oru::eUnspecified;
  Make();
  EXPECT_STREQ(Info().hardwareId.c_str(), "{FFFE75B9-C0F1-B6A8-31C3-99E269772661}");
  EXPECT_EQ(setting.CountContaining("Failed to get hardwareId's component 2: "), 1u);
  EXPECT_EQ(setting.CountContaining("Failed to get hardwareId's component 3: "), 1u);
}

TEST_F(HbxDeviceInfoProviderTest, ARegistryTestIdIsTakenOnlyInTheTestEnvironment) {
  struct Case {
    oru::result_t check;
    const char* id;
  };
  const Case kCases[] = {{oru::sOk, "T-1"}, {oru::eUnspecified, "{FFFF5098-3CD2-4FB0-D696-3F7D28E17F72}"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    SeedTestId(u"T-1");
    checker.answer = c.check;
    setting.locator.Provide(ITestEnvChecker::iid, &checker);
    Make();
    EXPECT_STREQ(Info().hardwareId.c_str(), c.id);
    EXPECT_TRUE(setting.HasLine(700, Line("FillTestModeHardwareId(): Quered value: T-1")));
  }
  EXPECT_TRUE(setting.HasLine(700, Line("FillTestModeHardwareId(): Using test value allowed: T-1")));
  EXPECT_TRUE(setting.HasLine(700, Line("GetHardwareId(): Use hardwareId for tests: T-1")));
}

TEST_F(HbxDeviceInfoProviderTest, ATestIdWithoutTheCheckPreventsTheLogic) {
  SeedTestId(u"T-1");
  product_platform::ILogic* made = nullptr;
  EXPECT_THROW(kHbxDeviceInfoProviderRegistration.creator(&made, setting.context), oru::CheckResultFailedException);
}

TEST_F(HbxDeviceInfoProviderTest, WithoutSystemInformationTheIdIsEmptyAndNotKept) {
  Make(false);
  EXPECT_TRUE(Info().hardwareId.empty());
  EXPECT_EQ(setting.CountContaining("ISystemInformation interface not found. Error "), 1u);
  setting.locator.Provide(ISystemInformation::iid, &system_info);
  EXPECT_STREQ(Info().hardwareId.c_str(), "{FFFF5098-3CD2-4FB0-D696-3F7D28E17F72}");
}

TEST_F(HbxDeviceInfoProviderTest, TheDeviceTypeSetEarlyAndTheServerProductType) {
  win32::OSVERSIONINFOEXW server = win32::GetSystemVersionRecord();
  server.wProductType = static_cast<win32::BYTE>(win32::VER_NT_SERVER);
  win32::SetSystemVersion(server);
  Make();
  oru::objptr_t<IHbxDeviceTypeSettings> type;
  ASSERT_EQ(logic->QueryInterface(IHbxDeviceTypeSettings::iid, type.put_void()), 0);
  EXPECT_EQ(type->SetDeviceType(14), 0);
  const facade::DeviceInfo info = Info();
  EXPECT_EQ(info.deviceType, 14u);
  EXPECT_EQ(info.osType, 6u);
}

TEST_F(HbxDeviceInfoProviderTest, WithoutTheExtendedNameFunctionTheComputerNameIsUsed) {
  win32::ScopedKernel32ExportRemoval removal("GetComputerNameExW");
  Make();
  EXPECT_EQ(std::u16string(Info().deviceName.c_str()), u"WORKBENCH");
}

}  // namespace
}  // namespace hbx
