/*
 * Tests the error reporting logic as its callers meet it: made by the creator in its registration,
 * reached through QueryInterface and driven by events. A check for new dumps queues its callback,
 * a schedule event posts the work and the fake pool answers when it is run, so a test calls Init,
 * the check, Fire and RunAll in that order. Sendings run on a thread of their own against a
 * scripted server and are awaited through the observer, the server or the release of their
 * control.
 */
#include "diagnostics/error_reporting_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/record_ids.h"
#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/error_reports_sender_fixture.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/file_times.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/life_cycle_doubles.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/recording_core.h"
#include "doubles/scheduler_double.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "win32/files/files.h"
#include "win32/registry/registry.h"
#include "win32/system/time_zone.h"

namespace error_reporting {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// File times count steps of 100 nanoseconds, 10,000,000 to a second.
constexpr uint64_t kSecond = 10'000'000;
constexpr oru::result_t kNotInitialised = static_cast<oru::result_t>(0x80000063);

// Names the table's masks take: dumps and traces of process 4242, kind SVC.
const std::string kDump1 = "ABC.21.3.0.100_07.01_12.00_4242.SVC.dmp";
const std::string kDump2 = "ABC.21.3.0.100_07.01_12.01_4242.SVC.big.dmp";
const std::string kDump3 = "ABC.21.3.0.100_07.01_12.02_4242.SVC.small.dmp";
const std::string kTrace = "LOG.21.3.0.100_07.01_11.59_4242.SVC.log";
const std::string kOtherTrace = "LOG.21.3.0.100_07.01_11.59_777.SVC.log";  // another process
// The archive and the writer log carry no process id. They are listed along with dumps, but on
// their own they do not make a check call anybody.
const std::string kArchive = "ABC.kept.zip";
const std::string kWriterLog = "ABC.12dumpwriter.log";

// Records every answer; answers `result`.
class CallbackDouble final : public oru::UncountedObjectImpl<IReportsCallback> {
 public:
  // Keeps the bare file names, since the tests compare them without the folder. The answer can be
  // set to an error, so a test can play a callback that fails.
  oru::result_t OnReports(uint32_t kind, const oru::vector_t<ReportFileInfo>& files) override {
    std::vector<std::string> names;
    for (const ReportFileInfo& file : files) {
      const std::string path = text_utils::Utf16ToUtf8(file.path).c_str();
      names.push_back(path.substr(path.find_last_of("\\/") + 1));
    }
    answers.push_back({kind, names});
    return result;
  }
  struct Answer {
    uint32_t kind;
    std::vector<std::string> names;
  };
  std::vector<Answer> answers;
  oru::result_t result = 0;

 protected:
  // The doubles live on the stack of a test, so the end of the last reference must not free them.
  void DeleteThis() override {}
};

class CrashSinkDouble final : public oru::UncountedObjectImpl<ICrashEvents> {
 public:
  void OnCrash(const oru::string16_t& first, const oru::string16_t& second, bool system_crash,
               const uint64_t& time) override {
    crashes.push_back({text_utils::Utf16ToUtf8(first).c_str(), text_utils::Utf16ToUtf8(second).c_str(), system_crash,
                       time});
  }
  struct Crash {
    std::string first;
    std::string second;
    bool system;
    uint64_t time;
    bool operator==(const Crash&) const = default;
  };
  std::vector<Crash> crashes;

 protected:
  void DeleteThis() override {}
};

void SetWriteTime(const std::string& path, uint64_t file_time) {
  // A failing ASSERT leaves this helper only; the calling test goes on, marked as failed.
  ASSERT_TRUE(oru::test::SetFileWriteTime(path, file_time)) << path;
}

// symlink_status does not follow links, so a link counts by itself, whatever became of its target.
bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// An observer that acts on its own sending's control from inside its calls,
// on the sending thread: it stops the run once packing begins, when asked
// to, and lets go of the control when told the result. It tells when the run
// no longer holds it.
class ControllingObserver final : public oru::UncountedObjectImpl<IReportsSendingObserver> {
 public:
  explicit ControllingObserver(bool stop_when_packing) : m_stop_when_packing(stop_when_packing) {}
  // While held, the run waits in its first call for the control.
  std::unique_lock<std::mutex> Hold() { return std::unique_lock(m_mutex); }
  // Call this with the lock from Hold held: m_control is shared with the sending thread, which
  // could otherwise use it before it is set.
  void Attach(oru::objptr_t<IReportsSendingControl> control) { m_control = std::move(control); }
  oru::result_t OnSendingFinished(int32_t result) override {
    std::lock_guard lock(m_mutex);
    m_result = result;
    // Lets the control go on the sending thread itself, where the release must not wait for that
    // same thread to end. DeleteThis takes this mutex too, so the run has to keep its reference to
    // the observer until the call has returned.
    m_control.reset();
    return 0;
  }
  oru::result_t OnProgressChanged(uint32_t) override { return 0; }
  oru::result_t OnStageChanged(int32_t stage) override {
    std::lock_guard lock(m_mutex);
    // Stop runs with the mutex locked, so it must not call a locking method of this observer
    // before it returns.
    if (m_stop_when_packing && stage == static_cast<int32_t>(SendingStage::Packing)) m_control->Stop();
    return 0;
  }
  // The result told, once the run let go of the observer.
  int32_t AwaitLetGo() {
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping, so a run that let go before this call is not
    // missed.
    m_changed.wait(lock, [this] { return m_let_go; });
    return m_result;
  }

 protected:
  void DeleteThis() override {
    // Sets a flag in place of freeing the object, which is on the stack of a test. Notifying under
    // the lock keeps the waiter from returning, and the test from destroying the condition
    // variable, until notify_all is done.
    std::lock_guard lock(m_mutex);
    m_let_go = true;
    m_changed.notify_all();
  }

 private:
  const bool m_stop_when_packing;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  oru::objptr_t<IReportsSendingControl> m_control;
  int32_t m_result = -1;
  bool m_let_go = false;
};

class ErrorReportingLogicTest : public ::testing::Test {
 protected:
  ErrorReportingLogicTest() {
    // The order counts: pool_locator is filled before ThreadPoolImpl is created from it, and the
    // core gets its pool and services before the creator builds the logic on the context.
    pool_locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    pool_locator.Provide(oru::IAllocator::iid, &f.host.allocator);
    pool_locator.Provide(oru::ITracer::iid, &f.host.tracer);
    core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&pool_locator));
    core.Provide(bl_lib::IProductLifeCycleState::iid, &life_cycle);
    core.Provide(bl::IScheduler::iid, &scheduler);
    core.Provide(bl_lib::IBalloonSilentMode::iid, &silent);
    core.Provide(bl::IPersistentStorage::iid, &storage);
    core.Provide(IProductHotfix::iid, &f.hotfix);
    context = product_platform::LogicContext::Create(&core, &f.host.locator, nullptr, &f.environment);
    product_platform::ILogic* made = nullptr;
    // The creator hands back a reference through the out parameter. The fixture owns it and
    // releases it in the destructor.
    kErrorReportingLogicRegistration.creator(&made, context);
    logic = made;
  }
  ~ErrorReportingLogicTest() override {
    // Tasks still kept in the pool go first, while the logic and the core they may refer to are
    // alive. The context goes last, because the logic was built on it.
    pool.DropAll();
    logic->Release();
    core.SetThreadPool(nullptr);
    context->Release();
  }

  template <class I>
  oru::objptr_t<I> As() {
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(I::iid, &raw), 0) << std::hex << I::iid;
    return oru::objptr_t<I>(static_cast<I*>(raw));
  }
  // Settings over the fixture's folder, prefixes "LOG" and "ABC".
  oru::result_t Init() {
    ErrorReportingSettings settings;
    // The first text is the trace prefix and the second the dump prefix. has_value marks a group
    // as given; a group left unmarked is filled in by Init itself.
    settings.filePrefixes.value = {oru::string16_t(u"LOG"), oru::string16_t(u"ABC")};
    settings.filePrefixes.has_value = true;
    settings.reportFolders.value.reportsFolder = oru::string16_t(f.folder.Wide().c_str());
    settings.reportFolders.value.minidumpFolder = oru::string16_t(f.data.Wide("minidump").c_str());
    settings.reportFolders.has_value = true;
    return As<IErrorReportingInit>()->Init(&settings);
  }
  // A sparse file of `size` bytes in the reports folder, written `age` ago.
  std::string Make(const std::string& name, uint64_t size, uint64_t age = 0) {
    const std::string path = f.folder.File(name);
    // A name may contain folders, as the side files under CrashData do.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    { std::ofstream out(path, std::ios::binary); }
    // Sets the length without writing data, so files of several GiB take almost no disk space
    // where the file system supports sparse files. The write time has to be set after this,
    // because resizing changes it.
    std::filesystem::resize_file(path, size);
    // The age is counted back from the fixture's own clock, not from the real time.
    SetWriteTime(path, f.host.clock.SystemTimeAsFileTime() - age);
    return path;
  }
  oru::string16_t Wide(const std::string& name) { return oru::string16_t(f.folder.Wide(name).c_str()); }
  // Plays the scheduler: the event goes straight to the bus, whatever was added to the scheduler
  // double. Its handler leaves the work to the pool, so RunAll has to follow before a test looks
  // for answers.
  void Fire(uint32_t schedule) {
    product_platform::FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, schedule);
  }
  bool Traced(const std::string& part) const { return f.host.tracer.Has(part); }
  // Lines of the logic with exactly this text.
  size_t Lines(const std::string& text) const { return f.host.tracer.Count("bl\t[ErrorReportingLogic]\t" + text); }

  // The order of the members matters. The bus uses f.host.locator, the factory points at the pool,
  // and each override refers to the double declared just before it. Destruction runs backwards, so
  // an override is lifted before its double is gone.
  oru::test::ErrorReportsSenderFixture f;
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  oru::test::LoadedBelvokRoot loaded;
  win32::MemoryRegistryStore registry;
  win32::ScopedRegistryStoreOverride registry_installed{registry};
  product_platform::test::EventBus bus{f.host.locator,
                                       {bl_lib::IDelayedStartupEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
                                        bl::ISchedulerEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  oru::test::FakeServiceLocator pool_locator;
  product_platform::test::RecordingCore core;
  bl_lib::test::InitModeDouble life_cycle;
  bl_lib::test::SilentModeSwitch silent;
  bl::test::SchedulerDouble scheduler;
  oru::test::MemoryPersistentStorage storage;
  product_platform::LogicContext* context = nullptr;
  product_platform::ILogic* logic = nullptr;
};

TEST_F(ErrorReportingLogicTest, TheRecordServesItsInterfacesAndSubscribesItsThreeEvents) {
  const product_platform::LogicRegistration& r = kErrorReportingLogicRegistration;
  EXPECT_EQ(r.clsid, 0xA1D03B45u);
  EXPECT_EQ(bl_test::IdsOf(r.requiredInterfaces),
            (bl_test::Ids{0x3CA4ECE4, 0xD802FAB0, 0xD0C2F082, 0xE2E06DE0, 0xE62FBC51}));
  EXPECT_EQ(bl_test::IdsOf(r.exclusiveInterfaces), (bl_test::Ids{0xFEDDB3CA, 0x01069729}));
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0x47E66A70, 0x5D1D87CE, 0xA79AF860, 0x09602CA7}));
  EXPECT_EQ(bl_test::IdsOf(r.subscribedEvents), (bl_test::Ids{0xBD759B4F, 0x3483E482, 0x7179329B}));
  // Init has not been called here, so the one sink on each event comes from making the logic.
  for (const oru::iid_t e : {bl_lib::IDelayedStartupEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
                             bl::ISchedulerEvents::iid}) {
    EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  }
}

TEST_F(ErrorReportingLogicTest, BeforeInitOperationsAnswerNotInitialisedAndInitWithNullKeepsTheSettings) {
  CallbackDouble callback;
  oru::objptr_t<IReportsSendingControl> control;
  const auto reports = As<IErrorReports>();
  EXPECT_EQ(reports->CheckNewDumps(&callback), kNotInitialised);
  EXPECT_EQ(reports->GetAllReports(&callback), kNotInitialised);
  EXPECT_EQ(As<IBetaFeedback>()->GetLogs(&callback), kNotInitialised);
  EXPECT_EQ(reports->SendReports(&f.observer, ReportSendRequest{}, control.put()), kNotInitialised);
  EXPECT_EQ(reports->RemoveAllReports(), kNotInitialised);
  EXPECT_EQ(As<ISetupErrorReportSender>()->SendSetupErrorReport(false, oru::string16_t(), oru::string16_t()),
            kNotInitialised);
  // The null check comes before the check for Init: the same call with a real callback was
  // answered with kNotInitialised above.
  EXPECT_EQ(reports->CheckNewDumps(nullptr), oru::eInvalidArgument);
  EXPECT_TRUE(scheduler.Adds().empty());

  ASSERT_EQ(Init(), 0);
  EXPECT_TRUE(Traced("Constructed with settings: "));
  // A null argument is refused and the settings of the first Init stay, as the ABC prefix below
  // shows.
  EXPECT_EQ(As<IErrorReportingInit>()->Init(nullptr), oru::eInvalidArgument);
  EXPECT_TRUE(Traced("settings"));
  // The temporary reference ends with this statement. The raw pointer stays valid because the
  // fixture holds a reference of its own.
  auto* impl = static_cast<ErrorReportingLogic*>(As<IErrorReports>().get());
  EXPECT_EQ(impl->settings().filePrefixes.value.dumpFilePrefix, u"ABC");
  // The folder made absolute, in the layer's form.
  const oru::string16_t folder = impl->settings().reportFolders.value.reportsFolder;
  const std::string leaf = f.folder.path().substr(f.folder.path().rfind('/') + 1);
  EXPECT_TRUE(std::string(text_utils::Utf16ToUtf8(folder).c_str()).ends_with(leaf));
  EXPECT_EQ(reports->GetAllReports(nullptr), oru::eInvalidArgument);
}

TEST_F(ErrorReportingLogicTest, WithoutFoldersTheCrashControlValuesAreUsed) {
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\CrashControl";
  const std::u16string dir = f.data.Wide("mini");
  const auto* bytes = reinterpret_cast<const win32::BYTE*>(dir.c_str());
  // The length is in bytes: 2 for each unit of the text, with one unit more for the terminating
  // null.
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, key, u"MinidumpDir", win32::REG_SZ,
                          std::vector<win32::BYTE>(bytes, bytes + (dir.size() + 1) * 2));
  // Neither group is marked as given. The folders then come from the registry, with an absent
  // value left empty, and the prefixes are filled in, so has_value reads true afterwards.
  ErrorReportingSettings settings;
  ASSERT_EQ(As<IErrorReportingInit>()->Init(&settings), 0);
  auto* impl = static_cast<ErrorReportingLogic*>(As<IErrorReports>().get());
  EXPECT_EQ(impl->settings().reportFolders.value.minidumpFolder, dir.c_str());
  EXPECT_EQ(impl->settings().reportFolders.value.systemDumpFile, u"");  // not set
  EXPECT_TRUE(impl->settings().filePrefixes.has_value);
}

TEST_F(ErrorReportingLogicTest, InInitModeOrBalloonSilentModeTheCheckIsSkipped) {
  ASSERT_EQ(Init(), 0);
  Make(kDump1, 4096);
  // The pairs set one flag at a time, so each state alone must be enough to skip. The answer
  // sFalse means that the callback was not kept, and the event that follows confirms it by
  // reaching nobody.
  for (const auto& [init_mode, quiet] : {std::pair{true, false}, std::pair{false, true}}) {
    life_cycle.init_mode = init_mode;
    silent.silent = quiet;
    CallbackDouble callback;
    EXPECT_EQ(As<IErrorReports>()->CheckNewDumps(&callback), oru::sFalse);
    Fire(kCheckNewDumpsScheduleId);
    pool.RunAll();
    EXPECT_TRUE(callback.answers.empty());
  }
  // One line for each pass, from the call and the event together.
  EXPECT_EQ(Lines("Skip check"), 2u);
  EXPECT_TRUE(scheduler.Adds().empty());
}

TEST_F(ErrorReportingLogicTest, QueuedChecksAreAnsweredTogetherOnceTheInternetIsThereWithinTheBudget) {
  ASSERT_EQ(Init(), 0);
  // A dump is estimated at a quarter of its size. 700 MiB is taken, 700 + 400 = 1100 is too much
  // and 700 + 200 = 900 still fits, so a skipped dump does not end the collecting.
  Make(kDump1, 2800 * kMiB);  // estimate 700 MiB
  Make(kDump2, 1600 * kMiB);  // 400 MiB: over the budget after the first
  Make(kDump3, 800 * kMiB);   // 200 MiB: fits still
  Make(kTrace, 100);
  // No dump here belongs to process 777, so its trace is missing from the expected list, while
  // kTrace goes along with the dumps of 4242.
  Make(kOtherTrace, 100);
  Make(kArchive, 3000 * kMiB);  // outside the budget
  Make(kWriterLog, 10);
  CallbackDouble failing;
  // This callback is queued first, so stopping at its error would leave the second one without an
  // answer.
  failing.result = static_cast<oru::result_t>(0x80000040);
  CallbackDouble second;
  const auto reports = As<IErrorReports>();
  EXPECT_EQ(reports->CheckNewDumps(&failing), 0);
  EXPECT_EQ(reports->CheckNewDumps(&second), 0);
  const auto adds = scheduler.Adds();
  ASSERT_EQ(adds.size(), 2u);
  // Each check adds an entry of its own without a repeat, both under the same id. A single firing
  // then answers both callbacks.
  for (const auto& add : adds) {
    EXPECT_EQ(add.id, 0x6C39F479u);
    EXPECT_EQ(add.name, "CheckNewDumps");
    EXPECT_EQ(add.word42, 1u);
    EXPECT_EQ(add.repeat_minutes, 0u);
  }
  EXPECT_EQ(Lines("Waiting for internet available..."), 2u);
  pool.RunAll();
  EXPECT_TRUE(second.answers.empty()) << "nothing before the schedule fires";

  Fire(kCheckNewDumpsScheduleId);
  EXPECT_TRUE(Traced("Internet available, checking for new dumps..."));
  pool.RunAll();
  EXPECT_TRUE(Traced("Need to respond to 2 callbacks"));
  const std::vector<std::string> expected = {kDump1, kDump3, kTrace, kArchive, kWriterLog};
  for (const CallbackDouble* callback : {&failing, &second}) {
    ASSERT_EQ(callback->answers.size(), 1u);
    EXPECT_EQ(callback->answers[0].kind, 0u);
    std::vector<std::string> names = callback->answers[0].names;
    std::sort(names.begin(), names.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
  }
  EXPECT_TRUE(Traced(kDump2 + " skipped because already collected info exceeds limits"));
  EXPECT_TRUE(Traced("callback->OnReports"));

  // Answered callbacks are not kept.
  Fire(kCheckNewDumpsScheduleId);
  pool.RunAll();
  EXPECT_EQ(second.answers.size(), 1u);
}

TEST_F(ErrorReportingLogicTest, WithoutNewDumpsNobodyIsCalledAndMarkingShownHidesWhatWasThere) {
  ASSERT_EQ(Init(), 0);
  Make(kArchive, 4096, kSecond);
  Make(kWriterLog, 10, kSecond);
  CallbackDouble callback;
  const auto reports = As<IErrorReports>();
  ASSERT_EQ(reports->CheckNewDumps(&callback), 0);
  Fire(kCheckNewDumpsScheduleId);
  pool.RunAll();
  EXPECT_TRUE(Traced("No dumps found"));
  EXPECT_TRUE(callback.answers.empty());

  Make(kDump1, 4096, 10 * kSecond);
  ASSERT_EQ(reports->MarkReportsShown(), 0);
  // The clock moves on so that kDump3 is written after the moment of marking. kDump1, the archive
  // and the writer log are all older than that moment, so none of them is in the next answer.
  f.host.clock.Advance(60'000);
  Make(kDump3, 4096);
  ASSERT_EQ(reports->CheckNewDumps(&callback), 0);
  Fire(kCheckNewDumpsScheduleId);
  pool.RunAll();
  // One answer, not two: the callback of the first check was let go when no dumps were found.
  ASSERT_EQ(callback.answers.size(), 1u);
  EXPECT_EQ(callback.answers[0].names, std::vector<std::string>{kDump3});

  // Listing all reports is not limited by what was shown.
  CallbackDouble all;
  ASSERT_EQ(reports->GetAllReports(&all), 0);
  pool.RunAll();
  ASSERT_EQ(all.answers.size(), 1u);
  EXPECT_EQ(all.answers[0].kind, 1u);
  // The archive, the writer log and both dumps. The kind is 1 for a full listing and 0 for a check
  // for new dumps.
  EXPECT_EQ(all.answers[0].names.size(), 4u);
}

// A listing the core's pool does not take is refused to the caller, whose
// callback would otherwise wait for an answer that never comes.
TEST_F(ErrorReportingLogicTest, AListingThePoolRefusesIsRefusedToTheCaller) {
  ASSERT_EQ(Init(), 0);
  CallbackDouble callback;
  pool.SetAddTaskResult(oru::eOutOfMemory);
  EXPECT_EQ(As<IErrorReports>()->GetAllReports(&callback), oru::eOutOfMemory);
  EXPECT_EQ(As<IBetaFeedback>()->GetLogs(&callback), oru::eOutOfMemory);
  pool.SetAddTaskResult(0);
  // With no pool at all a code of the logic's own comes back, while the refusal of an existing
  // pool is passed on unchanged.
  core.SetThreadPool(nullptr);
  EXPECT_EQ(As<IErrorReports>()->GetAllReports(&callback), oru::MakeResult(0x8000006A));
  EXPECT_EQ(pool.KeptCount(), 0u);
}

TEST_F(ErrorReportingLogicTest, FoundDumpsTellTheCrashSubscribers) {
  ASSERT_EQ(Init(), 0);
  CrashSinkDouble sink;
  const auto subscription = As<ICrashEventsSubscription>();
  ASSERT_EQ(subscription->Subscribe(&sink), 0);
  // The statistics lie beside the dump, under its name with .stat added, as two paths on two
  // lines. One line ends in CR LF and the other in LF, and both must come out as bare file names.
  const std::string dump = Make(kDump1, 4096);
  { std::ofstream(dump + ".stat") << "C:\\Program Files\\app\\svc.exe\r\nC:\\Program Files\\app\\core.dll\n"; }
  const auto statistics = As<ICrashStatistics>();
  EXPECT_EQ(statistics->OnCrashFound(false, Wide(kDump1), 77), 0);
  EXPECT_EQ(statistics->OnCrashFound(true, oru::string16_t(u"C:\\Windows\\MEMORY.DMP"), 88), 0);
  // Without statistics a product dump tells nobody.
  EXPECT_EQ(statistics->OnCrashFound(false, Wide(kDump3), 99), 0);
  EXPECT_EQ(sink.crashes, (std::vector<CrashSinkDouble::Crash>{{"svc.exe", "core.dll", false, 77}, {"", "", true, 88}}));
  // The statistics are used up by the telling, so finding the same dump again would tell nobody.
  EXPECT_FALSE(Exists(dump + ".stat"));
  // The sink is a local variable and ends before the logic does, so it has to be taken out here.
  EXPECT_EQ(subscription->Unsubscribe(&sink), 0);
}

class SendingThroughTheLogicTest : public ErrorReportingLogicTest {
 protected:
  SendingThroughTheLogicTest() {
    f.ServeConfig("https://site.test/up?n=");
    f.machine_id.Set(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  }
  std::vector<oru::test::RecordedRequest> Uploads() {
    std::vector<oru::test::RecordedRequest> uploads;
    for (auto& r : f.server.Requests()) {
      // The server also records the fetch of the configuration that names the upload address, and
      // that is not an upload.
      if (r.target != "/config.xml") uploads.push_back(r);
    }
    return uploads;
  }
  static ReportFileInfo Asked(uint32_t type, const oru::string16_t& path) {
    ReportFileInfo info;
    info.type = type;
    info.path = path;
    // The size is a filler, not the 4096 bytes the dumps have. A request that carries it is sent
    // all the same.
    info.size = 1;
    return info;
  }
};

TEST_F(SendingThroughTheLogicTest, OnlyDiscoveredFilesAreSentAndDeletedEachWithItsOwnType) {
  ASSERT_EQ(Init(), 0);
  f.server.Script("/up", oru::test::ScriptedResponse{200});
  const std::string dump = Make(kDump1, 4096);
  // Side files belong to a dump through a folder under CrashData that bears the full name of the
  // dump.
  Make("CrashData/" + kDump1 + "/extra.txt", 10);
  const std::string outside_name = "ABC.21.3.0.100_07.01_12.00_1.SVC.dmp";
  const std::string outside = f.data.File(outside_name);
  { std::ofstream(outside) << std::string(4096, 'x'); }
  const std::string link_name = "ABC.21.3.0.100_07.01_12.00_2.SVC.dmp";
  const std::string link = f.folder.File(link_name);
  // The link has a fitting name in the right folder but leads to a file outside it, so a check by
  // name and place alone would let that file be sent.
  std::filesystem::create_symlink(outside, link);
  const std::string unlisted = Make("notes.txt", 4096);
  ReportSendRequest request;
  request.files.push_back(Asked(report_file_type::Trace, Wide(kDump1)));  // a dump, whatever it says
  request.files.push_back(Asked(report_file_type::Dump, oru::string16_t(f.data.Wide(outside_name).c_str())));
  request.files.push_back(Asked(report_file_type::Dump, Wide(link_name)));
  request.files.push_back(Asked(report_file_type::Dump, Wide("notes.txt")));
  // Another spelling of the first entry. The single upload below shows that the same dump is not
  // sent twice.
  request.files.push_back(Asked(report_file_type::Dump, Wide("sub/../" + kDump1)));
  oru::objptr_t<IReportsSendingControl> control;
  ASSERT_EQ(As<IErrorReports>()->SendReports(&f.observer, request, control.put()), 0);
  ASSERT_TRUE(control);
  f.observer.AwaitResults(1);
  // Releasing the control waits for the sending thread, so its deletions are over before the test
  // looks at the files.
  control.reset();
  EXPECT_EQ(f.observer.Results(), std::vector<int32_t>{static_cast<int32_t>(SendReportResult::Succeeded)});
  const auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NE(uploads[0].target.find(".dump."), std::string::npos) << uploads[0].target;
  // The dump went with the side files of its own CrashData folder, and nothing else.
  const std::string body = f.data.File("body.zip");
  { std::ofstream(body, std::ios::binary) << uploads[0].body; }
  std::vector<std::string> names = oru::test::ZipNames(oru::test::ReadZipEntries(body));
  // Upper case sorts before lower case in this comparison, so the dump comes first and
  // metadata.json last.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], kDump1);
  EXPECT_TRUE(names[1].ends_with("extra.txt")) << names[1];
  EXPECT_EQ(names[2], "metadata.json");
  EXPECT_FALSE(Exists(dump));
  EXPECT_TRUE(Exists(outside));
  EXPECT_TRUE(Exists(link));
  EXPECT_TRUE(Exists(unlisted));
  EXPECT_TRUE(Traced("notes.txt is not a report file, dropped"));
  EXPECT_TRUE(Traced("12.00_1.SVC.dmp is not a report file, dropped"));
  EXPECT_TRUE(Traced("12.00_2.SVC.dmp is not a report file, dropped"));
}

TEST_F(SendingThroughTheLogicTest, SavingNeedsAClientIdentityAndReleasingTheControlStopsTheRun) {
  ASSERT_EQ(Init(), 0);
  const std::string dump = Make(kDump1, 4096);
  ReportSendRequest request;
  request.files.push_back(Asked(report_file_type::Dump, Wide(kDump1)));
  oru::objptr_t<IReportsSendingControl> control;
  const oru::string16_t target(f.data.Wide("mine.zip").c_str());
  // The test calls the logic directly and sets up no client identity, so both ways of saving are
  // refused at the start, with neither a control nor a target file made.
  EXPECT_EQ(As<IErrorReports>()->SaveReports(&f.observer, request, target, control.put()), oru::eAccessDenied);
  EXPECT_EQ(As<IBetaFeedback>()->SaveBetaFeedback(&f.observer, request, target, control.put()), oru::eAccessDenied);
  EXPECT_FALSE(control);
  EXPECT_FALSE(Exists(f.data.File("mine.zip")));

  oru::test::ScriptedResponse held{200};
  // A held response keeps the upload open. Together with AwaitWaiting this makes sure that the run
  // is in the middle of sending when the control is released, so the result can only be a
  // cancelled one.
  held.hold = true;
  f.server.Script("/up", held);
  ASSERT_EQ(As<IErrorReports>()->SendReports(&f.observer, request, control.put()), 0);
  f.server.AwaitWaiting("/up");
  control.reset();  // returns once the sending thread has ended
  // No waiting is needed: the result was told on the sending thread, which has ended by now.
  EXPECT_EQ(f.observer.Results(), std::vector<int32_t>{static_cast<int32_t>(SendReportResult::Cancelled)});
  EXPECT_TRUE(Exists(dump));
}

TEST_F(SendingThroughTheLogicTest, AnObserverMayStopAndReleaseItsSendingFromItsOwnCalls) {
  ASSERT_EQ(Init(), 0);
  f.server.Script("/up", oru::test::ScriptedResponse{200});
  struct Case {
    bool stop_when_packing;
    SendReportResult result;
  };
  for (const Case c : {Case{false, SendReportResult::Succeeded}, Case{true, SendReportResult::Cancelled}}) {
    // Made afresh in each pass, because the successful first sending deletes the dump.
    const std::string dump = Make(kDump1, 4096);
    ReportSendRequest request;
    request.files.push_back(Asked(report_file_type::Dump, Wide(kDump1)));
    ControllingObserver observer(c.stop_when_packing);
    {
      // The lock is taken before SendReports, as the run may start at once and could otherwise
      // reach packing with no control to stop. It has to end with this block, because AwaitLetGo
      // locks the same mutex.
      const auto held = observer.Hold();
      oru::objptr_t<IReportsSendingControl> control;
      ASSERT_EQ(As<IErrorReports>()->SendReports(&observer, request, control.put()), 0);
      observer.Attach(std::move(control));
    }
    observer.Release();  // only the run holds it now
    EXPECT_EQ(observer.AwaitLetGo(), static_cast<int32_t>(c.result)) << c.stop_when_packing;
    // The dump is deleted after a successful sending and kept after a stopped one.
    EXPECT_EQ(Exists(dump), c.stop_when_packing);
  }
}

TEST_F(SendingThroughTheLogicTest, TheSetupReportMovesItsLogsAndSendsOncePerRunUntilTheProductStops) {
  ASSERT_EQ(Init(), 0);
  oru::test::ScriptedResponse held{200};
  held.hold = true;
  f.server.Script("/up", held);
  const std::string primary = f.data.File("install.log");
  const std::string secondary = f.data.File("sysinfo.txt");
  { std::ofstream(primary) << "install log"; }
  { std::ofstream(secondary) << "system"; }
  const auto sender = As<ISetupErrorReportSender>();
  ASSERT_EQ(sender->SendSetupErrorReport(false, oru::string16_t(f.data.Wide("install.log").c_str()),
                                         oru::string16_t(f.data.Wide("sysinfo.txt").c_str())),
            0);
  // The logs are moved, not copied, and before the call returns: nothing is awaited in between.
  EXPECT_FALSE(Exists(primary));
  EXPECT_FALSE(Exists(secondary));
  EXPECT_EQ(f.FilesEndingWith(".TFUINST.INST.MINI.INSTLOG").size(), 1u);
  EXPECT_EQ(f.FilesEndingWith(".TFUINST.SYSINFO.TXT").size(), 1u);
  // From here the first upload stays open, so the second report below arrives while the first is
  // unfinished.
  f.server.AwaitWaiting("/up");
  const auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const std::string body = f.data.File("body.zip");
  { std::ofstream(body, std::ios::binary) << uploads[0].body; }
  std::vector<std::string> names = oru::test::ZipNames(oru::test::ReadZipEntries(body));
  ASSERT_EQ(names.size(), 3u);
  const auto named = [&](const std::string& end) {
    return std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.ends_with(end); });
  };
  EXPECT_EQ(named(".TFUINST.INST.MINI.INSTLOG"), 1);
  EXPECT_EQ(named(".TFUINST.SYSINFO.TXT"), 1);

  // A second report in the run is refused and leaves its logs alone.
  const std::string again = f.data.File("clean.log");
  { std::ofstream(again) << "clean log"; }
  // With true a log would get a TFUCLEAN name instead of TFUINST. Failure codes are negative as
  // signed numbers, hence the comparison with 0. The refusal has to come before the move, or the
  // log would leave its place without being sent.
  EXPECT_LT(sender->SendSetupErrorReport(true, oru::string16_t(f.data.Wide("clean.log").c_str()), oru::string16_t()),
            0);
  EXPECT_TRUE(Exists(again));
  EXPECT_TRUE(f.FilesEndingWith(".TFUCLEAN.INST.MINI.INSTLOG").empty());

  // Going to stop stops the held sending and waits for it.
  product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                              &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  // The server never answers the held request, so a mere wait would not end. The event has to stop
  // the run first, and the log then stays in the reports folder.
  EXPECT_EQ(f.FilesEndingWith(".TFUINST.INST.MINI.INSTLOG").size(), 1u) << "not sent, so kept";
}

}  // namespace
}  // namespace error_reporting
