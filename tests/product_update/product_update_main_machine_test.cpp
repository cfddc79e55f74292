// The product update's main machine, built by the core itself over the
// platform layer's registry and processes and the host's doubles: how each
// stored state resumes at a start, the answers it gives while setup runs,
// and one offer carried from its announcement to the restart into the new
// version.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "belvok_host/framework_scheduler.h"
#include "core/framework/message_dispatcher.h"
#include "core/public/balloon_queue.h"
#include "core/scheduling/scheduler.h"
#include "device_modes/public/shutdown_blocker.h"
#include "doubles/auto_registration_doubles.h"
#include "doubles/counting_allocator.h"
#include "doubles/custom_build_info_double.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/memory_tracer.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/product_data_doubles.h"
#include "doubles/reboot_manager_double.h"
#include "doubles/recording_core.h"
#include "doubles/scheduler_double.h"
#include "doubles/temp_folder.h"
#include "doubles/update_controller_doubles.h"
#include "doubles/version_content_service_double.h"
#include "oru_host/framework/host_scheduler.h"
#include "oru_host/simulations/diagnostics_components.h"
#include "oru_host/storage/registry_storage.h"
#include "product_update/held_setup.h"
#include "product_update/logic_trace.h"
#include "product_update/product_update.h"
#include "product_update/public/product_update_detail.h"
#include "product_update/public/setup_result_balloon.h"
#include "runtime/module_tracer.h"
#include "ui_bridge/public/trace_channels.h"
#include "win32/files/disk_space.h"
#include "win32/processes/power.h"
#include "win32/registry/registry.h"
#include "win32/registry/sqlite_registry.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace bl::product_update {
namespace {

using PU = ProductUpdate;

// What every download task the logic made was asked, in order.
class TaskLog {
 public:
  void Add(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so a test can compare it while another thread may still
  // add calls.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }
  // Matches the whole entry, argument included: StartInteractive alone would not find
  // StartInteractive 0.
  size_t Count(const std::string& call) const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count(m_calls.begin(), m_calls.end(), call));
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

TaskLog& Tasks() {
  // One log for the process, as the maker gets no pointer to the fixture it works for. What an
  // earlier test left is cleared in the fixture's constructor.
  static TaskLog log;
  return log;
}

// Records what it is asked and does nothing else. It never reports progress or an end, so a test
// has to play those itself through the core's setupEvents().
class DownloadTaskDouble final : public IProductUpdateTask {
 public:
  void CancelDownloading() override { Tasks().Add("CancelDownloading"); }
  void Stop() override { Tasks().Add("Stop"); }
  void StartInteractive(bool with_old_data_dir) override {
    // The flag becomes part of the entry, so tests can tell a start with the old data folder from
    // one without.
    Tasks().Add(std::string("StartInteractive ") + (with_old_data_dir ? "1" : "0"));
  }
  // The arguments are not recorded; the log shows that and when a download began, not what was
  // downloaded.
  void StartDownload(const oru::string16_t&, bool, bool) override { Tasks().Add("StartDownload"); }
  void StartInstallation(bool, const oru::string16_t&, bool, bool) override { Tasks().Add("StartInstallation"); }
};

// Ignores the sink it is given. That is why the results of downloads and installations come from
// the test and not from the task.
std::shared_ptr<IProductUpdateTask> MakeTask(oru::IServiceLocator*, ISetupEventsSink*) {
  return std::make_shared<DownloadTaskDouble>();
}

class PatchesSwitchDouble final : public oru::UncountedObjectImpl<::IUpdatePatchesSwitch> {
 public:
  oru::result_t EnableAp(const bool& enable) override {
    std::lock_guard lock(m_mutex);
    // Keeps each value, repeats included, so a test can see that patches were switched off again
    // after a restart.
    m_calls.push_back(enable);
    return 0;
  }
  std::vector<bool> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<bool> m_calls;
};

// Counts the blocks held while setup runs.
class ShutdownBlocks final : public oru::UncountedObjectImpl<IShutdownBlocker> {
 public:
  class Block final : public oru::ObjectImpl<IShutdownBlockage> {
   public:
    // The counter follows the lifetime of the object, so held is the number of blocks that have
    // not been released yet.
    explicit Block(std::atomic<int>* held) : m_held(held) { ++*m_held; }
    ~Block() override { --*m_held; }

   private:
    std::atomic<int>* m_held;
  };
  // The type is written as class Block in the new-expression because this method has the same name
  // and hides it. The reason for the block is not recorded.
  oru::result_t Block(IShutdownBlockage** blockage, ShutdownBlockReason) override {
    *blockage = new class Block(&held);
    return 0;
  }
  // Blocks point to this counter, so they must be released before the blocker is destroyed.
  std::atomic<int> held{0};

 protected:
  void DeleteThis() override {}
};

// Builds the real core with its real main machine; the scheduler, the tasks and the services
// around it are doubles. A test seeds the storage, calls Start, sends an event and then calls
// Drain, because the machine's work is queued and a check made before Drain would see the old
// state.
class MainMachineTest : public ::testing::Test {
 protected:
  MainMachineTest() {
    // Provided before any core is made; a core made later by Make finds them through m_host.
    m_host.Provide(IEnvironment::iid, &m_environment);
    m_host.Provide(oru::IThreadPoolFactory::iid, &m_factory);
    m_host.Provide(oru::IRegistryStorageFactory::iid, m_registry_factory.get());
    m_host.Provide(ITraceChannels::iid, m_trace_channels.get());
    m_host.Provide(agreements::IAgreementsService::iid, &m_agreements);
    m_host.Provide(IShutdownBlocker::iid, &m_blocker);
    m_host.Provide(bl_lib::IBalloonQueue::iid, &m_balloons);
    m_host.Provide(oru::IAllocator::iid, &m_allocator);
    // The agreement counts as accepted unless a test says otherwise. A refusal would park the
    // waiting states in Disabled.
    m_agreements.accepted = oru::sOk;
    m_loaded.root.SetHostLocator(&m_host);
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer);
    m_environment.SetVariable(u"ProductType", u"Free");
    m_environment.SetVariable(u"ProductVersion", u"21.3.0.100");
    m_environment.SetVariable(u"ProductRoot", m_folder.Wide());
    m_environment.SetVariable(u"Temp", m_folder.Wide("Temp"));
    // The environment names this folder as Temp, so it has to exist on the disk as well.
    std::filesystem::create_directory(m_folder.File("Temp"));
    // Disk space and battery are given fixed values, here 10 GiB free, so that the result of a
    // test does not depend on the computer it runs on.
    win32::SetDiskFreeBytes(uint64_t{10} << 30);
    win32::SetBatteryFlag(win32::BYTE{1});
    SetDownloadTaskMaker(&MakeTask);
    // The log is shared by all tests in the process, so calls of the test before are removed.
    Tasks().Clear();
  }
  ~MainMachineTest() override {
    // The core goes while every double it uses is still there, and before the pool drops what the
    // core may have queued.
    m_logic.reset();
    m_pool.DropAll();
    // The product's own maker, installed when the module loads, is put back.
    SetDownloadTaskMaker(m_product_maker);
    // These values are global; without the reset they would stay in force for the tests that
    // follow.
    win32::SetDiskFreeBytes(std::nullopt);
    win32::SetBatteryFlag(std::nullopt);
    oru::detail::GetModuleTracerHolder().reset();
  }

  // Replaces the current core. The storage and the other doubles stay, which is how a test plays a
  // restart; a reference from an earlier call must not be used afterwards.
  ProductUpdate& Make() {
    ProductUpdate::Services services;
    services.locator = &m_host;
    services.tracer = m_logic_tracer.get();
    services.storage = &m_storage;
    services.patchesSwitch = &m_switch;
    // Normally the double. EndToEndTest points this at a real scheduler logic in its constructor,
    // before a core is made.
    services.scheduler = m_scheduler_used;
    services.customBuildInfo = &m_custom;
    services.updateController = &m_controller;
    services.rebootManager = &m_reboot;
    services.ipm = &m_ipm;
    services.productState = &m_states;
    // Copied at creation, so a test has to set m_silent_at_start before it calls Start.
    services.silentBalloonMode = m_silent_at_start;
    // Keeps the work instead of running it. Drain runs it later on the test's thread; the lock is
    // there because a core may hand work over from another thread.
    services.executeAsync = [this](std::function<void()> work) {
      std::lock_guard lock(m_async_mutex);
      m_async.push_back(std::move(work));
    };
    // The initialisation's steps as the logic hands them to the core.
    ProductUpdate::InitializeHooks hooks;
    hooks.setNewVersionAvailable = [this] {
      // Goes through m_logic, which is assigned at the end of Make. The hooks may therefore run
      // from the start-up on, but not from the core's constructor.
      m_logic->SetNewVersionAvailable(m_logic->GetFlag("IsNewVersionAvailable"));
    };
    hooks.checkWindowsRebootPending = [this] { m_logic->CheckWindowsRebootPending(); };
    hooks.subscribeToVersionContent = [this] { m_logic->SubscribeToVersionContent(); };
    hooks.loadVersionContent = [this] { m_logic->LoadVersionContent(); };
    oru::objptr_t<ProductUpdate> made(
        new ProductUpdate(std::move(services), &ProductUpdate::BuildMainStateMachine, std::move(hooks)));
    // The new core is complete before the old one is let go, so for a moment both exist over the
    // same storage.
    m_logic = std::move(made);
    return *m_logic;
  }
  // A new logic over what the last one stored, through its start-up.
  ProductUpdate& Start(bool was_startup = true) {
    ProductUpdate& logic = Make();
    // The argument tells a start of the computer (true) from a restart of the service alone
    // (false), and several states resume differently for the two.
    logic.OnProductStartup(was_startup);
    // The start-up and a user interface are both needed before the core initialises and the main
    // machine resumes its stored state.
    logic.OnGuiReady();
    Drain();
    return logic;
  }
  // Runs the executor's jobs and the handed-off work until none is left.
  void Drain() {
    // Repeats because a job may queue further jobs or hand off more work. It ends when a pass
    // finds both places empty.
    for (;;) {
      std::vector<std::function<void()>> async;
      {
        std::lock_guard lock(m_async_mutex);
        // Taken out under the lock and run without it, so work that hands over more work neither
        // blocks on the mutex nor changes the list being walked.
        async.swap(m_async);
      }
      // Both have to be empty. With just one of them checked, work that the other still holds
      // would be left undone.
      if (m_pool.KeptCount() == 0 && async.empty()) return;
      m_pool.RunAll();
      for (auto& work : async) work();
    }
  }
  uint32_t Current() { return m_logic->mainMachine()->currentState(); }
  // What the next start would resume from. It can differ from Current(): Stopped is entered but
  // not stored.
  uint32_t Stored() { return m_storage.Get<uint32_t>("ProductUpdate", "State"); }
  // Takes effect at the next Start, since a core that is already running does not look at the
  // storage for its state again.
  void Store(uint32_t state) { m_storage.Seed("ProductUpdate", "State", oru::variant_t(state)); }
  // In the order they were added and with repeats, so comparing the list also shows a schedule
  // made twice.
  std::vector<uint32_t> AddedIds() const {
    std::vector<uint32_t> ids;
    for (const auto& added : m_scheduler.Adds()) ids.push_back(added.id);
    return ids;
  }
  // Through the logic's tracer.
  bool Traced(uint32_t level, const std::string& part) const { return test::LogicTraced(m_tracer, level, part); }
  // Writes what setup leaves in a result node.
  void WriteResult(const RegKey& node, uint32_t category, uint32_t was_silent, uint32_t retriable) {
    oru::objptr_t<oru::IStorage> storage;
    // These checks leave just this helper when they fail; the test goes on and then fails at its
    // state check.
    ASSERT_EQ(node.GetRegStorage(node.KeyPath(), storage.put(), true), 0);
    // The machine reads the result when setup's process ends, so tests write it before they end
    // the process.
    ASSERT_EQ(storage->SetValue("ErrorCategory", oru::variant_t(category), 0), 0);
    ASSERT_EQ(storage->SetValue("WasSilent", oru::variant_t(was_silent), 0), 0);
    ASSERT_EQ(storage->SetValue("IsErrorRetriable", oru::variant_t(retriable), 0), 0);
  }

  oru::test::TempFolder m_folder;
  win32::MemoryRegistryStore m_registry_store;
  win32::ScopedRegistryStoreOverride m_registry_installed{m_registry_store};
  // Opened inside the temporary folder, which is declared earlier and so outlives the registry.
  std::shared_ptr<win32::SqliteRegistry> m_registry = win32::SqliteRegistry::Open(m_folder.path());
  oru::objptr_t<oru_host::RegistryStorageFactory> m_registry_factory =
      oru_host::RegistryStorageFactory::Create(m_registry);
  oru::objptr_t<oru_host::TraceChannelsHost> m_trace_channels = oru_host::TraceChannelsHost::Create();
  oru::test::LoadedBelvokRoot m_loaded;
  oru::test::FakeServiceLocator m_host;
  oru::test::FakeEnvironment m_environment;
  // Declared before its factory, which is built with a pointer to it.
  oru::test::FakeThreadPool m_pool;
  oru::test::FakeThreadPoolFactory m_factory{&m_pool};
  oru::test::MemoryPersistentStorage m_storage;
  PatchesSwitchDouble m_switch;
  bl::test::SchedulerDouble m_scheduler;
  IScheduler* m_scheduler_used = &m_scheduler;
  oru::test::CustomBuildInfoDouble m_custom;
  oru::test::UpdateControllerDouble m_controller;
  updates::test::RebootManagerDouble m_reboot;
  oru::test::MemoryTracer m_tracer{4000};
  oru::objptr_t<oru::ITracer> m_logic_tracer = test::MakeLogicTracer(&m_tracer);
  hbx::test::AgreementsServiceDouble m_agreements;
  bl::test::VersionContentServiceDouble m_ipm;
  bl_lib::test::ProductStateDouble m_states;
  ShutdownBlocks m_blocker;
  // Before the queue, which keeps the records it was given.
  oru::test::CountingAllocator m_allocator;
  bl_lib::test::BalloonQueueDouble m_balloons;
  bool m_silent_at_start = false;
  std::mutex m_async_mutex;
  std::vector<std::function<void()>> m_async;
  // Read while the members are built, before the constructor's body puts MakeTask in its place;
  // the destructor needs it to restore the old maker.
  const DownloadTaskMaker m_product_maker = GetDownloadTaskMaker();
  // The last member, so the core would be destroyed before the doubles even without the explicit
  // reset.
  oru::objptr_t<ProductUpdate> m_logic;
};

TEST_F(MainMachineTest, StatesAreNamedAndAnIndexOutsideTheTableIsItsNumber) {
  // The position in this list is the state's number, and that number is what the storage keeps.
  // Inserting or moving a state would give the stored values of existing installations another
  // meaning.
  const std::vector<std::string> names = {
      "WaitForNewVersion",   "WaitFirstNtfSchedule", "WaitRemindLaterSchedule", "DownloadDistrSilent",
      "ShowNewVersion",      "WaitSilentInstRes",    "Disabled",                "WaitReloadDistrSchedule",
      "WaitInteractInstRes", "Stage1Finished",       "Stage1Failed",            "WaitConflictTasks",
      "WaitStartInstall",    "WaitStartDownload",    "Stopped"};
  for (uint32_t i = 0; i < names.size(); ++i) EXPECT_EQ(PU::MainStateName(i), names[i]);
  // The table has 15 names, numbered 0 to 14, so 15 is the first number without one.
  EXPECT_EQ(PU::MainStateName(15), "15");
  // More than a signed 32-bit integer can hold; it must be printed as unsigned and not turn
  // negative.
  EXPECT_EQ(PU::MainStateName(4000000000u), "4000000000");
}

// Every start hands the restored state Event::OnStartup: a schedule the
// state waits for is made unless it still exists, and a download or screen
// that the stop interrupted waits for its retry.
TEST_F(MainMachineTest, EachStoredStateResumesAtAStart) {
  struct Case {
    const char* name;
    uint32_t stored;
    bool was_startup;
    std::vector<uint32_t> known;  // schedules the scheduler still has
    uint32_t resumed;
    std::vector<uint32_t> added;
  };
  // How to read a row: with DownloadDistrSilent stored, the start moves to WaitReloadDistrSchedule
  // and adds 0x073F0574 even though the scheduler still knew it. With WaitReloadDistrSchedule
  // stored and the same schedule known, nothing is added. WaitStartInstall adds its schedule after
  // a start of the computer but not after a mere restart.
  const std::vector<Case> cases = {
      {"first notification made", PU::WaitFirstNtfSchedule, true, {}, PU::WaitFirstNtfSchedule, {0xF46C0B9C}},
      {"first notification kept", PU::WaitFirstNtfSchedule, true, {0xF46C0B9C}, PU::WaitFirstNtfSchedule, {}},
      {"reminder made", PU::WaitRemindLaterSchedule, true, {}, PU::WaitRemindLaterSchedule, {0x7858E01B}},
      {"reminder kept", PU::WaitRemindLaterSchedule, true, {0x7858E01B}, PU::WaitRemindLaterSchedule, {}},
      {"reload made", PU::WaitReloadDistrSchedule, true, {}, PU::WaitReloadDistrSchedule, {0x073F0574}},
      {"reload kept", PU::WaitReloadDistrSchedule, true, {0x073F0574}, PU::WaitReloadDistrSchedule, {}},
      {"download interrupted", PU::DownloadDistrSilent, true, {0x073F0574}, PU::WaitReloadDistrSchedule, {0x073F0574}},
      {"download not started", PU::WaitStartDownload, false, {}, PU::WaitReloadDistrSchedule, {0x073F0574}},
      {"screen interrupted", PU::ShowNewVersion, true, {}, PU::WaitRemindLaterSchedule, {0x7858E01B}},
      {"installation waited", PU::WaitConflictTasks, true, {}, PU::WaitStartInstall, {0x32B57E41}},
      {"start-install at a startup", PU::WaitStartInstall, true, {}, PU::WaitStartInstall, {0x32B57E41}},
      {"start-install at a restart", PU::WaitStartInstall, false, {}, PU::WaitStartInstall, {}},
      {"first stage done", PU::Stage1Finished, true, {}, PU::Stage1Finished, {}},
      {"nothing offered", PU::WaitForNewVersion, true, {}, PU::WaitForNewVersion, {}},
  };
  // Keeps version updates on; with 0 the states that wait would end in Disabled.
  m_environment.SetVariable(u"IsVersionUpdateEnabled", u"1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scheduler double serves all the cases, so its schedules and records from the one before
    // are cleared before the known ones are entered.
    m_scheduler.Reset();
    for (uint32_t id : c.known) m_scheduler.Know(id);
    m_storage.Seed("ProductUpdate", "ContentId",
                   oru::variant_t(oru::string16_t(u"{00000000-0000-0000-0000-000000000001}")));
    m_storage.Seed("ProductUpdate", "NewVersion", oru::variant_t(oru::string16_t(u"22.0.0.1")));
    Store(c.stored);
    Start(c.was_startup);
    EXPECT_EQ(Current(), c.resumed) << PU::MainStateName(Current());
    // The resumed state is written back as well; a second interruption would continue from there.
    EXPECT_EQ(Stored(), c.resumed);
    EXPECT_EQ(AddedIds(), c.added);
    // A schedule the state waits for outlives the start.
    for (uint32_t id : c.added.empty() ? c.known : std::vector<uint32_t>{}) {
      // Looked at for rows that add nothing. Where a schedule is made again, the old one may well
      // be removed first.
      const auto removes = m_scheduler.Removes();
      EXPECT_EQ(std::count(removes.begin(), removes.end(), id), 0) << id;
    }
  }
}

// The updater and migrations ask before they start: refused while setup
// runs, migration also after setup's first stage, granted elsewhere.
TEST_F(MainMachineTest, TryStartsAreRefusedOnlyWhileSetupRunsOrHasRun) {
  struct Case {
    uint32_t stored;
    oru::result_t updater;
    oru::result_t migration;
  };
  // Setup's two waiting states refuse both, each with its own code. After the first stage the
  // updater may start again while migration gets 0x80000068; a failed first stage blocks neither.
  const std::vector<Case> cases = {
      {PU::WaitSilentInstRes, static_cast<oru::result_t>(0x80000051), static_cast<oru::result_t>(0x80000066)},
      {PU::WaitInteractInstRes, static_cast<oru::result_t>(0x80000051), static_cast<oru::result_t>(0x80000066)},
      {PU::Stage1Finished, 0, static_cast<oru::result_t>(0x80000068)},
      {PU::WaitForNewVersion, 0, 0},
      {PU::Stage1Failed, 0, 0},
  };
  // Without the executor the answer is given on the asking thread.
  m_factory.SetResult(static_cast<oru::result_t>(0x80000041));
  for (const Case& c : cases) {
    SCOPED_TRACE(PU::MainStateName(c.stored));
    Store(c.stored);
    // Not a start of the product: the setup that runs is waited for.
    ProductUpdate& logic = Start(false);
    // Stops the test if the stored state was not resumed, as the answers below would then belong
    // to another state.
    ASSERT_EQ(Current(), c.stored);
    EXPECT_EQ(logic.OnTaskPreprocessStart("Updater"), c.updater);
    // A value that no row expects, so the comparison proves that the answer was written.
    oru::result_t answer = 1;
    EXPECT_EQ(logic.CanStartMigration(&answer), c.migration);
    // The answer comes back twice, as the return value and through the pointer, and the two must
    // agree.
    EXPECT_EQ(answer, c.migration);
    // The running flag is set by a granted request alone. Set after a refusal, it would make an
    // installation wait for an updater that never started.
    EXPECT_EQ(logic.conditions().updaterRunning.load(), c.updater == 0);
    EXPECT_EQ(logic.conditions().migrationRunning.load(), c.migration == 0);
    // Asking is not an event that moves the machine.
    EXPECT_EQ(Current(), c.stored);
  }
}

// An expired reminder waits for the balloons' silence to end; the screen
// then opens at once.
TEST_F(MainMachineTest, SilentBalloonsHoldTheReminderUntilTheyEnd) {
  // Set before Start, because the core is given the value when it is made.
  m_silent_at_start = true;
  // The scheduler already has the reminder, so the start keeps it and the test can let it expire.
  m_scheduler.Know(0x7858E01B);
  Store(PU::WaitRemindLaterSchedule);
  ProductUpdate& logic = Start();
  logic.OnSchedule(0x7858E01B);
  Drain();
  EXPECT_EQ(Current(), PU::WaitRemindLaterSchedule);
  // The expired reminder is remembered here. Its schedule has run and will not come again, so
  // without the flag the screen would never open.
  EXPECT_TRUE(logic.remindLaterDue());
  EXPECT_EQ(Tasks().Count("StartInteractive 0"), 0u);

  logic.OnBalloonSilenceEnded();
  Drain();
  EXPECT_EQ(Current(), PU::ShowNewVersion);
  // Used up by the transition, so a second end of silence would not open the screen again for the
  // same reminder.
  EXPECT_FALSE(logic.remindLaterDue());
  EXPECT_EQ(Tasks().Count("StartInteractive 0"), 1u);
  EXPECT_TRUE(Traced(700, "Main state machine transition WaitRemindLaterSchedule -> ShowNewVersion"));
  EXPECT_TRUE(Traced(700, "state set to ShowNewVersion"));
}

// The download: a paid network sends it back to wait, each failure waits
// for the reload schedule while retries last, the third rests without one.
TEST_F(MainMachineTest, TheDownloadWaitsForAFreeNetworkAndIsRetriedTwice) {
  m_scheduler.Know(0x073F0574);
  Store(PU::WaitReloadDistrSchedule);
  ProductUpdate& logic = Start();
  ASSERT_EQ(Current(), PU::WaitReloadDistrSchedule);
  // Nothing has been added so far, which lets the checks below compare complete lists.
  ASSERT_TRUE(AddedIds().empty());

  logic.OnSchedule(0x073F0574);
  Drain();
  // WaitStartDownload is passed within the same Drain because nothing speaks against the download;
  // the two trace lines below show the step in between.
  EXPECT_EQ(Current(), PU::DownloadDistrSilent);
  EXPECT_EQ(Tasks().Calls(), std::vector<std::string>{"StartDownload"});
  EXPECT_TRUE(Traced(700, "Main state machine transition WaitReloadDistrSchedule -> WaitStartDownload"));
  EXPECT_TRUE(Traced(700, "Main state machine transition WaitStartDownload -> DownloadDistrSilent"));

  // Row 10 comes before the any-state row 11: the download is left.
  logic.OnPaidNetwork(true);
  Drain();
  EXPECT_EQ(Current(), PU::WaitStartDownload);
  EXPECT_EQ(Tasks().Calls(), (std::vector<std::string>{"StartDownload", "CancelDownloading"}));
  // Waiting for a free network has its own schedule. It was not needed on the first pass, which
  // left the state at once, so it appears a single time.
  EXPECT_EQ(AddedIds(), std::vector<uint32_t>{0x111F36DD});
  logic.OnPaidNetwork(false);
  Drain();
  EXPECT_EQ(Current(), PU::DownloadDistrSilent);
  // The free network starts a new download without waiting for the schedule.
  EXPECT_EQ(Tasks().Count("StartDownload"), 2u);
  const auto removes = m_scheduler.Removes();
  // Leaving WaitStartDownload removes its schedule whether or not one had been made: once on the
  // direct pass and once when the network became free.
  EXPECT_EQ(std::count(removes.begin(), removes.end(), 0x111F36DDu), 2);  // each time the wait was left

  // Empties the record of additions, so each round below sees just its own.
  m_scheduler.Clear();
  for (uint32_t failure = 1; failure <= 3; ++failure) {
    SCOPED_TRACE(failure);
    ASSERT_EQ(Current(), PU::DownloadDistrSilent);
    EXPECT_EQ(logic.setupEvents()->OnDownloadFinished(static_cast<oru::result_t>(0x80000041), SetupDownloadInfo{}), 0);
    Drain();
    EXPECT_EQ(Current(), PU::WaitReloadDistrSchedule);
    // Two retries to begin with: the first failure leaves 1, the second 0, and the third finds
    // none left and stays at 0.
    EXPECT_EQ(logic.downloadRetriesLeft(), failure < 3 ? 2 - failure : 0u);
    // The reload schedule is still made after the second failure, because that retry was just paid
    // for. After the third the state is the same but nothing will wake it.
    EXPECT_EQ(AddedIds(), failure < 3 ? std::vector<uint32_t>{0x073F0574} : std::vector<uint32_t>{});
    // The message marks the failure that found no retry. After the second failure the count is 0
    // too, but the message does not appear.
    EXPECT_EQ(Traced(700, "Retry count is 0"), failure == 3);
    m_scheduler.Clear();
    // Lets the schedule run so that the next round starts in DownloadDistrSilent again.
    if (failure < 3) {
      logic.OnSchedule(0x073F0574);
      Drain();
    }
  }
  // A stop is never stored: the next start resumes here.
  logic.OnGoingToStop();
  Drain();
  EXPECT_EQ(Current(), PU::Stopped);
  EXPECT_EQ(Stored(), PU::WaitReloadDistrSchedule);
  EXPECT_EQ(Tasks().Calls().back(), "Stop");
  EXPECT_TRUE(Traced(700, "Main state machine transition WaitReloadDistrSchedule -> Stopped"));
  // This message goes with storing a state, so its absence supports the check of the storage
  // above.
  EXPECT_FALSE(Traced(700, "state set to Stopped"));
}

// Setup's result of a silent run, left in the silent result node when its
// process ends: retried while it may be, else the first stage failed.
TEST_F(MainMachineTest, ASilentRunsResultDecidesBetweenARetryAndTheFailure) {
  struct Case {
    const char* name;
    uint32_t category;
    uint32_t retriable;
    int32_t count;  // InstallRetryCount before
    uint32_t state;
    int32_t count_after;
  };
  // A failure that setup does not call retriable uses up a retry (2 becomes 1) and fails the first
  // stage at 0. A retriable one is tried again for free, even at 0. Category 10 fails at once and
  // leaves the count alone, whatever the flag says, and category 0 is success.
  const std::vector<Case> cases = {
      {"not retriable, retries left", 2, 0, 2, PU::WaitStartInstall, 1},
      {"retriable", 2, 1, 2, PU::WaitStartInstall, 2},
      {"retriable without retries", 2, 1, 0, PU::WaitStartInstall, 0},
      {"never for category 10", 10, 1, 2, PU::Stage1Failed, 2},
      {"no retry left", 2, 0, 0, PU::Stage1Failed, 0},
      {"success", 0, 0, 2, PU::Stage1Finished, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(PU::WaitSilentInstRes);
    m_storage.Seed("ProductUpdate", "InstallRetryCount", oru::variant_t(c.count));
    // Removes the result of the case before; found at the start, it would be taken for the result
    // of this run.
    MakeProductUpdateKey(&m_host).RemoveNode();
    // Resumed without a start of the computer: the machine waits for setup.
    ProductUpdate& logic = Start(false);
    ASSERT_EQ(Current(), PU::WaitSilentInstRes);
    // A process that stays alive until End is called, so the test decides when setup finishes.
    HeldSetup setup;
    logic.setupEvents()->OnInstallationStarted(setup.pid);
    // Written while the process still runs, as setup itself would do, because its end is the
    // signal to read the node.
    WriteResult(MakeProductUpdateKey(&m_host), c.category, 1, c.retriable);
    // The end of the process, not the written result, is what makes the machine decide.
    setup.End();
    Drain();
    EXPECT_EQ(Current(), c.state) << PU::MainStateName(Current());
    EXPECT_EQ(Stored(), c.state);
    // Compared in each row, since two rows can reach the same state and differ just in the count.
    EXPECT_EQ(m_storage.Get<int32_t>("ProductUpdate", "InstallRetryCount"), c.count_after);
  }
}

// A retry waits for a start of the product, then for the start-install
// schedule, then for the computer to be fit again.
TEST_F(MainMachineTest, ARetriedInstallationStartsAgainAfterTheNextStartup) {
  // No retry count is seeded, so the value checked below is what one failure leaves of the core's
  // default.
  Store(PU::WaitSilentInstRes);
  ProductUpdate& logic = Start(false);
  // Setup could not be started: category 9, retried.
  logic.setupEvents()->OnInstallationStartFailed(static_cast<oru::result_t>(0x80000051));
  Drain();
  ASSERT_EQ(Current(), PU::WaitStartInstall);
  EXPECT_EQ(m_storage.Get<int32_t>("ProductUpdate", "InstallRetryCount"), 1);

  // Another restart without a start of the computer: the wait goes on and no schedule is made. The
  // reference taken above is no longer valid from here.
  Start(false);
  EXPECT_EQ(Current(), PU::WaitStartInstall);
  EXPECT_TRUE(AddedIds().empty());
  // After a start of the computer the schedule is made; the installation itself still waits until
  // it runs.
  ProductUpdate& started = Start(true);
  ASSERT_EQ(AddedIds(), std::vector<uint32_t>{0x32B57E41});
  // Drops the calls of the earlier cores, so that the single StartInstallation below belongs to
  // the retry.
  Tasks().Clear();
  started.OnSchedule(0x32B57E41);
  Drain();
  // WaitConflictTasks is crossed in the same Drain, as neither the updater nor a migration is
  // running.
  EXPECT_EQ(Current(), PU::WaitSilentInstRes);
  EXPECT_EQ(Tasks().Calls(), std::vector<std::string>{"StartInstallation"});
  EXPECT_TRUE(Traced(700, "Main state machine transition WaitStartInstall -> WaitConflictTasks"));
  EXPECT_TRUE(Traced(700, "Main state machine transition WaitConflictTasks -> WaitSilentInstRes"));
}

// After a start of the computer, a silent run that left no result failed.
TEST_F(MainMachineTest, ASilentRunWithoutAResultAfterAStartupFailed) {
  Store(PU::WaitSilentInstRes);
  Start(true);
  EXPECT_EQ(Current(), PU::WaitStartInstall);
  // The missing result counts as a failure that uses a retry, just like one setup reports as not
  // retriable.
  EXPECT_EQ(m_storage.Get<int32_t>("ProductUpdate", "InstallRetryCount"), 1);
  // The offer is shown as available again, because the new version is still not installed.
  EXPECT_TRUE(m_storage.Get<bool>("ProductUpdate", "IsNewVersionAvailable"));
}

// Switching version updates off removes the offer from the states that
// wait for it and parks the machine; switching them on again starts over.
TEST_F(MainMachineTest, VersionUpdatesSwitchedOffParkTheMachineUntilTheyAreOnAgain) {
  struct Case {
    uint32_t stored;
    bool by_eula;  // the "Eula" refused rather than the product's value 0
    uint32_t parked;
  };
  // Waiting or failed states drop the offer, whichever of the two switches is off. Once an
  // installation is due, the switch no longer reaches the machine.
  const std::vector<Case> cases = {
      {PU::WaitFirstNtfSchedule, false, PU::Disabled},
      {PU::WaitFirstNtfSchedule, true, PU::Disabled},
      {PU::WaitReloadDistrSchedule, false, PU::Disabled},
      {PU::Stage1Failed, true, PU::Disabled},
      {PU::WaitForNewVersion, false, PU::Disabled},
      // Installing: the offer stays.
      {PU::WaitStartInstall, false, PU::WaitStartInstall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PU::MainStateName(c.stored) + (c.by_eula ? " by the Eula" : ""));
    // Without this the transition back from Disabled in an earlier case would satisfy the trace
    // check of a later one.
    m_tracer.ClearRecords();
    m_environment.SetVariable(u"IsVersionUpdateEnabled", u"1");
    // Parking empties the stored id, so it has to be written again for each case.
    m_storage.Seed("ProductUpdate", "ContentId",
                   oru::variant_t(oru::string16_t(u"{00000000-0000-0000-0000-000000000001}")));
    Store(c.stored);
    ProductUpdate& logic = Start(false);
    ASSERT_EQ(Current(), c.stored);

    if (c.by_eula) {
      // One of the two conditions is enough to switch version updates off; the other stays on in
      // each case.
      m_agreements.accepted = oru::sFalse;
    } else {
      m_environment.SetVariable(u"IsVersionUpdateEnabled", u"0");
    }
    logic.OnSettingsChanged();
    Drain();
    EXPECT_EQ(Current(), c.parked);
    const bool parked = c.parked == PU::Disabled;
    // The id is emptied exactly when the machine parks; for the pending installation it must
    // remain.
    EXPECT_EQ(std::u16string(m_storage.Get<oru::string16_t>("ProductUpdate", "ContentId").c_str()).empty(), parked);

    // Both switches are set back, whichever was used, so the next case also begins with updates
    // on.
    m_environment.SetVariable(u"IsVersionUpdateEnabled", u"1");
    m_agreements.accepted = oru::sOk;
    // The start has already asked for the content, so the question made on switching on again is
    // measured as a difference.
    const size_t asked = m_ipm.asked.size();
    logic.OnSettingsChanged();
    Drain();
    EXPECT_EQ(Current(), parked ? PU::WaitForNewVersion : c.stored);
    // The in-product message service is asked for the content again.
    EXPECT_EQ(m_ipm.asked.size(), asked + (parked ? 1 : 0));
    EXPECT_EQ(Traced(700, "Main state machine transition Disabled -> WaitForNewVersion"), parked);
  }
}

// An announcement is held until the machine is in a state that judges it:
// a newer version starts the cycle again, an older one withdraws the offer
// (except while nothing is offered), the same content is ignored.
TEST_F(MainMachineTest, AnAnnouncementIsJudgedOnlyInTheStatesThatWaitForOne) {
  struct Case {
    const char* name;
    uint32_t stored;
    const char* id;
    const char16_t* version;
    uint32_t state;
    const char* stored_id;
    bool held;
  };
  constexpr const char* kStoredId = "{00000000-0000-0000-0000-00000000000A}";
  constexpr const char* kOtherId = "{00000000-0000-0000-0000-00000000000B}";
  const std::vector<Case> cases = {
      {"newer while reminding", PU::WaitRemindLaterSchedule, kOtherId, u"23.0.0.1", PU::WaitFirstNtfSchedule, kOtherId,
       false},
      {"older while reminding", PU::WaitRemindLaterSchedule, kOtherId, u"20.0.0.1", PU::WaitForNewVersion, "", false},
      {"older while failed", PU::Stage1Failed, kOtherId, u"21.3", PU::WaitForNewVersion, "", false},
      {"older with nothing offered", PU::WaitForNewVersion, kOtherId, u"20.0.0.1", PU::WaitForNewVersion, kStoredId,
       true},
      {"newer while setup runs", PU::WaitInteractInstRes, kOtherId, u"23.0.0.1", PU::WaitInteractInstRes, kStoredId,
       true},
      {"the same content", PU::WaitRemindLaterSchedule, kStoredId, u"23.0.0.1", PU::WaitRemindLaterSchedule, kStoredId,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_tracer.ClearRecords();
    // With the reminder known, the start leaves it in place and the state stays
    // WaitRemindLaterSchedule.
    m_scheduler.Know(0x7858E01B);
    m_storage.Seed("ProductUpdate", "ContentId",
                   oru::variant_t(oru::string16_t(u"{00000000-0000-0000-0000-00000000000A}")));
    // The same source as the announcement below has, so the cases differ by id and version alone.
    m_storage.Seed("ProductUpdate", "ContentSource", oru::variant_t(uint32_t{10}));
    m_storage.Seed("ProductUpdate", "NewVersion", oru::variant_t(oru::string16_t(u"22.0.0.1")));
    Store(c.stored);
    // Not a start of the computer, so WaitInteractInstRes goes on waiting for setup and can
    // receive the announcement.
    ProductUpdate& logic = Start(false);
    ASSERT_EQ(Current(), c.stored);
    VerCheckEvent event;
    event.content.contentId = oru::string8_t(c.id);
    event.content.newVersion = oru::string16_t(c.version);
    event.contentSource = 10;
    logic.OnEvent(event);
    Drain();
    EXPECT_EQ(Current(), c.state) << PU::MainStateName(Current());
    const oru::string16_t stored_id = m_storage.Get<oru::string16_t>("ProductUpdate", "ContentId");
    // Copies the characters one by one into a narrow string, which is enough because the ids are
    // plain ASCII.
    EXPECT_EQ(std::string(stored_id.c_str(), stored_id.c_str() + stored_id.size()), c.stored_id);
    // A judged announcement is no longer pending, whether it was taken, rejected or ignored.
    EXPECT_EQ(logic.pendingContent().has_value(), c.held);
    EXPECT_EQ(Traced(700, "Content not valid and not same"), std::string(c.stored_id).empty());
    // Compares the pointers and not the texts. It works because the rows use the constant itself;
    // a row with the id written out would not match.
    EXPECT_EQ(Traced(700, "New version has same content id: '"), c.id == kStoredId);
  }
}

// The schedules' runs as the scheduler logic delivers them, over the older
// framework's scheduler of the test root and the layer's clock.
class EndToEndTest : public MainMachineTest {
 protected:
  // 2021-07-01 12:00:00 UTC.
  static constexpr uint64_t kNow = 132'696'144'000'000'000;
  // The clock advances in milliseconds while the tests think in minutes.
  static constexpr uint64_t kMinuteMs = 60'000;

  // Collects the ids of the schedules that ran. They reach the core after the clock has stopped
  // moving, and not from inside the scheduler's own delivery.
  class DueSchedules final : public oru::UncountedObjectImpl<ISchedulerEvents> {
   public:
    void OnSchedule(uint32_t id) override {
      std::lock_guard lock(m_mutex);
      m_ids.push_back(id);
    }
    std::vector<uint32_t> Take() {
      std::lock_guard lock(m_mutex);
      // Leaves an empty list behind, so that each run is handed to the core once.
      return std::exchange(m_ids, {});
    }

   protected:
    void DeleteThis() override {}

   private:
    std::mutex m_mutex;
    std::vector<uint32_t> m_ids;
  };

  EndToEndTest() {
    // A fixed time zone, so that the times of the schedules do not depend on the settings of the
    // computer.
    m_zone.SetDefaultRules(win32::test::MakeTimeZoneRules(0, -60, {0, 0, 0, 0}, {0, 0, 0, 0}));
    m_zone.SetOffset(0, false);
    m_setting.core.SetConfigurationObject(m_loaded.root.ConfigurationObject().Ref());
    m_setting.locator.Provide(IHostScheduler::iid, static_cast<IHostScheduler*>(m_host_scheduler.get()));
    // Subscribed before the scheduler logic exists, so no run can be missed.
    m_bus[ISchedulerEvents::iid]->Subscribe(&m_due);
    product_platform::ILogic* made = nullptr;
    // Comes after the configuration object and the host scheduler were provided, because the logic
    // receives them through this context.
    bl_lib::kSchedulerRegistration.creator(&made, m_setting.context);
    m_scheduler_logic = static_cast<bl_lib::SchedulerLogic*>(made);
    // From here on Make gives the core this scheduler and not the double, so AddedIds() says
    // nothing in these tests; they use Exists().
    m_scheduler_used = m_scheduler_logic;
  }
  // The base class's destructor runs after the clock, the bus and the scheduler setting are gone,
  // so the core and the scheduler logic must be released here, the core first because it uses the
  // scheduler.
  ~EndToEndTest() override {
    m_logic.reset();
    m_pool.DropAll();
    if (m_scheduler_logic != nullptr) m_scheduler_logic->Release();
  }
  // Lets `minutes` pass and hands the schedules that ran to the logic.
  void Pass(uint64_t minutes) {
    // Moving the clock runs what is due. The ids are then passed to the core, and Drain carries
    // the resulting transitions to their end.
    m_clock.Advance(minutes * kMinuteMs);
    for (uint32_t id : m_due.Take()) m_logic->OnSchedule(id);
    Drain();
  }
  std::vector<std::string> Transitions() const {
    std::vector<std::string> seen;
    const std::string prefix = "Main state machine transition ";
    for (const std::string& text : test::LogicTexts(m_tracer)) {
      // A search limited to position 0 is a test for the beginning of the line; what follows the
      // prefix is kept, in the order it was traced.
      if (text.rfind(prefix, 0) == 0) seen.push_back(text.substr(prefix.size()));
    }
    return seen;
  }
  bool Exists(uint32_t id) {
    bv_oru::ScheduleRecord record;
    // A result of 0 or more means success; the record itself is not used.
    return m_scheduler_logic->GetSchedule(id, &record) >= 0;
  }

  win32::test::FakeTimeZoneProvider m_zone;
  win32::ScopedTimeZoneProviderOverride m_zone_installed{m_zone};
  // Declared before the override that refers to it, like the time zone above.
  win32::ManualClock m_clock{kNow};
  win32::ScopedClockOverride m_clock_installed{m_clock};
  belvok_host::SchedulerProbe m_probe{m_loaded.root};
  product_platform::MessageDispatcher m_dispatcher{m_loaded.root.ConfigurationObject().Ref()};
  product_platform::test::RecordingCoreSetting m_setting{&m_dispatcher};
  DueSchedules m_due;
  product_platform::test::EventBus m_bus{
      m_setting.locator,
      {bl_lib::IProductStartedEvents::iid, bl_lib::IProductGoingToStopEvents::iid, ISchedulerEvents::iid}};
  oru::objptr_t<oru_host::HostScheduler> m_host_scheduler = oru_host::HostScheduler::Create();
  // Holds the one reference that the creator returned, released in the destructor.
  bl_lib::SchedulerLogic* m_scheduler_logic = nullptr;
};

// A download interrupted by a stop is retried three hours after the next
// start, and the schedule made for it survives a further restart.
TEST_F(EndToEndTest, AnInterruptedDownloadIsRetriedByTheReloadSchedule) {
  Store(PU::DownloadDistrSilent);
  Start();
  ASSERT_EQ(Current(), PU::WaitReloadDistrSchedule);
  EXPECT_TRUE(Exists(0x073F0574));
  // Restarted before it ran: the schedule is kept, not made again.
  Start(false);
  // The clock has not moved, so the kept schedule still counts from the first start.
  EXPECT_TRUE(Exists(0x073F0574));
  EXPECT_TRUE(Traced(700, "Schedule 0x073f0574 exists: 1"));

  // One minute short of the three hours, 180 minutes, so the two steps pin the time down to the
  // minute.
  Pass(179);
  EXPECT_EQ(Current(), PU::WaitReloadDistrSchedule);
  EXPECT_TRUE(Tasks().Calls().empty());
  Pass(1);
  // The schedule leads through WaitStartDownload to the download in one go.
  EXPECT_EQ(Current(), PU::DownloadDistrSilent);
  EXPECT_EQ(Tasks().Calls(), std::vector<std::string>{"StartDownload"});
  // One-shot: gone once it ran.
  EXPECT_FALSE(Exists(0x073F0574));
  EXPECT_EQ(Stored(), PU::DownloadDistrSilent);
}

// One offer from its announcement to the restart into the new version:
// the first notification a day after the first start, the silent download,
// the screen, the user's choice to update, the silent setup run and its
// result in the registry, the first stage finished and kept over a stop.
TEST_F(EndToEndTest, ANewerVersionIsCarriedFromItsOfferToTheFirstStagesEnd) {
  ipm::VerCheck offer;
  offer.contentId = oru::string8_t("{5B7E3F2A-8C61-4D90-9A1C-6E4B2D8F0A17}");
  offer.newVersion = oru::string16_t(u"22.0.0.1");
  offer.distributiveUrl = oru::string16_t(u"https://updates.example/setup.exe");
  offer.usePpcsSettingsFromInstalledVersion = false;
  // Set before Start, because the initialisation asks the service for the current offer and the
  // machine moves on it at once.
  m_ipm.offer = offer;
  ProductUpdate& logic = Start();
  ASSERT_EQ(Current(), PU::WaitFirstNtfSchedule);
  EXPECT_TRUE(Exists(0xF46C0B9C));
  // The offer's version is stored, so it is still known after a restart.
  EXPECT_EQ(std::u16string(m_storage.Get<oru::string16_t>("ProductUpdate", "NewVersion").c_str()), u"22.0.0.1");

  // Never within a day of the product's first start.
  Pass(24 * 60 - 1);
  EXPECT_EQ(Current(), PU::WaitFirstNtfSchedule);
  Pass(1);
  EXPECT_EQ(Current(), PU::DownloadDistrSilent);
  EXPECT_EQ(Tasks().Calls(), std::vector<std::string>{"StartDownload"});

  SetupDownloadInfo downloaded;
  downloaded.setupPath = oru::string16_t(u"C:\\Temp\\Setup\\setup.exe");
  // 300 MiB, or 314,572,800 bytes, well below the 10 GiB that the fixture reports as free.
  downloaded.setupSize = 300 << 20;
  EXPECT_EQ(logic.setupEvents()->OnDownloadFinished(0, downloaded), 0);
  Drain();
  EXPECT_EQ(Current(), PU::ShowNewVersion);
  // Leaving the download state cancels the task even after a success, and the screen opens after
  // that.
  EXPECT_EQ(Tasks().Calls(), (std::vector<std::string>{"StartDownload", "CancelDownloading", "StartInteractive 0"}));
  EXPECT_TRUE(logic.GetFlag("IsDistributiveDownloaded"));

  // The value for the user's choice to update; the machine leaves the screen on it.
  EXPECT_EQ(logic.OnUserAction(1), 0);
  Drain();
  ASSERT_EQ(Current(), PU::WaitSilentInstRes);
  EXPECT_EQ(std::u16string(m_storage.Get<oru::string16_t>("", "IsForceUpdateInProgress").c_str()), u"1");
  // Patches are switched off once before setup starts, and nothing switches them on again in this
  // run.
  EXPECT_EQ(m_switch.Calls(), std::vector<bool>{false});
  EXPECT_EQ(Tasks().Calls().back(), "StartInstallation");
  // Shutdown is held off from the start of the installation; the count returns to 0 when setup's
  // result has been handled.
  EXPECT_EQ(m_blocker.held.load(), 1);
  EXPECT_FALSE(logic.GetFlag("IsNewVersionAvailable"));

  HeldSetup setup;
  logic.setupEvents()->OnInstallationStarted(setup.pid);
  // With the process alive the state must not move, even though setup has been reported as
  // started.
  EXPECT_EQ(Current(), PU::WaitSilentInstRes);
  // Category 0 from a silent run: success, which needs no retry.
  WriteResult(MakeProductUpdateKey(&m_host), 0, 1, 0);
  setup.End();
  Drain();
  ASSERT_EQ(Current(), PU::Stage1Finished);
  EXPECT_EQ(Stored(), PU::Stage1Finished);
  EXPECT_EQ(m_blocker.held.load(), 0);
  const std::vector<std::string> journal = m_states.Journal();
  // The reboot is asked for once here. The resumed start below adds a second request to the same
  // journal.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "set ProductForceUpdateNeedReboot 1"), 1);
  // Stops the test when there is no balloon, because the lines below read the first one.
  ASSERT_EQ(m_balloons.added.size(), 1u);
  EXPECT_EQ(m_balloons.added[0].notificationType, kSetupResultBalloonId);
  // The cast depends on the notification type checked above, as the payload itself is an untyped
  // pointer.
  EXPECT_EQ(static_cast<const SetupResultBalloon*>(m_balloons.added[0].payload.value())->errorCategory, 0u);
  // The complete path of the run. A detour or a repeated state would add an entry and fail the
  // comparison.
  EXPECT_EQ(Transitions(), (std::vector<std::string>{
                               "WaitForNewVersion -> WaitFirstNtfSchedule",
                               "WaitFirstNtfSchedule -> WaitStartDownload",
                               "WaitStartDownload -> DownloadDistrSilent",
                               "DownloadDistrSilent -> ShowNewVersion",
                               "ShowNewVersion -> WaitConflictTasks",
                               "WaitConflictTasks -> WaitSilentInstRes",
                               "WaitSilentInstRes -> Stage1Finished",
                           }));

  logic.OnGoingToStop();
  Drain();
  EXPECT_EQ(Current(), PU::Stopped);
  // The stop does not overwrite the finished stage, which is what lets the next start resume it.
  EXPECT_EQ(Stored(), PU::Stage1Finished);
  EXPECT_EQ(Tasks().Calls().back(), "Stop");

  // The next start resumes the finished first stage: patches stay off and
  // the reboot is asked for again.
  Start();
  EXPECT_EQ(Current(), PU::Stage1Finished);
  // The switch double outlives the cores: the first false is from the installation, the second
  // from the resumed start.
  EXPECT_EQ(m_switch.Calls(), (std::vector<bool>{false, false}));
  const std::vector<std::string> again = m_states.Journal();
  EXPECT_EQ(std::count(again.begin(), again.end(), "set ProductForceUpdateNeedReboot 1"), 2);
}

}  // namespace
}  // namespace bl::product_update
