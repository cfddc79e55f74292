/*
 * Drives the logic that turns the restart wishes of an update run into calls on the reboot
 * manager. The simulated updater starts a run, reports updated units with their wishes and
 * finishes the run; the logic hears this through its subscription, adds the downloaded patches and
 * calls the manager double, which records the calls as text. The clock stands still, so a wish
 * given as a delay becomes an exact time. The logic is made once per test and lives through all
 * the runs of that test.
 */
#include "updates/reboot_after_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/logic_test_core.h"
#include "doubles/reboot_manager_double.h"
#include "doubles/record_ids.h"
#include "oru_host/simulations/updater_simulation.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "updates/public/patch_manager.h"
#include "win32/system/clock.h"

namespace updates {
namespace {

using oru_host::ComponentRestartWish;

// Times are FILETIME values, counted in units of 100 nanoseconds, so a second is 10,000,000 and a
// minute 600,000,000.
constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
constexpr uint64_t kSecond = 10'000'000;
constexpr uint64_t kMinute = 60 * kSecond;

// Builds the text that the manager double records for a timed call: the operation, a space and the
// absolute time.
std::string At(const char* op, uint64_t time) { return std::string(op) + " " + std::to_string(time); }

// Answers the list of downloaded patches and refuses the other queries with eNotImplemented, so
// the logic has to manage with that list. DeleteThis is empty because the fixture owns the object
// as a member.
class PatchListDouble final : public oru::UncountedObjectImpl<IPatchManager> {
 public:
  oru::result_t EnumDownloadedPatches(std::vector<PatchRecord>* out) override {
    *out = patches;
    return 0;
  }
  oru::result_t EnumInstalledPatches(std::vector<PatchRecord>*) override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t InstallOnReboot(const InstallOnRebootRequest&) override { return oru::eNotImplemented; }
  oru::result_t Reserved11() override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t GetPatchInformation(const PatchRecord&, PatchInformation*) override { return oru::eNotImplemented; }
  void DeleteThis() override {}
  std::vector<PatchRecord> patches;
};

// The updater's subscription interface and the reboot manager are provided before the logic
// acquires its dependencies. The creator hands over a reference, which the destructor releases;
// its body runs before the members are destroyed, so the logic can still reach the updater, the
// manager and the setting as it ends.
class RebootAfterUpdateTest : public ::testing::Test {
 protected:
  RebootAfterUpdateTest() {
    setting.locator.Provide(updater::IUpdateProcessEventsSubscription::iid,
                            static_cast<updater::IUpdateProcessEventsSubscription*>(updater.get()));
    setting.core.Provide(IRebootManager::iid, &manager);
    product_platform::ILogic* made = nullptr;
    kRebootAfterUpdateRegistration.creator(&made, setting.context);
    logic = static_cast<RebootAfterUpdate*>(made);
    logic->AcquireDependencies();
  }
  ~RebootAfterUpdateTest() override { logic->Release(); }

  void Unit(const std::u16string& name, const std::vector<ComponentRestartWish>& wishes) {
    // The updater returns how many listeners it reached; 1 means that the logic under test heard
    // the report.
    EXPECT_EQ(updater->ComponentUpdated(name, wishes), 1u);
  }
  bool Has(const std::string& text) const { return setting.CountLine("bl\t[RebootAfterUpdate]\t" + text) > 0; }

  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  product_platform::test::LogicTestSetting setting;
  oru::objptr_t<oru_host::UpdateProcessEventsSource> updater = oru_host::UpdateProcessEventsSource::Create();
  test::RebootManagerDouble manager;
  PatchListDouble patches;
  RebootAfterUpdate* logic = nullptr;
};

TEST_F(RebootAfterUpdateTest, TheRecordAndTheSubscription) {
  const product_platform::LogicRegistration& r = kRebootAfterUpdateRegistration;
  EXPECT_EQ(r.clsid, 0x6DFBA59Du);
  // Compares the beginning of the list, so further ids may follow without failing the test.
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0x884ABD03}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x207AA88D}));
  EXPECT_EQ(updater->StartRun(), 1u) << "the logic heard the run";
  // Starts as true so that the false checked below must have been written by the logic.
  bool asked = true;
  EXPECT_EQ(logic->IsRestartRequested(&asked), 0);
  EXPECT_FALSE(asked);
}

// Scripted runs of the updater: what the units and patches asked, and what
// the reboot manager was told.
TEST_F(RebootAfterUpdateTest, TheWishesOfARunBecomeAtMostOneRebootAndOneRestart) {
  struct Run {
    const char* title;
    std::vector<std::pair<std::u16string, std::vector<ComponentRestartWish>>> units;
    std::vector<PatchRecord> patches;
    std::vector<std::string> calls;
  };
  // Delays count from kNow. With a restart at 10 minutes and a reboot at 5, the reboot comes first
  // and makes the restart needless; with the restart at 2 minutes both are asked, the reboot call
  // first. The unit trq21ntr asks for 90.4 seconds and gets 90, the fraction being dropped. In the
  // last case P3 needs nothing, so its time of 0 must not pull the restart forward from one minute
  // to now.
  const Run runs[] = {
      {"a reboot before the restart covers it",
       {{u"U1", {{u"restart_service", 10 * kMinute}}}, {u"U2", {{u"RESTART_OS", 5 * kMinute}}}},
       {},
       {At("os", kNow + 5 * kMinute)}},
      {"a restart before the reboot is asked too",
       {{u"U1", {{u"restart_service", 2 * kMinute}}}, {u"U2", {{u"RESTART_OS", 5 * kMinute}}}},
       {},
       {At("os", kNow + 5 * kMinute), At("service", kNow + 2 * kMinute)}},
      {"the earlier of two restarts",
       {{u"U1", {{u"restart_service", 10 * kMinute}}}, {u"U2", {{u"restart_service", 5 * kMinute}}}},
       {},
       {At("service", kNow + 5 * kMinute)}},
      {"a silent and a plain restart make a silent one",
       {{u"U1", {{u"restart_service_silent", 3 * kMinute}}}, {u"U2", {{u"restart_service", 4 * kMinute}}}},
       {},
       {At("silent", kNow + 3 * kMinute)}},
      {"the product unit without an action reboots after whole seconds",
       {{u"trq21ntr", {{u"", 90 * kSecond + 4'000'000}}}},
       {},
       {At("os", kNow + 90 * kSecond)}},
      {"another unit without an action asks nothing", {{u"U3", {{u"", kMinute}}}}, {}, {}},
      {"a record that takes no part asks nothing", {{u"U3", {{u"restart_os", kMinute, false}}}}, {}, {}},
      {"the user interface restarts through the listeners", {{u"U4", {{u"restart_gui", 0}}}}, {}, {"listeners"}},
      {"a patch for the next boot reboots", {}, {{"P1", 1, 0, 2 * kMinute, ""}}, {At("os", kNow + 2 * kMinute)}},
      {"a patch that needs the service restarts it",
       {},
       {{"P2", 3, 0, kMinute, ""}, {"P3", 0, 0, 0, ""}},
       {At("service", kNow + kMinute)}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.title);
    // The manager keeps its calls from earlier runs, so only those after this position belong to
    // the current one. A wish left over from the run before would appear here as an extra call.
    const size_t before = manager.Calls().size();
    patches.patches = run.patches;
    // The logic already exists at this point, so it has to look the patch manager up during the
    // run. Without patches there is none to find, and the run must still finish.
    setting.locator.Provide(IPatchManager::iid, run.patches.empty() ? nullptr : static_cast<IPatchManager*>(&patches));
    updater->StartRun();
    for (const auto& unit : run.units) Unit(unit.first, unit.second);
    updater->FinishRun(true);
    const std::vector<std::string> all = manager.Calls();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), run.calls);
  }
}

TEST_F(RebootAfterUpdateTest, TheRunIsTracedAndEveryUnitIsListed) {
  updater->StartRun();
  Unit(u"U1", {{u"restart_service", 10 * kMinute}});
  Unit(u"U2", {{u"RESTART_OS", 5 * kMinute}});
  Unit(u"U3", {});
  EXPECT_TRUE(Has("Component [U1] updated"));
  EXPECT_EQ(logic->Requests().size(), 3u);
  // U3 asked for nothing: it is listed with no flags and is missing from the names in the line
  // traced at the end.
  EXPECT_EQ(logic->Requests()[2].flags, 0u);
  // A run that ends with false still has its wishes traced and remembered.
  updater->FinishRun(false);
  EXPECT_TRUE(Has("Received reboot request from components: U1, U2 RebootStatus: 0x6"));
  bool asked = false;
  logic->IsRestartRequested(&asked);
  EXPECT_TRUE(asked);
  updater->StartRun();
  EXPECT_TRUE(logic->Requests().empty()) << "a new run starts a new list";
  logic->IsRestartRequested(&asked);
  EXPECT_TRUE(asked) << "kept for the logic's life";
}

}  // namespace
}  // namespace updates
