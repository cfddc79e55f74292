/*
 * Runs a dispatcher logic that turns settings changes into pairs of old and new configuration and
 * fires them to subscribers from a thread pool. Changes enter by two roads: a direct call on the
 * emulator interface, and a task configuration change fired by the host's event sources. Neither
 * road reaches the subscriber by itself, so a test makes its change, runs the fake pool and then
 * compares what the subscriber took. The fixture has to put the pool factory and the configuration
 * source in the locator before it creates the logic, because creation alone registers the logic's
 * sink with the source.
 */
#include "ui_bridge/settings_changed_by_ui_dispatcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "oru_host/ui_transport/tm_event_sources.h"
#include "runtime/object_impl.h"
#include "win32/security/sid.h"

namespace ui_bridge {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;

std::string Line(const std::string& text) { return "bl\t[SettingsChangedByUiDispatcher]\t" + text; }

// What one firing carried.
struct Fired {
  std::string profile;
  // Each triple is enabled, level and schedule mode. {"Updater", 1, 2, 2, 1, 2, 1, 0} thus reads
  // as old 1/2/2, new 1/2/1, with no task settings held by the new configuration.
  uint32_t old_enabled, old_level, old_mode;
  uint32_t new_enabled, new_level, new_mode;
  uint32_t new_settings_serid;  // 0: none held
  friend bool operator==(const Fired&, const Fired&) = default;
};

// Copies plain values out during the call and keeps neither configuration pointer, so a test can
// compare them after the pool has run. Both configurations are read without a null check; only the
// nested settings of the new one may be absent.
class Subscriber final : public oru::UncountedObjectImpl<ISettingsChangedByUIAsyncEvent> {
 public:
  void OnSettingsChangedByUIAsync(const char* profile, const cProfileConfig* old_config,
                                  const cProfileConfig* new_config) override {
    std::lock_guard lock(m_mutex);
    m_fired.push_back(Fired{profile, old_config->enabled, old_config->level, old_config->schedule.scheduleMode,
                            new_config->enabled, new_config->level, new_config->schedule.scheduleMode,
                            new_config->settings ? new_config->settings->GetSerId() : 0u});
  }
  std::vector<Fired> Take() {
    std::lock_guard lock(m_mutex);
    // Taking also empties the list, so the next case in a loop sees only its own firings.
    return std::exchange(m_fired, {});
  }

 protected:
  // The subscriber is a member of the fixture, so a reference count that falls to zero must not
  // free it.
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<Fired> m_fired;
};

class SettingsChangedByUiDispatcherTest : public ::testing::Test {
 protected:
  SettingsChangedByUiDispatcherTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(ITaskConfigurationSource::iid,
                            static_cast<ITaskConfigurationSource*>(sources.get()));
    bus[ISettingsChangedByUIAsyncEvent::iid]->Subscribe(static_cast<ISettingsChangedByUIAsyncEvent*>(&subscriber));
    product_platform::ILogic* made = nullptr;
    kSettingsChangedByUiDispatcherRegistration.creator(&made, setting.context);
    // The creator hands back the ILogic base. The downcast holds because this registration makes
    // exactly this class.
    logic = static_cast<SettingsChangedByUiDispatcher*>(made);
  }
  ~SettingsChangedByUiDispatcherTest() override {
    // Work that a test left queued is discarded, not run, before the logic stops. The test of the
    // stop has already called OnStop itself, so there it runs a second time.
    pool.DropAll();
    logic->OnStop();
    logic->Release();
  }

  ISettingsChangedByUiEmulator* Emulator() { return logic; }
  // The pool runs first and the list is taken afterwards, so the result holds everything that was
  // queued since the last run.
  std::vector<Fired> Run() {
    pool.RunAll();
    return subscriber.Take();
  }
  // Builds the records of one host notification. Only the enabled flag and run mode differ from
  // zero, so these two are what a case can vary. Passing {} as the principal gives bytes that do
  // not format as a SID.
  oru::result_t ConfigurationChanged(const char* task, uint8_t enabled_before, uint32_t mode_before,
                                     uint8_t enabled_now, uint32_t mode_now, uint32_t kind,
                                     const win32::SidBytes& principal) {
    TaskConfigurationProfile profile{task};
    TaskConfigurationRecord before{};
    before.enabled = enabled_before;
    before.runMode = mode_before;
    TaskConfigurationRecord now{};
    now.enabled = enabled_now;
    now.runMode = mode_now;
    TaskConfigurationInitiator initiator{};
    initiator.kind = kind;
    std::copy(principal.begin(), principal.end(), initiator.principalId);
    // The source takes the new record before the old one, the reverse of this helper's own
    // parameters. Swapping them would turn each expected pair around.
    return sources->FireTaskConfigurationChanged(profile, now, before, initiator);
  }

  oru::test::LoadedBelvokRoot loaded;  // copies of task settings go through the root
  LogicTestSetting setting;
  oru::test::FakeThreadPool pool;
  // Keeps the address of the pool, which is why the pool is declared above it.
  oru::test::FakeThreadPoolFactory factory{&pool};
  oru::objptr_t<oru_host::TmEventSources> sources = oru_host::TmEventSources::Create();
  Subscriber subscriber;
  // Declared after the subscriber and therefore destroyed before it, so the bus does not outlive
  // what is subscribed to it.
  EventBus bus{setting.locator, {ISettingsChangedByUIAsyncEvent::iid}};
  SettingsChangedByUiDispatcher* logic = nullptr;
  // Formats as S-1-5-18, the well-known SID of the local system account. The other one has the
  // S-1-5-21 form of an ordinary account, so it counts as a user.
  const win32::SidBytes local_system = win32::MakeSid(5, {18});
  const win32::SidBytes user = win32::MakeSid(5, {21, 1, 2, 3, 1001});
};

TEST_F(SettingsChangedByUiDispatcherTest, TheRecordAndTheHostSubscription) {
  const auto& record = kSettingsChangedByUiDispatcherRegistration;
  EXPECT_EQ(record.clsid, 0x18AC1549u);
  // Only the start of the id list is compared, so entries after the first do not fail this check.
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.publishedInterfaces), bl_test::Ids{0x34C350DB}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.firedEvents), bl_test::Ids{0x2ADCB7E5}));
  EXPECT_EQ(record.requiredInterfaces, nullptr);
  EXPECT_EQ(sources->TaskConfigurationSinks(), 1u);
  void* raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(ISettingsChangedByUiEmulator::iid, &raw), 0);
  EXPECT_EQ(raw, static_cast<void*>(Emulator()));
  // A successful QueryInterface added a reference. Without this release, the one in the fixture's
  // destructor would not be the last.
  logic->Release();
}

// The stored configuration is 1/2/2 and is the base of both halves of a pair. A new level other
// than 0xFFFFFFFF goes into both, so level 3 gives old 1/3/2 and new 1/3/1. A whole configuration
// also puts its enabled flag and level into both halves and outranks the level argument: 0/5/3
// passed with level 3 gives old 0/5/2 and new 0/5/3. Only the schedule mode differs between the
// halves.
TEST_F(SettingsChangedByUiDispatcherTest, SettingsChangesBecomePairsFiredFromThePipeline) {
  cProfileConfig stored;
  stored.enabled = 1;
  stored.level = 2;
  stored.schedule.scheduleMode = cProfileInfo::kScheduleModeAutomatic;
  cProfileInfo manual;
  manual.scheduleMode = 1;
  cProfileInfo automatic;
  automatic.scheduleMode = cProfileInfo::kScheduleModeAutomatic;
  cProfileConfig whole;
  whole.enabled = 0;
  whole.level = 5;
  whole.schedule.scheduleMode = 3;
  cTaskSettings task_settings;
  cProfileBase unknown;
  struct Case {
    const char* name;
    cSerializable* new_settings;
    uint32_t new_level;
    std::vector<Fired> fired;
    const char* trace;  // at 700, null: none
  };
  const Case cases[] = {
      {"both schedules automatic", &automatic, 0xFFFFFFFF, {},
       "Schedule change in auto mode will not be persisted for profile Updater. Skip notification"},
      {"automatic to manual", &manual, 0xFFFFFFFF, {{"Updater", 1, 2, 2, 1, 2, 1, 0}}, nullptr},
      {"a new level for both", &manual, 3, {{"Updater", 1, 3, 2, 1, 3, 1, 0}}, nullptr},
      {"a whole configuration", &whole, 3, {{"Updater", 0, 5, 2, 0, 5, 3, 0}}, nullptr},
      {"task settings", &task_settings, 0xFFFFFFFF, {{"Updater", 1, 2, 2, 1, 2, 2, 0x200}}, nullptr},
      {"an unknown type", &unknown, 0xFFFFFFFF, {},
       "Serializable objects for profile Updater are based on unknown types 0x00160a00 and 0x00160c00"},
  };
  for (const Case& c : cases) {
    setting.tracer.ClearRecords();
    EXPECT_EQ(Emulator()->OnSettingsChangedByUi("Updater", &stored, c.new_settings, c.new_level), 0) << c.name;
    EXPECT_TRUE(subscriber.Take().empty()) << c.name << ": fired on the pipeline only";
    EXPECT_EQ(Run(), c.fired) << c.name;
    if (c.trace != nullptr) {
      EXPECT_TRUE(setting.HasLine(700, Line(c.trace))) << c.name;
    }
    // Checked in both directions: the line must be there when something fired and absent when
    // nothing did. That is why the records are cleared for each case.
    EXPECT_EQ(setting.HasLine(800, Line("OnSettingsChangedByUi: fire OnSettingsChangedByUIAsync for profile Updater")),
              !c.fired.empty())
        << c.name;
  }
}

TEST_F(SettingsChangedByUiDispatcherTest, OldSettingsOfAnotherTypeLeaveTheDefaultsAndNullsDoNothing) {
  cProfileBase not_a_config;
  cProfileInfo manual;
  manual.scheduleMode = 1;
  // The old object is no configuration, so the old half starts from defaults 0/0/0. Level 4 then
  // goes into both halves and mode 1 into the new one, giving 0/4/0 and 0/4/1.
  EXPECT_EQ(Emulator()->OnSettingsChangedByUi("Updater", &not_a_config, &manual, 4), 0);
  EXPECT_EQ(Run(), (std::vector<Fired>{{"Updater", 0, 4, 0, 0, 4, 1, 0}}));
  EXPECT_EQ(Emulator()->OnSettingsChangedByUi(nullptr, &not_a_config, &manual, 4), 0);
  EXPECT_EQ(Emulator()->OnSettingsChangedByUi("Updater", nullptr, &manual, 4), 0);
  EXPECT_EQ(Emulator()->OnSettingsChangedByUi("Updater", &not_a_config, nullptr, 4), 0);
  // One run covers the three calls above: a null name, null old settings or null new settings
  // returns 0 and queues nothing.
  EXPECT_TRUE(Run().empty());
}

// A change fires if enabled or run mode differs and one of three things holds: the kind is 1, the
// principal is not local system, or the task is Anti_Spam or ParCtl. The level is derived from the
// run mode: 0 gives 0, 1 gives 2, 2 gives 3, 3 gives 1, and the unknown 7 gives 0xFFFFFFFF. A
// user's change from mode 2 to 3 therefore shows as level 3 to 1.
TEST_F(SettingsChangedByUiDispatcherTest, TaskConfigurationChangesFireWhenTheUserMadeThemOrForTwoTasks) {
  struct Case {
    const char* name;
    const char* task;
    uint8_t enabled_before;
    uint32_t mode_before;
    uint8_t enabled_now;
    uint32_t mode_now;
    uint32_t kind;
    bool by_local_system;
    std::vector<Fired> fired;
  };
  const Case cases[] = {
      {"nothing that counts changed", "Updater", 1, 2, 1, 2, 1, false, {}},
      {"Anti_Spam switched off by the service", "Anti_Spam", 1, 1, 0, 1, 0, true, {{"Anti_Spam", 1, 2, 0, 0, 2, 0, 0}}},
      {"ParCtl by the service", "ParCtl", 0, 0, 1, 0, 0, true, {{"ParCtl", 0, 0, 0, 1, 0, 0, 0}}},
      {"Updater by the service", "Updater", 1, 1, 0, 1, 0, true, {}},
      {"Updater by the user kind", "Updater", 1, 1, 0, 1, 1, true, {{"Updater", 1, 2, 0, 0, 2, 0, 0}}},
      {"Updater by a user's principal", "Updater", 1, 2, 1, 3, 0, false, {{"Updater", 1, 3, 0, 1, 1, 0, 0}}},
      {"run mode 7", "Updater", 1, 0, 1, 7, 1, false, {{"Updater", 1, 0, 0, 1, 0xFFFFFFFF, 0, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigurationChanged(c.task, c.enabled_before, c.mode_before, c.enabled_now, c.mode_now, c.kind,
                                   c.by_local_system ? local_system : user),
              0)
        << c.name;
    EXPECT_EQ(Run(), c.fired) << c.name;
  }
  // The tracer is not cleared in this test, so lines from earlier cases can still be found here.
  EXPECT_TRUE(setting.HasLine(
      800, Line("OnTaskConfigurationChanged: profile Anti_Spam, initiator 0, initiatorSecurityId principalID=S-1-5-18")));
  EXPECT_TRUE(setting.HasLine(800, Line("OnTaskConfigurationChanged: fire OnSettingsChangedByUIAsync for profile ParCtl")));
}

TEST_F(SettingsChangedByUiDispatcherTest, APrincipalThatIsNoSidIsTracedAsSuch) {
  EXPECT_EQ(ConfigurationChanged("Updater", 0, 0, 1, 0, 1, {}), 0);
  EXPECT_TRUE(setting.HasLine(
      800, Line("OnTaskConfigurationChanged: profile Updater, initiator 1, initiatorSecurityId 'Error formatting "
                "principal id'")));
  // The unreadable principal changes only the trace text. Kind 1 is enough for the change to fire.
  EXPECT_EQ(Run().size(), 1u);
}

TEST_F(SettingsChangedByUiDispatcherTest, ChangesFireInTheirOrderAndNotAfterTheStop) {
  // The three changes alternate between the two roads and are all queued before the first run, so
  // the order shows that both roads share one queue.
  EXPECT_EQ(ConfigurationChanged("First", 0, 0, 1, 0, 1, user), 0);
  cProfileConfig stored;
  cProfileInfo manual;
  manual.scheduleMode = 1;
  EXPECT_EQ(Emulator()->OnSettingsChangedByUi("Second", &stored, &manual, 0xFFFFFFFF), 0);
  EXPECT_EQ(ConfigurationChanged("Third", 1, 0, 0, 0, 1, user), 0);
  const auto fired = Run();
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0].profile, "First");
  EXPECT_EQ(fired[1].profile, "Second");
  EXPECT_EQ(fired[2].profile, "Third");

  logic->OnStop();
  // After the stop both roads still answer 0, so a caller cannot tell from the result that its
  // change was dropped.
  EXPECT_EQ(ConfigurationChanged("Late", 0, 0, 1, 0, 1, user), 0) << "a refused post counts as success";
  EXPECT_EQ(Emulator()->OnSettingsChangedByUi("Late", &stored, &manual, 0xFFFFFFFF), 0);
  EXPECT_TRUE(Run().empty());
}

}  // namespace
}  // namespace ui_bridge
