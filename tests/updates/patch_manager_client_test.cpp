#include "updates/patch_manager_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/processes/service_control.h"
#include "win32/registry/registry.h"
#include "win32/system/version.h"

namespace updates {
namespace {

constexpr char16_t kInstaller[] = u"ZTR21.3_PatchInstallator";
constexpr char16_t kFlagKey[] = u"Software\\MorvaneLab\\ZTR21.3\\data\\PatchManager";

class PatchManagerDouble final : public oru::UncountedObjectImpl<IPatchManager> {
 public:
  oru::result_t EnumDownloadedPatches(std::vector<PatchRecord>* out) override {
    std::lock_guard lock(m_mutex);
    ++enumerations;
    *out = patches;
    return 0;
  }
  oru::result_t EnumInstalledPatches(std::vector<PatchRecord>*) override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t InstallOnReboot(const InstallOnRebootRequest& request) override {
    std::lock_guard lock(m_mutex);
    requests.push_back(request);
    return install_result;
  }
  oru::result_t Reserved11() override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t GetPatchInformation(const PatchRecord&, PatchInformation*) override { return oru::eNotImplemented; }
  void DeleteThis() override {}

  std::mutex m_mutex;
  std::vector<PatchRecord> patches;
  std::vector<InstallOnRebootRequest> requests;
  oru::result_t install_result = 0;
  int enumerations = 0;
};

class PatchManagerClientTest : public ::testing::Test {
 protected:
  PatchManagerClientTest() {
    win32::ClearRegistry();
    win32::ClearTestServices();
    win32::AddTestService(u"PlugPlay", 4);
    win32::AddTestService(u"SENS", 4);
    environment.SetVariable(u"Data", u"C:\\Data");
    environment.SetVariable(u"BaseFolder", u"C:\\Bases\\");
    environment.SetVariable(u"ProductType", u"vant");
    environment.SetVariable(u"ProductRoot", std::u16string(folder.path().begin(), folder.path().end()));
    EXPECT_EQ(locator->Register(oru::ITracer::iid, &tracer), 0);
    EXPECT_EQ(locator->Register(IEnvironment::iid, &environment), 0);
  }
  ~PatchManagerClientTest() override {
    locator->Clear();
    win32::ClearTestServices();
    win32::ClearRegistry();
  }

  void WithManager() { EXPECT_EQ(locator->Register(IPatchManager::iid, &manager), 0); }

  // The stored flag, or -1 when there is none.
  int Flag() const {
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, kFlagKey, 0, win32::KEY_READ, &key) != 0) return -1;
    win32::DWORD value = 0;
    win32::DWORD size = sizeof value;
    win32::DWORD type = 0;
    const bool read = win32::RegQueryValueExW(key, u"DownloadedPatchesExists", nullptr, &type,
                                              reinterpret_cast<win32::BYTE*>(&value), &size) == 0;
    win32::RegCloseKey(key);
    return read && type == win32::REG_DWORD ? static_cast<int>(value) : -1;
  }
  bool Traced(uint32_t level, const std::string& text) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }
  size_t Containing(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : tracer.Lines()) n += line.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<std::u16string> BootDependencies(const char16_t* service) const {
    return win32::TestServiceDependencies(service);
  }
  bool Installed() const {
    return !win32::TestServiceBinaryPath(kInstaller).empty();
  }

  oru::test::TempFolder folder;
  oru::test::MemoryTracer tracer;
  oru::test::FakeEnvironment environment;
  oru::objptr_t<oru_host::ServiceLocator> locator = oru_host::CreateMinimalLocator();
  PatchManagerDouble manager;
};

TEST_F(PatchManagerClientTest, NoDownloadedPatchesStoreNoAndTouchNoService) {
  WithManager();
  PatchManagerClient::ProcessDownloadedPatches(locator.get());
  EXPECT_EQ(Flag(), 0);
  EXPECT_TRUE(Traced(700, "PatchManager\t\tStore downloaded patches exists - no"));
  EXPECT_FALSE(Installed());
  EXPECT_TRUE(manager.requests.empty());
}

TEST_F(PatchManagerClientTest, PatchesForTheNextBootGetTheInstallerServiceAndAreHandedOver) {
  WithManager();
  manager.patches = {{"A", 1, 0, 0, ""}, {"B", 0, 0, 0, ""}, {"C", 1, 0, 0, ""}};
  manager.install_result = static_cast<oru::result_t>(0x80000045);
  PatchManagerClient::ProcessDownloadedPatches(locator.get());
  EXPECT_EQ(Flag(), 1);
  EXPECT_TRUE(Traced(700, "PatchManager\t\tStore downloaded patches exists - yes"));
  EXPECT_TRUE(Traced(700, "PatchManager\tInstall service succeeded"));
  const std::u16string path = win32::TestServiceBinaryPath(kInstaller);
  EXPECT_EQ(path.front(), u'"');
  EXPECT_NE(path.find(u"\" -r -install_patch"), std::u16string::npos);
  EXPECT_EQ(BootDependencies(kInstaller), std::vector<std::u16string>{u"RpcSs"});
  const auto plug_play = BootDependencies(u"PlugPlay");
  EXPECT_EQ(std::count(plug_play.begin(), plug_play.end(), std::u16string(kInstaller)), 1);
  ASSERT_EQ(manager.requests.size(), 2u);
  EXPECT_EQ(std::string(manager.requests[0].patch_name.c_str()), "A");
  EXPECT_EQ(std::string(manager.requests[1].patch_name.c_str()), "C");
  EXPECT_EQ(manager.requests[0].patch_folder, oru::string16_t(u"C:\\Bases\\PATCH"));
  EXPECT_EQ(manager.requests[0].settings_database, oru::string16_t(u"C:\\Data\\settings_vant.kvdb"));
  EXPECT_EQ(manager.requests[0].storage_database, oru::string16_t(u"C:\\Data\\storage_vant.kvdb"));
  EXPECT_TRUE(Traced(700, "PatchManager\tInstall patch A on reboot system rc = 0x80000045"));
  EXPECT_TRUE(Traced(700, "PatchManager\tInstall patch C on reboot system rc = 0x80000045"));

  // A second step: the service exists and is a dependency already.
  tracer.ClearRecords();
  PatchManagerClient::ProcessDownloadedPatches(locator.get());
  EXPECT_EQ(Containing("Install service "), 0u);
  const auto again = BootDependencies(u"PlugPlay");
  EXPECT_EQ(std::count(again.begin(), again.end(), std::u16string(kInstaller)), 1);
  EXPECT_EQ(manager.requests.size(), 4u);
}

TEST_F(PatchManagerClientTest, OnOlderWindowsTheBootServiceIsSens) {
  WithManager();
  manager.patches = {{"A", 1, 0, 0, ""}};
  win32::ScopedWindowsVersionOverride older({6, 3, 9600, 0, 0});
  PatchManagerClient::ProcessDownloadedPatches(locator.get());
  const auto sens = BootDependencies(u"SENS");
  EXPECT_EQ(std::count(sens.begin(), sens.end(), std::u16string(kInstaller)), 1);
  const auto plug_play = BootDependencies(u"PlugPlay");
  EXPECT_EQ(std::count(plug_play.begin(), plug_play.end(), std::u16string(kInstaller)), 0);
}

TEST_F(PatchManagerClientTest, WithoutTheHostsManagerTheProductFoldersFacadeMakesOne) {
  const char* build = std::getenv("ZTR_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string lib = std::string(build) + "/lib";
  environment.SetVariable(u"ProductRoot", std::u16string(lib.begin(), lib.end()));
  PatchManagerClient::ProcessDownloadedPatches(locator.get());
  EXPECT_EQ(Flag(), 0);
  EXPECT_TRUE(Traced(700, "PatchManager\t\tStore downloaded patches exists - no"));
  EXPECT_EQ(Containing("Exception"), 0u);
}

TEST_F(PatchManagerClientTest, WithoutAManagerOrItsModuleNothingIsWritten) {
  PatchManagerClient::ProcessDownloadedPatches(locator.get());
  EXPECT_EQ(Flag(), -1);
  EXPECT_EQ(Containing("PatchManager"), 1u);
  bool traced_300 = false;
  for (const auto& line : tracer.Lines()) traced_300 = traced_300 || line.level == 300;
  EXPECT_TRUE(traced_300);
  EXPECT_FALSE(Installed());
}

}  // namespace
}  // namespace updates
