// ztr-service's updater runs over the hosts as the program brings them up:
// a start of "Updater" through the framework's task manager is played on
// the host's own thread to its end, the core customising each run.
#include "updater_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "belvok_host/profile_table.h"
#include "doubles/core_hosts.h"
#include "doubles/fake_agreements.h"
#include "oru_host/framework/life_cycle_components.h"
#include "profile_seed.h"
#include "runtime/result.h"

namespace ztr_app {
namespace {

using product_platform::test::CoreHosts;

template <class Done>
void WaitFor(Done&& done) {
  while (!done()) std::this_thread::yield();
}

class UpdaterRunsTest : public ::testing::Test {
 protected:
  UpdaterRunsTest() {
    EXPECT_EQ(oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components), 0);
    SeedProfiles(hosts.root.Profiles());
    hosts.root.Profiles().SetEnabled("Updater", true);
    agreements.SetAnswer("Eula", 0);
    hosts.locator->Register(agreements::IAgreements::iid, &agreements);
  }
  ~UpdaterRunsTest() override { hosts.locator->Unregister(agreements::IAgreements::iid); }

  void StartProduct() {
    ASSERT_NE(hosts.MakeCore(), nullptr);
    ASSERT_EQ(hosts.Start(), 0);
    runs.Start(hosts.core, hosts.tm_sources);
  }
  // As ztr-service stops: the runs first, then the core.
  void StopProduct() {
    runs.Stop();
    components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
    EXPECT_EQ(hosts.SendToConfiguration(0xCDF441E7), 0);
    EXPECT_EQ(hosts.Stop(), 0);
    EXPECT_EQ(hosts.DestroyCore(), 0);
  }
  oru::result_t StartUpdater() {
    using Op = uintptr_t (*)(belvok::ObjectRef*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    belvok::ObjectRef* tm = hosts.root.TaskManagerObject().Ref();
    return static_cast<oru::result_t>(static_cast<uint32_t>(
        belvok::ObjectOperation<Op>(tm, 7)(tm, reinterpret_cast<uintptr_t>("Updater"), 1, 0, 0, 0, 0)));
  }
  uint32_t UpdaterState() { return hosts.root.Profiles().Find("Updater")->state; }

  CoreHosts hosts;
  oru_host::LifeCycleComponents components;
  oru::test::FakeAgreements agreements;
  UpdaterRuns runs{hosts.root, hosts.updater};
};

TEST_F(UpdaterRunsTest, AStartedUpdaterMovesOnToItsEndWithoutAnyoneAskingForIt) {
  StartProduct();
  ASSERT_EQ(StartUpdater(), 0);
  WaitFor([&] { return runs.task().Played() == 1; });
  EXPECT_EQ(UpdaterState(), 0xA0u);
  EXPECT_EQ(runs.task().Pending(), 0u);
  WaitFor([&] { return hosts.CountContaining("Updater task finished") == 1; });
  EXPECT_EQ(hosts.CountContaining("Update bases started"), 1u);
  EXPECT_EQ(hosts.CountContaining("Update bases completed with result = "), 1u);
  EXPECT_EQ(hosts.CountContaining("Task 1 finished"), 1u);
  oru::result_t answer = -1;
  ASSERT_TRUE(runs.task().LastSettings(nullptr, &answer)) << "the run was customised";
  EXPECT_EQ(answer, 0);
  StopProduct();
}

// The recovery run the product asks for at the end of a run (from within
// the played run's own states) is played in turn by the same thread.
TEST_F(UpdaterRunsTest, TheRecoveryRunAskedForAtARunsEndIsPlayedInTurn) {
  runs.task().SetScript({0x004000F0, 0xA042000A, {}, 0, {7}});
  StartProduct();
  ASSERT_EQ(StartUpdater(), 0);
  WaitFor([&] { return runs.task().Played() == 1; });
  EXPECT_EQ(hosts.CountContaining("Tls error occured"), 1u);
  EXPECT_EQ(UpdaterState(), 0x004000F0u);

  runs.task().SetScript({0xA0, 0, {}, 0, {7}});
  ASSERT_EQ(StartUpdater(), 0);
  WaitFor([&] { return runs.task().Played() == 3; });
  EXPECT_EQ(hosts.CountContaining("Https disabled due tls error"), 1u);
  belvok_updater::UpdaterTaskSettings settings;
  ASSERT_TRUE(runs.task().LastSettings(&settings, nullptr));
  ASSERT_EQ(settings.sources.size(), 1u);
  EXPECT_EQ(settings.sources[0].kind, 7u) << "the recovery run fetches over HTTPS again";
  EXPECT_EQ(hosts.CountContaining("Task 1 finished"), 3u);
  EXPECT_EQ(UpdaterState(), 0xA0u);
  StopProduct();
}

// A run whose settings come in a record the updater logic does not know is
// customised without change, and still runs.
TEST_F(UpdaterRunsTest, ARecordOfAnotherKindIsLeftAsItCame) {
  belvok_host::UpdaterRunScript script;
  script.settings_record = cTaskSettings::eIID;
  runs.task().SetScript(script);
  StartProduct();
  ASSERT_EQ(StartUpdater(), 0);
  WaitFor([&] { return runs.task().Played() == 1; });
  cTaskSettings bare;
  bare.word11 = 9;
  oru::result_t answer = -1;
  ASSERT_TRUE(runs.task().LastBareSettings(&bare, &answer));
  EXPECT_EQ(answer, 0);
  const cTaskSettings fresh;
  EXPECT_EQ(bare.word11, fresh.word11);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bare.policy1[i], 0u);
    EXPECT_EQ(bare.policy2[i], 0u);
  }
  EXPECT_FALSE(runs.task().LastSettings(nullptr, nullptr)) << "no updater record was sent";
  EXPECT_EQ(hosts.CountContaining("CustomizeSettings: Updater"), 1u);
  EXPECT_EQ(hosts.CountContaining("Updater settings: "), 0u);
  EXPECT_EQ(UpdaterState(), 0xA0u);
  StopProduct();
}

TEST_F(UpdaterRunsTest, AfterStopAStartIsQueuedAndNeverPlayed) {
  StartProduct();
  runs.Stop();
  ASSERT_EQ(StartUpdater(), 0);
  EXPECT_EQ(runs.task().Pending(), 1u);
  EXPECT_EQ(runs.task().Played(), 0u);
  EXPECT_EQ(UpdaterState(), 0x00300021u);
  StopProduct();
}

}  // namespace
}  // namespace ztr_app
