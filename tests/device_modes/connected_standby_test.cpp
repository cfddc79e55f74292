/*
 * Runs the connected standby logic through suspends and wake-ups and checks what it does to the
 * remote calls, the dnx provider, the power-saving mode and the scheduler's frequency. The fixture
 * creates the logic through its registration and calls AcquireDependencies before a test body
 * starts. Suspend and WakeUp then drive it, and the shared journal records the effects in order.
 * Taking the journal after each step separates the sleep's entries from the wake-up's.
 */
#include "device_modes/connected_standby.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/power_mode_fixture.h"
#include "doubles/record_ids.h"

namespace device_modes {
namespace {

using Entries = std::vector<std::string>;
const oru::string8_t kMode("ConnectedStandby");

class ConnectedStandbyTest : public test::PowerModeFixture {
 protected:
  ConnectedStandbyTest() {
    scheduler.PutFrequency(1000);
    Make();
  }
  ~ConnectedStandbyTest() override {
    if (logic != nullptr) logic->Release();
  }
  // Overwrites logic without releasing the earlier object, so a test that calls it again has to
  // release the first one itself.
  void Make() {
    product_platform::ILogic* made = nullptr;
    kConnectedStandbyRegistration.creator(&made, setting.context);
    logic = static_cast<ConnectedStandby*>(made);
    logic->AcquireDependencies();
  }
  bool ModeOn() {
    return !manager->TaskTypes()->GetSuppressingModes(oru::string8_t("updater"), oru::string8_t("Updater"), 7).empty();
  }

  ConnectedStandby* logic = nullptr;
};

TEST_F(ConnectedStandbyTest, TheModeLastsFromTheSleepToTheWakeUp) {
  bl_lib::PowerSavingTaskList tasks;
  tasks.push_back(bl_lib::PowerSavingTask{oru::string8_t("updater"), 3, 7});
  EXPECT_EQ(logic->SetTaskTypesToSuppress(tasks), 0);
  Suspend();
  EXPECT_EQ(journal.Take(), (Entries{"remote calls off", "dnx suspend", "power mode begin"}));
  EXPECT_TRUE(ModeOn());
  EXPECT_EQ(scheduler.GetFrequency(), 60000u);
  EXPECT_EQ(Start("updater", "Updater", 0), kConnectedStandbyCancelReason);
  WakeUp();
  EXPECT_EQ(journal.Take(), (Entries{"remote calls on", "dnx resume", "dnx notify", "power mode end"}));
  EXPECT_FALSE(ModeOn());
  // The 1000 put by the fixture is not listed: the two entries are the 60000 set for the sleep and
  // the 1000 restored at the wake-up.
  EXPECT_EQ(scheduler.Frequencies(), (std::vector<uint32_t>{60000, 1000}));
  EXPECT_TRUE(Traced("ConnectedStandby", "Begins"));
  EXPECT_TRUE(Traced("ConnectedStandby", "Has ended"));
}

TEST_F(ConnectedStandbyTest, TheFrequencyComesBackOnlyWhileItReads60000) {
  struct Case {
    const char* what;
    bool second_suspend;
    uint32_t changed_to;  // 0: nobody changes it meanwhile
    std::vector<uint32_t> frequencies;
  };
  const Case cases[] = {
      {"nobody changed it", false, 0, {60000, 1000}},
      {"someone else changed it", false, 5000, {60000}},
      {"two suspends in a row keep the first reading", true, 0, {60000, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logic->Release();
    scheduler.PutFrequency(1000);
    // The list keeps growing across the cases, so the entries from this index on are the current
    // case's.
    const size_t before = scheduler.Frequencies().size();
    Make();
    Suspend();
    // At the second suspend the scheduler already reads 60000. If that reading replaced the first
    // one, the wake-up would leave 60000 instead of going back to 1000.
    if (c.second_suspend) Suspend();
    if (c.changed_to != 0) scheduler.PutFrequency(c.changed_to);
    WakeUp();
    const auto all = scheduler.Frequencies();
    EXPECT_EQ(std::vector<uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.frequencies);
  }
  EXPECT_TRUE(Traced("ConnectedStandby", "Connected standby has begun already"));
}

TEST_F(ConnectedStandbyTest, MissingHostPartsAreTracedAndTheRestDone) {
  setting.locator.Provide(IRemoteCallsState::iid, nullptr);
  setting.locator.Provide(IDnxNotifier::iid, nullptr);
  Suspend();
  WakeUp();
  // One line comes from the suspend and one from the wake-up; the other steps still run both
  // times.
  EXPECT_EQ(setting.CountLine("bl\t[ConnectedStandby]\tFailed to set remote calls state"), 2u);
  EXPECT_EQ(journal.Take(), (Entries{"dnx suspend", "power mode begin", "dnx resume", "power mode end"}));
  EXPECT_EQ(scheduler.GetFrequency(), 1000u);
}

TEST_F(ConnectedStandbyTest, TheRecord) {
  const product_platform::LogicRegistration& r = kConnectedStandbyRegistration;
  EXPECT_EQ(r.clsid, 0xFB0F83BDu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xD802FAB0, 0xE1A868BB, 0x90DC697D}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0xB34B71FE}));
  EXPECT_EQ(power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown), 1u);
}

}  // namespace
}  // namespace device_modes
