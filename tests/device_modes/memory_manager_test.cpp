#include "device_modes/memory_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fstream>
#include <sys/stat.h>

#include "core/framework/fire_event.h"
#include "device_modes/public/warm_up_services.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/file_factory.h"
#include "platform_utils/public/signature_verifier.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/recording_timer.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/ui_transport/notification_components.h"
#include "oru_host/framework/timer.h"
#include "runtime/exception.h"
#include "win32/system/call_log.h"
#include "win32/system/clock.h"
#include "win32/processes/system_modules.h"
#include "win32/processes/working_set.h"

namespace device_modes {
namespace {

constexpr uint64_t kMinuteMs = 60'000;

class MemoryManagerTest : public ::testing::Test {
 protected:
  MemoryManagerTest() {
    win32::SetWorkingSetSizeForTests(100'000);
    setting.locator.Provide(ITimer::iid, static_cast<ITimer*>(&timer));
    setting.locator.Provide(system_services::ISystemUptime::iid, uptime.get());
    setting.locator.Provide(bl_lib::IPowerEventsSubscription::iid, power.get());
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    // Up for an hour already.
    uptime->Resume();
    clock.Advance(60 * kMinuteMs);
  }
  ~MemoryManagerTest() override {
    if (logic != nullptr) {
      GoingToStop();
      logic->Release();
    }
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    win32::SetWorkingSetSizeForTests(std::nullopt);
  }

  void Make() {
    product_platform::ILogic* made = nullptr;
    kMemoryManagerRegistration.creator(&made, setting.context);
    logic = static_cast<MemoryManager*>(made);
  }
  // The edition's configuration.
  void Configure() {
    logic->PerformWarmup(false);
    logic->SetPeriodicTrimInterval(3600000, false);
  }
  void DelayedStart() {
    product_platform::FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  }
  void GoingToStop() {
    product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                                &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }
  void TaskFinished(const char16_t* type) {
    cProfileBase profile;
    profile.sType.assign_utf16(type);
    profile.state = 0xA0;
    product_platform::FireEvent(bus[ITmProfileStoppedEvents::iid], &ITmProfileStoppedEvents::OnTmMessage, &profile);
  }
  void WakeUp() {
    uptime->Resume();
    power->Signal(&bl_lib::IPowerEvents::OnSystemWakedUp);
  }
  size_t Trims() const { return calls.Count("SetProcessWorkingSetSize"); }
  bool Has(uint32_t level, const std::string& text) const { return setting.HasLine(level, "bl\t[memman]\t" + text); }
  std::vector<std::string> TimerOps() const {
    std::vector<std::string> ops;
    for (const auto& c : timer.Calls()) ops.push_back(c.op);
    return ops;
  }
  // The careful trim after the delayed start, its flush run.
  void Loaded() {
    DelayedStart();
    clock.Advance(45'000);
    pool.RunAll();
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  win32::ScopedCallLog calls;
  oru::test::LoadedBelvokRoot loaded;  // the task records' texts
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::test::RecordingTimer timer{host_timer.get()};
  oru::objptr_t<oru_host::SystemUptimeHost> uptime = oru_host::SystemUptimeHost::Create();
  oru::objptr_t<oru_host::PowerEventsSource> power = oru_host::PowerEventsSource::Create();
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator,
                                       {bl_lib::IDelayedStartupEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
                                        ITmProfileStoppedEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  MemoryManager* logic = nullptr;
};

TEST_F(MemoryManagerTest, TheEditionsConfigurationTrimsFlushesAndArmsTheHourlyCheck) {
  Make();
  Configure();
  DelayedStart();
  clock.Advance(44'999);
  EXPECT_EQ(Trims(), 0u);
  clock.Advance(1);
  EXPECT_TRUE(Has(700, "TrimActivePages"));
  EXPECT_EQ(calls.Count("SetProcessWorkingSetSize -1 -1"), 1u);
  EXPECT_FALSE(Has(700, "RollbackMostUsedActivePages")) << "no warm-up";
  pool.RunAll();
  EXPECT_EQ(calls.Count("ZwSetSystemInformation 80 3"), 1u);
  EXPECT_TRUE(Has(700, "The limit for WS size is 140000"));
  EXPECT_EQ(TimerOps(), (std::vector<std::string>{"Set 45000", "SetRepeated 3600000"}));
  // The hourly check: within the limit nothing is trimmed, beyond it once.
  clock.Advance(60 * kMinuteMs);
  EXPECT_EQ(Trims(), 1u);
  win32::SetWorkingSetSizeForTests(140'000);
  clock.Advance(60 * kMinuteMs);
  EXPECT_EQ(Trims(), 1u) << "a size equal to the limit is not trimmed";
  win32::SetWorkingSetSizeForTests(140'001);
  clock.Advance(60 * kMinuteMs);
  EXPECT_EQ(Trims(), 2u);
}

TEST_F(MemoryManagerTest, ATrimmingIntervalFromTheEnvironmentTrimsEveryTick) {
  environment.SetVariable(u"WorkingSetTrimmingInterval", u"120000");
  Make();
  Configure();
  Loaded();
  EXPECT_TRUE(Has(700, "SetPeriodicTrimInterval, periodicTrimInterval = 120000, forceTrim = yes"));
  EXPECT_EQ(TimerOps().back(), "SetRepeated 120000");
  const size_t before = Trims();
  clock.Advance(2 * kMinuteMs);
  clock.Advance(2 * kMinuteMs);
  EXPECT_EQ(Trims(), before + 2) << "below the limit, forced";
}

TEST_F(MemoryManagerTest, FinishedTasksTrimUnlessTheSystemWokeUpRecently) {
  struct Case {
    const char16_t* type;
    uint64_t after_wakeup_min;
    size_t trims_at_once;
    size_t trims_10s_later;
  };
  const Case cases[] = {
      {u"updater", 5, 0, 0},
      {u"ods", 20, 1, 0},
      {u"updater", 20, 1, 1},
      {u"UnwantedProductDiscoveryTaskType", 11, 1, 0},
      {u"gui", 20, 0, 0},
  };
  Make();
  Configure();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type)));
    WakeUp();
    clock.Advance(c.after_wakeup_min * kMinuteMs);
    calls.Clear();
    TaskFinished(c.type);
    EXPECT_EQ(Trims(), c.trims_at_once);
    clock.Advance(10'000);
    EXPECT_EQ(Trims(), c.trims_at_once + c.trims_10s_later);
  }
}

TEST_F(MemoryManagerTest, AWakeUpWarmsUpOnlyWithTheProductFolder) {
  Make();
  WakeUp();
  clock.Advance(30'000);
  EXPECT_TRUE(Has(500, "No warm-up: the product folder is not known"));
  EXPECT_EQ(Trims(), 0u) << "a wake-up only warms up";
}

std::string Narrow(const char16_t* begin, const char16_t* end) { return std::string(begin, end); }

// The warm-up's host services, each call recorded as a line.
class WarmUpServicesDouble final
    : public oru::UncountedObjectImpl<IFileRangeService, IPathObjectService, IPathObjectProcessor, ISignatureVerifier> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t ProcessFile(oru::IIO* file, const char16_t* name_begin, const char16_t* name_end, int64_t offset,
                            uint32_t kind, uint32_t time_limit_ms, const oru::vector_t<oru::string16_t>* names,
                            IFileRangeCallback* first, IFileRangeCallback* second, FileRangeResult* result) override {
    void* as_second = nullptr;
    const bool callbacks = first != nullptr && second != nullptr && first != second &&
                           first->QueryInterface(IFileRangeCallback::kSecondIid, &as_second) == 0 &&
                           first->AddRef() == 1 && second->OnProgress() == 0;
    char head[2] = {};
    uint32_t read = 0;
    const bool readable = file != nullptr && file->Read(head, 2, &read) == 0 && read == 2;
    lines.push_back("ProcessFile " + Narrow(name_begin, name_end) + " " + std::to_string(offset) + " " +
                    std::to_string(kind) + " " + std::to_string(time_limit_ms) + " " +
                    std::to_string(names != nullptr ? names->size() : 99) + (callbacks ? " callbacks" : "") +
                    (readable ? " " + std::string(head, 2) : "") + (result != nullptr ? " result" : ""));
    return static_cast<oru::result_t>(0x80000040);  // ignored
  }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t GetPathObject(const char16_t* path, oru::IObject** object) override {
    lines.push_back("GetPathObject " + Narrow(path, path + std::char_traits<char16_t>::length(path)));
    if (object_failure != 0) return object_failure;
    *object = static_cast<IFileRangeService*>(this);
    return oru::sOk;
  }
  oru::result_t Process(oru::IObject* object, oru::IObject** made) override {
    lines.push_back(std::string("Process") + (object == static_cast<IFileRangeService*>(this) ? " the object" : ""));
    return made != nullptr ? oru::sOk : oru::eInvalidArgument;
  }
  oru::result_t VerifySignatureByFilename(const char16_t* path, const SignatureVerificationParams& params,
                                          SignatureVerificationResult* result) override {
    lines.push_back("VerifyFileByPath " + Narrow(path, path + std::char_traits<char16_t>::length(path)) + " " +
                    std::to_string(params.flags) + " " + std::to_string(params.names.size()));
    result->flags = kNoTrustedCertificate;
    return 1;
  }
  oru::result_t VerifyFile(oru::IIO*, SignatureInfo*, SignatureInfo*) override { return oru::eNotImplemented; }

  std::vector<std::string> lines;
  oru::result_t object_failure = 0;

 protected:
  void DeleteThis() override {}
};

// The product folder with its helper, the file factory of the host and the
// recorded warm-up services.
class MemoryManagerWarmUpTest : public MemoryManagerTest {
 protected:
  MemoryManagerWarmUpTest() {
    environment.SetVariable(u"ProductFolder", oru::test::Widen(folder.path()));
    std::ofstream(folder.File("mvdw.exe")) << "MZ";
    setting.locator.Provide(oru::IFileFactory::iid, files.get());
    setting.locator.Provide(IFileRangeService::iid, static_cast<IFileRangeService*>(&services));
    setting.locator.Provide(IPathObjectService::iid, static_cast<IPathObjectService*>(&services));
    setting.locator.Provide(IPathObjectProcessor::iid, static_cast<IPathObjectProcessor*>(&services));
    setting.locator.Provide(ISignatureVerifier::iid, static_cast<ISignatureVerifier*>(&services));
  }
  std::string Helper() const { return folder.path() + "\\mvdw.exe"; }

  oru::test::TempFolder folder;
  oru::objptr_t<oru::IFileFactory> files = oru_host::CreateFileFactory();
  WarmUpServicesDouble services;
};

TEST_F(MemoryManagerWarmUpTest, TheCarefulTrimRunsTheThreeStepsOverTheHelper) {
  Make();
  Loaded();
  EXPECT_TRUE(Has(700, "RollbackMostUsedActivePages"));
  EXPECT_EQ(services.lines, (std::vector<std::string>{
                                "ProcessFile " + Helper() + " -1 44 3000 0 callbacks MZ result",
                                "GetPathObject " + Helper(),
                                "Process the object",
                                "VerifyFileByPath " + Helper() + " 8 0",
                            }));
}

TEST_F(MemoryManagerWarmUpTest, AFailingStepEndsOnlyItselfAndAMissingHelperIsNotMade) {
  ::unlink(folder.File("mvdw.exe").c_str());
  services.object_failure = static_cast<oru::result_t>(0x8000004C);
  Make();
  Loaded();
  EXPECT_EQ(services.lines, (std::vector<std::string>{"GetPathObject " + Helper(), "VerifyFileByPath " + Helper() + " 8 0"}));
  struct stat st {};
  EXPECT_NE(::stat(folder.File("mvdw.exe").c_str(), &st), 0) << "the open does not create the helper";
}

TEST_F(MemoryManagerWarmUpTest, NoWarmUpWithoutAnAbsoluteProductFolder) {
  for (const char16_t* folder_text : {u"ztr", u"\\ztr", u"%ProductFolder%"}) {
    SCOPED_TRACE(std::string(folder_text, folder_text + std::char_traits<char16_t>::length(folder_text)));
    environment.SetVariable(u"ProductFolder", folder_text);
    Make();
    Loaded();
    EXPECT_TRUE(Has(500, "No warm-up: the product folder is not known"));
    EXPECT_TRUE(services.lines.empty());
    GoingToStop();
    logic->Release();
    logic = nullptr;
  }
}

TEST_F(MemoryManagerWarmUpTest, AWakeUpOnlyPassesOverTheHelperFile) {
  Make();
  WakeUp();
  clock.Advance(30'000);
  EXPECT_TRUE(Has(800, "OnOsResumed"));
  EXPECT_FALSE(Has(700, "RollbackMostUsedActivePages"));
  EXPECT_EQ(services.lines,
            (std::vector<std::string>{"ProcessFile " + Helper() + " -1 44 3000 0 callbacks MZ result"}));
  EXPECT_EQ(Trims(), 0u);
}

TEST_F(MemoryManagerTest, ConstructionNeedsTheNativeCallsAndTheHostsInterfaces) {
  {
    win32::ScopedSystemExportRemoval removed(u"ntdll.dll", "ZwSetSystemInformation");
    try {
      Make();
      FAIL() << "made";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.line(), 98u);
      EXPECT_EQ(e.result(), 127);
    }
  }
  setting.locator.Provide(system_services::ISystemUptime::iid, nullptr);
  EXPECT_THROW(Make(), oru::GetInterfaceException);
  logic = nullptr;
}

TEST_F(MemoryManagerTest, GoingToStopCancelsTheFourTimers) {
  Make();
  Configure();
  Loaded();
  GoingToStop();
  const auto calls_made = timer.Calls();
  std::vector<oru::IRunnable*> cancelled;
  for (const auto& c : calls_made) {
    if (c.op == "CancelAndWait") cancelled.push_back(c.runnable);
  }
  EXPECT_EQ(cancelled.size(), 4u);
  const size_t before = Trims();
  clock.Advance(120 * kMinuteMs);
  EXPECT_EQ(Trims(), before);
  logic->Release();
  logic = nullptr;
}

// Without the prepare-to-stop (its subscription may have failed) the armed
// timers still end with the logic.
TEST_F(MemoryManagerTest, TheTimersEndWithTheLogic) {
  Make();
  Configure();
  Loaded();
  WakeUp();
  DelayedStart();
  logic->Release();
  logic = nullptr;
  const size_t before = Trims();
  clock.Advance(120 * kMinuteMs);
  EXPECT_EQ(Trims(), before);
}

}  // namespace
}  // namespace device_modes
