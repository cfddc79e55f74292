/*
 * Tests the logic that decides whether a start follows a reboot and that schedules, postpones and
 * carries out OS reboots and service restarts. Its knowledge comes from three places: a permanent
 * event that lasts for one boot session, times and marks in persistent storage, and the clock.
 * Tests set these up, call DetectStart or fire a product or scheduler event, and read the outcome
 * from trace lines, the schedule table, the state journal and the restart control. A new instance
 * over the same storage stands for the next start of the product.
 */
#include "updates/reboot_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/scheduling/scheduler_time.h"
#include "doubles/alert_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/product_data_doubles.h"
#include "doubles/record_ids.h"
#include "doubles/schedule_table_double.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/simulations/restart_control.h"
#include "oru_host/storage/storage_components.h"
#include "platform_utils/machine_bound_name.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/files/pending_file_operations.h"
#include "win32/processes/named_objects.h"
#include "win32/processes/permanent_events.h"
#include "win32/registry/registry.h"
#include "win32/security/identity_model.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace updates {
namespace {

using bl_lib::IProductStartedEvents;
using product_platform::FireEvent;

constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
// The same instant as kNow on the Unix scale: kNow / 10,000,000 is 13,269,614,400 seconds since
// 1601, less the 11,644,473,600 seconds up to 1970. The two constants have to be changed together.
constexpr uint64_t kNowUnixSeconds = 1'625'140'800;
constexpr uint64_t kSecond = 10'000'000;
constexpr uint64_t kMinute = 60 * kSecond;
// Also serves as a prefix: tests that need an untouched storage append a number to it.
const std::string kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data\\RebootManager";

std::string Line(const std::string& text) { return "bl\t[RebootManager]\t" + text; }

// Registry, named objects, process identity and boot id are process-wide, so the constructor sets
// up a known state and the destructor takes it down again. The logic is a counted object held by a
// raw pointer, which the fixture makes and releases itself, so a test can end it and start another
// in the middle.
class RebootManagerTest : public ::testing::Test {
 protected:
  RebootManagerTest() {
    win32::ClearRegistry();
    win32::SetNamedObjectFolder(folder.path() + "/objects");
    win32::SetProcessIdentity(win32::MakeLocalSystemIdentity());
    environment.SetVariable(u"ProductType", u"VANT");
    // The storage components must be registered with the host locator before a storage can be
    // opened through it, and the storage must be provided before Make lets the logic acquire its
    // dependencies.
    EXPECT_EQ(oru_host::RegisterStorageComponents(*host, folder.path()), oru::sOk);
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), oru::sOk);
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    setting.core.Provide(bl_lib::IProductState::iid, &states);
    setting.core.Provide(bl_lib::IProductSyncData::iid, &sync);
    setting.locator.Provide(IRestartControl::iid, static_cast<IRestartControl*>(&control));
    setting.locator.Provide(IAlertRequestResolver::iid, static_cast<IAlertRequestResolver*>(&resolver));
    Make();
  }
  ~RebootManagerTest() override {
    // The logic goes first because it uses the storage; the storage goes before the host it was
    // opened through. The process-wide state is cleared when nothing made from it is left.
    Destroy();
    storage.reset();
    host->Clear();
    win32::ClearPermanentEvents();
    win32::SetNamedObjectFolder(std::string());
    win32::ResetIdentityModel();
    win32::ClearRegistry();
  }

  void Make() {
    // The creator passes one reference to the fixture through the out parameter; Destroy gives it
    // back.
    product_platform::ILogic* made = nullptr;
    kRebootManagerRegistration.creator(&made, setting.context);
    logic = static_cast<RebootManager*>(made);
    logic->AcquireDependencies();
  }
  void Destroy() {
    // The pointer is set to null afterwards, so a second call, such as the one from the fixture's
    // destructor, does nothing.
    if (logic != nullptr) logic->Release();
    logic = nullptr;
  }
  // A new instance over the same storage: the next start of the product.
  void Restart() {
    Destroy();
    Make();
  }

  template <class T>
  void Store(const char* name, T value) {
    // T decides the type held in the variant, so callers spell it out. A plain literal would
    // deduce another type: the 0 in Stored<uint64_t>("RebootRequestSchedule", 0) would become an
    // int.
    oru::objptr_t<bl::IPersistentValue> stored(storage->GetValue("", name, oru::variant_t(value)));
    ASSERT_GE(stored->Set(oru::variant_t(value)), 0);
  }
  template <class T>
  T Stored(const char* name, T fallback) {
    oru::objptr_t<bl::IPersistentValue> stored(storage->GetValue("", name, oru::variant_t(fallback)));
    return stored->Get().template get<T>();
  }

  void Started(bool first_in_session) {
    FireEvent(bus[IProductStartedEvents::iid], &IProductStartedEvents::OnProductStarted, first_in_session);
  }
  // Sends the event straight to the subscribed sinks without looking at the schedule table. A test
  // can therefore fire an id at a moment of its choice, and has to check the table itself.
  void Fired(uint32_t id) { FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id); }
  bool Has(const std::string& text) const { return setting.CountLine(Line(text)) > 0; }
  size_t Count(const std::string& text) const { return setting.CountLine(Line(text)); }
  bool HasContaining(const std::string& text) const { return setting.CountContaining(text) > 0; }

  // UTC, without daylight saving.
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow, 3'600'000};  // the OS started an hour ago
  win32::ScopedClockOverride clock_installed{clock};
  win32::ScopedBootId boot{u"boot-1"};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::TempFolder folder;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> storage;
  oru::test::FakeEnvironment environment;
  // Takes the address of environment, and the bus below takes setting.locator, so these three
  // members must stay in this order of declaration.
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator, {IProductStartedEvents::iid, bl::ISchedulerEvents::iid}};
  bl::test::ScheduleTableDouble scheduler;
  bl_lib::test::ProductStateDouble states;
  bl_lib::test::ProductSyncDataDouble sync;
  oru_host::RestartControl control;
  ui_bridge::test::FakeResolver resolver;
  RebootManager* logic = nullptr;
  // Number of the last storage opened by a test that needs new ones; raised before use, so the
  // first suffix is 1.
  int fresh = 0;
};

TEST_F(RebootManagerTest, TheRecordAndTheInterfaces) {
  const product_platform::LogicRegistration& r = kRebootManagerRegistration;
  EXPECT_EQ(r.clsid, 0xA128D98Cu);
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xD802FAB0, 0xE2E06DE0, 0x6353DAEC}));
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0xA66A6620, 0x884ABD03, 0x6ED7209B}));
  EXPECT_EQ(bus.Sinks(IProductStartedEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(bl::ISchedulerEvents::iid), 1u);
  for (const oru::iid_t iid : {0x02E39113u, 0xA66A6620u, 0x884ABD03u, 0x6ED7209Bu}) {
    // QueryInterface returns a counted reference, which is released below. The assertion stops the
    // test before a null pointer could be used.
    void* raw = nullptr;
    ASSERT_EQ(logic->QueryInterface(iid, &raw), 0) << std::hex << iid;
    static_cast<oru::IObject*>(raw)->Release();
  }
}

// One product's starts in order, each a new instance over the same storage.
TEST_F(RebootManagerTest, StartsAreClassifiedByTheSessionAtomAndTheStoredTimes) {
  struct Step {
    const char16_t* boot_id;
    uint64_t advance_minutes;  // wall clock and ticks move on before the start
    uint64_t ticks_ms;         // 0: as the clock has them
    bool after_reboot;
    uint32_t kind;
    std::vector<std::string> lines;
  };
  // Kind 3 is a first start, 1 a restart in the same session, 2 a start after a reboot. In the
  // third step the OS has been up for one minute while the last start lies 30 minutes back, so a
  // reboot came between. In the fourth the ticks say that the OS is up for a millisecond, which by
  // the times alone would be another reboot; the atom of boot-2 exists already and decides for
  // kind 1.
  const Step steps[] = {
      {u"boot-1", 0, 0, false, 3,
       {"Service was running in this session: no, set atom result: 0x0", "There were 0 reboots since install"}},
      {u"boot-1", 5, 0, false, 1,
       {"Service was running in this session: yes, set atom result: 0x0", "There were 0 reboots since install"}},
      // A reboot: a new boot id, the OS up for a minute only.
      {u"boot-2", 30, 60'000, true, 2,
       {"Service was running in this session: no, set atom result: 0x0", "Start after reboot",
        "There were 1 reboots since install"}},
      // The same session again, whatever the times say.
      {u"boot-2", 1, 1, false, 1, {"Service was running in this session: yes, set atom result: 0x0"}},
  };
  for (const Step& step : steps) {
    win32::SetBootIdForTesting(step.boot_id);
    // The wall clock counts 100-nanosecond units while Advance takes milliseconds: five minutes
    // are 3,000,000,000 in the first and 300,000 in the second.
    clock.SetSystemTime(clock.SystemTimeAsFileTime() + step.advance_minutes * kMinute);
    clock.Advance(step.advance_minutes * 60'000);
    // Has to follow Advance, which would otherwise add the step's minutes to the uptime set here.
    if (step.ticks_ms != 0) clock.SetTickCount(step.ticks_ms);
    Restart();
    // Removes what making the new instance traced, so the lines checked below come from this
    // DetectStart.
    setting.tracer.ClearRecords();
    // Filled with the opposite of the expected value, so an output that DetectStart leaves
    // unwritten fails the check.
    bool after_reboot = !step.after_reboot;
    uint32_t kind = 0;
    logic->DetectStart(&after_reboot, &kind);
    EXPECT_EQ(after_reboot, step.after_reboot) << kind;
    EXPECT_EQ(kind, step.kind);
    for (const std::string& line : step.lines) EXPECT_TRUE(Has(line)) << line;
    EXPECT_EQ(Has("Start after reboot"), step.kind == 2);
  }
  // Four starts with one reboot among them. The count went through several instances, so it must
  // come from storage.
  EXPECT_EQ(logic->GetRebootsSinceInstall(), 1u);
}

TEST_F(RebootManagerTest, AFirstStartAfterTheInstallationsRebootAndTheInstallDateForms) {
  struct Case {
    const char16_t* install_date;  // null: not set
    bool after_reboot;
    bool install_traced;
  };
  // InstallDate is Unix seconds in decimal text. The OS started 3600 seconds before now, at
  // 1,625,137,200. An installation 7200 seconds ago, at 1,625,133,600, lies before that, so this
  // start follows a reboot; one 600 seconds ago, at 1,625,140,200, does not. These strings must
  // outlive the table, which keeps pointers into them.
  const std::u16string before_os_start = [] {
    const std::string text = std::to_string(kNowUnixSeconds - 2 * 3600);
    return std::u16string(text.begin(), text.end());
  }();
  const std::u16string after_os_start = [] {
    const std::string text = std::to_string(kNowUnixSeconds - 600);
    return std::u16string(text.begin(), text.end());
  }();
  const Case cases[] = {
      {nullptr, false, false},
      {before_os_start.c_str(), true, true},
      {after_os_start.c_str(), false, true},
      {u"12a", false, false},  // not a number: taken as none
  };
  for (const Case& c : cases) {
    // Without this the atom from the case before would still exist in the same boot session, and
    // the start would count as a restart.
    win32::ClearPermanentEvents();
    // The logic has to let go of the old storage before it is closed and its registry data
    // cleared.
    Destroy();
    storage.reset();
    win32::ClearRegistry();
    // A storage of its own: the product as just installed.
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath + std::to_string(++fresh), storage.put()),
              oru::sOk);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    environment.SetVariable(u"InstallDate", c.install_date != nullptr ? c.install_date : u"");
    Make();
    setting.tracer.ClearRecords();
    bool after_reboot = !c.after_reboot;
    uint32_t kind = 0;
    logic->DetectStart(&after_reboot, &kind);
    EXPECT_EQ(after_reboot, c.after_reboot);
    // Kind stays 3 even when a reboot is found: nothing shows an earlier start, and the reboot is
    // reported by the flag alone.
    EXPECT_EQ(kind, 3u);
    EXPECT_EQ(Has("Start after reboot after install"), c.after_reboot);
    EXPECT_EQ(HasContaining("Install time is "), c.install_traced);
    EXPECT_EQ(setting.CountContaining("Install date is not a decimal number"), c.install_date != nullptr &&
                                                                                   std::u16string(c.install_date) ==
                                                                                       u"12a"
                                                                               ? 1u
                                                                               : 0u);
  }
}

TEST_F(RebootManagerTest, WithoutThePrivilegeTheAtomIsNotMadeAndTheNextStartIsNotSeenAsRunning) {
  // The identity is changed after the logic was made; it matters when DetectStart tries to create
  // the atom.
  win32::SetProcessIdentity(win32::MakeLocalUserIdentity(u"plain", 1500));
  bool after_reboot = true;
  uint32_t kind = 0;
  logic->DetectStart(&after_reboot, &kind);
  EXPECT_TRUE(Has("Service was running in this session: no, set atom result: 0x514"));
  Restart();
  logic->DetectStart(&after_reboot, &kind);
  // Two lines, because the tracer belongs to the setting, outlives Restart and is not cleared
  // here. The second start again finds no atom.
  EXPECT_EQ(Count("Service was running in this session: no, set atom result: 0x514"), 2u);
  // The first start's time is kNow and the OS started an hour before it, so no reboot came between
  // and the kind is 1 even without the atom.
  EXPECT_EQ(kind, 1u) << "the stored time still shows the restart";
}

TEST_F(RebootManagerTest, TheAtomIsAPermanentEventWithTheReadAllowedAndTheDeleteDenied) {
  bool after_reboot = false;
  uint32_t kind = 0;
  logic->DetectStart(&after_reboot, &kind);
  const std::u16string name = [] {
    const oru::string16_t made = platform_utils::MachineBoundName(oru::string16_t(u"vant21.3"));
    return std::u16string(made.begin(), made.end());
  }();
  std::vector<uint8_t> dacl;
  ASSERT_TRUE(win32::PermanentEventExists(name, &dacl));
  // The bytes follow the Windows ACL layout: a header of 8 bytes with the revision at 0 and the
  // entry count at 4, then the entries. An entry has its type at 0, its size in two bytes at 2 and
  // its access mask at 4, which puts the first mask at 12.
  ASSERT_GE(dacl.size(), 8u);
  EXPECT_EQ(dacl[0], 2u) << "revision";
  EXPECT_EQ(dacl[4], 2u) << "two entries";
  EXPECT_EQ(dacl[8], 0u) << "allowed first";
  uint32_t mask = 0;
  std::memcpy(&mask, &dacl[12], 4);
  EXPECT_EQ(mask, 0x00020000u);
  // Skips the header and the first entry by that entry's own little-endian size. An entry of 20
  // bytes would put the second at 28.
  const size_t second = 8 + (dacl[10] | (dacl[11] << 8));
  // Makes sure that the type and the four mask bytes of the second entry lie inside the buffer
  // before they are read.
  ASSERT_LT(second + 8, dacl.size());
  EXPECT_EQ(dacl[second], 1u) << "then denied";
  std::memcpy(&mask, &dacl[second + 4], 4);
  EXPECT_EQ(mask, 0x00010000u);
  // This is what makes the atom a mark of the session: it outlives the process but not the boot.
  win32::SetBootIdForTesting(u"boot-9");
  EXPECT_FALSE(win32::PermanentEventExists(name)) << "gone at the next boot";
}

TEST_F(RebootManagerTest, TheRebootMarkIsClearedOnceTheRebootHappened) {
  // The registry key carries the machine-bound name, while the logic is given the plain one
  // further down and has to bind it itself to find the key.
  const std::string key_name = platform_utils::MachineBoundName(std::string("VANTInstallRebootPending"));
  struct Case {
    bool after_reboot_start;  // else the first start right after installation
    const char* key;          // the reboot-pending key name set
    bool cleared;
  };
  const Case cases[] = {
      {true, "VANTInstallRebootPending", true},
      {false, "VANTInstallRebootPending", false},
      {true, "", true},
  };
  for (const Case& c : cases) {
    win32::ClearPermanentEvents();
    Destroy();
    storage.reset();
    win32::ClearRegistry();
    win32::HKEY made = nullptr;
    ASSERT_EQ(win32::RegCreateKeyExA(win32::HKEY_LOCAL_MACHINE, ("Software\\MorvaneLab\\" + key_name).c_str(), 0,
                                     nullptr, 0, win32::KEY_READ, nullptr, &made, nullptr),
              0);
    win32::RegCloseKey(made);
    // A storage of its own: the product as just installed.
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath + std::to_string(++fresh), storage.put()),
              oru::sOk);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    // Two hours ago is before the OS start one hour ago, so the next DetectStart sees a reboot and
    // reports kind 2. Without a stored start it reports 3. Both values are written before Make, so
    // the new instance finds them in place.
    if (c.after_reboot_start) Store<uint64_t>("LastStart", kNow - 2 * 3600 * kSecond);
    Store<bool>("NeedReboot", true);
    Make();
    logic->SetRebootPendingKeyName(c.key);
    setting.tracer.ClearRecords();
    // The journal keeps its entries from earlier cases, so its length before the call is needed to
    // tell a new entry from an old one.
    const std::vector<std::string> journal_before = states.Journal();
    bool after_reboot = false;
    uint32_t kind = 0;
    logic->DetectStart(&after_reboot, &kind);
    EXPECT_EQ(kind, c.after_reboot_start ? 2u : 3u);
    EXPECT_EQ(Has("Reboot mark is set, resetting reboot mark"), c.cleared);
    EXPECT_EQ(Has("Reboot mark is set, product still needs reboot"), !c.cleared);
    // Ends the logic first, so the mark read next is what the following start of the product would
    // find.
    Destroy();
    EXPECT_EQ(Stored<bool>("NeedReboot", true), !c.cleared);
    win32::HKEY opened = nullptr;
    const bool key_left = win32::RegOpenKeyExA(win32::HKEY_LOCAL_MACHINE, ("Software\\MorvaneLab\\" + key_name).c_str(),
                                               0, win32::KEY_READ, &opened) == 0;
    if (opened != nullptr) win32::RegCloseKey(opened);
    // The key is removed together with the mark, and only if the logic was given a name for it.
    // When the mark stays, the key stays too.
    EXPECT_EQ(key_left, !c.cleared || std::string(c.key).empty());
    // The size is compared first: it proves that something was added and keeps back() away from an
    // empty journal.
    const bool flag_set = states.Journal().size() > journal_before.size() &&
                          states.Journal().back() == "set UpdateNeedReboot 1";
    EXPECT_EQ(flag_set, !c.cleared);
    Make();
  }
}

TEST_F(RebootManagerTest, AnOsRebootRequestIsDueAtOnceOrScheduledAndAnEarlierOneWins) {
  const uint64_t past = kNow - kMinute;
  // A time already past is acted on at once and leaves no schedule. That is why the later request
  // at +10 minutes is accepted below: the earlier one wins only against a request that is still
  // scheduled.
  logic->SetOsRebootTime(&past);
  EXPECT_TRUE(Has("Need reboot after update"));
  EXPECT_EQ(states.Journal(), std::vector<std::string>{"set UpdateNeedReboot 1"});
  EXPECT_FALSE(scheduler.Has(kOsRebootScheduleId));
  EXPECT_TRUE(logic->IsOsRebootRequested());

  // Holds the reboot back while the schedule is examined; the count goes to 1.
  logic->PostponeReboot(true);
  const uint64_t later = kNow + 10 * kMinute;
  logic->SetOsRebootTime(&later);
  ASSERT_TRUE(scheduler.Has(kOsRebootScheduleId));
  EXPECT_EQ(scheduler.Get(kOsRebootScheduleId).name, "OS Reboot");
  // The schedule repeats each minute, so a firing that is ignored during a postponement is
  // followed by another.
  EXPECT_EQ(scheduler.Get(kOsRebootScheduleId).period_seconds, 60u);
  EXPECT_EQ(scheduler.Get(kOsRebootScheduleId).start_time, bv_oru::UtcToBelvokLocal(later));
  EXPECT_TRUE(Has("Reboot request is scheduled"));

  // With +10 minutes scheduled, +20 changes nothing and +5 takes its place, both in the schedule
  // table and in storage.
  const uint64_t even_later = kNow + 20 * kMinute;
  logic->SetOsRebootTime(&even_later);
  EXPECT_EQ(scheduler.Get(kOsRebootScheduleId).start_time, bv_oru::UtcToBelvokLocal(later)) << "kept";
  const uint64_t earlier = kNow + 5 * kMinute;
  logic->SetOsRebootTime(&earlier);
  EXPECT_EQ(scheduler.Get(kOsRebootScheduleId).start_time, bv_oru::UtcToBelvokLocal(earlier)) << "replaced";
  EXPECT_EQ(Stored<uint64_t>("RebootRequestSchedule", 0), earlier);

  Fired(kOsRebootScheduleId);
  EXPECT_TRUE(scheduler.Has(kOsRebootScheduleId)) << "nothing acts while postponed";
  logic->PostponeReboot(false);
  // One call more than there were postponements: the count goes 1, 0, 0 and must not wrap below
  // zero.
  logic->PostponeReboot(false);
  EXPECT_TRUE(Has("Postpone reboot: no, 0"));
  EXPECT_EQ(logic->PostponeCount(), 0u);
  Fired(kOsRebootScheduleId);
  EXPECT_FALSE(scheduler.Has(kOsRebootScheduleId));
  EXPECT_TRUE(logic->IsOsRebootRequested()) << "until the first start after the reboot";
}

TEST_F(RebootManagerTest, TheStartUpClearsTheRequestAfterARebootAndRestoresItAfterARestart) {
  const uint64_t at = kNow + 10 * kMinute;
  // Written after the fixture has made the logic, so the schedule checked next comes from a read
  // at product start, not at construction.
  Store<uint64_t>("RebootRequestSchedule", at);
  Started(false);
  EXPECT_TRUE(scheduler.Has(kOsRebootScheduleId));
  EXPECT_TRUE(logic->IsOsRebootRequested());
  // The first start in a session means that the requested reboot has taken place, so the request
  // is dropped from memory and storage. The earlier start with false was a restart of the service
  // and had to bring the schedule back.
  Started(true);
  EXPECT_FALSE(logic->IsOsRebootRequested());
  EXPECT_EQ(Stored<uint64_t>("RebootRequestSchedule", 0), kNoTime);
}

TEST_F(RebootManagerTest, ServiceRestartsAreScheduledOnceSuppressedAndDone) {
  // A schedule of either kind already covers the restart: the call succeeds, adds nothing, and the
  // restart still counts as scheduled.
  for (const uint32_t existing : {kServiceRestartScheduleId, kForcedServiceRestartScheduleId}) {
    scheduler.Put(existing, 1);
    const uint64_t at = kNow;
    EXPECT_EQ(logic->SetServiceRestartTime(&at), 0);
    EXPECT_TRUE(scheduler.Adds().empty()) << std::hex << existing;
    EXPECT_TRUE(logic->IsServiceRestartScheduled());
    scheduler.Remove(existing);
  }
  const uint32_t zero = 0;
  const uint32_t one = 1;
  // With mode 0 the restart is carried out without asking the user; the next test covers the
  // question.
  logic->SetServiceRestartMode(&zero);
  const uint64_t at = kNow + kMinute;
  logic->SetSilentServiceRestartTime(&at);
  ASSERT_TRUE(scheduler.Has(kServiceRestartScheduleId));
  EXPECT_EQ(scheduler.Get(kServiceRestartScheduleId).name, "BL service reboot");

  EXPECT_EQ(logic->SetServiceRestartActivity(&zero), 0);
  EXPECT_TRUE(Has("Set reboot service activity to None"));
  // With activity None the firing removes the schedule but leaves the restart pending, so that it
  // can be taken up again later.
  Fired(kServiceRestartScheduleId);
  EXPECT_TRUE(Has("Suppress restart the service"));
  EXPECT_FALSE(scheduler.Has(kServiceRestartScheduleId));
  EXPECT_TRUE(logic->RestartPending());

  clock.SetSystemTime(kNow + 3 * kMinute);
  EXPECT_EQ(logic->SetServiceRestartActivity(&one), 0);
  EXPECT_TRUE(Has("Set reboot service activity to Allow"));
  ASSERT_TRUE(scheduler.Has(kServiceRestartScheduleId));
  // Allowing the activity again schedules the pending restart one minute from now: the clock
  // stands at +3 minutes, so it is due at +4 and not at the original +1.
  EXPECT_EQ(scheduler.Get(kServiceRestartScheduleId).start_time, bv_oru::UtcToBelvokLocal(kNow + 4 * kMinute));

  // While an update runs, a firing neither restarts the service nor removes the schedule, so a
  // later firing can do it.
  sync.GetData()->updaterRunning = true;
  Fired(kServiceRestartScheduleId);
  EXPECT_TRUE(Has("Wait until update in progress"));
  EXPECT_TRUE(scheduler.Has(kServiceRestartScheduleId));
  EXPECT_EQ(control.ServiceRestarts(), 0u);

  sync.GetData()->updaterRunning = false;
  Fired(kServiceRestartScheduleId);
  EXPECT_EQ(control.ServiceRestarts(), 1u);
  EXPECT_FALSE(scheduler.Has(kServiceRestartScheduleId));
  EXPECT_TRUE(states.Journal().empty());

  // Without the host's restart control the product only asks for it.
  setting.locator.Provide(IRestartControl::iid, nullptr);
  logic->SetServiceRestartTime(&at);
  Fired(kServiceRestartScheduleId);
  EXPECT_EQ(states.Journal(), std::vector<std::string>{"set ProductNeedRestart 1"});
}

// Mode 1: the synchronous question is not offered (0x80000043), so one
// asynchronous question goes out and its answer ends the restart.
TEST_F(RebootManagerTest, AskingTheUserGoesAsynchronouslyOnceAndItsAnswerDecides) {
  struct Case {
    oru::result_t result;
    uint8_t accepted;
    uint8_t skipped;
    bool restarted;
    bool flag;
    bool schedule_kept;
  };
  // The skipped flag outranks accepted: the last case has both set and still does not restart. A
  // refusal sets the product's restart flag and ends the schedule, while a cancelled or unseen
  // question sets nothing and keeps it.
  const Case cases[] = {
      {0, 1, 0, true, false, false},
      {0, 0, 0, false, true, false},
      {static_cast<oru::result_t>(0x80000051), 0, 0, false, false, true},  // cancelled: asked again later
      {0, 1, 1, false, false, true},                                       // not shown: asked again later
  };
  for (const Case& c : cases) {
    // A new instance has no question outstanding from the case before, which would otherwise block
    // this one.
    Restart();
    resolver.DropCallbacks();
    const std::vector<std::string> journal_before = states.Journal();
    const uint32_t restarts_before = control.ServiceRestarts();
    const uint64_t at = kNow;
    logic->SetServiceRestartTime(&at);
    Fired(kServiceRestartScheduleId);
    // The second firing comes while the first question is still open and must not send another.
    Fired(kServiceRestartScheduleId);
    const auto calls = resolver.Calls();
    ASSERT_EQ(calls.size(), 1u) << "never twice at once";
    EXPECT_EQ(calls[0].task, u"RebootProductRequestTag");
    EXPECT_EQ(calls[0].request.serid, 0x2E922611u);
    // The test plays the user interface here: the answer is written into the request object that
    // the logic passed along, and has to be there before OnResolved tells the logic to read it.
    static_cast<RebootProductRequest*>(calls[0].request.value)->accepted = c.accepted;
    static_cast<RebootProductRequest*>(calls[0].request.value)->skipped = c.skipped;
    calls[0].callback->OnResolved(c.result);
    EXPECT_EQ(control.ServiceRestarts() - restarts_before, c.restarted ? 1u : 0u);
    EXPECT_EQ(states.Journal().size() - journal_before.size(), c.flag ? 1u : 0u);
    EXPECT_EQ(scheduler.Has(kServiceRestartScheduleId), c.schedule_kept);
    if (c.schedule_kept) {
      Fired(kServiceRestartScheduleId);
      EXPECT_EQ(resolver.Calls().size(), 2u) << "the next firing asks again";
      // Closes the repeated question as cancelled, so that no callback stays open when the next
      // case begins.
      resolver.Calls()[1].callback->OnResolved(static_cast<oru::result_t>(0x80000051));
    }
    // The table outlives the logic. A schedule left in it would keep the next case from adding its
    // own.
    scheduler.Remove(kServiceRestartScheduleId);
  }
}

TEST_F(RebootManagerTest, AnOsRebootQuestionRebootsOnlyWhenAccepted) {
  EXPECT_EQ(logic->RequestOsReboot(7, 3), 0);
  auto calls = resolver.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The second argument travels to the user interface in the request's value field.
  EXPECT_EQ(static_cast<RebootProductRequest*>(calls[0].request.value)->value, 3u);
  calls[0].callback->OnResolved(static_cast<oru::result_t>(0x80000051));
  EXPECT_TRUE(Has("Request to reboot OS has been cancelled"));
  EXPECT_EQ(control.OsReboots(), 0u);

  logic->RequestOsReboot(0, 0);
  // Calls() is copied into a local variable, so it must be fetched again after a request; the new
  // question is at the next index, since earlier ones stay in the list.
  calls = resolver.Calls();
  static_cast<RebootProductRequest*>(calls[1].request.value)->accepted = 1;
  calls[1].callback->OnResolved(0);
  EXPECT_TRUE(Has("User accepted request to reboot OS"));
  EXPECT_EQ(control.OsReboots(), 1u);

  // The user accepts, but there is no restart control to do it: the failed lookup is traced and
  // the reboot count stays at 1.
  setting.locator.Provide(IRestartControl::iid, nullptr);
  logic->RequestOsReboot(0, 0);
  calls = resolver.Calls();
  static_cast<RebootProductRequest*>(calls[2].request.value)->accepted = 1;
  calls[2].callback->OnResolved(0);
  EXPECT_EQ(setting.CountContaining("oru::GetInterface(GetServiceLocator(), restartControl.Ref())"), 1u);
  EXPECT_EQ(setting.CountContaining("483"), 1u);
  EXPECT_EQ(control.OsReboots(), 1u);
}

TEST_F(RebootManagerTest, TheListenersAreToldInOrderAndTheCountersKeepTheirValues) {
  // Writes its id into a shared vector, which shows both who was told and in what order. The
  // listeners live on the stack, hence the empty DeleteThis.
  struct Listener final : oru::UncountedObjectImpl<IRestartListener> {
    explicit Listener(std::vector<int>* order, int id) : order(order), id(id) {}
    void OnRestartRequired() override { order->push_back(id); }
    void DeleteThis() override {}
    std::vector<int>* order;
    int id;
  };
  std::vector<int> order;
  Listener first(&order, 1);
  Listener second(&order, 2);
  EXPECT_EQ(logic->Subscribe(&first), 0);
  EXPECT_EQ(logic->Subscribe(&second), 0);
  EXPECT_EQ(logic->NotifyRestartListeners(), 0);
  EXPECT_EQ(logic->Unsubscribe(&first), 0);
  EXPECT_EQ(logic->NotifyRestartListeners(), 0);
  // The first notification reaches 1 and then 2, in the order of subscription; after 1 has left,
  // the second reaches 2 alone.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 2}));
  // The logic lives until the fixture ends, longer than this local object, so the subscription
  // must be removed before the test returns.
  logic->Unsubscribe(&second);

  EXPECT_GE(logic->SetRebootsSinceInstall(4), 0);
  EXPECT_EQ(logic->GetRebootsSinceInstall(), 4u);
  // Counted apart from the reboots since installation: that value was just set to 4, yet this one
  // begins at 1.
  EXPECT_EQ(logic->IncrementRebootsInUserMode(), 1u);
  EXPECT_EQ(logic->IncrementRebootsInUserMode(), 2u);
  const uint64_t first_start = kNow - kMinute;
  EXPECT_GE(logic->SetFirstStartInUserMode(&first_start), 0);
  uint64_t read = 0;
  // The call returns the pointer it was given once the time has been written there.
  EXPECT_EQ(logic->GetFirstStartInUserMode(&read), &read);
  EXPECT_EQ(read, first_start);
  Restart();
  // The user mode count survives the change of instance, so it is kept in storage and not in the
  // object.
  EXPECT_EQ(logic->GetRebootsInUserMode(), 2u);
}

}  // namespace
}  // namespace updates
