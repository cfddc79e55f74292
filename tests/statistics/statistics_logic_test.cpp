/*
 * Exercises the statistics logic from its creation to the records that leave it. The fixture
 * builds a core, an event bus, storage and doubles; Make() creates and subscribes the logic, and
 * Initialize(), Start(), Scheduled() and Stop() fire the product events that move it on. Messages
 * go in through Deliver() or the framework's own routing, and results are read from the recorded
 * transport and the trace. Several tests swap a scripted hook for the framework's real objects,
 * and one sends to a local TLS server.
 */
#include "statistics/statistics_logic.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/message_dispatcher.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/belvok_root_services.h"
#include "core/public/bl_settings.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/http_test_server.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_tracer.h"
#include "doubles/object_io_doubles.h"
#include "doubles/scheduler_double.h"
#include "doubles/site_pki.h"
#include "doubles/statistics_transport_doubles.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "belvok_host/custom_properties.h"
#include "belvok_host/file_io_objects.h"
#include "belvok_host/profile_table.h"
#include "belvok_host/task_manager.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/framework/environment.h"
#include "oru_host/network/http_client.h"
#include "oru_host/storage/meta_info_provider.h"
#include "oru_host/framework/process_monitor.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/network/statistics_host_services.h"
#include "oru_host/network/statistics_transport.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/objptr.h"
#include "statistics/product_statistics_records.h"
#include "statistics/test_sources.h"
#include "win32/system/clock.h"

namespace statistics {
namespace {

using product_platform::FireEvent;

constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
// All bits set stands for "no update known"; with this value no dump is sent.
constexpr uint64_t kNoUpdate = ~uint64_t{0};

class UpdateStateDouble final : public oru::UncountedObjectImpl<updates::IUpdateState> {
 public:
  bool IsLastUpdateFailed() override { return false; }
  // The time goes out twice, through the argument and as the returned pointer to it, so a caller
  // may use either.
  uint64_t* GetLastUpdate(uint64_t* time) override {
    *time = last;
    return time;
  }
  uint64_t last = kNoUpdate;

 protected:
  void DeleteThis() override {}
};

class ProductStatesDouble final : public oru::UncountedObjectImpl<bl_lib::IProductStateInfo> {
 public:
  // Copies states at each call. A test can therefore change the list between two events and the
  // logic sees the new set the next time it asks.
  oru::result_t GetStates(bl_lib::StateList& out) override {
    out.clear();
    for (const auto& s : states) out.push_back(oru::string8_t(s.c_str()));
    return oru::sOk;
  }
  oru::result_t HasState(const char*, bool* has) override {
    *has = false;
    return oru::sOk;
  }
  std::vector<std::string> states;

 protected:
  void DeleteThis() override {}
};

// Grants each permission asked for. It also has to be present: without a checker the logic's
// constructor throws.
class PermissionCheckerDouble final : public oru::UncountedObjectImpl<licensing::agreements::IPermissionChecker> {
 public:
  oru::result_t IsPermitted(uint32_t) override { return oru::sOk; }

 protected:
  void DeleteThis() override {}
};

class CategorizerDouble final : public oru::UncountedObjectImpl<IUrlCategorizer> {
 public:
  // Keeps the URL exactly as it was passed, before any reduction. inBases is set even when answer
  // is a failure, which lets a test show that the logic ignores the output of a failed call.
  oru::result_t CategorizeUrl(const oru::string16_t& url, UrlCategories* result) override {
    asked.emplace_back(url.begin(), url.end());
    result->inBases = in_bases;
    return answer;
  }
  std::vector<std::u16string> asked;
  bool in_bases = true;
  oru::result_t answer = oru::sOk;

 protected:
  void DeleteThis() override {}
};

class CrashSubscriptionDouble final : public oru::UncountedObjectImpl<ICrashEventsSubscription> {
 public:
  // QueryInterface hands out a counted reference, which sink holds until Unsubscribe. If it stayed
  // unreleased, the logic would outlive its test. The result of the query is not passed on, so
  // tests check sink itself before using it.
  oru::result_t Subscribe(oru::IObject* s) override {
    s->QueryInterface(ICrashEvents::iid, reinterpret_cast<void**>(&sink));
    return oru::sOk;
  }
  oru::result_t Unsubscribe(oru::IObject*) override {
    // Counted even when nothing is held, so tests can tell that no call came at all from a call
    // without a sink.
    ++unsubscribed;
    if (sink != nullptr) sink->Release();
    sink = nullptr;
    return oru::sOk;
  }
  ICrashEvents* sink = nullptr;
  int unsubscribed = 0;

 protected:
  void DeleteThis() override {}
};

class UpdaterSubscriptionDouble final : public oru::UncountedObjectImpl<IRecordEventsSubscription> {
 public:
  oru::result_t Subscribe(oru::IObject* s) override {
    s->QueryInterface(IObservableEvents::iid, reinterpret_cast<void**>(&sink));
    return oru::sOk;
  }
  oru::result_t Unsubscribe(oru::IObject*) override {
    ++unsubscribed;
    if (sink != nullptr) sink->Release();
    sink = nullptr;
    return oru::sOk;
  }
  // The notification lives on the stack and the holder only points to it, so it is valid just
  // while OnPublish runs. serid tells the receiver what the pointer refers to. The ASSERT leaves
  // this function only, not the calling test.
  void Publish(uint32_t id, uint32_t code, const char16_t* text) {
    UpdaterNotification notification;
    notification.id = id;
    notification.code = code;
    notification.text = text;
    oru::anyptr_holder_t holder;
    holder.value = &notification;
    holder.serid = kUpdaterNotificationId;
    ASSERT_NE(sink, nullptr);
    sink->OnPublish(nullptr, holder);
  }
  IObservableEvents* sink = nullptr;
  int unsubscribed = 0;

 protected:
  void DeleteThis() override {}
};

class StatisticsLogicTest : public ::testing::Test {
 protected:
  StatisticsLogicTest() {
    // The storage components have to be registered with the host before the storage is opened at
    // its path on the next line.
    EXPECT_EQ(oru_host::RegisterStorageComponents(*host, folder.path()), oru::sOk);
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), oru::sOk);
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    setting.core.Provide(updates::IUpdateState::iid, &update_state);
    setting.core.Provide(bl_lib::IProductStateInfo::iid, &product_states);
    setting.locator.Provide(licensing::agreements::IPermissionChecker::iid, &permission);
    setting.locator.Provide(IStatisticsSendChecker::iid, &checker);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(IUrlCategorizer::iid, &categorizer);
    setting.locator.Provide(ICrashEventsSubscription::iid, &crashes);
    setting.locator.Provide(IRecordEventsSubscription::iid, &updater);
    // Comes back as root_index_file_name in the error records.
    environment.SetVariable(u"UpdateRoot", u"/var/bases/index");
  }
  ~StatisticsLogicTest() override {
    // The logic is released first, while the storage, the locator and the doubles it uses still
    // exist. The storage then goes before the host it was opened from is cleared.
    Destroy();
    storage.reset();
    host->Clear();
  }

  // Creates the logic with hooks in place of host services. A scripted_* flag that is false leaves
  // its hook empty, and the logic then turns to the framework's objects. The flags are read here,
  // so they must be set before the call. The data behind the hooks is read through this at each
  // use and may change later, as StatesThatDependOnProtection does.
  StatisticsLogic* Make() {
    StatisticsHostAccess access;
    if (scripted_protection) {
      access.profileState = [this](const char* name, uint32_t* state) -> oru::result_t {
        if (std::string(name) != "Protection" || protection_result < 0) return protection_result;
        *state = protection_state;
        return oru::sOk;
      };
    }
    access.productInfoSources = [this]() { return std::make_unique<test::ScriptedSources>(&script); };
    if (scripted_files) access.openIo = [this](const oru::string16_t& path, oru::result_t* error) -> std::unique_ptr<ObjectIo> {
      // Each path asked for is noted before the lookup, found or not, so an empty opened proves
      // that no attempt was made.
      opened.emplace_back(path.begin(), path.end());
      const auto found = files.find(std::u16string(path.begin(), path.end()));
      if (found == files.end()) {
        *error = static_cast<oru::result_t>(0x8000004C);
        return nullptr;
      }
      auto io = std::make_unique<test::MemoryObjectIo>(found->second);
      // Makes the object claim a size other than the number of bytes it delivers. Zero means that
      // nothing is overridden.
      if (claimed_size != 0) io->claimed = claimed_size;
      return io;
    };
    if (scripted_tasks) access.taskProfile = [this](uint32_t task_id, oru::string16_t* profile) -> oru::result_t {
      const auto found = task_profiles.find(task_id);
      if (found == task_profiles.end()) return static_cast<oru::result_t>(0x8000004C);
      *profile = found->second.c_str();
      return oru::sOk;
    };
    if (scripted_context) access.userContext = [this](belvok::ObjectRef*, uint32_t key, oru::variant_t* value) {
      const auto found = user_context.find(key);
      if (found == user_context.end()) return false;
      *value = found->second;
      return true;
    };
    // If the constructor throws, the assignment does not happen and logic keeps its former value,
    // null in a fresh fixture.
    logic = new StatisticsLogic(setting.context, access);
    using product_platform::LogicBaseImpl;
    // These seven subscriptions match the seven ids the registration record is expected to list as
    // subscribedEvents. An event added to the record needs a line here, or firing it in a test
    // reaches nothing.
    EXPECT_GE(logic->LogicBaseImpl::Subscribe<bl_lib::IProductStateEvents>(logic), 0);
    EXPECT_GE(logic->LogicBaseImpl::Subscribe<bl_lib::IProductStartedEvents>(logic), 0);
    EXPECT_GE(logic->LogicBaseImpl::Subscribe<bl_lib::IProductGoingToStopEvents>(logic), 0);
    EXPECT_GE(logic->LogicBaseImpl::Subscribe<bl_lib::IProductSettingsSetEvents>(logic), 0);
    EXPECT_GE(logic->LogicBaseImpl::Subscribe<bl_lib::IProductSettingsChangedEvents>(logic), 0);
    EXPECT_GE(logic->LogicBaseImpl::Subscribe<bl::ISchedulerEvents>(logic), 0);
    EXPECT_GE(logic->LogicBaseImpl::Subscribe<bl_lib::IInitializationEvents>(logic), 0);
    logic->AcquireDependencies();
    return logic;
  }
  // May be called twice: the pointer is cleared after Release, so a test can destroy the logic
  // early and the destructor then does nothing more. The fixture can also call Make() again
  // afterwards, with the same storage and transport.
  void Destroy() {
    if (logic != nullptr) logic->Release();
    logic = nullptr;
  }
  void Initialize() {
    FireEvent(bus[bl_lib::IInitializationEvents::iid], &bl_lib::IInitializationEvents::OnInitialization,
              static_cast<void*>(nullptr));
  }
  void Start() { FireEvent(bus[bl_lib::IProductStartedEvents::iid], &bl_lib::IProductStartedEvents::OnProductStarted, true); }
  void Scheduled(uint32_t id) { FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id); }
  // The event carries two empty lists. The logic still reports the states set in product_states,
  // so it must read the current set itself.
  void StateChanged() {
    bl_lib::StateList none;
    FireEvent(bus[bl_lib::IProductStateEvents::iid], &bl_lib::IProductStateEvents::OnProductStateChanged, none,
              none);
  }
  void Stop() {
    FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }

  // Calls OnMessage directly and so skips the framework's dispatching, which
  // TheFrameworksRoutingDeliversTheFiveClasses covers. Without an object argument the message
  // names no scanned object.
  oru::result_t Deliver(uint32_t message_class, uint32_t message_id, cSerializable* payload,
                        belvok::ObjectRef* object = nullptr) {
    uint32_t length = 0xFFFFFFFF;
    product_platform::MessageArgs args{message_class, message_id, object, nullptr, nullptr, payload, &length};
    return logic->OnMessage(args);
  }
  void ProfileState(const char16_t* name, uint32_t state, uint32_t error = 0) {
    ProfileStateInfo info;
    info.sName = cStringObj(name);
    info.state = state;
    // TaskErrorCode gives a reference into the record, so this assignment writes the error into
    // info itself.
    TaskErrorCode(info) = error;
    Deliver(kProfileStateClass, kProfileStateId, &info);
  }

  // Adds the prefix the logic's trace lines carry. Has() and Count() both go through it, so tests
  // state only the text after the last tab.
  std::string Line(const std::string& text) const { return "bl\t[stat]\t" + text; }
  bool Has(uint32_t level, const std::string& text) const { return setting.HasLine(level, Line(text)); }
  size_t Count(const std::string& text) const { return setting.CountLine(Line(text)); }

  // The Error Watch items that left, in order.
  std::vector<updates::ErrorInfo> Errors() const {
    std::vector<updates::ErrorInfo> out;
    for (const auto& sent : transport.Sent()) {
      // Picks out the error records and skips what else was sent. The list is rebuilt from the
      // whole history at each call and so only grows; tests that repeat a step compare sizes
      // before and after.
      if (const auto* item = sent.get<error_watch::ProductErrorInfo>()) out.push_back(item->error_info);
    }
    return out;
  }
  std::vector<error_watch::DumpInfo> Dumps() const {
    std::vector<error_watch::DumpInfo> out;
    for (const auto& sent : transport.Sent()) {
      if (const auto* item = sent.get<error_watch::ProductDumpInfo>()) out.push_back(item->dump_info);
    }
    return out;
  }
  template <class T>
  std::vector<T> SentOf() const {
    std::vector<T> out;
    for (const auto& sent : transport.Sent()) {
      if (const auto* item = sent.get<T>()) out.push_back(*item);
    }
    return out;
  }
  std::vector<uint32_t> ScheduledIds() const {
    std::vector<uint32_t> ids;
    for (const auto& added : scheduler.Adds()) ids.push_back(added.id);
    return ids;
  }

  win32::ManualClock clock{kNow};
  // Installed before the members below are built and removed after they are gone, so they all run
  // at kNow. Moving it down would let some of them see the real time.
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::TempFolder folder;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> storage;
  oru::test::FakeEnvironment environment;
  // The framework's routing: profile states come to the default target,
  // detections to the root.
  belvok::ObjectRef default_target{};
  // Takes the address of default_target and is itself passed to setting on the next line, so these
  // members have to keep their order.
  product_platform::MessageDispatcher dispatcher{&default_target};
  product_platform::test::LogicTestSetting setting{&dispatcher, &environment};
  product_platform::test::EventBus bus{setting.locator,
                                       {bl_lib::IProductStateEvents::iid, bl_lib::IProductStartedEvents::iid,
                                        bl_lib::IProductGoingToStopEvents::iid, bl_lib::IProductSettingsSetEvents::iid,
                                        bl_lib::IProductSettingsChangedEvents::iid, bl::ISchedulerEvents::iid,
                                        bl_lib::IInitializationEvents::iid}};
  bl::test::SchedulerDouble scheduler;
  UpdateStateDouble update_state;
  ProductStatesDouble product_states;
  PermissionCheckerDouble permission;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  oru::test::FakeMetaInfoProvider meta;
  CategorizerDouble categorizer;
  CrashSubscriptionDouble crashes;
  UpdaterSubscriptionDouble updater;
  test::ScriptedSources::Script script;
  std::map<std::u16string, std::string> files;
  std::vector<std::u16string> opened;
  // Zero turns the override off. A test that sets it puts it back before the next object is
  // opened.
  uint64_t claimed_size = 0;
  std::map<uint32_t, oru::variant_t> user_context;
  std::map<uint32_t, std::u16string> task_profiles;
  bool scripted_protection = true;
  bool scripted_files = true;
  bool scripted_context = true;
  bool scripted_tasks = true;
  // By default the protection profile cannot be read, and states that depend on it are then let
  // through. A test has to set a non-negative result for protection_state to matter.
  oru::result_t protection_result = static_cast<oru::result_t>(0x8000004C);
  uint32_t protection_state = 0;
  StatisticsLogic* logic = nullptr;
};

// Computes the digest straight from the library, as a value independent of the hashing code under
// test.
std::array<uint8_t, 16> Md5Of(const std::string& bytes) {
  std::array<uint8_t, 16> md5{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), md5.data(), &length, EVP_md5(), nullptr);
  return md5;
}

// A detection as the protection tasks fill it.
void Fill(DetectObjectInfo& d, const char16_t* task, const char16_t* name, uint32_t status, uint32_t type) {
  d.taskType = cStringObj(task);
  d.objectName = cStringObj(name);
  d.topObjectName = cStringObj(name);
  d.threatName = cStringObj(u"HEUR:Test");
  // This profile name maps to action id 6, which the object information test expects. Tests on
  // action ids replace it.
  d.profileName = cStringObj(u"Scan_Objects$1");
  d.detectStatus = status;
  d.detectType = type;
  // With process 0 there is no application to describe, so the logic traces a failed query and
  // sends the record without it. The host services test sets a real process id instead.
  d.processId = 0;
}

// Ties the registration record to fixed ids. The lists end with a zero id, and the helper also
// takes a null list as empty. The comparison is ordered, so a mere change of order fails too.
TEST_F(StatisticsLogicTest, TheRecordNamesTheLogicAndWhatItNeeds) {
  const auto& r = kStatisticsLogicRegistration;
  EXPECT_EQ(r.clsid, 0x18C79D60u);
  const auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  EXPECT_EQ(list(r.requiredInterfaces), (std::vector<uint32_t>{0xD802FAB0, 0xE2E06DE0, 0x7911C7F5}));
  EXPECT_EQ(list(r.publishedInterfaces), (std::vector<uint32_t>{0xC9D53ADA, 0x027E7FC0}));
  EXPECT_EQ(list(r.receivedEvents), (std::vector<uint32_t>{0x9F265698, 0x9C8173CC}));
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0xA38EC48C, 0xCDFA4100, 0x3483E482, 0xA6711ADA,
                                                             0x7974AD5F, 0x7179329B, 0x0CFFE8A9}));
}

TEST_F(StatisticsLogicTest, WithoutThePermissionCheckerTheLogicIsNotMade) {
  setting.locator.Provide(licensing::agreements::IPermissionChecker::iid, nullptr);
  EXPECT_THROW(Make(), oru::GetInterfaceException);
  // Keeps the pointer null so that the destructor's Destroy() has nothing to release.
  logic = nullptr;
}

TEST_F(StatisticsLogicTest, ServesBothInterfaces) {
  Make();
  for (const oru::iid_t iid : {IPasswordStatistics::iid, ISafeBrowserStatistics::iid}) {
    void* out = nullptr;
    ASSERT_EQ(logic->QueryInterface(iid, &out), oru::sOk);
    // QueryInterface added a reference for each interface; without this Release the logic would
    // outlive Destroy().
    static_cast<oru::IObject*>(out)->Release();
  }
}

// Only detections wait for initialisation. A detection that comes early is traced and lost, not
// queued, while a profile state is handled at once, and handling it does not mark the logic as
// initialised.
TEST_F(StatisticsLogicTest, BeforeInitialisationDetectionsAreDroppedButProfileStatesHandled) {
  Make();
  DetectObjectInfo detect;
  detect.taskType = cStringObj(u"httpscan");
  Deliver(kEventsImportantClass, 0, &detect);
  EXPECT_TRUE(Has(500, "Statistics logic isn't initialized yet"));
  ProfileState(u"Scan_Qscan", kProfileFailed, 0x80000040);
  EXPECT_TRUE(Has(700, "Profile State changed notification, profile = Scan_Qscan, state = 0x004000f0"));
  EXPECT_FALSE(logic->initialized());
}

// The process monitor, the MD5 provider and the path coder are optional: each one missing costs a
// trace line at 300, and initialisation still completes. The single schedule added is the one that
// later starts the reporting of product states.
TEST_F(StatisticsLogicTest, InitialisationWithoutHostServicesSchedulesTheFirstPass) {
  Make();
  Initialize();
  EXPECT_TRUE(logic->initialized());
  EXPECT_TRUE(Has(300, "Failed to init process monitor, err = 0x80000001"));
  EXPECT_TRUE(Has(300, "Failed to init module MD5 hash provider, err = 0x80000001"));
  EXPECT_TRUE(Has(300, "Failed to init file path coder, err = 0x80000001"));
  ASSERT_EQ(scheduler.Adds().size(), 1u);
  EXPECT_EQ(scheduler.Adds()[0].id, kProductStateScheduleId);
  EXPECT_EQ(scheduler.Adds()[0].name, "ProductStateTraceStart");
  EXPECT_TRUE(Has(700, "statistics initialization finished"));
}

// Delivers a payload that is no detection and looks only at the trace. Three classes leave exactly
// one line, and the scan class leaves none. The fifth class, that of profile states, has its own
// tests.
TEST_F(StatisticsLogicTest, RoutingOfTheFiveClasses) {
  Make();
  Initialize();
  struct Case {
    uint32_t message_class;
    bool traced;
  };
  for (const Case c : {Case{kEventsImportantClass, true}, Case{kEventsCriticalClass, true},
                       Case{kObjectActionClass, true}, Case{kScanEventsClass, false}}) {
    // Each pass counts all the lines in the tracer, so what came before has to go.
    setting.tracer.ClearRecords();
    ProfileStateInfo unknown;  // a serialisable of none of the detection ids
    Deliver(c.message_class, kScanDetectId, &unknown);
    EXPECT_EQ(Has(500, "MsgReceive: pmc_EVENTS_IMPORTANT(pmc_EVENTS_CRITICAL), id = 0x00160c00"), c.traced)
        << std::hex << c.message_class;
    EXPECT_EQ(setting.tracer.Lines().size(), c.traced ? 1u : 0u);
  }
  // The critical class is the important one: the filter sees 0x10F87D4C.
  DetectObjectInfo detect;
  detect.taskType = cStringObj(u"pdm");
  detect.detectStatus = 1;
  setting.tracer.ClearRecords();
  Deliver(kEventsCriticalClass, 0, &detect);
  EXPECT_TRUE(Has(500, "Received event: object detected msgClsId = 0x10f87d4c taskType = pdm"));
  // Reaching the status check proves that the critical message came into the same filter as an
  // important one.
  EXPECT_TRUE(Has(700, "Detect is skipped by detect status = 1"));
}

TEST_F(StatisticsLogicTest, TheFrameworksRoutingDeliversTheFiveClasses) {
  Make();
  Initialize();
  uint32_t length = 0xFFFFFFFF;
  ProfileStateInfo failed;
  failed.sName = cStringObj(u"Scan_Qscan");
  failed.state = kProfileFailed;
  TaskErrorCode(failed) = 5;
  // Profile states are addressed to the default target, while the detections below go to the root
  // object. The dispatcher has to serve both.
  EXPECT_EQ(loaded.root.Deliver(&default_target, kProfileStateClass, kProfileStateId, nullptr, nullptr, nullptr,
                                &failed, &length),
            0);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].error_type, 4u);
  struct Case {
    uint32_t message_class;
    uint32_t message_id;
    bool action;
    bool sent;
  };
  // The scan class counts only with kScanDetectId: the same detection under id 0 is not sent. The
  // action class is delivered but sends nothing.
  for (const Case c : {Case{kEventsImportantClass, 0, false, true}, Case{kEventsCriticalClass, 0, false, true},
                       Case{kScanEventsClass, kScanDetectId, false, true}, Case{kScanEventsClass, 0, false, false},
                       Case{kObjectActionClass, 0, true, false}}) {
    const size_t before = transport.SentCount();
    ObjectActionRequest action;
    DetectObjectInfo detect;
    // Binds to the base part of whichever record the case uses, so Fill() serves both and the
    // framework still receives the full object.
    DetectObjectInfo& d = c.action ? static_cast<DetectObjectInfo&>(action) : detect;
    Fill(d, u"pdm", u"/data/none.bin", 6, 0);
    EXPECT_EQ(loaded.root.Deliver(loaded.root.Object(), c.message_class, c.message_id, nullptr, nullptr, nullptr, &d,
                                  &length),
              0);
    EXPECT_EQ(transport.SentCount(), before + (c.sent ? 1 : 0)) << std::hex << c.message_class << " " << c.message_id;
  }
}

// Make() alone subscribes to the updater but not to crash events, so Stop() must not unsubscribe
// from the latter. The schedule is removed even though it was never added here, since Initialize()
// did not run.
TEST_F(StatisticsLogicTest, StopRemovesTheScheduleAndUnsubscribesOnlyWhatIsHeld) {
  Make();
  EXPECT_NE(logic->updater_subscription(), -1);
  EXPECT_EQ(logic->dump_subscription(), -1);
  Stop();
  EXPECT_EQ(scheduler.Removes(), (std::vector<uint32_t>{kProductStateScheduleId}));
  EXPECT_EQ(updater.unsubscribed, 1);
  EXPECT_EQ(crashes.unsubscribed, 0);
  EXPECT_EQ(logic->updater_subscription(), -1);
}

// A state is reported when it appears, not while it lasts. The first change comes before the
// scheduled pass and sends nothing; the pass sends one error; the same set again adds none. After
// an empty set the state counts as new, which makes two. "TasksMalfunction" is filtered out
// throughout.
TEST_F(StatisticsLogicTest, ProductStatesGoOncePerAppearance) {
  Make();
  Initialize();
  product_states.states = {"TasksMalfunction", "LicenseExpired"};
  StateChanged();
  EXPECT_TRUE(Has(700, "OnProductStateChanged: It's no time to send statistics yet"));
  Scheduled(kProductStateScheduleId);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].error_type, 1u);
  EXPECT_EQ(Errors()[0].error_info, u"LicenseExpired");
  EXPECT_EQ(Errors()[0].root_index_file_name, u"/var/bases/index");
  EXPECT_TRUE(Has(700, "ProcessProductStates: state TasksMalfunction is filtered out"));
  // No update is known in this test, so the time is printed as a zero file time, which is the
  // start of the year 1601.
  EXPECT_TRUE(Has(800,
                  "[error_type=1];[error_system=0];[error_detail=0];[error_info=LicenseExpired];"
                  "[root_index_file_name=/var/bases/index];[update_date_local=];[update_date_server=];"
                  "[last_update_time=1601-01-01T00:00:00.000Z];"));
  StateChanged();  // the same set
  EXPECT_EQ(Errors().size(), 1u);
  product_states.states = {};
  StateChanged();
  product_states.states = {"LicenseExpired"};
  StateChanged();
  EXPECT_EQ(Errors().size(), 2u);
  Scheduled(kProductStateScheduleId);  // once started, later firings change nothing
  EXPECT_EQ(Count("StartTraceProductState: Process current product state"), 1u);
}

// "TasksNotRunning" is rejected for protection states 0x300021 and 0xD0, and accepted for
// 0x300031. It is also accepted when the state cannot be read: a failed read lets the report
// through. "NotImportantTasksDisabled" is rejected in each of the four cases.
TEST_F(StatisticsLogicTest, StatesThatDependOnProtection) {
  struct Case {
    oru::result_t read;
    uint32_t state;
    bool accepted;
  };
  for (const Case c : {Case{0, 0x300021, false}, Case{0, 0xD0, false}, Case{0, 0x300031, true},
                       Case{static_cast<oru::result_t>(0x8000004C), 0, true}}) {
    Make();
    // Takes effect although the logic already exists, because the hook reads these two members
    // when it is called.
    protection_result = c.read;
    protection_state = c.state;
    EXPECT_EQ(logic->FilterProductState("TasksNotRunning"), c.accepted) << std::hex << c.state;
    EXPECT_FALSE(logic->FilterProductState("NotImportantTasksDisabled"));
    Destroy();
  }
}

TEST_F(StatisticsLogicTest, TheProtectionStateComesFromTheFrameworksTaskManager) {
  belvok_host::InstallTaskManager(loaded.root);
  // Has to come before Make(): the hook is then left empty and the state is read from the profile
  // table filled below.
  scripted_protection = false;
  Make();
  EXPECT_TRUE(logic->FilterProductState("TasksNotRunning"));  // no such profile yet
  EXPECT_TRUE(Has(700, "FilterProductState: Can't get protection profile, 0x8000004c"));
  belvok_host::TaskProfile protection;
  protection.name = "Protection";
  protection.run_state = 0x300021;
  loaded.root.Profiles().Add(protection);
  EXPECT_FALSE(logic->FilterProductState("TasksNotRunning"));
  EXPECT_TRUE(Has(700, "FilterProductState: protection state = 0x00300021"));
  loaded.root.Profiles().SetRunState("Protection", 0x300031);
  EXPECT_TRUE(logic->FilterProductState("ProtectionNotRunning"));
  loaded.root.Profiles().Clear();
}

// Protection starting to run adds the product state schedule a second time under the same id. A
// failing profile is reported once however often the failure repeats; running in between resets
// that, so the next failure, here with code 2, goes out again.
TEST_F(StatisticsLogicTest, ProtectionRunningReschedulesAndFailingProfilesGoOnce) {
  Make();
  Initialize();
  ProfileState(u"Protection", kProfileRunning);
  ASSERT_EQ(scheduler.Adds().size(), 2u);
  EXPECT_EQ(scheduler.Adds()[1].id, kProductStateScheduleId);
  ProfileState(u"Scan_Qscan", kProfileFailed, 0x80000040);
  ProfileState(u"Scan_Qscan", kProfileFailed, 0x80000040);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].error_type, 4u);
  EXPECT_EQ(Errors()[0].error_detail, 0x80000040u);
  EXPECT_EQ(Errors()[0].error_info, u"Scan_Qscan");
  ProfileState(u"Scan_Qscan", kProfileRunning);
  ProfileState(u"Scan_Qscan", kProfileFailed, 2);
  EXPECT_EQ(Errors().size(), 2u);
}

// Traces four codes through the mapping. Error 6 leaves as 0x85DC0006 with its text dropped, and
// 12 as 0x05DC000C with its text kept. Code 11 on the finished notification leaves as 0x05DC000B
// without text. 0x85DC0006 given as input, 2245787654 in decimal, is not in the set and is only
// traced.
TEST_F(StatisticsLogicTest, UpdaterErrorCodes) {
  Make();
  Initialize();
  updater.Publish(kUpdaterError, 6, u"ignored");
  updater.Publish(kUpdaterError, 0x85DC0006, u"");
  EXPECT_TRUE(Has(300, "Updater error code (2245787654) was not found in the set for sending"));
  updater.Publish(kUpdaterError, 12, u"no space");
  updater.Publish(kUpdaterFinished, 11, u"not sent");
  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].error_type, 5u);
  EXPECT_EQ(errors[0].error_system, 0x85DC0006u);
  EXPECT_EQ(errors[0].error_info, u"");
  EXPECT_EQ(errors[1].error_system, 0x05DC000Cu);
  EXPECT_EQ(errors[1].error_info, u"no space");
  EXPECT_EQ(errors[2].error_system, 0x05DC000Bu);
  EXPECT_EQ(errors[2].error_info, u"");

  // Setting word129 to zero turns updater errors off from the next notification on. Code 6, which
  // was sent above, now gives only a trace line and the count stays at 3.
  cBLSettings off;
  off.word129 = 0;
  FireEvent(bus[bl_lib::IProductSettingsSetEvents::iid], &bl_lib::IProductSettingsSetEvents::OnSettingsSet,
            static_cast<const cBLSettings*>(&off));
  updater.Publish(kUpdaterError, 6, u"");
  EXPECT_TRUE(Has(700, "Sending of the updater error codes is disabled"));
  EXPECT_EQ(Errors().size(), 3u);
}

TEST_F(StatisticsLogicTest, UpdaterNotificationsComeThroughTheLegacyEventSink) {
  // Replaces the double by the real sink, so notifications take the path OnRecordEvent, then the
  // logic. It has to be provided before Make(), where the logic subscribes.
  oru::objptr_t<bl_lib::LegacyEventSinkStub> stub(new bl_lib::LegacyEventSinkStub(setting.context));
  setting.locator.Provide(IRecordEventsSubscription::iid, static_cast<IRecordEventsSubscription*>(stub.get()));
  Make();
  Initialize();
  UpdaterNotification notification;
  notification.id = kUpdaterError;
  notification.code = 6;
  oru::anyptr_holder_t holder;
  holder.value = &notification;
  holder.serid = kUpdaterNotificationId;
  EXPECT_EQ(stub->OnRecordEvent(nullptr, holder), 0);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].error_system, 0x85DC0006u);
  Stop();  // unsubscribed: later notifications reach nothing
  EXPECT_EQ(stub->OnRecordEvent(nullptr, holder), 0);
  EXPECT_EQ(Errors().size(), 1u);
  // The stub is local to this test. The logic is destroyed and the fixture's double put back, so
  // that the locator keeps no pointer to an object that is about to go.
  Destroy();
  setting.locator.Provide(IRecordEventsSubscription::iid, &updater);
}

// The date is written in two steps: one notification announces it, and the finished notification
// commits it. A finish without a pending date writes nothing, so the stored value still reads as
// the empty default. The second logic starts from the same storage and puts "D1" into its first
// error record.
TEST_F(StatisticsLogicTest, InstalledUpdateDateSurvivesARestart) {
  Make();
  Initialize();
  updater.Publish(kUpdaterFinished, 0, u"");  // no pending date: nothing written
  {
    oru::objptr_t<bl::IPersistentValue> stored(
        storage->GetValue("Statistics", "InstalledUpdateDate", oru::variant_t(oru::string16_t())));
    EXPECT_EQ(stored->Get().get<oru::string16_t>(), u"");
  }
  updater.Publish(kUpdaterInstalledDate, 0, u"D1");
  updater.Publish(kUpdaterFinished, 0, u"");
  Destroy();

  Make();
  Initialize();
  ProfileState(u"Scan_Qscan", kProfileFailed, 1);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].update_date_local, u"D1");
}

TEST_F(StatisticsLogicTest, DumpsCloseToTheLastUpdate) {
  // File times count units of 100 nanoseconds, so this is 100 seconds before kNow.
  constexpr uint64_t kUpdate = kNow - 1'000'000'000ull;
  struct Case {
    uint64_t last;
    uint64_t dump;
    bool sent;
  };
  // The window is inclusive: a dump at exactly kDumpWindow after the update is sent, one unit
  // later is not. A dump 5 units before the update is sent as well, so the check must not treat a
  // negative distance as a huge unsigned one. Without a known update nothing is sent.
  for (const Case c : {Case{kUpdate, kUpdate + kDumpWindow, true}, Case{kUpdate, kUpdate + kDumpWindow + 1, false},
                       Case{kNoUpdate, kUpdate, false}, Case{kUpdate, kUpdate - 5, true}}) {
    transport.SetAnswer(0);
    Make();
    // Both events are fired before the crash subscription is checked. After Make() alone it does
    // not exist yet, as the Stop test shows.
    Start();
    Initialize();
    update_state.last = c.last;
    const size_t before = Dumps().size();
    ASSERT_NE(crashes.sink, nullptr);
    crashes.sink->OnCrash(u"C:\\Program Files\\app\\svc.exe", u"core.dll", true, c.dump);
    EXPECT_EQ(Dumps().size() - before, c.sent ? 1u : 0u) << c.dump - c.last;
    EXPECT_EQ(Count("Info about dump was sent"), c.sent ? 1u : 0u);
    if (c.sent) {
      const auto dump = Dumps().back();
      EXPECT_EQ(dump.dump_type, 1u);
      // Of the path in the event only the file name leaves, without the folders.
      EXPECT_EQ(dump.fault_process_name, u"svc.exe");
      EXPECT_EQ(dump.fault_module_name, u"core.dll");
      EXPECT_EQ(dump.dump_create_time, c.dump);
    }
    Destroy();
    // The trace is counted per case at the top of the loop, while the transport keeps its history
    // and is compared by difference.
    setting.tracer.ClearRecords();
  }
}

// The launch type depends on both results: -1 with 0 gives 1, 5 with -1 gives 0, and -1 with -1
// gives 2. In the protection result 0xA0500036 becomes 8, while its neighbour 0xA0500037 becomes
// 0.
TEST_F(StatisticsLogicTest, SecureBrowserLaunchTable) {
  Make();
  struct Case {
    int32_t launch;
    int32_t protect;
    uint8_t launch_type;
    uint8_t protection;
  };
  for (const Case c : {Case{-1, 0, 1, 1}, Case{5, -1, 0, 0}, Case{-1, -1, 2, 0},
                       Case{0, static_cast<int32_t>(0xA0500036), 0, 8},
                       Case{0, static_cast<int32_t>(0xA0500037), 0, 0}}) {
    const size_t before = SentOf<SafeBrowserLaunch>().size();
    EXPECT_GE(logic->SendSafeBrowserLaunch(u"scheme://user:pw@host:8080/p?q#f", u"", false, 12, u"one", u"two",
                                           c.launch, c.protect),
              0);
    const auto sent = SentOf<SafeBrowserLaunch>();
    ASSERT_EQ(sent.size(), before + 1);
    // The user name, password, query and fragment are removed, while the port and the path stay.
    EXPECT_EQ(sent.back().url, u"scheme://host:8080/p");
    EXPECT_EQ(sent.back().launchType, c.launch_type) << c.launch << " " << c.protect;
    EXPECT_EQ(sent.back().browserProtectionResult, c.protection) << c.protect;
  }
  // With this answer nothing needs to be sent. Both calls then return 0, so a caller cannot tell
  // "not wanted" from success by the result.
  checker.SetAnswer("0x43def103", 1);
  checker.SetAnswer("0x664c7d47", 1);
  const size_t before = transport.SentCount();
  EXPECT_EQ(logic->SendSafeBrowserLaunch(u"https://a.test/", u"", true, 1, u"", u"", 0, 0), 0);
  EXPECT_EQ(logic->SendPasswordEvent(3), 0);
  EXPECT_EQ(transport.SentCount(), before);
}

TEST_F(StatisticsLogicTest, UrlChangesAskTheBasesWithTheUrlAsGiven) {
  Make();
  EXPECT_EQ(logic->SendUrlChange(u"https://u:p@site.test/a?tok=1", 2, 3), 0);
  ASSERT_EQ(categorizer.asked.size(), 1u);
  EXPECT_EQ(categorizer.asked[0], u"https://u:p@site.test/a?tok=1");
  const auto sent = SentOf<error_watch::UserUrlChange>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, u"https://site.test/a");
  EXPECT_TRUE(sent[0].inBases);
  EXPECT_TRUE(sent[0].isPersistentChange);
  EXPECT_EQ(sent[0].changeInitiator, 0);

  // The double still sets inBases to true, but the record says false: the output of a failed
  // lookup is not used. The failure is traced and the record is sent anyway.
  categorizer.answer = static_cast<oru::result_t>(0x80000001);
  EXPECT_EQ(logic->SendUrlChangeEx(u"https://site.test/b", u"https://ref.test/r?x#y", 4, true, 0), 0);
  EXPECT_TRUE(Has(300, "CategorizeUrl error 0x80000001"));
  const auto ex = SentOf<error_watch::UserUrlChange>().back();
  EXPECT_EQ(ex.referer, u"https://ref.test/r");
  EXPECT_EQ(ex.editAction, 0u);
  EXPECT_EQ(ex.changeInitiator, 1);
  EXPECT_FALSE(ex.inBases);
  // A text that does not parse is the parser's failure, caught.
  EXPECT_LT(logic->SendUrlChange(u"http://[::1", 0, 0), 0);
}

TEST_F(StatisticsLogicTest, SafeBankingErrorsGoAsErrorInfo) {
  Make();
  Initialize();
  // The code and the detail pass unchanged into error_system and error_detail; the type 6 marks
  // where the error came from.
  EXPECT_EQ(logic->SendSafeBankingError(0xA0500001, 7), 0);  // sent: 1, mapped to 0
  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error_type, 6u);
  EXPECT_EQ(errors[0].error_system, 0xA0500001u);
  EXPECT_EQ(errors[0].error_detail, 7u);
  EXPECT_TRUE(Has(700, "SafeBanking error code (0xa0500001) and detail (0x00000007) was sent. Status: 0x00000001"));
}

// A checker that fails by throwing, as a failed allocation beneath would.
class ThrowingChecker final : public oru::UncountedObjectImpl<IStatisticsSendChecker> {
 public:
  oru::result_t NeedToSend(const char16_t*, uint32_t, IStatisticsTransport**) override {
    throw oru::RuntimeError(__FILE__, __LINE__, oru::string16_t(u"checker failed"));
  }

 protected:
  void DeleteThis() override {}
};

// The exception is thrown inside the send check, and each of the three calls turns it into a
// negative result instead of letting it reach the caller.
TEST_F(StatisticsLogicTest, ExceptionsBeneathPasswordAndSafeBankingAreCaught) {
  Make();
  Initialize();
  ThrowingChecker throwing;
  setting.locator.Provide(IStatisticsSendChecker::iid, &throwing);
  EXPECT_LT(logic->SendPasswordEvent(1), 0);
  EXPECT_LT(logic->SendSafeBankingError(1, 2), 0);
  EXPECT_LT(logic->SendSafeBrowserLaunch(u"https://a.test/", u"", true, 1, u"", u"", 0, 0), 0);
  // The throwing checker is a local object, so the fixture's own is put back before it goes out of
  // scope.
  setting.locator.Provide(IStatisticsSendChecker::iid, &checker);
}

// Each row differs from a passing detection in one respect, apart from the duplicate one. Status 6
// passes by itself, status 5 only with type 4. The row that is both duplicate and silent is traced
// as a duplicate, which fixes the order of the two checks. An action record is ignored on the
// action class but sent on the critical class.
TEST_F(StatisticsLogicTest, TheDetectionFilter) {
  Make();
  Initialize();
  struct Case {
    const char* name;
    uint32_t message_class;
    const char16_t* task;
    uint32_t status;
    uint32_t type;
    uint32_t flags;
    uint32_t silent;
    bool action;
    const char* trace;  // at 700; null: the detection went
  };
  const Case cases[] = {
      {"status 5 with code 4", kEventsImportantClass, u"pdm", 5, 4, 0, 0, false, nullptr},
      {"status 6", kScanEventsClass, u"pdm", 6, 0, 0, 0, false, nullptr},
      {"status 5 with code 3", kEventsImportantClass, u"pdm", 5, 3, 0, 0, false, "Detect is skipped by detect status = 5"},
      {"duplicate and silent", kEventsImportantClass, u"pdm", 6, 0, DetectObjectInfo::kDuplicate, 1, false,
       "Detect is skipped as duplicate"},
      {"silent", kEventsImportantClass, u"pdm", 6, 0, 0, 1, false, "Object detected by silent scan, skip"},
      {"no transport", kEventsImportantClass, u"ids", 6, 0, 0, 0, false, "Transport isn't ready for task type: ids"},
      {"action on the action class", kObjectActionClass, u"pdm", 6, 0, 0, 0, true, "Event has been ignored"},
      {"action on the critical class", kEventsCriticalClass, u"pdm", 6, 0, 0, 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setting.tracer.ClearRecords();
    const size_t before = transport.SentCount();
    ObjectActionRequest action;
    DetectObjectInfo detect;
    DetectObjectInfo& d = c.action ? static_cast<DetectObjectInfo&>(action) : detect;
    Fill(d, c.task, u"/data/sample.bin", c.status, c.type);
    d.flags = c.flags;
    d.silentScan = c.silent;
    // The scan class is given its detection id, since under another id it does not send
    // detections.
    Deliver(c.message_class, c.message_class == kScanEventsClass ? kScanDetectId : 0, &d);
    if (c.trace == nullptr) {
      EXPECT_EQ(transport.SentCount(), before + 1);
      EXPECT_TRUE(Has(500, "Event (pdm) has been sent via DNX transport"));
    } else {
      EXPECT_EQ(transport.SentCount(), before);
      EXPECT_TRUE(Has(700, c.trace));
      // For an action record the "ignored" line is itself the one expected at 700, so the extra
      // line at 500 is checked for plain detections only.
      if (!c.action) {
        EXPECT_TRUE(Has(500, "Event has been ignored"));
      }
    }
  }
}

// Goes through the sources of size and digests: the detector's values, the bytes read from the
// object, and cleared values. FillDetectInfo is called directly, so each block starts with a fresh
// record and no filter applies.
TEST_F(StatisticsLogicTest, ObjectInformation) {
  Make();
  Initialize();
  const std::string bytes = "the detected object's bytes";
  files[u"/data/sample.bin"] = bytes;
  const uint8_t zeros[16] = {};
  const uint8_t supplied[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  {  // a URL object is never opened; without a handle it takes the detector's values
    DetectObjectInfo d;
    Fill(d, u"httpscan", u"https://u:p@site.test/x?tok=1", 6, 0);
    d.objectType = 0x10006;
    d.objectMd5 = supplied;
    d.objectMd5Length = 16;
    d.objectSize = 77;
    cStatDetectInfo info;
    logic->FillDetectInfo(d, nullptr, &info);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(info.objectSize, 77u);
    EXPECT_EQ(info.objectMd5[0], 1);
    EXPECT_EQ(info.objectName, u"https://site.test/x");
    EXPECT_TRUE(Has(700, "Object name: https://site.test/x"));
    // The query is kept out of the trace as well as out of the record.
    EXPECT_EQ(setting.CountContaining("tok=1"), 0u);
    EXPECT_EQ(info.actionId, 6u);
  }
  {  // a supplied MD5 of zeros is not used; the computed values are
    DetectObjectInfo d;
    Fill(d, u"pdm", u"/data/sample.bin", 6, 0);
    d.objectMd5 = zeros;
    d.objectMd5Length = 16;
    d.objectSize = 5;
    cStatDetectInfo info;
    logic->FillDetectInfo(d, nullptr, &info);
    EXPECT_EQ(info.objectSize, bytes.size());
    // The zeros given as the detector's digest must not win over the computed one, although their
    // length of 16 is valid. The size follows the same choice: the bytes read, not the 5 supplied.
    EXPECT_NE(info.objectMd5, (std::array<uint8_t, 16>{}));
    EXPECT_NE(info.objectSha2, (std::array<uint8_t, 32>{}));
    EXPECT_EQ(info.objectName, u"sample.bin");
  }
  {  // claimed and processed sizes differ: the supplied values stay, no SHA-256
    // The object claims 1000 bytes but delivers fewer. Its digest would describe an incomplete
    // object, so the detector's size 9 and MD5 stay and the SHA-256 is left at zero.
    claimed_size = 1000;
    DetectObjectInfo d;
    Fill(d, u"pdm", u"/data/sample.bin", 6, 0);
    d.objectMd5 = supplied;
    d.objectMd5Length = 16;
    d.objectSize = 9;
    cStatDetectInfo info;
    logic->FillDetectInfo(d, nullptr, &info);
    EXPECT_EQ(info.objectSize, 9u);
    EXPECT_EQ(info.objectMd5[15], 16);
    EXPECT_EQ(info.objectSha2, (std::array<uint8_t, 32>{}));
    claimed_size = 0;
  }
  {  // size 0 clears the hashes
    files[u"/data/empty.bin"] = "";
    DetectObjectInfo d;
    Fill(d, u"pdm", u"/data/empty.bin", 6, 0);
    cStatDetectInfo info;
    logic->FillDetectInfo(d, nullptr, &info);
    EXPECT_EQ(info.objectSize, 0u);
    EXPECT_EQ(info.objectMd5, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(info.objectSha2, (std::array<uint8_t, 32>{}));
  }
  struct Probe {
    const char16_t* task;
    bool probed;
  };
  // The object type is the same in all three rows, so the answer depends on the task: "bss" and
  // "pdm" may look into the object, "httpscan" may not.
  for (const Probe p : {Probe{u"bss", true}, Probe{u"pdm", true}, Probe{u"httpscan", false}}) {
    setting.tracer.ClearRecords();
    DetectObjectInfo d;
    Fill(d, p.task, u"/data/sample.bin", 6, 0);
    d.objectType = 0x5001;
    cStatDetectInfo info;
    logic->FillDetectInfo(d, nullptr, &info);
    EXPECT_TRUE(Has(700, std::string("can probe into object: ") + (p.probed ? "true" : "false")));
  }
  {  // no application: traced, the record still goes
    setting.tracer.ClearRecords();
    DetectObjectInfo d;
    Fill(d, u"pdm", u"/data/sample.bin", 6, 0);
    const size_t before = transport.SentCount();
    Deliver(kEventsImportantClass, 0, &d);
    EXPECT_TRUE(Has(500, "Failed to query application info, err = 0x80000046"));
    EXPECT_EQ(transport.SentCount(), before + 1);
  }
}

TEST_F(StatisticsLogicTest, AWebDetectionLeavesWithReducedUrlsAndTheFileDigests) {
  Make();
  Initialize();
  std::string bytes(3000, 'x');
  // The bytes are stored under the full URL, so the object has to be opened by the name in the
  // message. Reducing the URL first would find nothing here.
  files[u"https://u:p@site.test/a?tok=1"] = bytes;
  // These three keys supply the referer, the host address and the file name, as the expectations
  // below show. The referer still has its query and fragment, which must not leave.
  user_context[0xB9F99CDD] = oru::variant_t(oru::string8_t("https://ref.test/page?session=9#top"));
  user_context[0x812DB970] = oru::variant_t(oru::string8_t("10.1.2.3"));
  user_context[0x976F5C34] = oru::variant_t(oru::string8_t("a.html"));
  DetectObjectInfo d;
  Fill(d, u"httpscan", u"https://u:p@site.test/a?tok=1", 6, 0);
  Deliver(kEventsImportantClass, 0, &d);
  const auto sent = SentOf<DnxWavDetectInfo>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(checker.Asked().back(), "0x38273a6f");
  EXPECT_EQ(sent[0].url, u"https://site.test/a");
  EXPECT_EQ(sent[0].referer, u"https://ref.test/page");
  EXPECT_EQ(sent[0].mime_file_name, u"a.html");
  EXPECT_EQ(sent[0].host_ip, 0x0A010203u);
  EXPECT_EQ(sent[0].object_size, bytes.size());
  std::array<uint8_t, 16> md5{};
  std::array<uint8_t, 32> sha{};
  test::MemoryObjectIo io(bytes);
  uint64_t claimed = 0, processed = 0;
  ASSERT_EQ(HashObject(io, &claimed, &md5, &sha, &processed), 0);
  EXPECT_EQ(sent[0].object_md5, md5);
  EXPECT_EQ(sent[0].object_sha2, sha);
  // Nothing of the credentials or queries reaches the traces either.
  EXPECT_EQ(setting.CountContaining("tok=1"), 0u);
  EXPECT_EQ(setting.CountContaining("u:p@"), 0u);
}

TEST_F(StatisticsLogicTest, TheUserContextIsTheDetectedObjectsCustomProperty) {
  scripted_context = false;
  Make();
  Initialize();
  // The root gives the name the id the logic registered.
  uint32_t id = 0;
  // Registering the same name and type again yields the id the logic already got, and that is how
  // the test learns it. It must therefore run after the logic has registered.
  ASSERT_EQ(belvok::ObjectOperation<RegisterCustomPropertyOp>(loaded.root.Object(), kOpRegisterCustomProperty)(
                loaded.root.Object(), kUserContextPropertyName, kUserContextPropertyType, &id),
            0);
  // The upper 16 bits of the id repeat the property type.
  EXPECT_EQ(id & 0xFFFF0000u, kUserContextPropertyType);
  {  // the scanned object: an IO over the downloaded bytes
    std::ofstream out(folder.File("download.bin"), std::ios::binary);
    out << "downloaded";
  }
  belvok::ObjectRef* object = belvok_host::OpenFileIoObject(folder.Wide("download.bin"));
  ASSERT_NE(object, nullptr);
  const auto bag = belvok_host::UserContextBag::Create();
  bag->Set(0xB9F99CDD, oru::variant_t(oru::string8_t("https://ref.test/page?session=9#top")));
  // An IPv6 address fills host_ipv6, starting with 0xFE, and leaves the IPv4 field at 0.
  bag->Set(0x812DB970, oru::variant_t(oru::string8_t("fe80::1")));
  bag->Set(0x976F5C34, oru::variant_t(true));  // a value of another type counts as absent
  ASSERT_EQ(belvok::SystemOperation<belvok::SetPointerPropertyOp>(object, belvok::kOpSetPointerProperty)(
                belvok::SystemOf(object), id, static_cast<IUserContext*>(bag.get())),
            0);
  // A decoy of 100 bytes under the message's name. The expected size is 10, the length of
  // "downloaded", so the bytes came from the object passed with the message.
  files[u"https://u:p@site.test/a?tok=1"] = std::string(100, 'x');
  DetectObjectInfo d;
  Fill(d, u"httpscan", u"https://u:p@site.test/a?tok=1", 6, 0);
  Deliver(kEventsImportantClass, 0, &d, object);
  auto sent = SentOf<DnxWavDetectInfo>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, u"https://site.test/a");
  EXPECT_EQ(sent[0].referer, u"https://ref.test/page");
  EXPECT_EQ(sent[0].host_ipv6[0], 0xFE);
  EXPECT_EQ(sent[0].host_ip, 0u);
  EXPECT_TRUE(sent[0].mime_file_name.empty());
  EXPECT_EQ(sent[0].object_size, 10u);  // read from the object itself
  EXPECT_TRUE(Has(500, "GetMimeFileName failed: 0x80000042"));
  EXPECT_EQ(setting.CountContaining("session=9"), 0u);

  // Without an object nothing is read; the record still goes.
  setting.tracer.ClearRecords();
  // Without an object the user context cannot be looked up. That costs the referer and an error
  // line, not the record.
  Deliver(kEventsImportantClass, 0, &d);
  sent = SentOf<DnxWavDetectInfo>();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].referer.empty());
  EXPECT_TRUE(Has(300, "Check failed: hObject, key = 0xb9f99cdd"));
  // The test opened this object, so the test closes it; the logic only borrows it during the
  // message.
  belvok::SystemOperation<belvok::CloseOp>(object, belvok::kOpClose)(belvok::SystemOf(object));
}

TEST_F(StatisticsLogicTest, WithoutTheRegistrationTheUserContextIsNeverRead) {
  // Removing the handler makes the registration fail, so the property id stays 0. Each later read
  // then stops at its own check instead of asking the object for property 0, and the record is
  // still sent.
  loaded.root.SetOpHandler(belvok_host::BelvokRoot::Table::Object, kOpRegisterCustomProperty, nullptr);
  scripted_context = false;
  Make();
  Initialize();
  EXPECT_TRUE(Has(300, "Failed to register npUserContext property: 0x80000042"));
  DetectObjectInfo d;
  Fill(d, u"httpscan", u"https://site.test/a", 6, 0);
  Deliver(kEventsImportantClass, 0, &d);
  EXPECT_TRUE(Has(300, "Check failed: npUserContextPropId != 0, key = 0x812db970"));
  EXPECT_EQ(SentOf<DnxWavDetectInfo>().size(), 1u);
}

// Runs the real checker, transport and HTTP client against a TLS server on the same machine, then
// examines the body that arrived. The structure's name is the request path, so the endpoint plus
// "/0x38273a6f" is where the record is expected.
TEST_F(StatisticsLogicTest, AWebDetectionReachesTheLoopbackEndpointReduced) {
  using oru::test::HttpTestServer;
  HttpTestServer server(HttpTestServer::Tls{oru::test::GetSitePki().ServedChain(), oru::test::GetSitePki().leaf.key});
  server.Script("/0x38273a6f", oru::test::ScriptedResponse{204});
  const std::string trust_file = folder.File("roots.pem");
  const std::string pem = oru::test::ToPem(oru::test::GetSitePki().root.der);
  oru::test::WriteFileBytes(trust_file, std::vector<uint8_t>(pem.begin(), pem.end()));
  oru_host::HttpClientSettings http_settings;
  http_settings.trust_file = trust_file;
  // Connections to site.test on port 443 go to the test server, while the URL keeps the host name.
  // Trust comes only through the root written to the file above.
  http_settings.connect_to = {server.ConnectTo("site.test", 443)};
  oru::test::MemoryTracer host_tracer;
  const auto http = oru_host::HttpClientFactory::Create(std::move(http_settings), &host_tracer);
  const auto host_meta = oru_host::MetaInfoProvider::Create();
  oru_host::EnvironmentOptions options;
  options.environment_key = u"Software\\StatisticsLogicTest\\environment";
  options.host_variables[u"StatisticsEndpoint"] = u"https://site.test";
  const auto host_environment = oru_host::Environment::Create(options);
  oru::test::FakeServiceLocator host_locator;
  host_locator.Provide(oru::ITracer::iid, &host_tracer);
  host_locator.Provide(::IHttpClientFactory::iid, http.get());
  host_locator.Provide(IMetaInfoProvider::iid, host_meta.get());
  host_locator.Provide(licensing::agreements::IPermissionChecker::iid, &permission);
  host_locator.Provide(::IEnvironment::iid, static_cast<::IEnvironment*>(host_environment.get()));
  // A loaded machine may take long over the handshake; the bounds only end a
  // request that would never come back.
  oru_host::StatisticsTransportOptions bounds;
  bounds.connect_timeout_ms = 600'000;
  bounds.total_timeout_ms = 600'000;
  const auto send_checker = oru_host::StatisticsSendChecker::Create(&host_locator, bounds);
  setting.locator.Provide(IStatisticsSendChecker::iid, send_checker.get());
  Make();
  Initialize();
  const std::string bytes(3000, 'x');
  files[u"https://u:p@site.test/a?tok=1"] = bytes;
  user_context[0xB9F99CDD] = oru::variant_t(oru::string8_t("https://ref.test/page?session=9#top"));
  DetectObjectInfo d;
  Fill(d, u"httpscan", u"https://u:p@site.test/a?tok=1", 6, 0);
  Deliver(kEventsImportantClass, 0, &d);
  // The logic is destroyed before the checker it used is replaced, and before the requests are
  // counted.
  Destroy();
  setting.locator.Provide(IStatisticsSendChecker::iid, &checker);
  host_locator.Provide(::IEnvironment::iid, nullptr);

  ASSERT_EQ(server.RequestCount("/0x38273a6f"), 1u);
  std::string body;
  for (const auto& request : server.Requests()) {
    if (request.target == "/0x38273a6f") body = request.body;
  }
  EXPECT_NE(body.find("\"url\":\"https://site.test/a\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"referer\":\"https://ref.test/page\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"object_size\":3000"), std::string::npos) << body;
  // Searches the whole body, not just the URL fields, so a copy of one of these parts in another
  // field would be found too.
  for (const char* secret : {"tok=1", "u:p@", "session=9", "#top"}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  }
  // Two digits a byte, high half first, in lowercase, which is the form the body is compared with.
  const auto hex = [](const uint8_t* digest, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      out.push_back(kDigits[digest[i] >> 4]);
      out.push_back(kDigits[digest[i] & 0xF]);
    }
    return out;
  };
  const std::array<uint8_t, 16> md5 = Md5Of(bytes);
  std::array<uint8_t, 32> sha{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), sha.data(), &length, EVP_sha256(), nullptr);
  EXPECT_NE(body.find("\"object_md5\":\"" + hex(md5.data(), md5.size()) + "\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"object_sha2\":\"" + hex(sha.data(), sha.size()) + "\""), std::string::npos) << body;
}

TEST_F(StatisticsLogicTest, TheHostServicesDescribeTheApplicationPathAndFormat) {
  const auto monitor = oru_host::ProcessMonitorHost::Create();
  const auto services = oru_host::StatisticsHostServices::Create(u"/home/user");
  services->SetRelatedFileTime(132'696'144'000'000'000ull);
  setting.locator.Provide(IProcessMonitor::iid, monitor.get());
  // One object serves all four interfaces, so it is provided under each id here and removed under
  // the same ids at the end.
  for (const oru::iid_t iid : {IModuleMd5Provider::iid, IFilePathCoder::iid, IFormatRecognizer::iid,
                               IRelatedTimeInfo::iid}) {
    setting.locator.Provide(iid, static_cast<IModuleMd5Provider*>(services.get()));
  }
  Make();
  Initialize();
  EXPECT_FALSE(Has(300, "Failed to init process monitor, err = 0x80000001"));
  files[u"/home/user/Downloads/doc.pdf"] = "%PDF-1.7 a document";
  DetectObjectInfo d;
  Fill(d, u"pdm", u"/home/user/Downloads/doc.pdf", 6, 0);
  // The process that "detected" the file is the test itself, so the expected application name,
  // size and MD5 can be read from its own executable below.
  d.processId = static_cast<uint32_t>(::getpid());
  cStatDetectInfo info;
  logic->FillDetectInfo(d, nullptr, &info);
  EXPECT_EQ(info.objectName, u"doc.pdf");
  // The user's folder is replaced by a variable, so the account's own path does not appear in the
  // template.
  EXPECT_EQ(info.objectPathTemplate, u"%UserProfile%/Downloads/doc.pdf");
  EXPECT_EQ(info.pathCode, oru_host::kUserProfileCode);
  EXPECT_EQ(info.formatId, oru_host::kFormatPdf);
  EXPECT_EQ(info.fileType, 0u);
  EXPECT_EQ(info.relatedTime, FileTimeToBelvokDateTime(132'696'144'000'000'000ull));
  char self[4096];
  // readlink does not terminate the text and returns its length; the string below is therefore
  // built from n, not from a terminator.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string exe(self, static_cast<size_t>(n));
  const std::string bytes = test::ReadWholeFile(exe);
  EXPECT_EQ(info.appFileSize, bytes.size());
  EXPECT_EQ(std::string(info.appFileName.begin(), info.appFileName.end()), exe.substr(exe.rfind('/') + 1));
  std::array<uint8_t, 16> md5{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), md5.data(), &length, EVP_md5(), nullptr);
  EXPECT_EQ(info.appFileMd5, md5);

  // Failing services leave what they give empty; the record is still made.
  monitor->FailWith(static_cast<oru::result_t>(0x8000004C));
  services->FailWith(IFilePathCoder::iid, static_cast<oru::result_t>(0x80000040));
  services->FailWith(IFormatRecognizer::iid, static_cast<oru::result_t>(0x80000040));
  setting.tracer.ClearRecords();
  cStatDetectInfo failed;
  logic->FillDetectInfo(d, nullptr, &failed);
  EXPECT_EQ(failed.objectName, u"doc.pdf");
  EXPECT_TRUE(failed.objectPathTemplate.empty());
  EXPECT_EQ(failed.formatId, 0u);
  EXPECT_TRUE(failed.appFileName.empty());
  EXPECT_TRUE(Has(500, "Failed to query application info, err = 0x8000004c"));
  // The logic may hold the monitor and the services, which are local here, so it goes before they
  // are withdrawn.
  Destroy();
  setting.locator.Provide(IProcessMonitor::iid, nullptr);
  for (const oru::iid_t iid : {IModuleMd5Provider::iid, IFilePathCoder::iid, IFormatRecognizer::iid,
                               IRelatedTimeInfo::iid}) {
    setting.locator.Provide(iid, nullptr);
  }
}

// The profile name in the message is tried first, then the profile of the task id. "Other" has no
// action of its own, but task 7 belongs to "Scan_Startup", which gives 5. Task 8 is unknown, and
// 0xFFFFFFFF stands for no task; both end as 0xFFFFFFFF.
TEST_F(StatisticsLogicTest, ActionIdsByProfileThenByTask) {
  Make();
  task_profiles[7] = u"Scan_Startup";
  struct Case {
    const char16_t* profile;
    uint32_t task_id;
    uint32_t action;
  };
  for (const Case c : {Case{u"Scan_Qscan", 0xFFFFFFFF, 1}, Case{u"Scan_Objects$1", 0xFFFFFFFF, 6},
                       Case{u"Other", 7, 5}, Case{u"Other", 8, 0xFFFFFFFF}, Case{u"Other", 0xFFFFFFFF, 0xFFFFFFFF}}) {
    DetectObjectInfo d;
    Fill(d, u"pdm", u"/data/none.bin", 6, 0);
    d.profileName = cStringObj(c.profile);
    d.taskId = c.task_id;
    cStatDetectInfo info;
    logic->FillDetectInfo(d, nullptr, &info);
    EXPECT_EQ(info.actionId, c.action) << c.task_id;
  }
  EXPECT_TRUE(Has(300, "Failed to get task info by taskid, err = 0x8000004c"));
  EXPECT_TRUE(Has(700, "Can not match profile name Other to action id"));
}

// Shows which object is read and which is named. A packed object is read itself, an unpacked one
// through its outermost container, and both are recorded under the container's name "pack". An
// object that is no IO falls back to the file named in the message, and a missing file still
// leaves a record, without digests.
TEST_F(StatisticsLogicTest, TheObjectModelGivesTheContainerAndTheIo) {
  scripted_files = false;
  Make();
  Initialize();
  const std::string outer_bytes = "the container's bytes";
  const std::string inner_bytes = "MZ the packed member";
  const std::string loose_bytes = "a file the message names only";
  std::filesystem::create_directory(folder.File("pack.d"));
  for (const auto& [name, bytes] : {std::pair{"pack", outer_bytes}, std::pair{"pack.d/inner.bin", inner_bytes},
                                    std::pair{"loose.bin", loose_bytes}}) {
    std::ofstream out(folder.File(name), std::ios::binary);
    out << bytes;
  }
  // Taken before anything is opened. Comparing with it after each case shows that the logic closes
  // what it opens and leaves the caller's two objects alone.
  const size_t open_before = belvok_host::OpenFileIoObjectCount();
  belvok::ObjectRef* outer = belvok_host::OpenFileIoObject(folder.Wide("pack"));
  ASSERT_NE(outer, nullptr);
  // The second argument makes outer the parent, and this link is what leads from the member to its
  // container.
  belvok::ObjectRef* inner = belvok_host::OpenFileIoObject(folder.Wide("pack.d/inner.bin"), outer);
  ASSERT_NE(inner, nullptr);
  belvok::ObjectRef* other = nullptr;  // an object that is no IO
  ASSERT_EQ(belvok::SystemOperation<belvok::CreateChildOp>(loaded.root.Object(), belvok::kOpCreateChild)(
                loaded.root.System(), loaded.root.Object(), &other, belvok::kInterfaceStringObject, 0, 0),
            0);
  const uint8_t supplied[16] = {9, 9, 9};
  struct Case {
    const char* name;
    belvok::ObjectRef* object;
    std::u16string object_name;
    uint32_t flags;
    const char* trace;
    std::string hashed;  // the bytes whose digests leave; empty: none
    std::u16string record_name;
  };
  const Case cases[] = {
      {"packed: the object itself", inner, folder.Wide("pack.d/inner.bin"), 0, "Object is packed", inner_bytes,
       u"pack"},
      {"no name: the object's", inner, u"", 0, "Object is packed", inner_bytes, u"pack"},
      {"unpacked: the outermost IO", inner, folder.Wide("pack.d/inner.bin"), DetectObjectInfo::kUnpacked,
       "Object is unpacked", outer_bytes, u"pack"},
      {"no IO: opened by name", other, folder.Wide("loose.bin"), 0, "Object is not IO", loose_bytes, u"loose.bin"},
      {"no IO and no file", other, folder.Wide("missing.bin"), 0, "Failed to obtain IO for the object: 0x8000004c",
       "", u"missing.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setting.tracer.ClearRecords();
    DetectObjectInfo d;
    Fill(d, u"pdm", c.object_name.c_str(), 6, 0);
    d.flags = c.flags;
    d.objectMd5 = supplied;
    d.objectMd5Length = 16;
    d.objectSize = 3;
    cStatDetectInfo info;
    logic->FillDetectInfo(d, c.object, &info);
    // The level follows from the text: the failure to obtain an IO is expected at 300, the other
    // lines at 700.
    EXPECT_TRUE(Has(std::string(c.trace).rfind("Failed", 0) == 0 ? 300 : 700, c.trace));
    EXPECT_EQ(info.objectName, c.record_name.c_str());
    if (c.hashed.empty()) {
      EXPECT_EQ(info.objectSize, 0u);
      EXPECT_EQ(info.objectMd5, (std::array<uint8_t, 16>{}));
    } else {
      // The detector's values stand only for the message's own IO, and
      // differ from what is read there: kept, without SHA-256.
      const bool own = c.object == inner && c.flags == 0;
      EXPECT_EQ(info.objectSize, own ? 3u : c.hashed.size());
      EXPECT_EQ(info.objectMd5[0], own ? 9 : Md5Of(c.hashed)[0]);
      if (!own) {
        EXPECT_EQ(info.objectMd5, Md5Of(c.hashed));
      }
      EXPECT_EQ(own, Has(300, "Md5 hash calculated on provided hIO differs from original one"));
    }
    EXPECT_EQ(belvok_host::OpenFileIoObjectCount(), open_before + 2);  // what was opened here is closed
  }
  // The member is closed before the container it was opened in.
  belvok::SystemOperation<belvok::CloseOp>(inner, belvok::kOpClose)(belvok::SystemOf(inner));
  belvok::SystemOperation<belvok::CloseOp>(outer, belvok::kOpClose)(belvok::SystemOf(outer));
  belvok::SystemOperation<belvok::CloseOp>(other, belvok::kOpClose)(belvok::SystemOf(other));
  EXPECT_EQ(belvok_host::OpenFileIoObjectCount(), open_before);
}

// The lookup by task id goes through the bridge to the framework's task manager object. Task 41
// finds "Scan_Startup" and gives action 5; 42 has no profile and keeps the "none" value, with the
// error traced.
TEST_F(StatisticsLogicTest, TheTasksProfileComesFromTheFrameworksTaskManagerObject) {
  belvok_host::TaskProfile startup;
  startup.name = "Scan_Startup";
  startup.task_id = 41;
  loaded.root.Profiles().Add(startup);
  const auto bridge = oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  setting.locator.Provide(IBelvokBridge::iid, bridge.get());
  scripted_tasks = false;
  Make();
  for (const auto& [task_id, action] : {std::pair{41u, 5u}, std::pair{42u, 0xFFFFFFFFu}}) {
    DetectObjectInfo d;
    Fill(d, u"pdm", u"/data/none.bin", 6, 0);
    d.profileName = cStringObj(u"Other");
    d.taskId = task_id;
    cStatDetectInfo info;
    logic->FillDetectInfo(d, nullptr, &info);
    EXPECT_EQ(info.actionId, action) << task_id;
  }
  EXPECT_TRUE(Has(300, "Failed to get task info by taskid, err = 0x8000004c"));
  // The bridge is local to this test, so the logic is destroyed before the locator forgets the
  // bridge.
  Destroy();
  setting.locator.Provide(IBelvokBridge::iid, nullptr);
  loaded.root.Profiles().Clear();
}

// Two ways to fail. A record that is not a detection is refused with 0x80000042 before the
// transport is reached. A detection that the transport rejects with 0x80000001 is returned as
// 0x8000004B, so the caller does not see the transport's own code.
TEST_F(StatisticsLogicTest, AThreatEventOfAnotherRecordCannotBeSent) {
  Make();
  cStatObjectInfo not_detect;
  EXPECT_EQ(logic->SendThreatEvent(u"httpscan", not_detect), static_cast<oru::result_t>(0x80000042));
  EXPECT_TRUE(Has(500, "Event (httpscan) can't be sent via DNX transport"));
  EXPECT_EQ(transport.SentCount(), 0u);
  transport.SetAnswer(static_cast<oru::result_t>(0x80000001));
  cStatDetectInfo detect;
  EXPECT_EQ(logic->SendThreatEvent(u"pdm", detect), static_cast<oru::result_t>(0x8000004B));
  EXPECT_TRUE(Has(300, "Failed to send event (pdm) via DNX transport, err = 0x8000004b"));
}

// No hook opens the file here: with scripted_files off, the logic has to read it from disk by the
// name in the message.
TEST_F(StatisticsLogicTest, ABehaviourDetectionOfAFileOnDisk) {
  scripted_files = false;
  Make();
  Initialize();
  const std::string bytes = "MZ and then some bytes of the detected file";
  {
    std::ofstream out(folder.File("detected.exe"), std::ios::binary);
    out << bytes;
  }
  const std::u16string path = folder.Wide("detected.exe");
  DetectObjectInfo d;
  Fill(d, u"pdm", path.c_str(), 6, 0);
  Deliver(kEventsImportantClass, 0, &d);
  const auto sent = SentOf<DnxPdmDetectInfo>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].version, 6);
  EXPECT_EQ(sent[0].object_size, bytes.size());
  std::array<uint8_t, 16> md5{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), md5.data(), &length, EVP_md5(), nullptr);
  EXPECT_EQ(sent[0].object_md5, md5);
  // The two letters are not enough; the flag needs the header they should lead to.
  EXPECT_FALSE(sent[0].object_is_pe);  // "MZ" without a PE header
  EXPECT_EQ(std::string(sent[0].verdict.c_str()), "HEUR:Test");
}

// IsBasedOn accepts a record's own id and that of its base, so an action counts as a detection but
// not the other way round. Assign follows the same direction here: a detection takes the shared
// fields from an action, while the reverse call returns 0x800000C0.
TEST(DetectRecordsTest, BasedOnTests) {
  oru::test::LoadedBelvokRoot loaded;
  DetectObjectInfo detect;
  ObjectActionRequest action;
  IntrusionEvent intrusion;
  ProfileStateInfo profile;
  EXPECT_TRUE(action.IsBasedOn(kDetectObjectInfoId));
  EXPECT_TRUE(action.IsBasedOn(kObjectActionRequestId));
  EXPECT_FALSE(detect.IsBasedOn(kObjectActionRequestId));
  EXPECT_TRUE(intrusion.IsBasedOn(kIntrusionEventId));
  EXPECT_FALSE(intrusion.IsBasedOn(kObjectActionRequestId));
  EXPECT_TRUE(profile.IsBasedOn(kProfileStateInfoId));
  EXPECT_FALSE(profile.IsBasedOn(kDetectObjectInfoId));
  EXPECT_TRUE(detect.IsBasedOn(0xFFFFFFFF));
  action.taskType = cStringObj(u"pdm");
  action.objectSize = 12;
  EXPECT_EQ(detect.Assign(&action, false, false), 0);
  EXPECT_EQ(detect.objectSize, 12u);
  EXPECT_EQ(std::u16string(detect.taskType.data, detect.taskType.length), u"pdm");
  EXPECT_EQ(action.Assign(&detect, true, false), static_cast<oru::result_t>(0x800000C0));
}

}  // namespace
}  // namespace statistics
