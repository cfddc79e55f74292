/*
 * Runs the update controller against doubles for the product's services and checks what it
 * answers, stores, traces and asks of the task manager. The fixture registers the doubles with a
 * locator and core, Make() creates the controller from its registration record, and the helpers
 * then fire events at it through the bus. Results come back through the returned codes, the
 * persistent storage, the trace texts, the recording timer and three task manager handlers.
 * Whatever the controller looks up while it is being created must be in place before Make(). A
 * manual clock starting at kNow drives the stored times and the two-hour timeout, so no test waits
 * in real time.
 */
#include "updates/update_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/public/tm_interfaces.h"
#include "device_modes/public/task_start_reason.h"
#include "doubles/auto_update_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/task_state_record.h"
#include "doubles/fake_environment.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/recording_timer.h"
#include "doubles/temp_folder.h"
#include "doubles/update_controller_doubles.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "oru_host/framework/timer.h"
#include "runtime/objptr.h"
#include "updates/public/patch_manager.h"
#include "win32/system/clock.h"

namespace updates {
namespace {

using product_platform::FireEvent;

// Counts 100 ns steps from 1601. Taking away 116,444,736,000,000,000 and dividing by 10,000,000
// gives 1,625,140,800 Unix seconds, which is the conversion the customisation test makes for
// product_time.
constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
// The two ids under which the fixture registers its sink sources. They are also template arguments
// of those doubles, so a change has to reach both uses through these constants.
constexpr oru::iid_t kProcessEventsSource = 0x932D78D5;
constexpr oru::iid_t kComponentEventsSource = 0xF0B820EC;

// Answers success everywhere and leaves the output vectors as they came, so the controller sees no
// patches. The number of EnumDownloadedPatches calls is the trace that a patch step leaves.
class PatchManagerDouble final : public oru::UncountedObjectImpl<IPatchManager> {
 public:
  oru::result_t EnumDownloadedPatches(std::vector<PatchRecord>*) override {
    ++enumerations;
    return oru::sOk;
  }
  oru::result_t EnumInstalledPatches(std::vector<PatchRecord>*) override { return oru::sOk; }
  oru::result_t Reserved5() override { return oru::sOk; }
  oru::result_t Reserved6() override { return oru::sOk; }
  oru::result_t Reserved7() override { return oru::sOk; }
  oru::result_t Reserved8() override { return oru::sOk; }
  oru::result_t Reserved9() override { return oru::sOk; }
  oru::result_t InstallOnReboot(const InstallOnRebootRequest&) override { return oru::sOk; }
  oru::result_t Reserved11() override { return oru::sOk; }
  oru::result_t Reserved12() override { return oru::sOk; }
  oru::result_t GetPatchInformation(const PatchRecord&, PatchInformation*) override { return oru::sOk; }
  // Atomic, so a count made on another thread can be read by the test without a lock.
  std::atomic<int> enumerations{0};

 protected:
  // Empty because the double is a fixture member: deleting it here would free memory that the
  // fixture destroys itself.
  void DeleteThis() override {}
};

// Records every firing of the controller's events.
class FiredEventsSink final : public oru::UncountedObjectImpl<IComponentsInstallingEvents, IComponentsInstalledEvents,
                                                             IUpdateRunFinishedEvents> {
 public:
  void OnComponentsInstalling() override { Add("installing"); }
  // Narrows each UTF-16 unit to one char, which keeps ASCII names intact; the tests use no others
  // here.
  void OnComponentsInstalled(const oru::string16_t& names) override {
    Add("installed " + std::string(names.begin(), names.end()));
  }
  void OnUpdateRunFinished() override { Add("finished"); }
  // Hands out a copy made under the lock, so a comparison can't run into an event that is being
  // added.
  std::vector<std::string> Events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 protected:
  void DeleteThis() override {}

 private:
  void Add(std::string text) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(text));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

// Gives one fixed answer to every component check and counts the questions, which shows whether a
// check got as far as this subscriber. The counter is a plain int, as the tests call
// CheckComponentUpdate from their own thread.
class CheckSink final : public oru::UncountedObjectImpl<IComponentCheckEvents> {
 public:
  explicit CheckSink(oru::result_t answer) : m_answer(answer) {}
  oru::result_t OnCheckComponent(const ComponentInstallRecord*) override {
    ++calls;
    return m_answer;
  }
  int calls = 0;

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t m_answer;
};

// A requesting object whose 32-bit request-kind property is `kind`.
struct RequestingObject {
  belvok::ObjectRef ref{};
  // Eight empty slots, of which the constructor fills the one for sized property reads. An
  // operation other than that would be a call through a null pointer.
  std::vector<belvok::Operation> system_table = std::vector<belvok::Operation>(8, nullptr);
  uint32_t kind = 0;

  // Links ref to this object's own table. A copy would still point at the table of the object it
  // was copied from, so use the object where it was built.
  RequestingObject() {
    system_table[belvok::kOpReadSizedProperty] = reinterpret_cast<belvok::Operation>(&Read);
    ref.system_table = system_table.data();
  }
  // Gets from the system reference back to the object that embeds ref by subtracting the offset of
  // ref, then copies out kind. This works only for a ref that sits inside a RequestingObject.
  static oru::result_t Read(belvok::SystemRef system, uint32_t id, void* buffer, uint32_t size) {
    auto* self = reinterpret_cast<RequestingObject*>(reinterpret_cast<char*>(belvok::ObjectOfSystem(system)) -
                                                     offsetof(RequestingObject, ref));
    // Another property id or a buffer of another size is answered with eNotFound and the buffer
    // stays untouched, so the copy below can't run past its end.
    if (id != kStartPropertyRequestKind || size != sizeof(uint32_t)) return oru::eNotFound;
    std::memcpy(buffer, &self->kind, size);
    return oru::sOk;
  }
};

// One call of task manager slot 7, taken from arguments 0, 1 and 3. The profile is copied into a
// string because the caller's pointer need not outlive the call.
struct ProfileStateCall {
  std::string profile;
  uint32_t state;
  uint32_t delay;
};

class UpdateControllerTest : public ::testing::Test {
 protected:
  // Fills the core and the locator before a controller exists. The storage components have to be
  // registered with the host before the storage is opened through it, and the opened storage is
  // then what the controller gets from the core.
  UpdateControllerTest() {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*host, folder.path()), oru::sOk);
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), oru::sOk);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    setting.core.Provide(IFiltersProvider::iid, &filters);
    setting.core.Provide(IUpdateCategoriesProvider::iid, &categories);
    setting.core.Provide(bl_lib::IProductStateInfo::iid, &states);
    setting.locator.Provide(ITimer::iid, &timer);
    setting.locator.Provide(IHostSwitches::iid, &switches);
    setting.locator.Provide(ITaskManagerFacade::iid, &facade);
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    setting.locator.Provide(IPatchManager::iid, &patches);
    setting.locator.Provide(kProcessEventsSource, &process_source);
    setting.locator.Provide(kComponentEventsSource, &component_source);
    // The id 41 comes back in handed[0].id when the timeout test looks at which task got new
    // settings.
    facade.SetTaskId(u"Updater", 41);
    auto& tm = loaded.root.TaskManagerObject();
    // Slot 7 carries the requests to start or stop a profile: the tests see state 1 for a start
    // and 4 for a stop. The lock covers calls that arrive on another thread.
    tm.SetHandler(7, [this](const auto& args) -> uintptr_t {
      std::lock_guard lock(m_mutex);
      state_calls.push_back({reinterpret_cast<const char*>(args[0]), static_cast<uint32_t>(args[1]),
                             static_cast<uint32_t>(args[3])});
      return 0;
    });
    // Slot 2 reports a profile's state. Only "Product" is known and other names get 0x80000040.
    // The values are read from the fixture at the time of the call, so a test can change them
    // after Make().
    tm.SetHandler(2, [this](const auto& args) -> uintptr_t {
      if (std::strcmp(reinterpret_cast<const char*>(args[0]), "Product") != 0) return 0x80000040u;
      auto* profile = reinterpret_cast<cProfileEx*>(args[1]);
      profile->state = product_state;
      profile->m_value1 = product_flags[0];
      profile->m_value2 = product_flags[1];
      profile->m_time = product_time;
      return 0;
    });
    // Slot 17 receives settings for a running task. The record's type is checked before the cast,
    // and && keeps the cast from being reached for another type; such a record is noted as not
    // being at the normal level.
    tm.SetHandler(17, [this](const auto& args) -> uintptr_t {
      std::lock_guard lock(m_mutex);
      auto* record = reinterpret_cast<cSerializable*>(args[1]);
      handed.push_back({static_cast<uint32_t>(args[0]),
                        record->IsBasedOn(belvok_updater::UpdaterTaskSettings::eIID) &&
                            !static_cast<belvok_updater::UpdaterTaskSettings*>(record)->updater.useLowIoMode});
      return 0;
    });
  }
  // The controller goes first, while the handlers and the storage it may still use exist. The
  // handlers capture this, so they are removed before the fixture's members die; the storage is
  // let go before the host is cleared.
  ~UpdateControllerTest() override {
    Destroy();
    for (uint32_t slot : {2u, 7u, 17u}) loaded.root.TaskManagerObject().SetHandler(slot, nullptr);
    storage.reset();
    host->Clear();
  }

  // Creates the controller the way the product does, through the registration record, and then
  // lets it fetch its dependencies. It keeps one reference in logic; a second Make() without
  // Destroy() would overwrite that pointer and lose the reference.
  UpdateController* Make() {
    product_platform::ILogic* made = nullptr;
    kUpdateControllerRegistration.creator(&made, setting.context);
    logic = static_cast<UpdateController*>(made);
    logic->AcquireDependencies();
    return logic;
  }
  // Does nothing when no controller was made, as in the creation failure test. Clearing the
  // pointer keeps a second call from releasing twice.
  void Destroy() {
    if (logic != nullptr) logic->Release();
    logic = nullptr;
  }
  // Writes through the same storage object that the controller was given. The ASSERT ends this
  // helper only, not the test that called it.
  void StoreTime(const char* name, uint64_t value) {
    oru::objptr_t<bl::IPersistentValue> stored(storage->GetValue("", name, oru::variant_t(uint64_t{0})));
    ASSERT_GE(stored->Set(oru::variant_t(value)), 0);
  }
  // The type of fallback fixes the type read back. Callers pass a value other than the one they
  // expect: asking for bRollbackAllowed with true and expecting false fails if the fallback is all
  // that comes back.
  template <class T>
  T Stored(const char* name, T fallback) {
    oru::objptr_t<bl::IPersistentValue> stored(storage->GetValue("", name, oru::variant_t(fallback)));
    return stored->Get().template get<T>();
  }

  // `start_kind`: -1 no start context, 0 scheduled, 1 to 4 a user request.
  oru::result_t Preprocess(const char16_t* type, int32_t start_kind = -1) {
    // Shifts a user's start kind down by one for the requesting object: start_kind 3 makes the
    // property read as 2, and the controller's filter text shows 3 again. With -1 a null pointer
    // is sent in place of the parameters. The request, parameters and requester are locals, so
    // they are valid just for the duration of the event. The answer is the controller's verdict,
    // sOk or kStartNotReady.
    TaskStartRequest request{0, 0, 0, cStringObj(type), type};
    cTaskStartParams params;
    RequestingObject requester;
    if (start_kind == 0) params.scheduled = 1;
    if (start_kind > 0) {
      requester.kind = static_cast<uint32_t>(start_kind - 1);
      params.object = &requester.ref;
    }
    return FireEvent(bus[ITaskPreprocessStartEvents::iid], &ITaskPreprocessStartEvents::OnPreprocessStartTask,
                     &request, start_kind < 0 ? nullptr : static_cast<cSerializable*>(&params));
  }
  // Reports how a preprocessed start ended. The result may also be sOk, which tells the controller
  // that the start went through.
  void PreprocessFailed(const char16_t* type, oru::result_t result) {
    TaskStartRequest request{0, 0, 0, cStringObj(type), type};
    FireEvent(bus[ITaskStartPreprocessedEvents::iid], &ITaskStartPreprocessedEvents::OnTaskStartPreprocessed,
              &request, static_cast<cSerializable*>(nullptr), result);
  }
  // Uses the type as the profile name too. The helper takes the code before the state, the other
  // way round from this signature.
  void TaskState(const char16_t* type, uint32_t state, uint32_t code = 0) {
    product_platform::test::FireTaskState(bus[ITmProfileMessageEvents::iid], type, type, 0, code, state);
  }
  // Offers a settings record to the controller as the task manager would before a run. Kind 1 is
  // the one it reacts to; the customisation test passes 2 to see the record left alone.
  void Customize(const char* profile, cSerializable* settings, uint32_t kind = 1) {
    FireEvent(bus[ITaskSettingsChangedEvents::iid], &ITaskSettingsChangedEvents::OnTaskSettingsChanged, profile,
              settings, 0u, kind, 0u);
  }
  void SelfProtection(bool on) {
    cBLSettings settings;
    settings.word13 = on ? 1 : 0;
    FireEvent(bus[bl_lib::IProductSettingsSetEvents::iid], &bl_lib::IProductSettingsSetEvents::OnSettingsSet,
              static_cast<const cBLSettings*>(&settings));
  }
  // Finds a fragment anywhere in what has been traced since the fixture was built. A line from an
  // earlier step therefore matches too, and a check that something was not traced has to come
  // before the step that traces it.
  bool Traced(const std::string& text) const {
    for (const std::string& line : setting.tracer.Texts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Later dumps overwrite earlier ones, and whatever precedes "Updater settings: " on the line is
  // cut off. The result is empty when nothing was dumped.
  std::string LastDump() const {
    std::string dump;
    for (const std::string& line : setting.tracer.Texts()) {
      if (line.find("Updater settings: ") != std::string::npos) dump = line.substr(line.find("Updater settings: "));
    }
    return dump;
  }
  std::vector<ProfileStateCall> StateCalls() {
    std::lock_guard lock(m_mutex);
    return state_calls;
  }
  // Appends sources that differ only in kind; it does not clear the record first. The fixed host
  // and value let a test see that rewriting a kind leaves the other fields alone.
  static void Fill(belvok_updater::UpdaterTaskSettings& record, std::vector<uint32_t> kinds) {
    for (uint32_t kind : kinds) {
      belvok_updater::UpdateSource source;
      source.kind = kind;
      source.first = u"host";
      source.value = 5;
      record.sources.push_back(source);
    }
  }
  static std::vector<uint32_t> Kinds(const belvok_updater::UpdaterTaskSettings& record) {
    std::vector<uint32_t> kinds;
    for (const auto& source : record.sources) kinds.push_back(source.kind);
    return kinds;
  }

  // The members below build on one another, so their order matters. The clock and its override
  // come first and thus outlive everything that may ask for the time; environment precedes
  // setting, setting precedes bus, and host_timer precedes the timer that wraps it.
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::TempFolder folder;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> storage;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  // Lists the ids of the events that the tests fire or subscribe to through bus[...]. A test that
  // uses a further event needs its id added here.
  product_platform::test::EventBus bus{
      setting.locator,
      {IServiceConfigurationCustomizeEvents::iid, bl_lib::IProductStateEvents::iid,
       bl_lib::IProductSettingsSetEvents::iid, bl_lib::IProductSettingsChangedEvents::iid,
       ITaskPreprocessStartEvents::iid, ITaskStartPreprocessedEvents::iid, ITmProfileMessageEvents::iid,
       ITaskSettingsChangedEvents::iid, IComponentsInstallingEvents::iid, IComponentsInstalledEvents::iid,
       IUpdateRunFinishedEvents::iid, IComponentCheckEvents::iid}};
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::test::RecordingTimer timer{host_timer.get()};
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  oru::test::HostSwitchesDouble switches;
  oru::test::FiltersProviderDouble filters;
  oru::test::CategoriesProviderDouble categories;
  oru::test::ProductStateInfoDouble states;
  oru::test::TaskManagerFacadeDouble facade;
  oru::test::SinkSourceDouble<kProcessEventsSource> process_source;
  oru::test::SinkSourceDouble<kComponentEventsSource, IComponentInstallEventsSource, IComponentInstallEvents>
      component_source;
  PatchManagerDouble patches;
  UpdateController* logic = nullptr;

  // These three are what slot 2 reports for "Product". product_time is in Unix seconds, unlike the
  // stored times, which count 100 ns steps.
  uint32_t product_state = 0;
  uint32_t product_flags[2] = {0, 0};
  int32_t product_time = 0;
  struct Handed {
    uint32_t id;
    bool normal_level;
  };
  std::vector<Handed> handed;
  std::vector<ProfileStateCall> state_calls;

 private:
  // Held by the handlers for slots 7 and 17 while they append to state_calls and handed. It is
  // private, so tests read the state calls through StateCalls().
  std::mutex m_mutex;
};

TEST_F(UpdateControllerTest, TheRecordAndItsInterfaces) {
  EXPECT_EQ(kUpdateControllerRegistration.clsid, 0x45276F6Eu);
  Make();
  void* out = nullptr;
  ASSERT_EQ(logic->QueryInterface(IUpdateController::iid, &out), oru::sOk);
  // A successful QueryInterface hands over a reference, so each one is given back, through a
  // pointer of the very interface that was asked for.
  static_cast<IUpdateController*>(out)->Release();
  ASSERT_EQ(logic->QueryInterface(IUpdatePatchesSwitch::iid, &out), oru::sOk);
  static_cast<IUpdatePatchesSwitch*>(out)->Release();
  EXPECT_EQ(process_source.Count(), 1u);
  EXPECT_EQ(component_source.Count(), 1u);
  // Creation alone leaves these four values in a fresh storage. The fallbacks differ from the
  // expected values on purpose.
  EXPECT_FALSE(Stored<bool>("bRollbackAllowed", true));
  EXPECT_TRUE(Stored<bool>("updaterLiteConsistencyCheck", false));
  EXPECT_EQ(Stored<uint64_t>("LastSuccessfulUpdate", 0), kNeverTime);
  EXPECT_EQ(Stored<uint64_t>("LastCrash", 0), kNeverTime);
}

TEST_F(UpdateControllerTest, ARefusedSubscriptionOrNoTimerFailsTheCreation) {
  process_source.Refuse(static_cast<oru::result_t>(0x80000063));
  product_platform::ILogic* made = nullptr;
  // The creator throws before logic is assigned, so the fixture's destructor has nothing to
  // release.
  EXPECT_THROW(kUpdateControllerRegistration.creator(&made, setting.context), std::exception);
  EXPECT_TRUE(Traced("SubscribeTo<updater::IUpdateProcessEventsSubscription>()"));
  // Takes the refusal back, so that the second exception can come only from the timer that is
  // gone.
  process_source.Refuse(oru::sOk);
  setting.locator.Provide(ITimer::iid, nullptr);
  EXPECT_THROW(kUpdateControllerRegistration.creator(&made, setting.context), std::exception);
  EXPECT_TRUE(Traced("oru::GetInterface(GetServiceLocator(), m_timer.Ref())"));
}

TEST_F(UpdateControllerTest, OneRunOfOneKindIsAdmittedAtATime) {
  Make();
  // A task type that the controller doesn't handle passes without a trace. The check for that has
  // to precede the first "Updater" start, since Traced() searches the whole history.
  EXPECT_EQ(Preprocess(u"X"), oru::sOk);
  EXPECT_FALSE(Traced("Preprocess start task type"));
  EXPECT_EQ(Preprocess(u"Updater"), oru::sOk);
  // "Updater" is kind 1 and "RollbackUpdate" kind 2 in the trace. While 1 is admitted, 2 is turned
  // away, but a second start of 1 is not.
  EXPECT_EQ(Preprocess(u"RollbackUpdate"), kStartNotReady);
  EXPECT_TRUE(Traced("Dont allow start 2 because competition task 1 running"));
  // The admitted run is untouched: it recorded low input/output (start kind
  // unknown), and a second start of the same kind keeps that level.
  EXPECT_EQ(Preprocess(u"Updater"), oru::sOk);
  EXPECT_TRUE(logic->UseLowIoMode());
  TaskState(u"Updater", kTaskStateCompleted);
  EXPECT_TRUE(Traced("Task 1 finished"));
  EXPECT_EQ(Preprocess(u"RollbackUpdate"), oru::sOk) << "the finished run is forgotten";
  EXPECT_EQ(Preprocess(u"Updater"), kStartNotReady);
  // A failure reported after admission frees the place just as an end of the run does; otherwise
  // one failed start would block the other kind for good.
  PreprocessFailed(u"RollbackUpdate", static_cast<oru::result_t>(0x80000051));
  EXPECT_TRUE(Traced("Preprocess start task failed "));
  EXPECT_EQ(Preprocess(u"Updater"), oru::sOk) << "a failed start is forgotten";
  PreprocessFailed(u"Updater", oru::sOk);
  EXPECT_EQ(Preprocess(u"RollbackUpdate"), kStartNotReady) << "a successful start stays admitted";
}

TEST_F(UpdateControllerTest, TheRecordedIoModeDecidesLowInputOutputUnlessFastUpdateIsSet) {
  Make();
  // Each row runs from no recorded mode. Mode 0 is low and 1 normal. Row five records low through
  // StartUpdater, so the user start of kind 2 that follows stays low, whereas the same sort of
  // start without a record gives normal. The last two rows show FastUpdate winning both ways: "1"
  // turns a recorded low into normal, "0" turns a recorded normal into low.
  const struct {
    const char16_t* fast;  // null: not set
    bool start_first;
    uint32_t mode;
    int32_t start_kind;
    bool low;
  } cases[] = {
      {nullptr, false, 0, -1, true}, {nullptr, false, 0, 0, true},  {nullptr, false, 0, 1, false},
      {nullptr, false, 0, 4, false}, {nullptr, true, 0, 2, true},   {nullptr, true, 1, 0, false},
      {u"1", true, 0, -1, false},    {u"0", true, 1, -1, true},
  };
  for (const auto& c : cases) {
    // Written on every row, so a value from the row before can't carry over.
    environment.SetVariable(u"FastUpdate", c.fast != nullptr ? c.fast : u"");
    TaskState(u"Updater", kTaskStateStopped);  // forgets any recorded mode
    if (c.start_first) {
      const updater_io_mode mode = static_cast<updater_io_mode>(c.mode);
      EXPECT_EQ(static_cast<IUpdateController*>(logic)->StartUpdater(mode, 0), oru::sOk);
    }
    EXPECT_EQ(Preprocess(u"Updater", c.start_kind), oru::sOk);
    EXPECT_EQ(logic->UseLowIoMode(), c.low) << c.mode << " " << c.start_first << " " << c.start_kind;
  }
  const auto calls = StateCalls();
  // Stops the test here if nothing was recorded, because back() on an empty vector is undefined.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().profile, "Updater");
  EXPECT_EQ(calls.back().state, 1u);
  EXPECT_EQ(calls.back().delay, 0u);
  EXPECT_TRUE(Traced("Start updater with io mode = 1; delay(seconds) = 0"));
  // No delay is given, and the default reaches the task manager as 0xFFFFFFFF, distinct from the
  // explicit 0 above.
  EXPECT_EQ(static_cast<IUpdateController*>(logic)->StartUpdater(updater_io_mode::NormalLevel), oru::sOk);
  EXPECT_EQ(StateCalls().back().delay, 0xFFFFFFFFu) << "all ones handed on";
  EXPECT_EQ(static_cast<IUpdateController*>(logic)->StopUpdaterTask(), oru::sOk);
  EXPECT_EQ(StateCalls().back().state, 4u);
  EXPECT_TRUE(Traced("Stop updater task"));
}

TEST_F(UpdateControllerTest, CustomisationFillsTheUpdaterSettingsAndDumpsThem) {
  // The crash lies 10 steps, or one microsecond, before the last successful update, so it counts
  // as older than that update.
  StoreTime("LastSuccessfulUpdate", kNow);
  StoreTime("LastCrash", kNow - 10);
  Make();
  // Rows two and three differ in the crash time and the letter case of the profile. With the crash
  // before the last update, both the lite check and the file verification are off; with the crash
  // at the same instant as the update, both are on, so an equal time is not treated as older. The
  // lower-case "updater" shows that the profile name is matched without regard to case. Row four
  // has the product failing at kNow, and verification stays on despite self-protection.
  const struct {
    const char* profile;
    bool corrupted;
    bool self_protection;
    uint64_t last_crash;
    uint32_t product_state;
    const char* expected;
  } cases[] = {
      {"Updater", false, false, kNow - 10, 0,
       "\tFilters: suite=1;start=-1\n\tUse low IO mode: 1\n\tUse lite consistency check: 1\n\tUpdate bases: 1\n"
       "\tUpdate patches: 1\n\tVerify local files: 1\n\tUse hard links: 0\n\tMandatory categories: <None>\n\n"},
      {"Updater", true, true, kNow - 10, 0,
       "\tFilters: suite=0;start=-1\n\tUse low IO mode: 1\n\tUse lite consistency check: 0\n\tUpdate bases: 1\n"
       "\tUpdate patches: 1\n\tVerify local files: 0\n\tUse hard links: 0\n\tMandatory categories: <None>\n\n"},
      {"updater", true, true, kNow, 0,
       "\tFilters: suite=0;start=-1\n\tUse low IO mode: 1\n\tUse lite consistency check: 1\n\tUpdate bases: 1\n"
       "\tUpdate patches: 1\n\tVerify local files: 1\n\tUse hard links: 0\n\tMandatory categories: <None>\n\n"},
      {"RollbackUpdate", false, true, kNow - 10, kTaskStateFailed,
       "\tFilters: suite=1;start=-1\n\tUse low IO mode: 1\n\tUse lite consistency check: 1\n\tUpdate bases: 1\n"
       "\tUpdate patches: 1\n\tVerify local files: 1\n\tUse hard links: 0\n\tMandatory categories: <None>\n\n"},
  };
  for (const auto& c : cases) {
    states.Set("BasesCorrupted", c.corrupted);
    // The state lists in the event are empty, so the flag itself has to be set in the double
    // before the event is fired.
    FireEvent(bus[bl_lib::IProductStateEvents::iid], &bl_lib::IProductStateEvents::OnProductStateChanged,
              bl_lib::StateList(), bl_lib::StateList());
    SelfProtection(c.self_protection);
    StoreTime("LastCrash", c.last_crash);
    product_state = c.product_state;
    // Turns 100 ns steps from 1601 into Unix seconds: 1,625,140,800 for kNow, which still fits a
    // signed 32-bit value.
    product_time = static_cast<int32_t>((kNow - 116'444'736'000'000'000) / 10'000'000);
    belvok_updater::UpdaterPlainTaskSettings record;
    // Starts with a category and hard links set, so the empty category list and the 0 in the dump
    // prove that the controller overwrites both.
    record.updater.mandatoryCategories.push_back(u"kept?");
    record.updater.useHardLinks = true;
    Customize(c.profile, &record);
    EXPECT_EQ(LastDump(), std::string("Updater settings: \n") + c.expected) << c.profile;
    EXPECT_TRUE(record.updater.mandatoryCategories.empty());
  }
  // A start of kind 3 takes every category, and its kind goes to the filter.
  states.Set("BasesCorrupted", false);
  // The last row left the bases uncorrupted, so the 0 for the suite can only be due to the start
  // kind.
  EXPECT_EQ(Preprocess(u"Updater", 3), oru::sOk);
  belvok_updater::UpdaterPlainTaskSettings third;
  Customize("Updater", &third);
  EXPECT_EQ(third.updater.filters, u"suite=0;start=3");
  TaskState(u"Updater", kTaskStateStopped);
  // Another record, another kind or another profile: nothing changes.
  belvok_updater::UpdaterTaskSettings untouched;
  Fill(untouched, {7});
  untouched.updater.useHardLinks = true;
  // Three reasons to keep out, one per call: kind 2, a profile that isn't the updater's, and a
  // record of the plain base type, which must not be treated as updater settings.
  Customize("Updater", &untouched, 2);
  Customize("Scanner", &untouched);
  cTaskSettings other;
  Customize("Updater", &other);
  EXPECT_TRUE(untouched.updater.useHardLinks);
  // %FastUpdate% wins over the recorded level.
  const updater_io_mode low = updater_io_mode::LowLevel;
  static_cast<IUpdateController*>(logic)->StartUpdater(low, 0);
  environment.SetVariable(u"FastUpdate", u"1");
  belvok_updater::UpdaterPlainTaskSettings fast;
  Customize("Updater", &fast);
  EXPECT_FALSE(fast.updater.useLowIoMode);
  // The patch switch goes into "Update patches".
  static_cast<IUpdatePatchesSwitch*>(logic)->EnableAp(false);
  EXPECT_TRUE(Traced("Enable ap: 0"));
  Customize("Updater", &fast);
  EXPECT_FALSE(fast.updater.updatePatches);
}

// In this test kind 7 is HTTPS and 2 plain HTTP. By default both kinds become 7, after a TLS
// failure both become 2, and a completed run brings back 7.
TEST_F(UpdateControllerTest, ATlsFailureFetchesTheConfigurationOverHttpUntilARunCompletes) {
  Make();
  belvok_updater::UpdaterTaskSettings before;
  Fill(before, {2, 7});
  Customize("Updater", &before);
  EXPECT_EQ(Kinds(before), (std::vector<uint32_t>{7, 7}));
  EXPECT_EQ(switches.Asked().at(0), (std::pair<std::string, uint32_t>{kHttpsDisabledSwitch, 34}));

  EXPECT_EQ(Preprocess(u"Updater"), oru::sOk);
  TaskState(u"Updater", kTaskStateFailed, kTlsFailureCode);
  EXPECT_TRUE(Traced("Tls error occured"));
  belvok_updater::UpdaterTaskSettings fallback;
  Fill(fallback, {7, 2});
  Customize("Updater", &fallback);
  EXPECT_EQ(Kinds(fallback), (std::vector<uint32_t>{2, 2}));
  // Only the kind of a source may change; its host and value must come through the rewrite.
  EXPECT_EQ(fallback.sources[0].first, u"host");
  EXPECT_EQ(fallback.sources[0].value, 5u);
  EXPECT_EQ(filters.Suites().back(), 2u);
  EXPECT_TRUE(Traced("Https disabled due tls error"));

  EXPECT_EQ(Preprocess(u"Updater"), oru::sOk);
  // Counted just before the run completes, so the one extra call can be put down to the completion
  // itself.
  const size_t calls_before = StateCalls().size();
  TaskState(u"Updater", kTaskStateCompleted);
  const auto calls = StateCalls();
  ASSERT_EQ(calls.size(), calls_before + 1) << "the recovery run is asked at once";
  EXPECT_EQ(calls.back().state, 1u);
  EXPECT_EQ(calls.back().delay, 0u);
  // The recovery run keeps its level: it was recorded after the finished run
  // was forgotten.
  EXPECT_EQ(Preprocess(u"Updater"), oru::sOk);
  belvok_updater::UpdaterTaskSettings recovered;
  Fill(recovered, {2});
  // The start was of unknown kind, which would otherwise mean low input/output. The 0 in the dump
  // shows that the level recorded for the recovery run was used.
  Customize("Updater", &recovered);
  EXPECT_EQ(Kinds(recovered), (std::vector<uint32_t>{7}));
  EXPECT_NE(filters.Suites().back(), 2u);
  EXPECT_NE(LastDump().find("\tUse low IO mode: 0\n"), std::string::npos);
}

TEST_F(UpdateControllerTest, TheHostSwitchesDecideTheSourcesKinds) {
  Make();
  // One switch alone forces 7 to 2. Once the signature switch is set as well, the sources stay at
  // or return to 7, although HTTPS is still switched off.
  switches.Set(kHttpsDisabledSwitch);
  belvok_updater::UpdaterTaskSettings by_mv;
  Fill(by_mv, {7});
  Customize("Updater", &by_mv);
  EXPECT_EQ(Kinds(by_mv), (std::vector<uint32_t>{2}));
  EXPECT_TRUE(Traced("Https disabled by MV"));
  // Without the bases signatures plain HTTP would leave downloads unchecked.
  switches.Set(kGostSignatureDisabledSwitch);
  belvok_updater::UpdaterTaskSettings kept;
  Fill(kept, {7, 2});
  Customize("Updater", &kept);
  EXPECT_EQ(Kinds(kept), (std::vector<uint32_t>{7, 7}));
  EXPECT_EQ(switches.Asked().back(), (std::pair<std::string, uint32_t>{kGostSignatureDisabledSwitch, 40}));
  // No switch interface: the failed check leaves the handler.
  setting.locator.Provide(IHostSwitches::iid, nullptr);
  belvok_updater::UpdaterTaskSettings record;
  Fill(record, {7});
  // The handler is called directly, not through the bus, so the exception seen is the handler's
  // own.
  EXPECT_THROW(logic->OnTaskSettingsChanged("Updater", &record, 0, 1, 0), oru::CheckResultFailedException);
  // EXPECT_THROW drops the exception, hence a second call to read its line. The number is tied to
  // where the check stands in the controller's source and must follow when that check moves.
  try {
    logic->OnTaskSettingsChanged("Updater", &record, 0, 1, 0);
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 276u);
  }
}

TEST_F(UpdateControllerTest, ALongLowInputOutputRunIsRaisedToTheNormalLevelAfterTwoHours) {
  Make();
  EXPECT_EQ(Preprocess(u"Updater"), oru::sOk);
  TaskState(u"Updater", kTaskStateRunning);
  // Two hours in milliseconds: 2 * 60 * 60 * 1000 = 7,200,000. The clock then stops one
  // millisecond short, where nothing may have been handed over, and the last millisecond triggers
  // the callback.
  ASSERT_EQ(timer.Ops().back(), "Set 7200000");
  clock.Advance(7'199'999);
  EXPECT_TRUE(handed.empty());
  clock.Advance(1);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].id, 41u);
  EXPECT_TRUE(handed[0].normal_level);
  // The timeout changes the recorded level too, so a later question gets the same answer as the
  // running task did.
  EXPECT_FALSE(logic->UseLowIoMode());
  TaskState(u"Updater", kTaskStateCompleted);

  // A run that finishes earlier cancels the callback.
  EXPECT_EQ(Preprocess(u"Updater"), oru::sOk);
  TaskState(u"Updater", kTaskStateRunning);
  TaskState(u"Updater", kTaskStateStopped);
  EXPECT_EQ(timer.Ops().back(), "CancelAndWait");
  // A full interval passes after the stop. The count stays at the one record from the first run,
  // so the cancelled callback did not fire.
  clock.Advance(7'200'000);
  EXPECT_EQ(handed.size(), 1u);
  // A run at the normal level arms nothing.
  const size_t ops = timer.Ops().size();
  // Records the normal level ahead of the start, as the start would otherwise record low by
  // itself. An unchanged number of timer operations means that nothing was set or cancelled.
  static_cast<IUpdateController*>(logic)->StartUpdater(updater_io_mode::NormalLevel, 0);
  EXPECT_EQ(Preprocess(u"Updater"), oru::sOk);
  TaskState(u"Updater", kTaskStateRunning);
  EXPECT_EQ(timer.Ops().size(), ops);
}

TEST_F(UpdateControllerTest, ACallbackWithoutTheTaskIdentifierIsTracedAndEnds) {
  Make();
  setting.locator.Provide(ITaskManagerFacade::iid, nullptr);
  // Calls the timeout handler without waiting for a timer. With no facade to give a task id, no
  // settings are handed over, yet the level is still raised.
  logic->OnLowIoTimeout();
  EXPECT_TRUE(handed.empty());
  EXPECT_FALSE(logic->UseLowIoMode()) << "the level is raised all the same";
}

TEST_F(UpdateControllerTest, TheRunEventsAreRelayedAndTheOutcomeRecorded) {
  Make();
  FiredEventsSink fired;
  std::vector<std::pair<oru::iid_t, oru::IObject*>> subscribed;
  for (oru::iid_t e : {IComponentsInstallingEvents::iid, IComponentsInstalledEvents::iid,
                       IUpdateRunFinishedEvents::iid}) {
    void* sink = nullptr;
    // The sink has several interface bases, whose addresses can differ, so each event gets the
    // pointer that QueryInterface returns for its id. The pointers are kept because unsubscribing
    // needs the same ones.
    ASSERT_EQ(fired.QueryInterface(e, &sink), oru::sOk);
    bus[e]->Subscribe(static_cast<oru::IObject*>(sink));
    subscribed.emplace_back(e, static_cast<oru::IObject*>(sink));
  }
  // Takes the sink that the controller itself subscribed, so the calls below enter it just as the
  // updater's would.
  auto* events = process_source.First<updater::IUpdateProcessEvents>();
  ASSERT_NE(events, nullptr);
  events->OnUpdateStarted();
  updater::UpdaterComponentRecord records[3] = {};
  const char16_t* names[] = {u"b", u"skipped", u"a"};
  for (int i = 0; i < 3; ++i) {
    records[i].installed = 1;
    // The middle record is installed but takes no part, so its name must not turn up in the list.
    records[i].takes_part = i == 1 ? 0 : 1;
    records[i].name = names[i];
    records[i].name_length = std::char_traits<char16_t>::length(names[i]);
  }
  updater::UpdatedComponent unit{records, records + 3, oru::string16_t(u"unit")};
  // Reported twice to show that names are gathered without duplicates: b and a become "a.b",
  // sorted and joined by a dot, and "installing" is fired once.
  events->OnComponentUpdated(&unit);
  events->OnComponentUpdated(&unit);
  EXPECT_EQ(patches.enumerations.load(), 0);
  events->OnUpdateFinished(true);
  EXPECT_EQ(fired.Events(), (std::vector<std::string>{"installing", "installed a.b", "finished"}));
  EXPECT_TRUE(Stored<bool>("bRollbackAllowed", false));
  // The number of enumerations in a patch step is measured, not fixed; the second run must add the
  // same amount again.
  const int per_step = patches.enumerations.load();
  EXPECT_GT(per_step, 0) << "the patch step after the run";

  events->OnUpdateStarted();
  // The second run reports no component, so it adds one event to the three before, and the
  // argument false takes the rollback permission back.
  events->OnUpdateFinished(false);
  EXPECT_EQ(fired.Events().back(), "finished");
  EXPECT_EQ(fired.Events().size(), 4u) << "no components, only the end";
  EXPECT_FALSE(Stored<bool>("bRollbackAllowed", true));
  EXPECT_EQ(patches.enumerations.load(), 2 * per_step) << "the patch step once per run";
  // fired is a local and dies before the fixture's bus, which would otherwise be left with
  // pointers to a dead object.
  for (const auto& [e, sink] : subscribed) bus[e]->Unsubscribe(sink);
}

TEST_F(UpdateControllerTest, TheComponentCheckStopsAtTheFirstNegativeAnswer) {
  Make();
  auto* events = component_source.First<IComponentInstallEvents>();
  ASSERT_NE(events, nullptr);
  const char16_t name[] = u"bases";
  // The name is a pair of pointers, start and end; name + 5 leaves out the terminating zero.
  ComponentInstallRecord record{{}, {name, name + 5}};
  CheckSink yes(oru::sOk);
  CheckSink no(static_cast<oru::result_t>(0x80000051));
  CheckSink after(oru::sOk);
  EXPECT_EQ(events->CheckComponentUpdate(&record), oru::sOk) << "no subscriber";
  bus[IComponentCheckEvents::iid]->Subscribe(&yes);
  bus[IComponentCheckEvents::iid]->Subscribe(&no);
  bus[IComponentCheckEvents::iid]->Subscribe(&after);
  // The subscribers are asked in the order in which they subscribed. The second answer is
  // negative, so it becomes the result and the third subscriber is never asked.
  EXPECT_EQ(events->CheckComponentUpdate(&record), static_cast<oru::result_t>(0x80000051));
  EXPECT_EQ(yes.calls, 2 - 1);
  EXPECT_EQ(after.calls, 0);
  EXPECT_TRUE(Traced("Checking 'bases' component update done, err = "));
  bus[IComponentCheckEvents::iid]->Unsubscribe(&yes);
  bus[IComponentCheckEvents::iid]->Unsubscribe(&no);
  bus[IComponentCheckEvents::iid]->Unsubscribe(&after);
}

TEST_F(UpdateControllerTest, WithoutADispatcherTheComponentCheckAnswersUnexpected) {
  // Put in place before Make(), so the controller finds no dispatcher from the start. That is an
  // error, 0x80000040, whereas a dispatcher without subscribers gives sOk in the test above.
  setting.locator.Provide(product_platform::FiringIdOf(IComponentCheckEvents::iid), nullptr);
  Make();
  auto* events = component_source.First<IComponentInstallEvents>();
  const char16_t name[] = u"x";
  ComponentInstallRecord record{{}, {name, name + 1}};
  EXPECT_EQ(events->CheckComponentUpdate(&record), static_cast<oru::result_t>(0x80000040));
}

TEST_F(UpdateControllerTest, ARollbackRunForgetsTheLastSuccessfulUpdate) {
  Make();
  EXPECT_EQ(Preprocess(u"Updater"), oru::sOk);
  TaskState(u"Updater", kTaskStateCompleted);
  // The clock hasn't moved, so the completed update is stamped with exactly kNow.
  EXPECT_EQ(Stored<uint64_t>("LastSuccessfulUpdate", 0), kNow);
  EXPECT_TRUE(Stored<bool>("updaterLiteConsistencyCheck", false));
  // Admitted because the update has completed. Its own completion resets the stored time to
  // kNeverTime and switches the lite check off, undoing what the update left.
  EXPECT_EQ(Preprocess(u"RollbackUpdate"), oru::sOk);
  TaskState(u"RollbackUpdate", kTaskStateCompleted);
  EXPECT_EQ(Stored<uint64_t>("LastSuccessfulUpdate", 0), kNeverTime);
  EXPECT_FALSE(Stored<bool>("updaterLiteConsistencyCheck", true));
  EXPECT_TRUE(Traced("Task 2 finished"));
}

TEST_F(UpdateControllerTest, TheUpdatersConfigurationGetsTheProductsFolders) {
  environment.SetVariable(u"BaseFolder", u"C:\\Bases");
  environment.SetVariable(u"Temp", u"C:\\Temp");
  environment.SetVariable(u"UpdateRoot", u"index/root.xml");
  environment.SetVariable(u"UpdateConfig", u"updates/cfg.xml");
  Make();
  const std::u16string name = u"UpdaterFacadeProxyFactory";
  // Sends the name as a start and end pointer into the string, so the string has to live until the
  // event returns.
  auto request = [&](const std::u16string& which, const oru::anydescrptr_holder_t<>* holder) {
    return FireEvent(bus[IServiceConfigurationCustomizeEvents::iid],
                     &IServiceConfigurationCustomizeEvents::OnServiceConfiguration, which.data(),
                     which.data() + which.size(), holder);
  };
  // The data folder is given without and with a trailing backslash, and both lead to the same
  // temporary folder with no doubled separator. A switch once set stays set, so the row with gost
  // true has to come last.
  const struct {
    const char16_t* data_folder;
    bool gost;
    const char16_t* updater_temp;
    uint32_t signature;
  } cases[] = {
      {u"C:\\Data", false, u"C:\\Data\\Updater\\Temporary Files\\temporaryFolder", 2},
      {u"C:\\Data\\", true, u"C:\\Data\\Updater\\Temporary Files\\temporaryFolder", 9},
  };
  for (const auto& c : cases) {
    environment.SetVariable(u"DataFolder", c.data_folder);
    if (c.gost) switches.Set(kGostSignatureDisabledSwitch);
    UpdaterFacadeProxyFactoryConfig config;
    // Preset to 9, so the two outcomes can be told apart: 2 is written while signatures are
    // enabled, and 9 survives when the switch disables them.
    config.signature = 9;
    config.text = u"kept";
    oru::anydescrptr_holder_t<> holder(&config, &kUpdaterFacadeProxyFactoryConfigDescriptor, nullptr);
    EXPECT_EQ(request(name, &holder), oru::sOk);
    EXPECT_EQ(config.mode, 7u);
    EXPECT_EQ(config.baseFolder, u"C:\\Bases");
    // The data folder itself is passed on as it was given, trailing backslash included; only the
    // path built from it is normalised.
    EXPECT_EQ(config.dataFolder, c.data_folder);
    EXPECT_EQ(config.tempFolder, u"C:\\Temp");
    EXPECT_EQ(config.updaterTempFolder, c.updater_temp);
    EXPECT_EQ(config.updateRoot, u"index/root.xml");
    EXPECT_EQ(config.updateConfig, u"updates/cfg.xml");
    EXPECT_EQ(config.text, u"kept") << "the fifth text is not written";
    EXPECT_EQ(config.signature, c.signature);
    holder = oru::anydescrptr_holder_t<>();
  }
  // Another name is left to others; a record of another type is refused.
  UpdaterFacadeProxyFactoryConfig untouched;
  oru::anydescrptr_holder_t<> other_name(&untouched, &kUpdaterFacadeProxyFactoryConfigDescriptor, nullptr);
  // kEventNotHandled lets another subscriber take the request, and the record keeps its initial
  // mode of 0.
  EXPECT_EQ(request(u"Other", &other_name), product_platform::kEventNotHandled);
  EXPECT_EQ(untouched.mode, 0u);
  other_name = oru::anydescrptr_holder_t<>();
  UpdateSource wrong;
  oru::anydescrptr_holder_t<> wrong_type(&wrong, &kUpdateSourceDescriptor, nullptr);
  // The name matches here but the descriptor doesn't, so the answer is an error and not "not
  // handled".
  EXPECT_EQ(request(name, &wrong_type), static_cast<oru::result_t>(0x80000046));
  EXPECT_TRUE(Traced("Containted serializable doesn`t match the requested one"));
  wrong_type = oru::anydescrptr_holder_t<>();
}

}  // namespace
}  // namespace updates
