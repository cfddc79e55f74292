#include "oru_host/simulations/patch_manager_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/memory_tracer.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "updates/patch_manager_client.h"
#include "win32/processes/service_control.h"
#include "win32/registry/registry.h"

namespace oru_host {
namespace {

using updates::PatchRecord;

class PatchManagerHostTest : public ::testing::Test {
 protected:
  PatchManagerHostTest() {
    win32::ClearRegistry();
    win32::ClearTestServices();
    win32::AddTestService(u"PlugPlay", 4);
  }
  ~PatchManagerHostTest() override {
    locator->Clear();
    win32::ClearTestServices();
    win32::ClearRegistry();
  }
  std::vector<std::string> Names(const std::vector<PatchRecord>& patches) const {
    std::vector<std::string> names;
    for (const PatchRecord& p : patches) names.push_back(p.name.c_str());
    return names;
  }

  PatchManagerHost manager;
  oru::test::MemoryTracer tracer;
  oru::test::FakeEnvironment environment;
  oru::objptr_t<ServiceLocator> locator = CreateMinimalLocator();
};

TEST_F(PatchManagerHostTest, DownloadedPatchesTheirInformationAndTheRequestsAreKeptInTheRegistry) {
  std::vector<PatchRecord> patches;
  ASSERT_EQ(manager.EnumDownloadedPatches(&patches), 0);
  EXPECT_TRUE(patches.empty());
  ASSERT_EQ(manager.AddDownloadedPatch({"B", 0, 0, 0, "KB2"}, u"second"), 0);
  ASSERT_EQ(manager.AddDownloadedPatch({"A", 1, 0, 600'000'000, "KB1"}, u"first"), 0);
  PatchManagerHost other;  // another view of the same registry
  ASSERT_EQ(other.EnumDownloadedPatches(&patches), 0);
  EXPECT_EQ(Names(patches), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(patches[0].reboot_install, 1u);
  EXPECT_EQ(patches[0].restart_delay, 600'000'000u);
  EXPECT_EQ(std::string(patches[0].hotfix_id.c_str()), "KB1");
  updates::PatchInformation information;
  ASSERT_EQ(other.GetPatchInformation(patches[1], &information), 0);
  EXPECT_EQ(information.text, oru::string16_t(u"second"));
  EXPECT_EQ(other.GetPatchInformation({"Z", 0, 0, 0, ""}, &information), static_cast<oru::result_t>(0x8000004C));

  updates::InstallOnRebootRequest request{u"/data", "A", u"/bases/PATCH", u"/data/settings_vant.kvdb",
                                          u"/data/storage_vant.kvdb"};
  EXPECT_EQ(other.InstallOnReboot(request), 0);
  request.patch_name = "Z";
  EXPECT_EQ(other.InstallOnReboot(request), static_cast<oru::result_t>(0x8000004C)) << "never downloaded";
  EXPECT_EQ(manager.InstallRequest("A"), u"/data|/bases/PATCH|/data/settings_vant.kvdb|/data/storage_vant.kvdb");
  ASSERT_EQ(manager.EnumInstalledPatches(&patches), 0);
  EXPECT_EQ(Names(patches), std::vector<std::string>{"A"});
}

TEST_F(PatchManagerHostTest, ThePatchStepHandsTheHostsPatchesForTheNextBoot) {
  environment.SetVariable(u"Data", u"/data");
  environment.SetVariable(u"BaseFolder", u"/bases");
  environment.SetVariable(u"ProductType", u"vant");
  ASSERT_EQ(locator->Register(oru::ITracer::iid, &tracer), 0);
  ASSERT_EQ(locator->Register(IEnvironment::iid, &environment), 0);
  ASSERT_EQ(locator->Register(updates::IPatchManager::iid, &manager), 0);
  ASSERT_EQ(manager.AddDownloadedPatch({"A", 1, 0, 0, ""}, u""), 0);
  ASSERT_EQ(manager.AddDownloadedPatch({"B", 0, 0, 0, ""}, u""), 0);
  updates::PatchManagerClient::ProcessDownloadedPatches(locator.get());
  EXPECT_EQ(manager.InstallRequest("A"), u"/data|/bases\\PATCH|/data\\settings_vant.kvdb|/data\\storage_vant.kvdb");
  EXPECT_TRUE(manager.InstallRequest("B").empty());
}

}  // namespace
}  // namespace oru_host
