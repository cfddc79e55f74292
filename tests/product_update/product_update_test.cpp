/*
 * Drives a ProductUpdate built from doubles and checks what it stores, traces, schedules and
 * posts. Make() builds it from fixture fields, so a test seeds storage, environment and service
 * pointers first; OnProductStartup and then OnGuiReady build the main machine, here a recorder
 * that turns events into texts. Posted events wait in the fake thread pool until RunAll, unless
 * the pool is refused. Derived fixtures add a registry, disk and battery answers, campaign files,
 * a fixed clock and trace checks. The tracer holder, the task maker, the platform overrides and
 * the g_ variables outlive a test and have to be put back.
 */
#include "product_update/product_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <regex>
#include <functional>
#include <future>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/public/agreements_service.h"
#include "doubles/counting_allocator.h"
#include "doubles/custom_build_info_double.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/memory_tracer.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/product_data_doubles.h"
#include "doubles/reboot_manager_double.h"
#include "doubles/scheduler_double.h"
#include "doubles/temp_folder.h"
#include "doubles/update_controller_doubles.h"
#include "oru_host/framework/file_factory.h"
#include "oru_host/security/resource_protection.h"
#include "oru_host/simulations/component_storages.h"
#include "oru_host/simulations/diagnostics_components.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/storage/registry_storage.h"
#include "platform_utils/lenient_utf8.h"
#include "product/tfu_config_component.h"
#include "product_update/held_setup.h"
#include "product_update/logic_trace.h"
#include "product_update/public/network_task_settings.h"
#include "product_update/public/product_update_detail.h"
#include "product_update/public/resource_protection.h"
#include "product_update/public/setup_result_balloon.h"
#include "product_update/win32_specific.h"
#include "runtime/file_factory.h"
#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "ui_bridge/public/trace_channels.h"
#include "updates/public/updatable_settings_filter.h"
#include "win32/files/disk_space.h"
#include "win32/processes/handles.h"
#include "win32/processes/power.h"
#include "win32/processes/processes.h"
#include "win32/registry/registry.h"
#include "win32/registry/sqlite_registry.h"
#include "win32/security/identity_model.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/clock.h"

namespace bl::product_update {
namespace {

class PatchesSwitchDouble final : public oru::UncountedObjectImpl<::IUpdatePatchesSwitch> {
 public:
  oru::result_t EnableAp(const bool& enable) override {
    calls.push_back(enable);
    return 0;
  }
  // Holds the arguments in call order, so an empty list means the switch was left alone, which
  // differs from {false}, switched off once.
  std::vector<bool> calls;

 protected:
  void DeleteThis() override {}
};

class ErrorReportDouble final : public oru::UncountedObjectImpl<IErrorReport> {
 public:
  oru::result_t Start(const oru::vector_t<oru::string16_t>& logs, uint32_t kind) override {
    // The paths of all reports run together in one list while `kinds` gets one entry per call, so
    // the number of reports is kinds.size(). Both are recorded before the scripted result is
    // returned, so a refused report is visible as well.
    for (const auto& log : logs) paths.emplace_back(log.c_str());
    kinds.push_back(kind);
    return result;
  }
  std::vector<std::u16string> paths;
  std::vector<uint32_t> kinds;
  oru::result_t result = 0;

 protected:
  void DeleteThis() override {}
};

class FeatureFlagsDouble final : public oru::UncountedObjectImpl<::IFeatureFlags> {
 public:
  oru::result_t IsFeatureEnabled(const oru::string8_t& name) override {
    asked.emplace_back(name.c_str());
    return answer;
  }
  std::vector<std::string> asked;
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

class TriggerDouble final : public oru::UncountedObjectImpl<ICoinstallPromotionTrigger> {
 public:
  oru::result_t CanShowPromotion() override { return answer; }
  oru::result_t OnPromotionAnswer(uint32_t value) override {
    answers.push_back(value);
    return 0;
  }
  oru::result_t answer = 0;
  std::vector<uint32_t> answers;

 protected:
  void DeleteThis() override {}
};

// Answers GetAgreementsInfo from a list and refuses the other calls with eNotImplemented. The
// infos come out in the order of `agreements`, and the expected lists in the tests rely on that
// order. A scripted failure returns before `out` is touched.
class AgreementsDouble final : public oru::UncountedObjectImpl<agreements::IAgreementsService> {
 public:
  oru::result_t RestoreAcceptanceFacts() override { return oru::eNotImplemented; }
  oru::result_t SaveAcceptanceFact(const agreements::AcceptanceFact&) override { return oru::eNotImplemented; }
  oru::result_t GetAgreementsInfo(oru::types::vector_t<agreements::AgreementInfo>& out) override {
    if (failure != 0) return failure;
    for (const auto& [id, accepted] : agreements) {
      agreements::AgreementInfo info;
      info.m_agreement.id = oru::string8_t(id.c_str());
      info.m_acceptanceFact.agreementId = oru::string8_t(id.c_str());
      info.m_acceptanceFact.accepted = accepted;
      out.push_back(std::move(info));
    }
    return 0;
  }
  oru::result_t SetAgreementAcceptance(const oru::string8_t&, bool) override { return oru::eNotImplemented; }
  oru::result_t FindAgreementFile(const oru::string16_t&, const oru::string16_t&, const oru::string8_t&,
                                  const oru::string16_t&, oru::string16_t&) override {
    return oru::eNotImplemented;
  }
  oru::result_t IsAccepted(const oru::string8_t&) override { return oru::eNotImplemented; }
  oru::result_t IsAgreementAvailable(const oru::string8_t&) override { return oru::eNotImplemented; }

  std::vector<std::pair<std::string, bool>> agreements;
  oru::result_t failure = 0;

 protected:
  void DeleteThis() override {}
};

std::vector<std::string> Ids(const oru::vector_t<oru::string8_t>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) out.emplace_back(id.c_str());
  return out;
}

// A main machine that records what reaches it.
struct MainRecord {
  std::vector<std::string> events;
  // One entry per machine built, holding the state it was built in, so the size also tells whether
  // a second initialisation built another.
  std::vector<uint32_t> built_with;
};

// The handlers write through `record`, so it must outlive the machine; the fixture passes its own
// member. An event with no transition here leaves no text: for SilentBalloonMode and TracesEnabled
// the tests look at the trace instead. `raw` is just a shorthand for the calls, and ownership
// stays with the returned pointer.
std::unique_ptr<StateMachine> RecordingMachine(MainRecord* record, uint32_t state) {
  record->built_with.push_back(state);
  auto machine = std::make_unique<StateMachine>(state);
  StateMachine* raw = machine.get();
  raw->AddEventTransition<Event::OnStartup>(record, 0, 0, nullptr,
                                            [](MainRecord& r, Event::OnStartup&) { r.events.push_back("OnStartup"); });
  raw->AddEventTransition<Event::SettingsChanged>(
      record, 0, 0, nullptr, [](MainRecord& r, Event::SettingsChanged&) { r.events.push_back("SettingsChanged"); });
  raw->AddEventTransition<Event::RemindMeLater>(
      record, 0, 0, nullptr, [](MainRecord& r, Event::RemindMeLater&) { r.events.push_back("RemindMeLater"); });
  raw->AddEventTransition<Event::OnGoingToStop>(
      record, 0, 0, nullptr, [](MainRecord& r, Event::OnGoingToStop&) { r.events.push_back("OnGoingToStop"); });
  raw->AddEventTransition<Event::DownloadFinished>(record, 0, 0, nullptr, [](MainRecord& r, Event::DownloadFinished& e) {
    r.events.push_back(e.success ? "DownloadFinished ok" : "DownloadFinished failed");
  });
  raw->AddEventTransition<Event::NewVerScreenUpdBtn>(
      record, 0, 0, nullptr, [](MainRecord& r, Event::NewVerScreenUpdBtn&) { r.events.push_back("NewVerScreenUpdBtn"); });
  raw->AddEventTransition<Event::InstallFinished>(record, 0, 0, nullptr, [](MainRecord& r, Event::InstallFinished& e) {
    // The flags are added as words only when set: category 3 with the retry flag reads
    // "InstallFinished 3 retriable", and category 0 with a balloon reads "InstallFinished 0
    // balloon". The tests compare these texts whole.
    r.events.push_back("InstallFinished " + std::to_string(e.category) + (e.retriable ? " retriable" : "") +
                       (e.showBalloon ? " balloon" : ""));
  });
  raw->AddEventTransition<Event::SetupDownloaded>(
      record, 0, 0, nullptr, [](MainRecord& r, Event::SetupDownloaded&) { r.events.push_back("SetupDownloaded"); });
  raw->AddEventTransition<Event::InstStartFailed>(record, 0, 0, nullptr, [](MainRecord& r, Event::InstStartFailed& e) {
    r.events.push_back("InstStartFailed " + std::to_string(e.result));
  });
  raw->AddEventTransition<Event::InstStartSucceeded>(
      record, 0, 0, nullptr,
      [](MainRecord& r, Event::InstStartSucceeded& e) { r.events.push_back("InstStartSucceeded " + std::to_string(e.processId)); });
  raw->AddEventTransition<Event::InstallationLogs>(record, 0, 0, nullptr, [](MainRecord& r, Event::InstallationLogs& e) {
    r.events.push_back("InstallationLogs " + std::to_string(e.paths.size()));
  });
  raw->AddEventTransition<VerCheckEvent>(record, 0, 0, nullptr, [](MainRecord& r, VerCheckEvent& e) {
    r.events.push_back("VerCheck " + std::to_string(e.contentSource) + " '" + e.content.contentId.c_str() + "'");
  });
  raw->AddEventTransition<Event::NtfSchedule>(record, 0, 0, nullptr, [](MainRecord& r, Event::NtfSchedule& e) {
    r.events.push_back("NtfSchedule " + std::to_string(e.id));
  });
  return machine;
}

class ProductUpdateTest : public ::testing::Test {
 protected:
  ProductUpdateTest() {
    m_host.Provide(IEnvironment::iid, &m_environment);
    m_host.Provide(oru::IThreadPoolFactory::iid, &m_factory);
    m_host.Provide(IErrorReport::iid, &m_report);
    m_loaded.root.SetHostLocator(&m_host);
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer);
  }
  ~ProductUpdateTest() override {
    // Jobs still queued go first, while the tracer and the members they may refer to are alive.
    m_pool.DropAll();
    oru::detail::GetModuleTracerHolder().reset();
  }

  // The pointers and function objects are copied from the fields now, so m_trigger,
  // m_reboot_manager or m_read_profile must be set before the call; a change afterwards does not
  // reach a logic already made. m_antispam_enabled and m_product_setting_set are read through
  // `this` whenever the logic asks, so those may change later.
  oru::objptr_t<ProductUpdate> Make() {
    ProductUpdate::Services services;
    services.locator = &m_host;
    services.tracer = m_logic_tracer.get();
    services.storage = &m_storage;
    services.patchesSwitch = &m_switch;
    services.scheduler = &m_scheduler;
    services.customBuildInfo = &m_custom;
    services.featureFlags = m_feature_flags;
    services.promotionTrigger = m_trigger;
    services.isComponentEnabled = [this](const char* name) { return m_antispam_enabled && std::string(name) == "Anti_Spam"; };
    services.updateController = &m_controller;
    services.readUpdaterProfile = m_read_profile;
    services.executeAsync = m_execute_async;
    services.rebootManager = m_reboot_manager;
    services.isProductSettingSet = [this] { return m_product_setting_set; };
    services.productState = m_product_state;
    services.getProfileSettings = m_get_profile;
    services.setProfileSettings = m_set_profile;
    ProductUpdate::InitializeHooks hooks;
    // Each hook leaves only its name in m_calls, so the initialisation test can compare the exact
    // order of the steps, the building of the machine included.
    hooks.setNewVersionAvailable = [this] { m_calls.push_back("SetNewVersionAvailable"); };
    hooks.checkWindowsRebootPending = [this] { m_calls.push_back("CheckWindowsRebootPending"); };
    hooks.subscribeToVersionContent = [this] { m_calls.push_back("SubscribeToVersionContent"); };
    hooks.loadVersionContent = [this] { m_calls.push_back("LoadVersionContent"); };
    auto builder = [this](ProductUpdate&, uint32_t state) {
      m_calls.push_back("BuildMainStateMachine");
      // The machine keeps the address of m_main. Tests that start over assign a new MainRecord to
      // it, which empties the record without moving it.
      return RecordingMachine(&m_main, state);
    };
    return oru::objptr_t<ProductUpdate>(new ProductUpdate(services, builder, hooks));
  }

  // Through the logic's tracer, and through the module's.
  bool Traced(uint32_t level, const std::string& part) const { return test::LogicTraced(m_tracer, level, part); }
  bool ModuleTraced(uint32_t level, const std::string& part) const {
    return test::ModuleTraced(m_tracer, level, part);
  }

  oru::test::LoadedBelvokRoot m_loaded;
  oru::test::FakeServiceLocator m_host;
  oru::test::FakeEnvironment m_environment;
  oru::test::FakeThreadPool m_pool;
  oru::test::FakeThreadPoolFactory m_factory{&m_pool};
  ErrorReportDouble m_report;
  oru::test::MemoryPersistentStorage m_storage;
  PatchesSwitchDouble m_switch;
  bl::test::SchedulerDouble m_scheduler;
  oru::test::CustomBuildInfoDouble m_custom;
  oru::test::MemoryTracer m_tracer{1000};
  oru::objptr_t<oru::ITracer> m_logic_tracer = test::MakeLogicTracer(&m_tracer);
  std::vector<std::string> m_calls;
  MainRecord m_main;
  ::IFeatureFlags* m_feature_flags = nullptr;
  ICoinstallPromotionTrigger* m_trigger = nullptr;
  bool m_antispam_enabled = false;
  oru::test::UpdateControllerDouble m_controller;
  std::function<oru::result_t(cProfileInfo*)> m_read_profile;
  std::function<void(std::function<void()>)> m_execute_async;
  IRebootManager* m_reboot_manager = nullptr;
  bool m_product_setting_set = false;
  bl_lib::IProductState* m_product_state = nullptr;
  std::function<oru::result_t(const char*, cSerializable*)> m_get_profile;
  std::function<oru::result_t(const char*, cSerializable*)> m_set_profile;
};

TEST_F(ProductUpdateTest, ARestartDuringAnInstallationTurnsUpdatePatchesOff) {
  struct Case {
    uint32_t state;
    std::vector<bool> calls;
  };
  // In states 5 and 9 the constructor alone switches the patches off, since no start-up call is
  // made here. States 0 and 3 must leave the switch untouched, so their expected list is empty and
  // not {true}.
  for (const Case& c : {Case{5, {false}}, Case{9, {false}}, Case{0, {}}, Case{3, {}}}) {
    m_switch.calls.clear();
    // The state is restored while the logic is constructed, so it has to be in storage before
    // Make().
    m_storage.Seed("ProductUpdate", "State", oru::variant_t(c.state));
    auto logic = Make();
    EXPECT_EQ(m_switch.calls, c.calls) << c.state;
  }
}

TEST_F(ProductUpdateTest, ThePreviousVersionsUninstallLogIsReportedOnceAndForgotten) {
  oru::test::TempFolder folder;
  const std::string log = folder.File("uninstall.log");
  struct Case {
    bool failed;
    bool file_exists;
    bool reported;
    oru::result_t start = 0;  // the report's answer
  };
  for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                        Case{true, true, true, oru::eUnexpected}}) {
    m_report.paths.clear();
    m_report.kinds.clear();
    m_report.result = c.start;
    // Written anew for each case, because the logic or the clean-up at the end of the body may
    // have removed it. The second case has the failure recorded but no file, and then nothing is
    // reported.
    if (c.file_exists) std::ofstream(log) << "log";
    m_storage.Seed("PreviousVersionUninstallFailedNotifier", "IsPrevVerUninstFailed", oru::variant_t(c.failed));
    m_storage.Seed("PreviousVersionUninstallFailedNotifier", "PrevVerUninstLogPath",
                   oru::variant_t(oru::string16_t(folder.Wide("uninstall.log").c_str())));
    auto logic = Make();
    if (c.reported) {
      EXPECT_EQ(m_report.paths, std::vector<std::u16string>{folder.Wide("uninstall.log")});
      EXPECT_EQ(m_report.kinds, std::vector<uint32_t>{1});
      // The report copies the log later and deletes it then; one that
      // refused it leaves it to the logic.
      EXPECT_EQ(std::filesystem::exists(log), c.start >= 0);
    } else {
      EXPECT_TRUE(m_report.paths.empty());
    }
    // The path is cleared in all four cases, reported or not, so a later start finds nothing to
    // report. The failed flag keeps its value, because TakePrevVersionUninstallNotification still
    // reads it.
    EXPECT_EQ(std::u16string(m_storage.Get<oru::string16_t>("PreviousVersionUninstallFailedNotifier",
                                                            "PrevVerUninstLogPath").c_str()),
              u"");
    EXPECT_EQ(m_storage.Get<bool>("PreviousVersionUninstallFailedNotifier", "IsPrevVerUninstFailed"), c.failed);
    std::filesystem::remove(log);
  }
}

TEST_F(ProductUpdateTest, InitialisationBuildsTheMainMachineInTheRestoredStateOnce) {
  m_storage.Seed("ProductUpdate", "State", oru::variant_t(uint32_t{2}));
  m_environment.SetVariable(u"ProductStatus", u"beta");
  auto logic = Make();
  logic->OnProductStartup(true);
  // The start-up alone builds nothing; the machine waits for the user interface to be ready as
  // well.
  EXPECT_TRUE(m_calls.empty());
  logic->OnGuiReady();
  // The order is part of the contract: the hooks before the machine is built can already set
  // conditions, and the content is subscribed to and loaded once there is a machine to take the
  // resulting events.
  EXPECT_EQ(m_calls, (std::vector<std::string>{"SetNewVersionAvailable", "CheckWindowsRebootPending",
                                               "BuildMainStateMachine", "SubscribeToVersionContent",
                                               "LoadVersionContent"}));
  EXPECT_EQ(m_main.built_with, std::vector<uint32_t>{2});
  EXPECT_EQ(m_main.events, (std::vector<std::string>{"OnStartup", "SettingsChanged"}));
  EXPECT_TRUE(logic->isBetaProduct());
  // WaitRemindLaterSchedule (2) waits for the remind-me-later schedule only.
  EXPECT_EQ(m_scheduler.Removes(), (std::vector<uint32_t>{0xF46C0B9C, 0x073F0574, 0x32B57E41}));
  EXPECT_TRUE(Traced(700, "Initialize done"));
  logic->OnGuiReady();
  // The second OnGuiReady is ignored. Building again would replace a machine that has already
  // taken events.
  EXPECT_EQ(m_main.built_with.size(), 1u);

  // Events reach the main machine through the executor, in order.
  IProductUpdate* product_update = logic.get();
  EXPECT_EQ(product_update->OnUserAction(2), 0);
  logic->OnSchedule(0xF46C0B9C);
  // Still the two start-up events: the user action and the schedule wait in the pool until RunAll.
  EXPECT_EQ(m_main.events.size(), 2u);
  m_pool.RunAll();
  EXPECT_EQ(m_main.events,
            (std::vector<std::string>{"OnStartup", "SettingsChanged", "RemindMeLater", "NtfSchedule " + std::to_string(0xF46C0B9Cu)}));
  // Each by its type's full name, whatever the platform calls it; also what
  // the init machine forwards.
  EXPECT_TRUE(Traced(700, "Event: struct bl::product_update::ProductUpdate::Event::RemindMeLater"));
  EXPECT_TRUE(Traced(700, "Event: struct bl::product_update::ProductUpdate::Event::NtfSchedule"));
  logic->OnBalloonSilenceEnded();
  // The recorder has no transition for this event, and nothing ran the pool either, so the trace
  // is the only sign that it was posted.
  EXPECT_TRUE(Traced(700, "Event: struct bl::product_update::ProductUpdate::Event::SilentBalloonMode"));
}

TEST_F(ProductUpdateTest, WithoutItsExecutorEventsGoInOnTheCallingThread) {
  // The factory refuses to make the executor, so there is no pool to wait in. That is why the
  // event is in the record below without a RunAll.
  m_factory.SetResult(static_cast<oru::result_t>(0x80000041));
  auto logic = Make();
  logic->OnProductStartup(true);
  logic->OnGuiReady();
  EXPECT_EQ(logic->OnUserAction(2), 0);
  EXPECT_EQ(m_main.events, (std::vector<std::string>{"OnStartup", "SettingsChanged", "RemindMeLater"}));
}

TEST_F(ProductUpdateTest, WhatTheExecutorRefusesGoesInOnTheCallingThread) {
  auto logic = Make();
  logic->OnProductStartup(true);
  logic->OnGuiReady();
  // A pool that cannot take the job (no thread could be started for it).
  m_pool.SetAddTaskResult(oru::eOutOfMemory);
  EXPECT_EQ(logic->OnUserAction(2), 0);
  EXPECT_EQ(m_main.events, (std::vector<std::string>{"OnStartup", "SettingsChanged", "RemindMeLater"}));
  logic->OnStatisticsAllowedEvent();
  EXPECT_TRUE(logic->statistics().statisticsAllowed());
  // A refused job must not also stay in the pool, or it would run a second time later.
  EXPECT_EQ(m_pool.KeptCount(), 0u);
}

TEST_F(ProductUpdateTest, TheMainMachineIsPublishedToThreadsThatPostWhileItIsBuilt) {
  // The user interface acts on a thread of its own while the start-up
  // initialises the logic (a race the thread sanitizer build reports).
  auto logic = Make();
  logic->OnProductStartup(true);
  std::atomic<bool> built{false};
  std::atomic<int> taken{0};
  std::thread user([&] {
    while (taken.load() < 3) {
      // Read before the call and not after a refusal. Otherwise the other thread could finish
      // building between the refusal and the read, and a refusal that was right when it was given
      // would fail the test.
      const bool ready = built.load();
      if (logic->OnUserAction(2) == 0) {
        ++taken;
      } else {
        EXPECT_FALSE(ready) << "refused although the machine was built";
      }
    }
  });
  logic->OnGuiReady();
  built = true;
  // Joined before RunAll, so each accepted action is already in the pool when it is emptied.
  user.join();
  m_pool.RunAll();
  // Two start-up events plus the three accepted actions the user thread waits for give at least 5.
  // The count further down is compared with `taken`, so an action that was accepted must not get
  // lost.
  ASSERT_GE(m_main.events.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(m_main.events.begin(), m_main.events.begin() + 2),
            (std::vector<std::string>{"OnStartup", "SettingsChanged"}));
  EXPECT_EQ(std::count(m_main.events.begin(), m_main.events.end(), "RemindMeLater"), taken.load());
}

// The core and each part it owns keep a count on the logic's tracer: once
// whoever gave it lets go, they still write through it, and the last of them
// to go ends it.
TEST_F(ProductUpdateTest, TheCoreAndItsPartsHoldTheLogicsTracerUntilTheyGo) {
  auto logic = Make();
  // The logic's tracer is a wrapper that holds a count on m_tracer. Dropping the fixture's pointer
  // leaves this number alone because the core still holds the wrapper; when the last holder goes,
  // the wrapper ends and the count falls by one.
  const uint32_t held = m_tracer.RefCount();
  m_logic_tracer.reset();
  EXPECT_EQ(m_tracer.RefCount(), held) << "the logic's tracer lives on in the core";
  m_tracer.ClearRecords();
  logic->OnProductStartup(true);
  logic->OnGuiReady();
  logic->OnTracesEnabled();
  logic->schedules().ScheduleExists(kFirstNotificationScheduleId);
  logic->statistics().SendStatistics(false);
  {
    // SendLocked expects its caller to hold the list's lock, so the lock is taken here for the
    // length of the block.
    std::lock_guard<std::mutex> lock(logic->uiStatistics().lock());
    logic->uiStatistics().SendLocked();
  }
  // The whole list of the logic's messages in order, so an added or reordered message in these
  // calls fails the test.
  const std::vector<std::string> expected = {
      "On startup, was startup: 1",
      "Init state machine transition NotInitialized -> Initializing",
      "Init state machine transition Initializing -> Initialized",
      "Initialize done",
      "Traces enabled",
      "Event: struct bl::product_update::ProductUpdate::Event::TracesEnabled",
      "Schedule 0xf46c0b9c exists: 0",
      "Try send full stat stat",
      "Empty full stat stat",
  };
  EXPECT_EQ(test::LogicTexts(m_tracer), expected);
  // Without a sender the list says so through the module's tracer.
  EXPECT_TRUE(ModuleTraced(500, "UI stat not supported"));
  logic.reset();
  EXPECT_EQ(m_tracer.RefCount(), held - 1) << "the last part to go ended it";
}

TEST_F(ProductUpdateTest, TheUserActionNeedsTheMainMachine) {
  auto logic = Make();
  IProductUpdate* product_update = logic.get();
  // No start-up was run, so there is no machine to take the action, and the call has to report
  // failure instead of dropping the action silently.
  EXPECT_LT(product_update->OnUserAction(1), 0);
  const auto lines = m_tracer.Lines();
  // Exactly one line may be traced, at whatever level, so constructing the logic has to be silent
  // here. The text includes the position of the failed check, which must be kept in step with this
  // expectation.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("CheckFailedException"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[0].text.find("zad_platform/src/product_update/product_update(1016)"), std::string::npos);
}

TEST_F(ProductUpdateTest, TheLastUpdateResultNeedsATime) {
  auto logic = Make();
  IProductUpdate* product_update = logic.get();
  m_storage.Seed("ProductUpdate", "LastUpdateErrorCat", oru::variant_t(uint32_t{4}));
  uint32_t category = 0;
  uint64_t time = 77;
  // With no time stored the answer is sFalse. The category is filled in all the same, and `time`
  // keeps the 77 it came with, so a caller may not read the time without looking at the result.
  EXPECT_EQ(product_update->GetLastUpdateResult(&category, &time), oru::sFalse);
  EXPECT_EQ(category, 4u);
  EXPECT_EQ(time, 77u);
  m_storage.Seed("ProductUpdate", "LastErrorTimeUtc", oru::variant_t(oru::variant_t::date_time_t{133'485'408'000'000'000}));
  EXPECT_EQ(product_update->GetLastUpdateResult(&category, &time), oru::sOk);
  EXPECT_EQ(time, 133'485'408'000'000'000u);
  EXPECT_TRUE(Traced(700, "GetLastUpdateResult, err cat: 4, time: 133485408000000000"));
}

TEST_F(ProductUpdateTest, ThePreviousUninstallNotificationIsTakenOnce) {
  for (bool failed : {true, false}) {
    oru::test::MemoryPersistentStorage storage;
    m_storage.Seed("ProductUpdate", "IsNotifiedAlready", oru::variant_t(false));
    m_storage.Seed("PreviousVersionUninstallFailedNotifier", "IsPrevVerUninstFailed", oru::variant_t(failed));
    auto logic = Make();
    IProductUpdate* product_update = logic.get();
    // Taking it marks it as notified even when there was no failure: with `failed` false the first
    // call gives sFalse and IsNotifiedAlready still becomes true. The second call gives sFalse in
    // both rounds.
    EXPECT_EQ(product_update->TakePrevVersionUninstallNotification(), failed ? oru::sOk : oru::sFalse);
    EXPECT_EQ(product_update->TakePrevVersionUninstallNotification(), oru::sFalse);
    EXPECT_TRUE(m_storage.Get<bool>("ProductUpdate", "IsNotifiedAlready"));
  }
}

TEST_F(ProductUpdateTest, TheUpgradeSuccessIsShownForOneAndThree) {
  auto logic = Make();
  IProductUpdate* product_update = logic.get();
  for (uint32_t value : {0u, 1u, 2u, 3u}) {
    m_storage.Seed("ProductUpdate", "ShouldShowUpgradeSuccess", oru::variant_t(value));
    bool show = false;
    EXPECT_EQ(product_update->ShouldShowUpgradeSuccess(&show), 0);
    // 1 and 3 are the two values that ask for the success to be shown; 0 is undecided and 2 is
    // done. UpgradeSuccessShown below moves 1 to 2, after which the question is answered with no.
    EXPECT_EQ(show, value == 1 || value == 3) << value;
  }
  m_storage.Seed("ProductUpdate", "ShouldShowUpgradeSuccess", oru::variant_t(uint32_t{1}));
  EXPECT_EQ(product_update->UpgradeSuccessShown(), 0);
  EXPECT_EQ(m_storage.Get<uint32_t>("ProductUpdate", "ShouldShowUpgradeSuccess"), 2u);
  for (auto slot : {&IProductUpdate::Reserved7, &IProductUpdate::Reserved8, &IProductUpdate::Reserved9}) {
    EXPECT_EQ((product_update->*slot)(), static_cast<oru::result_t>(0x80000043));
  }
}

TEST_F(ProductUpdateTest, UpgradeItemsFollowThePreviousVersionAndTheProductType) {
  struct Case {
    uint32_t stored_major;
    const char16_t* upgraded_from;
    const char16_t* product_type;
    std::vector<uint32_t> items;
  };
  // A stored major of 0 falls back to the version inside the variable: "x;20.1.2;y" gives 20. A
  // stored 21 wins over that text, and 21 and 22 both give no items. A text without a version is
  // treated like an old one, giving 0 and 1 for vesk. The product type then decides which of the
  // two items remain.
  const std::vector<Case> cases = {
      {0, u"x;20.1.2;y", u"vesk", {0, 1}}, {0, u"x;20.1.2;y", u"pluxfs", {0}}, {0, u"x;20.1.2;y", u"vant", {}},
      {0, u"x;20.1.2;y", u"trq", {1}},     {21, u"x;20.1.2;y", u"vesk", {}},   {0, u"x;22.0.1;y", u"vesk", {}},
      {0, u"no version", u"vesk", {0, 1}},
  };
  for (const Case& c : cases) {
    m_storage.Seed("PreviousVersionUninstallFailedNotifier", "PrevProductVersionMajor", oru::variant_t(c.stored_major));
    m_environment.SetVariable(u"UpgradedFromProductVersion", c.upgraded_from);
    m_environment.SetVariable(u"ProductType", c.product_type);
    auto logic = Make();
    oru::vector_t<uint32_t> items;
    ASSERT_EQ(logic->GetUpgradeItems(&items), 0);
    EXPECT_EQ(std::vector<uint32_t>(items.begin(), items.end()), c.items)
        << std::string(c.product_type, c.product_type + 4) << " " << c.stored_major;
  }
  EXPECT_TRUE(Traced(700, "UpgradedFromProductVersion: x;20.1.2;y"));
  EXPECT_TRUE(Traced(700, "PrevVersionMajor: 20"));
}

TEST_F(ProductUpdateTest, StatisticsWaitForTheirPermissionEventOnTheExecutor) {
  auto logic = Make();
  logic->statistics().AddStatisticsEvent(kOfferStored, 0, 0, 1, u"");
  logic->OnStatisticsAllowedEvent();
  // The event is only queued so far. The flag changes on the executor, so a caller must not expect
  // to send right after posting it.
  EXPECT_FALSE(logic->statistics().statisticsAllowed());
  m_pool.RunAll();
  EXPECT_TRUE(logic->statistics().statisticsAllowed());
}

TEST_F(ProductUpdateTest, TheCoinstallOfferNeedsEveryStepInOrder) {
  FeatureFlagsDouble flags;
  TriggerDouble trigger;
  struct Case {
    const char* name;
    bool has_flags;
    bool has_trigger;
    bool admin;
    oru::result_t feature;
    oru::result_t trigger_answer;
    uint32_t offers;
    const char* trace;  // at 300, null: none
  };
  // Each row breaks one link of the chain: flags object, trigger object, administrator, feature,
  // trigger's answer. The expected trace names the link that stopped it, so swapping two checks in
  // the logic would be noticed only where both fail; the check on `flags.asked` below covers the
  // feature being asked last but one.
  const std::vector<Case> cases = {
      {"all", true, true, true, 0, 0, 1, nullptr},
      {"no feature flags", false, true, true, 0, 0, 0, "product_update:2587"},
      {"no trigger", true, false, true, 0, 0, 0, "product_update:2588"},
      {"no administrator", true, true, false, 0, 0, 0, "not an administrative user - skip show twq promo"},
      {"feature off", true, true, true, 1, 0, 0, "product_update:2593"},
      {"trigger refuses", true, true, true, 0, 1, 0, "product_update:2594"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win32::ResetIdentityModel();
    // The process identity is global to the platform layer, so it is reset before each case and
    // once more after the loop, before the answers are tested.
    win32::SetProcessIdentity(c.admin ? win32::MakeLocalSystemIdentity()
                                      : win32::MakeLocalUserIdentity(u"user", 1001));
    flags.answer = c.feature;
    flags.asked.clear();
    trigger.answer = c.trigger_answer;
    m_feature_flags = c.has_flags ? &flags : nullptr;
    m_trigger = c.has_trigger ? &trigger : nullptr;
    m_tracer.ClearRecords();
    auto logic = Make();
    IProductUpdate* product_update = logic.get();
    // A value the logic would not give, so a refusal has to write 0 and cannot pass by leaving the
    // output alone.
    uint32_t offers = 0xFF;
    EXPECT_EQ(product_update->GetCoinstallOffers(&offers), 0);
    EXPECT_EQ(offers, c.offers);
    if (c.trace != nullptr) {
      // The failed checks through the module's tracer, the refused user through the logic's.
      const bool check = std::string(c.trace).rfind("product_update:", 0) == 0;
      EXPECT_TRUE(check ? ModuleTraced(300, c.trace) : Traced(300, c.trace))
          << (m_tracer.Texts().empty() ? "" : m_tracer.Texts()[0]);
    }
    // The feature is looked up only when both objects are there and the user is an administrator.
    // In the other rows the flags are not checked here.
    if (c.has_flags && c.admin && c.has_trigger) {
      EXPECT_EQ(flags.asked, std::vector<std::string>{"tolvan.bl.TwqCoinstall"});
    }
  }
  win32::ResetIdentityModel();

  // The answer goes to the trigger and becomes a deferred UI statistic.
  m_trigger = &trigger;
  auto logic = Make();
  EXPECT_EQ(logic->CoinstallOfferAnswered(true), 0);
  EXPECT_EQ(logic->CoinstallOfferAnswered(false), 0);
  // Only the acceptance reaches the trigger, as 6. The refusal is not passed on, but both answers
  // become statistics, told apart by `second`.
  EXPECT_EQ(trigger.answers, std::vector<uint32_t>{6});
  const auto records = logic->uiStatistics().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "TWQCoInstall");
  EXPECT_TRUE(records[0].first);
  EXPECT_TRUE(records[0].second);
  EXPECT_FALSE(records[1].second);
  bool deferred = false;
  // Other schedules may have been added as well, so this looks for the statistics id among all of
  // them.
  for (const auto& added : m_scheduler.Adds()) deferred = deferred || added.id == 0x172BE923;
  EXPECT_TRUE(deferred);
}

TEST_F(ProductUpdateTest, NotificationsBecomeEventsOrValues) {
  auto logic = Make();
  logic->OnProductStartup(true);
  logic->OnGuiReady();
  m_main.events.clear();

  // Three agreement changes and one settings change yield two SettingsChanged events in all, so an
  // agreement change does not post one in each case.
  logic->OnAgreementChanged("Dnx", true);
  logic->OnAgreementChanged("Eula", false);
  logic->OnAgreementChanged("Eula", true);
  logic->OnSettingsChanged();
  // The failed download comes first on purpose for the storage checks: path and size below must be
  // those of the second, successful one, 4096 and not 1.
  logic->OnDownloadDistributiveFinished(static_cast<oru::result_t>(0x80000005), u"C:\\bad.exe", 1);
  logic->OnDownloadDistributiveFinished(0, u"C:\\setup.exe", 4096);
  m_pool.RunAll();
  EXPECT_EQ(m_main.events, (std::vector<std::string>{"SettingsChanged", "SettingsChanged", "DownloadFinished failed",
                                                     "DownloadFinished ok"}));
  EXPECT_TRUE(m_storage.Get<bool>("ProductUpdate", "IsDistributiveDownloaded"));
  EXPECT_EQ(std::u16string(m_storage.Get<oru::string16_t>("ProductUpdate", "SetupPath").c_str()), u"C:\\setup.exe");
  EXPECT_EQ(m_storage.Get<uint64_t>("ProductUpdate", "SetupSize"), 4096u);

  // Going to stop: the stop event, and the main machine told at once.
  m_main.events.clear();
  // A timeout of 0 makes the wait a plain question: WAIT_TIMEOUT means not signalled yet,
  // WAIT_OBJECT_0 means signalled.
  EXPECT_EQ(win32::WaitForSingleObjectEx(logic->stopEvent(), 0, win32::kFalse), win32::WAIT_TIMEOUT);
  logic->OnGoingToStop();
  // The pool was not run after OnGoingToStop, so the event went in on the calling thread. A queued
  // one might not be handled before the product is gone.
  EXPECT_EQ(m_main.events, std::vector<std::string>{"OnGoingToStop"});
  EXPECT_EQ(win32::WaitForSingleObjectEx(logic->stopEvent(), 0, win32::kFalse), win32::WAIT_OBJECT_0);

  logic->OnSettingsUpgradeNotification();
  EXPECT_TRUE(m_storage.Get<bool>("ProductUpdate", "DefaultDenyHasBeenDisabledDuringUpgrade"));
  bool disabled = false;
  EXPECT_EQ(logic->WasDefaultDenyDisabledDuringUpgrade(&disabled), 0);
  EXPECT_TRUE(disabled);

  logic->OnStartInstallAllowed(false);
  logic->OnTracesEnabled();
  EXPECT_TRUE(Traced(700, "Start install allowed: "));
  EXPECT_TRUE(Traced(700, "Traces enabled"));
}

TEST_F(ProductUpdateTest, NetworkTaskSettingsAreSwitchedOffAfterTheFirstStage) {
  struct Case {
    uint32_t state;
    uint32_t enabled;
  };
  // Only state 9 switches the task off. State 5, which also counts as an installation for the
  // patches switch, leaves it on.
  for (const Case& c : {Case{9, 0}, Case{5, 1}, Case{0, 1}}) {
    m_storage.Seed("ProductUpdate", "State", oru::variant_t(c.state));
    auto logic = Make();
    cNetworkTaskSettings settings;
    logic->OnSettingsCustomization(&settings);
    EXPECT_EQ(settings.enabled, c.enabled) << c.state;
    // A settings object of the base type passes through the same call and must come back with its
    // field still at 1, in state 9 as well: the change is meant for network tasks only.
    cTaskSettings other;
    logic->OnSettingsCustomization(&other);
    EXPECT_EQ(other.word11, 1u);
  }
}

TEST_F(ProductUpdateTest, TheUpdaterFinishingEndsItsRunBeforeInitialisation) {
  auto logic = Make();
  EXPECT_EQ(logic->OnTaskPreprocessStart("Updater"), 0);
  // This is tracked before any start-up call, so no update run that began early is overlooked. The
  // task is recognised by its name, which is why the end of "Scan" changes nothing.
  EXPECT_TRUE(logic->init().updaterRunning());
  logic->OnTaskFinished("Scan");
  EXPECT_TRUE(logic->init().updaterRunning());
  logic->OnTaskFinished("Updater");
  EXPECT_FALSE(logic->init().updaterRunning());
  logic->OnBalloonSilenceEnded();
  EXPECT_FALSE(logic->init().silentBalloonMode());
}

TEST_F(ProductUpdateTest, SetupResultsBecomeStatisticsValuesAndTheInstallFinishedEvent) {
  oru::test::TempFolder folder;
  auto registry = win32::SqliteRegistry::Open(folder.path());
  auto factory = oru_host::RegistryStorageFactory::Create(registry);
  m_host.Provide(oru::IRegistryStorageFactory::iid, factory.get());
  m_environment.SetVariable(u"InstalledByTfuCampaignId", u"00112233-4455-6677-8899-AABBCCDDEEFF");
  const RegKey node{u"Software\\MorvaneLab", u"ProductUpdate_Free", &m_host};
  struct Value {
    const char* name;
    uint32_t value;
  };
  struct Case {
    const char* name;
    std::vector<Value> values;
    bool expect_silent;
    bool wizard;
    bool taken;
    size_t steps;
    const char* event;  // null: none
    bool failed_flag;
  };
  // Without a category or without the silent flag the result is not taken. A result with WasSilent
  // 1 asks for a balloon, one with 0 does not. A retriable failure adds no statistics step and
  // does not set the failed flag. For the wizard, category 2 with code 0xE001003D becomes the
  // update button's event, and any other outcome tried here becomes "remind me later".
  const std::vector<Case> cases = {
      {"no category", {{"WasSilent", 1}}, true, false, false, 0, nullptr, false},
      {"no silent flag", {{"ErrorCategory", 0}}, true, false, false, 0, nullptr, false},
      {"success", {{"ErrorCategory", 0}, {"ErrorCode", 7}, {"WasSilent", 1}}, true, false, true, 1,
       "InstallFinished 0 balloon", false},
      {"failure", {{"ErrorCategory", 3}, {"WasSilent", 0}}, true, false, true, 1, "InstallFinished 3", true},
      {"retriable", {{"ErrorCategory", 3}, {"WasSilent", 1}, {"IsErrorRetriable", 1}}, true, false, true, 0,
       "InstallFinished 3 retriable", false},
      {"wizard update", {{"ErrorCategory", 2}, {"ErrorCode", 0xE001003D}, {"WasSilent", 0}}, false, true, true, 0,
       "NewVerScreenUpdBtn", false},
      {"wizard other", {{"ErrorCategory", 2}, {"WasSilent", 0}}, false, true, true, 0, "RemindMeLater", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Values of the case before would otherwise remain in the node: a leftover ErrorCategory would
    // turn "no category" into a result.
    node.RemoveNode();
    {
      oru::objptr_t<oru::IStorage> storage;
      ASSERT_EQ(node.GetRegStorage(node.KeyPath(), storage.put(), true), 0);
      for (const Value& v : c.values) ASSERT_EQ(storage->SetValue(v.name, oru::variant_t(v.value), 0), 0);
    }
    m_storage.Seed("ProductUpdate", "IsUpdateFailed", oru::variant_t(false));
    // All bits set stands for "no time stored". The check below then sees whether a time was
    // written at all, without knowing which.
    m_storage.Seed("ProductUpdate", "LastErrorTimeUtc", oru::variant_t(oru::variant_t::date_time_t{~uint64_t{0}}));
    m_main = MainRecord();
    m_tracer.ClearRecords();
    auto logic = Make();
    logic->OnProductStartup(true);
    logic->OnGuiReady();
    m_main.events.clear();
    EXPECT_EQ(logic->GetSetupResult(node, c.expect_silent, c.wizard), c.taken);
    m_pool.RunAll();
    EXPECT_EQ(logic->statistics().PendingCount(), c.steps);
    EXPECT_EQ(m_main.events, c.event != nullptr ? std::vector<std::string>{c.event} : std::vector<std::string>{});
    EXPECT_EQ(m_storage.Get<bool>("ProductUpdate", "IsUpdateFailed"), c.failed_flag);
    const uint64_t time = m_storage.Get<oru::variant_t::date_time_t>("ProductUpdate", "LastErrorTimeUtc").count;
    // The error time is written in the same cases that add a statistics step, success included,
    // and not for retriable or wizard results.
    EXPECT_EQ(time != ~uint64_t{0}, c.steps != 0);
    if (std::string(c.name) == "wizard update") {
      // 3758161981 is 0xE001003D in decimal: the code is traced unsigned, unlike some other
      // numbers in these messages.
      EXPECT_TRUE(Traced(700, "Err cat: 2, err code: 3758161981, was silent: 0, is retriable: 0, is agreement wizard: 1"));
    }
    if (!c.taken) {
      // The number in the text is the position of the check that failed: the category is looked
      // for first, then the silent flag. The second row has a category and therefore fails at the
      // later check.
      EXPECT_TRUE(ModuleTraced(300, c.values.empty() || std::string(c.values[0].name) == "WasSilent" ? "product_update:1043(" : "product_update:1049("))
          << (m_tracer.Texts().empty() ? "" : m_tracer.Texts().back());
    }
  }
}

TEST_F(ProductUpdateTest, AfterAnUpgradeTheUnacceptedStatementsAreShownAndTheEulaRead) {
  AgreementsDouble service;
  service.agreements = {{"Eula", true}, {"Dnx", false}, {"Marketing", false}, {"Antispam", true}};
  m_host.Provide(agreements::IAgreementsService::iid, &service);
  struct Case {
    const char* name;
    uint32_t should_show;
    uint32_t shown_before;
    bool gdpr;
    bool antispam;
    std::vector<std::string> show;
    std::vector<std::string> read;
  };
  // Statements not yet accepted are shown and accepted ones are read. Marketing counts only with
  // GDPR, and Antispam only with its component. Having shown them once before (1) still shows Dnx
  // but reads nothing, 2 gives neither list, and so does an upgrade value of 3.
  const std::vector<Case> cases = {
      {"first after upgrade", 1, 0, false, false, {"Dnx"}, {"Eula"}},
      {"with GDPR and anti-spam", 1, 0, true, true, {"Dnx", "Marketing"}, {"Eula", "Antispam"}},
      {"shown before", 1, 1, false, false, {"Dnx"}, {}},
      {"shown already during the upgrade", 1, 2, false, false, {}, {}},
      {"no upgrade to show", 3, 0, false, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_storage.Seed("ProductUpdate", "ShouldShowUpgradeSuccess", oru::variant_t(c.should_show));
    m_storage.Seed("ProductUpdate", "TfuAgrsShownBeforeUpgrade", oru::variant_t(c.shown_before));
    m_environment.SetVariable(u"UseGDPR", c.gdpr ? u"1" : u"0");
    m_antispam_enabled = c.antispam;
    auto logic = Make();
    oru::vector_t<oru::string8_t> show;
    oru::vector_t<oru::string8_t> read;
    ASSERT_EQ(logic->GetAgreementsToShow(&show), 0);
    ASSERT_EQ(logic->GetAgreementsToRead(&read), 0);
    EXPECT_EQ(Ids(show), c.show);
    EXPECT_EQ(Ids(read), c.read);
  }
  EXPECT_TRUE(Traced(700, "Should show agr id Dnx"));
  EXPECT_TRUE(Traced(700, "Should read agr id Eula"));

  // Without the agreements the lists stay empty, traced.
  service.failure = static_cast<oru::result_t>(0x80000005);
  m_storage.Seed("ProductUpdate", "ShouldShowUpgradeSuccess", oru::variant_t(uint32_t{1}));
  m_storage.Seed("ProductUpdate", "TfuAgrsShownBeforeUpgrade", oru::variant_t(uint32_t{0}));
  m_tracer.ClearRecords();
  auto logic = Make();
  oru::vector_t<oru::string8_t> show;
  // The failure of the service does not become a failure of this call: the result is 0 with an
  // empty list, so the user interface has nothing to show and goes on.
  ASSERT_EQ(logic->GetAgreementsToShow(&show), 0);
  EXPECT_TRUE(show.empty());
  EXPECT_TRUE(ModuleTraced(300, "GetAgreementsInfo"));
}

TEST_F(ProductUpdateTest, SetupReportsGoStraightOrThroughTheExecutor) {
  auto logic = Make();
  logic->OnProductStartup(true);
  logic->OnGuiReady();
  m_main.events.clear();
  ISetupEventsSink* sink = logic->setupEvents();
  sink->OnSetupDownloaded();
  sink->OnInstallationStartFailed(-5);
  sink->OnInstallationStarted(42);
  // These three are in the record without a RunAll, so the sink passes them to the machine on the
  // reporting thread.
  EXPECT_EQ(m_main.events, (std::vector<std::string>{"SetupDownloaded", "InstStartFailed -5", "InstStartSucceeded 42"}));
  SetupDownloadInfo info;
  info.setupPath = oru::string16_t(u"C:\\setup.exe");
  info.setupSize = 77;
  EXPECT_EQ(sink->OnDownloadFinished(0, info), 0);
  oru::vector_t<oru::string16_t> logs;
  logs.push_back(oru::string16_t(u"C:\\setup.log"));
  logs.push_back(oru::string16_t(u"C:\\msi.log"));
  sink->OnInstallationLogs(logs);
  // Still three: the finished download and the logs were only queued.
  EXPECT_EQ(m_main.events.size(), 3u);
  m_pool.RunAll();
  m_pool.RunAll();  // the download's handling posts its own event
  // The logs come before the download although they were reported after it. The download's job
  // first stores path and size and then posts its own event, which lines up behind the logs.
  EXPECT_EQ(m_main.events, (std::vector<std::string>{"SetupDownloaded", "InstStartFailed -5", "InstStartSucceeded 42",
                                                     "InstallationLogs 2", "DownloadFinished ok"}));
  EXPECT_EQ(m_storage.Get<uint64_t>("ProductUpdate", "SetupSize"), 77u);
  EXPECT_TRUE(Traced(700, "OnDownloadDistributiveFinished, result: 0"));
}

TEST_F(ProductUpdateTest, TheSetupCommandCarriesTheBuildersPartsAndPreparesTheResultNode) {
  win32::MemoryRegistryStore store;
  win32::ScopedRegistryStoreOverride installed(store);
  m_environment.SetVariable(u"ProductType", u"Free");
  struct Case {
    const char16_t* content_id;
    const char16_t* passed;
  };
  // The content id is placed between quotes on a command line, so a text that is not a GUID could
  // end the argument early. It is replaced by nothing, while the argument itself stays, with an
  // empty value.
  for (const Case& c : {Case{u"{00112233-4455-6677-8899-AABBCCDDEEFF}", u"{00112233-4455-6677-8899-AABBCCDDEEFF}"},
                        Case{u"x\" /q & calc", u""}}) {
    m_storage.Seed("ProductUpdate", "SetupPath", oru::variant_t(oru::string16_t(u"C:\\setup.exe")));
    m_storage.Seed("ProductUpdate", "ContentId", oru::variant_t(oru::string16_t(c.content_id)));
    auto logic = Make();
    IProductUpdate* product_update = logic.get();
    oru::string16_t path;
    oru::string16_t parameters;
    ASSERT_EQ(product_update->GetSetupCommand(&path, &parameters), 0);
    EXPECT_EQ(std::u16string(path.c_str()), u"C:\\setup.exe");
    const RegKey key = MakeProductTypeUpdateKey(&m_host);
    // Compared whole, spaces included: two spaces before /r, and the key path follows /r with no
    // space. The key path tells setup where to leave its result.
    const std::u16string expected = std::u16string(u" /u /p\"INSTALLED_BY_TFU_CAMPAIGN_ID=") + c.passed +
                                    u"\" /pDAZ_OFF=1  /r" + key.KeyPath();
    EXPECT_EQ(std::u16string(parameters.c_str()), expected);
    win32::HKEY opened = nullptr;
    // Opening the key with read access proves that the node exists by the time the command is
    // handed out, before any setup has run.
    EXPECT_EQ(win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, key.KeyPath().c_str(), 0, win32::KEY_READ, &opened), 0);
    win32::RegCloseKey(opened);
    EXPECT_TRUE(Traced(700, "path: C:\\setup.exe, params:  /u"));
  }
  EXPECT_TRUE(ModuleTraced(300, "Campaign id is not a GUID, left out"));
}



class UpgradeListenerDouble final : public oru::UncountedObjectImpl<IUpgradeSuccessListener> {
 public:
  oru::result_t OnUpgradeSucceeded() override {
    ++told;
    return 0;
  }
  // Counts the notifications, since the listener is told again on a repeated call and a flag could
  // not show that.
  int told = 0;

 protected:
  void DeleteThis() override {}
};

class ResultNodeTest : public ProductUpdateTest {
 protected:
  ResultNodeTest() {
    m_host.Provide(oru::IRegistryStorageFactory::iid, m_registry_factory.get());
    m_environment.SetVariable(u"ProductType", u"Free");
    // Keeps the watches in a list instead of starting threads, so a test decides whether the setup
    // ends or the logic stops before a watch runs.
    m_execute_async = [this](std::function<void()> work) { m_watches.push_back(std::move(work)); };
  }

  struct NodeValue {
    const char* name;
    uint32_t value;
  };
  // Replaces the node's content. With no values the node is left absent, which is how a setup that
  // wrote no result looks. The ASSERT lines return from this helper only, so a test goes on after
  // such a failure and is marked as failed.
  void SeedNode(const std::vector<NodeValue>& values) {
    const RegKey node = MakeProductTypeUpdateKey(&m_host);
    node.RemoveNode();
    if (values.empty()) return;
    oru::objptr_t<oru::IStorage> storage;
    ASSERT_EQ(node.GetRegStorage(node.KeyPath(), storage.put(), true), 0);
    for (const NodeValue& v : values) ASSERT_EQ(storage->SetValue(v.name, oru::variant_t(v.value), 0), 0);
  }
  // The watches handed off, run on the test's thread.
  void RunWatches() {
    std::vector<std::function<void()>> watches;
    // The list is emptied before the watches run, so one that hands off further work adds to
    // m_watches and does not disturb this loop.
    watches.swap(m_watches);
    for (auto& watch : watches) watch();
  }

  oru::test::TempFolder m_folder;
  std::shared_ptr<win32::SqliteRegistry> m_registry = win32::SqliteRegistry::Open(m_folder.path());
  oru::objptr_t<oru_host::RegistryStorageFactory> m_registry_factory = oru_host::RegistryStorageFactory::Create(m_registry);
  std::vector<std::function<void()>> m_watches;
};

TEST_F(ResultNodeTest, AWatchedSetupsResultIsTakenWhenItsProcessEnds) {
  struct Case {
    const char* name;
    std::vector<NodeValue> values;
    bool wizard;  // reported by the setup channel as the agreement wizard's
    const char* event;
  };
  // A setup that ends without a result is reported as category 9, so the machine is not left
  // waiting. The wizard rows give the same events as the direct calls of GetSetupResult do, here
  // reached through the process watch.
  const std::vector<Case> cases = {
      {"result", {{"ErrorCategory", 0}, {"WasSilent", 1}}, false, "InstallFinished 0 balloon"},
      {"no result", {}, false, "InstallFinished 9"},
      {"wizard update", {{"ErrorCategory", 2}, {"ErrorCode", 0xE001003D}, {"WasSilent", 0}}, true, "NewVerScreenUpdBtn"},
      {"wizard other", {{"ErrorCategory", 2}, {"WasSilent", 0}}, true, "RemindMeLater"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedNode(c.values);
    m_main = MainRecord();
    m_tracer.ClearRecords();
    auto logic = Make();
    logic->OnProductStartup(true);
    logic->OnGuiReady();
    m_main.events.clear();
    HeldSetup setup;
    // How the setup is announced decides how its result is read: through the setup channel it
    // counts as the agreement wizard's, through WatchSetup as a silent one.
    if (c.wizard) {
      logic->setupEvents()->OnInteractiveSetupStarted(setup.pid);
    } else {
      EXPECT_EQ(static_cast<IProductUpdate*>(logic.get())->WatchSetup(setup.pid), 0);
    }
    // The setup ends before its watch runs: its result is still taken.
    setup.End();
    RunWatches();
    m_pool.RunAll();
    EXPECT_EQ(m_main.events, std::vector<std::string>{c.event});
    EXPECT_TRUE(Traced(700, "Setup pid: " + std::to_string(setup.pid)));
    EXPECT_TRUE(Traced(700, "Process finished, pid: " + std::to_string(setup.pid)));
  }
}

TEST_F(ResultNodeTest, AWatchEndsWhenTheLogicStopsAndWithoutAProcess) {
  SeedNode({{"ErrorCategory", 0}, {"WasSilent", 1}});
  auto logic = Make();
  logic->OnProductStartup(true);
  logic->OnGuiReady();
  m_main.events.clear();
  {
    HeldSetup setup;
    EXPECT_EQ(logic->WatchSetup(setup.pid), 0);
    logic->OnGoingToStop();
    // The setup is still held here and the stop event is already set, so the watch ends through
    // the event. It would otherwise wait on the process for good.
    RunWatches();
    EXPECT_TRUE(Traced(700, "Stop event"));
    EXPECT_FALSE(Traced(700, "Process finished"));
  }
  m_pool.RunAll();
  // The node held a valid result, but a stopping logic does not take it, so no InstallFinished
  // appears.
  EXPECT_EQ(m_main.events, std::vector<std::string>{"OnGoingToStop"});

  m_execute_async = nullptr;
  auto other = Make();
  // A process that cannot be opened is traced, yet the call still returns 0. The caller learns
  // nothing from the result alone.
  EXPECT_EQ(other->WatchSetup(4242), 0);
  EXPECT_TRUE(Traced(300, "Failed to open process pid 4242"));
}

// MakeTaskDouble is a free function with no test object to write to, so it reports through these
// two lists. The pointers do not own the tasks; the test compares addresses and clears the lists
// at the end.
std::vector<IProductUpdateTask*> g_made;
std::vector<ISetupEventsSink*> g_sinks;

class TaskDouble final : public IProductUpdateTask {
 public:
  void CancelDownloading() override {}
  void Stop() override {}
  void StartInteractive(bool) override {}
  void StartDownload(const oru::string16_t&, bool, bool) override {}
  void StartInstallation(bool, const oru::string16_t&, bool, bool) override {}
};

std::shared_ptr<IProductUpdateTask> MakeTaskDouble(oru::IServiceLocator*, ISetupEventsSink* sink) {
  auto task = std::make_shared<TaskDouble>();
  g_made.push_back(task.get());
  g_sinks.push_back(sink);
  return task;
}

TEST_F(ProductUpdateTest, TheDownloadTaskIsMadeOnFirstUseUntilItIsDropped) {
  auto logic = Make();
  // The product's own maker is set at load; without any the logic has no task.
  const DownloadTaskMaker product_maker = GetDownloadTaskMaker();
  SetDownloadTaskMaker(nullptr);
  EXPECT_EQ(logic->GetDownloadTask(), nullptr);
  SetDownloadTaskMaker(&MakeTaskDouble);
  // `first` stays in scope on purpose for the rest of the test: while it keeps the first task
  // alive, the second one cannot get the same address, and the comparison with g_made.back() means
  // something.
  const std::shared_ptr<IProductUpdateTask> first = logic->GetDownloadTask();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(logic->GetDownloadTask(), first);
  EXPECT_EQ(g_sinks, std::vector<ISetupEventsSink*>{logic->setupEvents()});
  // Dropping forgets the logic's own pointer only. The next request calls the maker again, so
  // g_made holds two entries.
  logic->ResetDownloadTask();
  const std::shared_ptr<IProductUpdateTask> second = logic->GetDownloadTask();
  EXPECT_EQ(g_made.size(), 2u);
  EXPECT_EQ(second.get(), g_made.back());
  SetDownloadTaskMaker(product_maker);
  g_made.clear();
  g_sinks.clear();
}

std::vector<std::string> g_ending;

// Ends as the product's task does: its end waits for the jobs still queued,
// and the last of them reports to the logic.
class EndingTask final : public IProductUpdateTask {
 public:
  explicit EndingTask(ISetupEventsSink* sink) : m_sink(sink) {}
  // Reports from the destructor, when the task's owner is already on its way out. The sink must
  // therefore still accept calls while the logic is being destroyed.
  ~EndingTask() override {
    g_ending.push_back(m_stopped ? "ended stopped" : "ended running");
    m_sink->OnSetupDownloaded();
    m_sink->OnInstallationStartFailed(oru::eUnexpected);
  }
  void CancelDownloading() override {}
  void Stop() override { m_stopped = true; }
  void StartInteractive(bool) override {}
  void StartDownload(const oru::string16_t&, bool, bool) override {}
  void StartInstallation(bool, const oru::string16_t&, bool, bool) override {}

 private:
  ISetupEventsSink* m_sink;
  bool m_stopped = false;
};

std::shared_ptr<IProductUpdateTask> MakeEndingTask(oru::IServiceLocator*, ISetupEventsSink* sink) {
  return std::make_shared<EndingTask>(sink);
}

TEST_F(ProductUpdateTest, AGoingLogicStopsItsDownloadTaskAndStillTakesWhatTheTaskReportsWhileItEnds) {
  const DownloadTaskMaker product_maker = GetDownloadTaskMaker();
  SetDownloadTaskMaker(&MakeEndingTask);
  g_ending.clear();
  {
    // The logic ends with this block, and the checks that follow look at what happened during its
    // destruction. m_main belongs to the fixture, so the record is still there to be read.
    auto logic = Make();
    logic->OnProductStartup(true);
    logic->OnGuiReady();
    ASSERT_NE(logic->GetDownloadTask(), nullptr);
    m_main.events.clear();
  }
  SetDownloadTaskMaker(product_maker);
  // "ended stopped" shows the order: Stop was called before the task was let go.
  EXPECT_EQ(g_ending, std::vector<std::string>{"ended stopped"});
  // The machine is still there for the task's last reports.
  EXPECT_EQ(m_main.events, (std::vector<std::string>{"SetupDownloaded",
                                                     "InstStartFailed " + std::to_string(oru::eUnexpected)}));
  g_ending.clear();
}

TEST_F(ResultNodeTest, AfterAnUpgradeItsSuccessIsDecidedOnceAndTheBasesUpdaterRunsOnce) {
  UpgradeListenerDouble listener;
  m_host.Provide(IUpgradeSuccessListener::iid, &listener);
  const std::vector<NodeValue> succeeded = {{"ErrorCategory", 0}, {"WasSilent", 1}};
  struct Case {
    const char* name;
    uint32_t stored;
    std::vector<NodeValue> values;
    const char16_t* new_agreements;
    uint32_t reason;
    oru::result_t read;
    uint32_t mode;
    uint32_t type;
    uint32_t decided;
    int told;
    std::vector<std::string> calls;
    const char* trace;  // null: none looked for
  };
  // A successful result with new agreements gives 1, without them 3; a failed or absent result
  // gives 2, and a stored 2 stays. The bases updater starts only after a success, for reason 3,
  // with a readable profile whose schedule fits: mode 2 with type 0 and mode 1 with type 6 start
  // it, mode 1 with type 2 does not.
  const std::vector<Case> cases = {
      {"new agreements", 0, succeeded, u"1", 3, 0, 2, 0, 1, 1, {"start 1 0"}, "Updater schedule mode: 2, type: 0"},
      {"scheduled once", 0, succeeded, u"0", 3, 0, 1, 6, 3, 1, {"start 1 0"}, nullptr},
      {"not scheduled", 0, succeeded, u"0", 3, 0, 1, 2, 3, 1, {},
       "Skip run bases update after tfu because of updater scheduler mode"},
      {"no profile", 0, succeeded, u"0", 3, static_cast<oru::result_t>(0x80000040), 2, 0, 3, 1, {},
       "Failed to obtain updater scheduler params"},
      {"other reason", 0, succeeded, u"0", 1, 0, 2, 0, 3, 1, {}, nullptr},
      {"setup failed", 0, {{"ErrorCategory", 3}, {"WasSilent", 1}}, u"1", 3, 0, 2, 0, 2, 0, {}, nullptr},
      {"no result", 0, {}, u"1", 3, 0, 2, 0, 2, 0, {}, nullptr},
      {"already shown", 2, succeeded, u"1", 3, 0, 2, 0, 2, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedNode(c.values);
    m_environment.SetVariable(u"ShouldShowNewAgreements", c.new_agreements);
    m_storage.Seed("ProductUpdate", "ShouldShowUpgradeSuccess", oru::variant_t(c.stored));
    m_read_profile = [&c](cProfileInfo* profile) {
      profile->scheduleMode = c.mode;
      profile->scheduleType = c.type;
      return c.read;
    };
    const std::vector<std::string> before = m_controller.Calls();
    listener.told = 0;
    m_tracer.ClearRecords();
    auto logic = Make();
    logic->OnUpgradeState(c.reason);
    // The repeated call shows what happens once and what does not: the stored value and the
    // updater's start stay as after the first call, while the listener is told both times, hence 2
    // * c.told.
    logic->OnUpgradeState(c.reason);
    EXPECT_EQ(m_storage.Get<uint32_t>("ProductUpdate", "ShouldShowUpgradeSuccess"), c.decided);
    EXPECT_EQ(listener.told, 2 * c.told);
    const std::vector<std::string> after = m_controller.Calls();
    // The controller's list grows over all cases, so the part recorded before this case is
    // skipped.
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()), c.calls);
    if (c.trace != nullptr) {
      // The failed profile read is traced at 300, and the other messages in the table at 700.
      EXPECT_TRUE(Traced(c.read < 0 ? 300 : 700, c.trace));
    }
  }
}

// The computer's fitness for the download and the installation, measured
// through the platform layer's settable answers.
class ConditionsTest : public ProductUpdateTest {
 protected:
  ConditionsTest() {
    m_environment.SetVariable(u"ProductRoot", m_folder.Wide());
    m_environment.SetVariable(u"Temp", m_folder.Wide("Temp"));
    std::filesystem::create_directory(m_folder.File("Temp"));
  }
  // These answers belong to the platform layer and not to the fixture. Left in place, a full disk
  // or a failing battery query would reach the tests that follow.
  ~ConditionsTest() override {
    win32::SetDiskFreeBytes(std::nullopt);
    win32::SetBatteryFlag(std::nullopt);
    win32::SetSystemPowerStatusFails(false);
    win32::ClearCallFailures();
    testing::ForgetProductUpdateTestMode();
  }
  // Every condition fit, both tests passing.
  static void MakeFit(ProductUpdate::Conditions& c) {
    // All eight conditions are set, because the defaults of a new logic are not necessarily
    // favourable. Each case then changes one thing, and the outcome can be put down to it.
    c.enoughFreeSpace = true;
    c.batteryLow = false;
    c.windowsRebootPending = false;
    c.paidNetwork = false;
    c.silentBalloonMode = false;
    c.updaterRunning = false;
    c.migrationRunning = false;
    c.installAllowed = true;
  }

  oru::test::TempFolder m_folder;
  win32::MemoryRegistryStore m_registry_store;
  win32::ScopedRegistryStoreOverride m_registry_installed{m_registry_store};
};

TEST_F(ConditionsTest, TheVolumeNeedsRoomForTheSetupAnd480MiBMore) {
  constexpr uint64_t kMiB = 1024 * 1024;
  struct Case {
    uint64_t setup_size;
    uint64_t free;
    bool enough;
    const char* trace;
  };
  // The need is the setup's size plus 480 MiB: 0 + 480 MiB is 503316480 bytes, and 300 + 480 MiB
  // is 817889280. Having exactly that much is enough, one byte less is not. The trace names the
  // needed amount and not the free one.
  const Case cases[] = {
      {0, 480 * kMiB, true, "Has free 503316480 bytes: yes"},
      {0, 480 * kMiB - 1, false, "Has free 503316480 bytes: no"},
      {300 * kMiB, 780 * kMiB, true, "Has free 817889280 bytes: yes"},
      {300 * kMiB, 780 * kMiB - 1, false, "Has free 817889280 bytes: no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    m_storage.Seed("ProductUpdate", "SetupSize", oru::variant_t(c.setup_size));
    auto logic = Make();
    // Starts from the opposite answer, so the check has to write the value and cannot pass by
    // doing nothing.
    logic->conditions().enoughFreeSpace = !c.enough;
    win32::SetDiskFreeBytes(c.free);
    logic->CheckFreeSpace();
    EXPECT_EQ(logic->conditions().enoughFreeSpace.load(), c.enough);
    EXPECT_TRUE(Traced(700, c.trace));
  }
  // A failed query keeps the last answer, whichever it was.
  for (const bool before : {true, false}) {
    auto logic = Make();
    logic->conditions().enoughFreeSpace = before;
    // The failure is injected anew in each round, as each round makes one query. Both starting
    // values are tried, since a single one could not tell "kept" from "set to a default".
    win32::InjectCallFailure("GetDiskFreeSpaceExW", 5);
    logic->CheckFreeSpace();
    EXPECT_EQ(logic->conditions().enoughFreeSpace.load(), before);
    EXPECT_TRUE(Traced(300, "Check free space failed, res: 0x"));
  }
}

TEST_F(ConditionsTest, TheBatteryIsLowOnlyWhenItsFlagSaysLowOrCritical) {
  struct Case {
    uint8_t flag;
    bool low;
    const char* trace;
  };
  // 255 (unknown) has the low bits too; charging alone does not count.
  const Case cases[] = {{255, false, "Battery flags: ff, is low: 0"},
                        {8, false, "Battery flags: 8, is low: 0"},
                        {10, true, "Battery flags: a, is low: 1"},
                        {4, true, "Battery flags: 4, is low: 1"},
                        {1, false, "Battery flags: 1, is low: 0"}};
  auto logic = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    logic->conditions().batteryLow = !c.low;
    win32::SetBatteryFlag(c.flag);
    logic->CheckBattery();
    EXPECT_EQ(logic->conditions().batteryLow.load(), c.low);
    EXPECT_TRUE(Traced(700, c.trace));
  }
  logic->conditions().batteryLow = true;
  win32::SetSystemPowerStatusFails(true);
  logic->CheckBattery();
  // Unlike the free space, whose last answer is kept, a failed battery query clears the condition:
  // true goes in and false comes out, so an unreadable battery does not hold back an installation.
  EXPECT_FALSE(logic->conditions().batteryLow.load());
  EXPECT_TRUE(Traced(700, "Failed to get battery flags: 0x"));
}

TEST_F(ConditionsTest, APendingWindowsRebootIsTheRebootRequiredKeyInThe64BitView) {
  auto logic = Make();
  logic->CheckWindowsRebootPending();
  EXPECT_FALSE(logic->conditions().windowsRebootPending.load());
  EXPECT_TRUE(Traced(700, "Windows reboot pending: 0, should wait: 1"));

  win32::HKEY key = nullptr;
  // The key is created without any value, because its existence alone is the sign. The added 0x100
  // asks for the 64-bit registry view, where the logic looks whatever its own bitness.
  ASSERT_EQ(win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE,
                                   u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired",
                                   0, nullptr, 0, 0xF003F | 0x100, nullptr, &key, nullptr),
            0);
  win32::RegCloseKey(key);
  logic->SetWaitForWindowsReboot(false);
  logic->CheckWindowsRebootPending();
  // Not waiting does not change what is detected: the condition is true either way. The wish is
  // applied later, in CanStartInstall.
  EXPECT_TRUE(logic->conditions().windowsRebootPending.load());
  EXPECT_TRUE(Traced(700, "Windows reboot pending: 1, should wait: 0"));
}

TEST_F(ConditionsTest, EachConditionBlocksTheDownloadTheInstallationOrBoth) {
  updates::test::RebootManagerDouble reboots;
  struct Case {
    const char* name;
    std::function<void(ProductUpdate&)> change;
    bool download;
    bool install;
  };
  // A paid network and silent balloons hold back the download only. The battery, the updater, a
  // migration, a lacking permission and a reboot hold back the installation only. Lack of room
  // blocks both. A pending Windows reboot counts only while the logic is told to wait for it.
  const std::vector<Case> cases = {
      {"fit", [](ProductUpdate&) {}, true, true},
      {"paid network", [](ProductUpdate& l) { l.conditions().paidNetwork = true; }, false, true},
      {"silent balloons", [](ProductUpdate& l) { l.conditions().silentBalloonMode = true; }, false, true},
      {"no room", [](ProductUpdate& l) { l.conditions().enoughFreeSpace = false; }, false, false},
      {"low battery", [](ProductUpdate& l) { l.conditions().batteryLow = true; }, true, false},
      {"updater", [](ProductUpdate& l) { l.conditions().updaterRunning = true; }, true, false},
      {"migration", [](ProductUpdate& l) { l.conditions().migrationRunning = true; }, true, false},
      {"not allowed", [](ProductUpdate& l) { l.conditions().installAllowed = false; }, true, false},
      {"windows reboot, waited for", [](ProductUpdate& l) { l.conditions().windowsRebootPending = true; }, true,
       false},
      {"windows reboot, not waited for",
       [](ProductUpdate& l) {
         l.conditions().windowsRebootPending = true;
         l.SetWaitForWindowsReboot(false);
       },
       true, true},
      {"os reboot requested", [&](ProductUpdate&) { reboots.osRebootRequested = true; }, true, false},
      {"service restart scheduled", [&](ProductUpdate&) { reboots.restartScheduled = true; }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reboots.osRebootRequested = false;
    reboots.restartScheduled = false;
    m_tracer.ClearRecords();
    // Set before Make(), which copies the pointer. The last two cases then change the double and
    // not the logic, and the logic must ask it at the time of the question.
    m_reboot_manager = &reboots;
    auto logic = Make();
    MakeFit(logic->conditions());
    c.change(*logic);
    EXPECT_EQ(logic->CanStartDownload(), c.download);
    EXPECT_EQ(logic->CanStartInstall(), c.install);
    const bool scheduled = reboots.osRebootRequested || reboots.restartScheduled;
    EXPECT_TRUE(Traced(700, scheduled ? "Reboot scheduled: 1" : "Reboot scheduled: 0"));
  }
}

TEST_F(ConditionsTest, TheDistributiveFolderGoesWithoutFollowingALink) {
  auto logic = Make();
  // No folder: nothing happens, nothing is traced.
  logic->RemoveDistributive();
  EXPECT_FALSE(Traced(700, "Removed distr"));

  oru::test::TempFolder outside;
  std::ofstream(outside.File("keep.txt")) << "kept";
  const std::string setup = m_folder.File("Temp/Setup");
  std::filesystem::create_directories(setup + "/sub");
  std::ofstream(setup + "/sub/setup.exe") << "setup";
  // The link points out of the folder being removed. Deleting has to take the link itself;
  // descending through it would remove keep.txt.
  std::filesystem::create_directory_symlink(outside.path(), setup + "/link");
  logic->RemoveDistributive();
  EXPECT_FALSE(std::filesystem::exists(setup));
  EXPECT_TRUE(std::filesystem::exists(outside.File("keep.txt")));
  EXPECT_TRUE(Traced(700, "Removed distr, path: "));
  EXPECT_TRUE(Traced(700, "Temp\\Setup, res: 0x00000000"));

  // "Setup" itself a link: the link goes, its target stays.
  std::filesystem::create_directory_symlink(outside.path(), setup);
  logic->RemoveDistributive();
  // exists() would follow a remaining link to its target, so the link itself is asked about here.
  EXPECT_FALSE(std::filesystem::is_symlink(setup));
  EXPECT_TRUE(std::filesystem::exists(outside.File("keep.txt")));
}

TEST_F(ConditionsTest, SetupsLogsStayWhileTracingIsOnAndTheListIsEmptiedEitherWay) {
  auto channels = oru_host::TraceChannelsHost::Create();
  auto logic = Make();
  // The channels are a required service: without them the call throws instead of assuming that
  // tracing is off and deleting the logs.
  EXPECT_THROW(logic->RemoveInstallationLogs(), oru::GetInterfaceException);
  m_host.Provide(ITraceChannels::iid, channels.get());
  for (const bool tracing : {true, false}) {
    SCOPED_TRACE(tracing);
    m_tracer.ClearRecords();
    channels->SetChannel(1, tracing);
    const std::string log = m_folder.File("setup.log");
    std::ofstream(log) << "log";
    logic->AddInstallationLogs({m_folder.Wide("setup.log")});
    logic->RemoveInstallationLogs();
    // The list is emptied even when the files stay, so logs kept for tracing are not deleted by a
    // later call.
    EXPECT_TRUE(logic->installationLogs().empty());
    EXPECT_EQ(std::filesystem::exists(log), tracing);
    EXPECT_TRUE(Traced(700, tracing ? "Tracing enabled: 1" : "Tracing enabled: 0"));
    EXPECT_EQ(Traced(700, "setup.log, result: 0x00000000"), !tracing);
  }
}

TEST_F(ConditionsTest, TheSystemStateScheduleRepeatsAndStaysTheReloadScheduleGoesWhenItRuns) {
  for (const bool test_mode : {false, true}) {
    SCOPED_TRACE(test_mode);
    m_environment.SetVariable(u"ProductUpdateTest", test_mode ? u"1" : u"0");
    // The mode is remembered once it has been read, so changing the variable has no effect until
    // it is forgotten.
    testing::ForgetProductUpdateTestMode();
    m_scheduler.Clear();
    auto logic = Make();
    logic->ScheduleUpdSysState();
    logic->ScheduleReloadDistributive();
    const auto adds = m_scheduler.Adds();
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].id, kUpdSysStateScheduleId);
    EXPECT_EQ(adds[0].name, "ProductUpdateUpdSysStateSchedule");
    // Every 3,600 s (60 s in test mode), as the record's whole minutes.
    EXPECT_EQ(adds[0].repeat_minutes * 60, test_mode ? 60u : 3600u);
    EXPECT_EQ(adds[1].id, kReloadDistributiveScheduleId);
    EXPECT_EQ(adds[1].name, "ProductUpdateReloadDistributiveSchedule");
    EXPECT_EQ(adds[1].repeat_minutes, 0u);
    logic->OnSchedule(kUpdSysStateScheduleId);
    // A repeating schedule must survive its own run. The one-shot reload schedule below is removed
    // by the logic as soon as it fires.
    EXPECT_TRUE(m_scheduler.Removes().empty());
    logic->OnSchedule(kReloadDistributiveScheduleId);
    EXPECT_EQ(m_scheduler.Removes(), std::vector<uint32_t>{kReloadDistributiveScheduleId});
  }
  testing::ForgetProductUpdateTestMode();
  m_scheduler.SetAddResult(oru::eOutOfMemory);
  auto logic = Make();
  // The two schedules treat a refusing scheduler differently: the reload passes the failure on as
  // an exception, and the system state goes on without its schedule.
  EXPECT_THROW(logic->ScheduleReloadDistributive(), oru::ResultCodeException);
  logic->ScheduleUpdSysState();  // its result is not checked
}

// Passes a campaign when all its filters are named "ok" and counts the
// campaigns it was asked about.
class CampaignFilterDouble final : public oru::UncountedObjectImpl<updates::IUpdatableSettingsFilter> {
 public:
  oru::result_t MatchFilters(const updates::UpdatableSettingsFilterList& filters) override {
    ++asked;
    // An empty filter list falls through to sOk, so a campaign without filters matches. The first
    // name that is not "ok" ends the check.
    for (const auto& f : filters) {
      if (std::u16string(f.name.c_str()) != u"ok") return oru::sFalse;
    }
    return oru::sOk;
  }
  int asked = 0;
};

// A campaign: its content id and its filter names ("ok" passes).
struct CampaignText {
  const char* id;
  std::vector<const char*> filters;
};
std::string ConfigJson(const std::vector<CampaignText>& campaigns) {
  // For {"A", {"no"}} this yields one campaign with the filter {"name":"no","val":"1"} and a
  // vercheck with contentId "A". Nothing is escaped, so ids and names must be free of quotes and
  // backslashes.
  std::string json = "{\"campaign\":[";
  for (size_t i = 0; i < campaigns.size(); ++i) {
    if (i != 0) json += ",";
    json += "{\"filter\":[";
    for (size_t j = 0; j < campaigns[i].filters.size(); ++j) {
      if (j != 0) json += ",";
      json += std::string("{\"name\":\"") + campaigns[i].filters[j] + "\",\"val\":\"1\"}";
    }
    json += std::string("],\"vercheck\":{\"contentId\":\"") + campaigns[i].id + "\",\"isDisabledForShow\":false}}";
  }
  return json + "]}";
}

// The campaign selection after a bases update, over the host's file
// factory, packer, JSON storage and serializer.
class TfuCampaignTest : public ProductUpdateTest {
 protected:
  TfuCampaignTest() {
    m_host.Provide(oru::IAllocator::iid, &m_allocator);
    m_host.Provide(oru::ITracer::iid, &m_tracer);
    m_host.Provide(oru::IFileFactory::iid, m_files.get());
    m_host.Provide(IPackedIOFactory::iid, m_packer.get());
    m_host.Provide(oru::IJsonStorageFactory::iid, m_json.get());
    m_host.Provide(oru::IStorageSerializer2::iid, m_serializer.get());
    m_host.Provide(IMetaInfoProvider::iid, m_meta.get());
    m_host.Provide(updates::IUpdatableSettingsFilter::iid, &m_filter);
    // One object serves three interfaces. Each cast picks the base that belongs to the id it is
    // registered under.
    m_host.Provide(updater::IUpdatableComponentRegistry::iid,
                   static_cast<updater::IUpdatableComponentRegistry*>(m_storages.get()));
    m_host.Provide(updater::IComponentLocation::iid, static_cast<updater::IComponentLocation*>(m_storages.get()));
    m_host.Provide(updater::IComponentStorageFactory::iid,
                   static_cast<updater::IComponentStorageFactory*>(m_storages.get()));
    m_environment.SetVariable(u"DataFolder", m_data.Wide());
    SetTfuConfigComponentMaker(&bl_lib::MakeTfuConfigComponent);
    // Events go in on the calling thread.
    m_factory.SetResult(static_cast<oru::result_t>(0x80000041));
  }
  // The maker is set for the whole process, so it is cleared for the tests that come after.
  ~TfuCampaignTest() override { SetTfuConfigComponentMaker(nullptr); }

  oru::objptr_t<ProductUpdate> Started() {
    auto logic = Make();
    logic->OnProductStartup(true);
    logic->OnGuiReady();
    m_main.events.clear();
    return logic;
  }
  void WritePacked(const std::string& path, const std::string& json) {
    std::ofstream(path, std::ios::binary) << oru_host::PackContent(json);
  }
  // Counts the lines that contain the text, at any level and through either tracer, so a message
  // written more than once is noticed.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : m_tracer.Lines()) n += line.text.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  oru::test::CountingAllocator m_allocator;
  oru::test::TempFolder m_data;
  oru::test::TempFolder m_bases;
  oru::objptr_t<oru::IFileFactory> m_files = oru_host::CreateFileFactory();
  oru::objptr_t<IPackedIOFactory> m_packer = oru_host::CreatePackedIOFactory();
  oru::objptr_t<oru_host::JsonStorageFactory> m_engine = oru_host::JsonStorageFactory::Create();
  oru::objptr_t<oru_host::JsonDocumentStorageFactory> m_json = oru_host::JsonDocumentStorageFactory::Create(m_engine.get());
  oru::objptr_t<oru_host::MetaInfoProvider> m_meta = oru_host::MetaInfoProvider::Create();
  oru::objptr_t<oru_host::StorageSerializer> m_serializer = oru_host::StorageSerializer::Create(m_meta.get());
  // Works on the folder of m_bases, which is declared above and therefore exists when this is
  // made. m_engine and m_json, and m_meta and m_serializer, depend on their order in the same way.
  oru::objptr_t<oru_host::ComponentStorages> m_storages = oru_host::ComponentStorages::Create(m_bases.Wide());
  CampaignFilterDouble m_filter;
};

TEST_F(TfuCampaignTest, VantTakesTheDataFoldersFileAndPostsTheOneMatchingCampaign) {
  m_environment.SetVariable(u"ProductType", u"vant");
  auto logic = Started();
  logic->OnUpdateFinished();
  EXPECT_TRUE(Traced(700, "Open tfu config file failed, err: 0x"));
  EXPECT_TRUE(m_main.events.empty()) << "no configuration: nothing posted";

  struct Case {
    const char* name;
    std::vector<CampaignText> campaigns;
    const char* event;
    int asked;
    size_t found;
    bool more_than_one;
  };
  // The search stops at the second match: of A, B, C and D only three are asked, and the result is
  // no campaign, not the first one. A selection that finds nothing still posts the event, with an
  // empty id, so the machine hears that there is no offer.
  const std::vector<Case> cases = {
      {"none matches", {{"A", {"no"}}, {"B", {"ok", "no"}}}, "VerCheck 20 ''", 2, 0, false},
      {"one matches", {{"A", {"no"}}, {"B", {"ok", "ok"}}, {"C", {"no"}}}, "VerCheck 20 'B'", 3, 1, false},
      {"two match", {{"A", {"ok"}}, {"B", {"no"}}, {"C", {"ok"}}, {"D", {"ok"}}}, "VerCheck 20 ''", 3, 2, true},
      {"no filters", {{"A", {}}}, "VerCheck 20 'A'", 1, 1, false},
      {"two without filters", {{"A", {}}, {"B", {}}}, "VerCheck 20 ''", 2, 2, true},
      {"no campaigns", {}, "VerCheck 20 ''", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePacked(m_data.File("tfucfg.xms"), ConfigJson(c.campaigns));
    m_tracer.ClearRecords();
    m_main.events.clear();
    m_filter.asked = 0;
    logic->OnUpdateFinished();
    EXPECT_EQ(m_main.events, std::vector<std::string>{c.event});
    EXPECT_EQ(m_filter.asked, c.asked);
    EXPECT_TRUE(Traced(700, "Load tfu config from "));
    EXPECT_EQ(Count("Found matched campaign"), c.found);
    EXPECT_EQ(Traced(700, "More than one campaign matched"), c.more_than_one);
    // The "not found" message also appears when more than one campaign matched, so it goes with
    // the empty id and not with a count of 0.
    EXPECT_EQ(Traced(700, "Not found matched campaign"), std::string(c.event) == "VerCheck 20 ''");
  }
  // A file that is no packed JSON ends the selection with its exception.
  std::ofstream(m_data.File("tfucfg.xms"), std::ios::binary) << "plain";
  m_main.events.clear();
  // The exception reaches the caller, and no event is posted: a damaged file must not look like an
  // empty selection.
  EXPECT_ANY_THROW(logic->OnUpdateFinished());
  EXPECT_TRUE(m_main.events.empty());
}

TEST_F(TfuCampaignTest, AnotherProductTypeReadsTheUpdaterComponent) {
  m_environment.SetVariable(u"ProductType", u"Free");
  auto logic = Started();
  // Nothing installed: TFU has no campaigns until an update brings them.
  logic->OnUpdateFinished();
  EXPECT_TRUE(Traced(300, "Failed to load TFU config. TFU disabled"));
  // Here the empty event is posted although nothing could be loaded, whereas the vant product
  // posts nothing without its file.
  EXPECT_EQ(m_main.events, std::vector<std::string>{"VerCheck 20 ''"});
  ASSERT_EQ(m_storages->Sinks(m_bases.Wide() + u"/DRUCFG").size(), 1u) << "registered once, kept registered";

  // An update naming the file replaces the configuration.
  std::filesystem::create_directories(m_bases.File("u1"));
  WritePacked(m_bases.File("u1/tfucfg.xms"), ConfigJson({{"A", {"no"}}, {"B", {"ok"}}}));
  updater::UpdateInformation update;
  updater::ChangedFile changed;
  // The changed path carries the component's name, while the file lies directly in the folder "u1"
  // that the storage is opened on.
  changed.path = oru::string16_t(u"DRUCFG/tfucfg.xms");
  update.changed_files.push_back(changed);
  const auto storage = oru_host::OpenFolderStorage(m_bases.Wide("u1"), nullptr);
  m_storages->PlayUpdate(storage.get(), update);
  EXPECT_TRUE(Traced(700, "Apply component data. isDataFromUpdater: 1"));
  m_main.events.clear();
  logic->OnUpdateFinished();
  EXPECT_EQ(m_main.events, std::vector<std::string>{"VerCheck 20 'B'"});
  // Still one sink after the second selection: the holder made first is used again and is not
  // registered twice.
  EXPECT_EQ(m_storages->Sinks(m_bases.Wide() + u"/DRUCFG").size(), 1u);

  // The installed copy is read when the holder is made.
  std::filesystem::create_directories(m_bases.File("DRUCFG"));
  WritePacked(m_bases.File("DRUCFG/tfucfg.xms"), ConfigJson({{"C", {}}}));
  // The old logic has to go first. Its holder was made before the installed copy existed, and only
  // a new one reads that copy, which the trace marks with isDataFromUpdater: 0.
  logic.reset();
  EXPECT_TRUE(m_storages->Sinks(m_bases.Wide() + u"/DRUCFG").empty()) << "unregistered with the logic";
  m_tracer.ClearRecords();
  auto again = Started();
  again->OnUpdateFinished();
  EXPECT_TRUE(Traced(700, "Apply component data. isDataFromUpdater: 0"));
  EXPECT_EQ(m_main.events, std::vector<std::string>{"VerCheck 20 'C'"});
}

// --- starting setup and taking its result ---

class ShutdownBlockageDouble final : public oru::ObjectImpl<IShutdownBlockage> {
 public:
  // Counts itself in and out, so `held` is the number of blocks in force at the moment. The
  // counter belongs to the blocker, which must therefore outlive the blockages it hands out.
  explicit ShutdownBlockageDouble(std::atomic<int>* held) : m_held(held) { ++*m_held; }
  ~ShutdownBlockageDouble() override { --*m_held; }

 private:
  std::atomic<int>* m_held;
};

class ShutdownBlockerDouble final : public oru::UncountedObjectImpl<IShutdownBlocker> {
 public:
  oru::result_t Block(IShutdownBlockage** blockage, ShutdownBlockReason reason) override {
    // Noted before the result is looked at, so `reasons` counts the attempts, refused ones
    // included, while `held` counts the successes that are still in force.
    reasons.push_back(static_cast<uint32_t>(reason));
    if (oru::Failed(result)) return result;
    *blockage = new ShutdownBlockageDouble(&held);
    return 0;
  }
  std::atomic<int> held{0};
  std::vector<uint32_t> reasons;
  oru::result_t result = 0;

 protected:
  void DeleteThis() override {}
};

class PreparationDouble final : public oru::UncountedObjectImpl<ISilentInstallPreparation> {
 public:
  oru::result_t PrepareSilentInstall() override {
    ++calls;
    return oru::eUnexpected;  // not looked at
  }
  int calls = 0;

 protected:
  void DeleteThis() override {}
};

struct InstallationCall {
  bool installedSettings;
  std::u16string contentId;
  bool productSettingSet;
  bool beta;
};
std::vector<InstallationCall> g_installations;
// Counts the tasks made, which shows whether the logic used an existing task or asked for a new
// one.
int g_install_tasks = 0;

class InstallTaskDouble final : public IProductUpdateTask {
 public:
  void CancelDownloading() override {}
  void Stop() override {}
  void StartInteractive(bool) override {}
  void StartDownload(const oru::string16_t&, bool, bool) override {}
  void StartInstallation(bool installed_settings, const oru::string16_t& content_id, bool product_setting_set,
                         bool beta) override {
    g_installations.push_back({installed_settings, content_id.c_str(), product_setting_set, beta});
  }
};

std::shared_ptr<IProductUpdateTask> MakeInstallTask(oru::IServiceLocator*, ISetupEventsSink*) {
  ++g_install_tasks;
  return std::make_shared<InstallTaskDouble>();
}

class InstallTest : public ResultNodeTest {
 protected:
  static constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
  // Time is counted in units of 100 nanoseconds: 24 * 3,600 seconds * 10,000,000 gives
  // 864,000,000,000 for a day.
  static constexpr uint64_t kDay = 864'000'000'000;

  InstallTest() {
    m_host.Provide(IShutdownBlocker::iid, &m_blocker);
    m_host.Provide(bl_lib::IBalloonQueue::iid, &m_balloons);
    m_host.Provide(oru::IAllocator::iid, &m_allocator);
  }
  ~InstallTest() override {
    // The product's own maker, installed when the module loads, is put back.
    SetDownloadTaskMaker(m_product_maker);
    g_installations.clear();
    g_install_tasks = 0;
    win32::ClearCallFailures();
    testing::ForgetProductUpdateTestMode();
  }
  // A logic whose main machine is built, nothing recorded yet.
  oru::objptr_t<ProductUpdate> Started() {
    auto logic = Make();
    logic->OnProductStartup(true);
    logic->OnGuiReady();
    // Run before the record is cleared, so that jobs left from the start-up cannot appear among a
    // test's own events.
    m_pool.RunAll();
    m_main.events.clear();
    return logic;
  }
  void TestMode(bool on) {
    // Setting the variable is not enough, because a mode already read is remembered; the two steps
    // belong together.
    m_environment.SetVariable(u"ProductUpdateTest", on ? u"1" : u"0");
    testing::ForgetProductUpdateTestMode();
  }
  size_t Count(uint32_t level, const std::string& part) const {
    size_t n = 0;
    for (const auto& line : m_tracer.Lines()) n += line.level == level && line.text.find(part) != std::string::npos;
    return n;
  }

  const DownloadTaskMaker m_product_maker = GetDownloadTaskMaker();
  win32::ManualClock m_clock{kNow};
  // Puts m_clock in place for as long as the fixture lives, so it must stay below it: it is then
  // built after the clock and removed before it.
  win32::ScopedClockOverride m_clock_installed{m_clock};
  ShutdownBlockerDouble m_blocker;
  // Outlives the balloons whose payloads it holds.
  oru::test::CountingAllocator m_allocator;
  bl_lib::test::BalloonQueueDouble m_balloons;
};

TEST_F(InstallTest, TheSilentStartBlocksShutdownKeepsPatchesOffCountsAndStartsANewTask) {
  SetDownloadTaskMaker(&MakeInstallTask);
  PreparationDouble preparation;
  m_host.Provide(ISilentInstallPreparation::iid, &preparation);
  m_environment.SetVariable(u"ProductStatus", u"beta");
  m_storage.Seed("ProductUpdate", "ContentId", oru::variant_t(oru::string16_t(u"3F2A8C61-5B7E-4D90-9A1C-6E4B2D8F0A17")));
  m_storage.Seed("ProductUpdate", "UsePPCSSettingsFromInstalledVersion", oru::variant_t(true));
  m_product_setting_set = true;
  auto logic = Started();
  // Makes a task before the start, so that the start has one to replace. The maker's count then
  // goes from 1 to 2.
  const std::shared_ptr<IProductUpdateTask> earlier = logic->GetDownloadTask();

  logic->StartSilentInstall();
  EXPECT_EQ(m_blocker.reasons.size(), 0u) << "the block is taken on the executor";
  m_pool.RunAll();
  // One attempt at blocking, made on the executor. The rest of the start is checked after the same
  // RunAll: patches off, the preparation called although it answers with a failure, and the
  // statistics step queued.
  EXPECT_EQ(m_blocker.reasons, std::vector<uint32_t>{0});
  EXPECT_EQ(m_blocker.held, 1);
  EXPECT_EQ(m_switch.calls, std::vector<bool>{false});
  EXPECT_EQ(preparation.calls, 1);
  EXPECT_EQ(logic->statistics().PendingCount(), 1u) << "the start's statistics step";
  EXPECT_EQ(g_install_tasks, 2) << "the task from before is dropped";
  ASSERT_EQ(g_installations.size(), 1u);
  // The four values come from four places: two from storage, one from the isProductSettingSet
  // callback and one from the ProductStatus variable. A mix-up of the flags would not show here,
  // as all three are true.
  EXPECT_TRUE(g_installations[0].installedSettings);
  EXPECT_EQ(g_installations[0].contentId, u"3F2A8C61-5B7E-4D90-9A1C-6E4B2D8F0A17");
  EXPECT_TRUE(g_installations[0].productSettingSet);
  EXPECT_TRUE(g_installations[0].beta);

  logic->BlockShutdown();
  EXPECT_EQ(m_blocker.reasons.size(), 1u) << "a held block is not taken twice";
  // Released once, the block can be taken again, so the logic has to forget the old blockage and
  // not only let it go.
  logic->ReleaseShutdownBlock();
  EXPECT_EQ(m_blocker.held, 0);
  logic->BlockShutdown();
  EXPECT_EQ(m_blocker.held, 1);
  logic.reset();
  EXPECT_EQ(m_blocker.held, 0) << "the logic's end releases it";
}

TEST_F(InstallTest, WithoutATaskTheStartFailsAndAFailedBlockIsTraced) {
  SetDownloadTaskMaker(nullptr);
  m_blocker.result = oru::eAccessDenied;
  auto logic = Started();
  logic->StartSilentInstall();
  m_pool.RunAll();
  // The refused block is traced and does not end the start; what ends it is that no task could be
  // made. The machine is told through the same event as for any failed start.
  EXPECT_EQ(m_main.events, std::vector<std::string>{"InstStartFailed " + std::to_string(oru::eNotFound)});
  EXPECT_TRUE(Traced(300, "Failed to block shutdown"));
  EXPECT_EQ(m_blocker.held, 0);
  m_blocker.result = 0;
  logic->BlockShutdown();
  EXPECT_EQ(m_blocker.held, 1) << "a later start blocks again";
}

TEST_F(InstallTest, TheStartInstallScheduleReplacesTheOthersAndRunsOnce) {
  const std::vector<uint32_t> all = {kFirstNotificationScheduleId, kRemindMeLaterScheduleId,
                                     kReloadDistributiveScheduleId, kStartInstallScheduleId, kUpdSysStateScheduleId};
  for (const bool test_mode : {false, true}) {
    SCOPED_TRACE(test_mode);
    TestMode(test_mode);
    m_scheduler.Clear();
    auto logic = Make();
    logic->ScheduleStartInstall();
    // All five update schedules are removed before the new one is added, so an installation about
    // to start is not crossed by a reminder or a reload.
    EXPECT_EQ(m_scheduler.Removes(), all);
    logic->ScheduleUpdSysState();
    logic->ScheduleReloadDistributive();
    const auto adds = m_scheduler.Adds();
    ASSERT_EQ(adds.size(), 3u);
    EXPECT_EQ(adds[0].id, kStartInstallScheduleId);
    EXPECT_EQ(adds[0].name, "ProductUpdateStartInstallScheduleName");
    EXPECT_EQ(adds[0].enabled, 1u);
    EXPECT_EQ(adds[0].repeat_minutes, 0u);
    EXPECT_EQ(adds[0].period_seconds, 0u);
    // The start-install and reload schedules carry the start delay; the
    // repeating system-state one does not.
    for (const size_t i : {size_t{0}, size_t{2}}) {
      EXPECT_EQ(adds[i].start_delay_minutes, test_mode ? 1u : 15u);
      EXPECT_EQ(adds[i].run_after_start_delay, 1u);
      EXPECT_EQ(adds[i].run_if_missed, 1u);
    }
    EXPECT_EQ(adds[1].start_delay_minutes, 0u);
    // 30, 60 and 180 minutes from one moment; all 1 minute in test mode.
    const uint64_t install = adds[0].start_time;
    const uint64_t system = adds[1].start_time;
    const uint64_t reload = adds[2].start_time;
    if (test_mode) {
      EXPECT_EQ(install, system);
      EXPECT_EQ(install, reload);
    } else {
      EXPECT_GT(system, install);
      // The first gap is 60 - 30 = 30 minutes and the second 180 - 60 = 120, which is four times
      // as much. Comparing the gaps avoids having to know the unit or the moment they are counted
      // from.
      EXPECT_EQ(reload - system, 4 * (system - install));
    }
    logic->OnSchedule(kStartInstallScheduleId);
    EXPECT_EQ(m_scheduler.Removes().back(), kStartInstallScheduleId) << "one-shot";
  }
  m_scheduler.SetAddResult(oru::eOutOfMemory);
  auto logic = Make();
  // Like the system-state schedule and unlike the reload schedule, which throws when the scheduler
  // refuses.
  logic->ScheduleStartInstall();  // its result is not checked
}

TEST_F(InstallTest, CategoriesAreNormalisedAndRetriesFollowTheCountTheFlagAndCategoryTen) {
  {
    auto logic = Make();
    // 0 to 12 are the known categories and come back unchanged and untraced. 13 and anything above
    // become 9, as the largest value shows.
    for (uint32_t category = 0; category <= 12; ++category) EXPECT_EQ(logic->NormalizeErrorCategory(category), category);
    EXPECT_EQ(Count(300, "Unknown setup::ErrorCategory"), 0u);
    EXPECT_EQ(logic->NormalizeErrorCategory(13), 9u);
    EXPECT_TRUE(Traced(300, "Unknown setup::ErrorCategory: 13"));
    EXPECT_EQ(logic->NormalizeErrorCategory(0xFFFFFFFF), 9u);
  }

  struct Case {
    uint32_t category;
    bool retriable;
    int32_t count;
    bool retried;
  };
  // The retry flag allows a retry even with no tries left: category 2 with the flag and a count of
  // 0 is retried. Without the flag the count must be above 0, so -1 is refused like 0. Category 10
  // is not retried, whatever the flag and the count say.
  const Case cases[] = {
      {2, false, 2, true},  {2, false, 1, true},  {2, false, 0, false}, {2, true, 0, true},
      {10, true, 2, false}, {10, false, 2, false}, {1, false, 0, false}, {9, false, 1, true},
      {13, false, 2, true}, {3, false, -1, false}, {13, true, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.category) + (c.retriable ? " retriable, " : ", ") + std::to_string(c.count));
    m_storage.Seed("ProductUpdate", "InstallRetryCount", oru::variant_t(c.count));
    auto logic = Make();
    EXPECT_EQ(logic->CanRetryInstall(Event::InstallFinished{c.category, c.retriable, false}), c.retried);
    // Asking changes nothing, so the question can be put more than once; using up a try is a
    // separate step.
    EXPECT_EQ(m_storage.Get<int32_t>("ProductUpdate", "InstallRetryCount"), c.count) << "the test uses none up";
  }
}

TEST_F(InstallTest, TheResultBalloonCarriesTheNormalisedCategoryOnlyWithItsFlag) {
  struct Case {
    uint32_t category;
    bool flag;
    bool shown;
    uint32_t carried;
  };
  // The flag alone decides whether there is a balloon, a success included. 13 is shown as 9, and
  // that is the one case that also traces the unknown category.
  for (const Case& c : {Case{0, true, true, 0}, Case{5, true, true, 5}, Case{13, true, true, 9}, Case{2, false, false, 0}}) {
    SCOPED_TRACE(c.category);
    m_balloons.added.clear();
    m_tracer.ClearRecords();
    auto logic = Make();
    logic->ShowSetupResultBalloon(Event::InstallFinished{c.category, false, c.flag});
    ASSERT_EQ(m_balloons.added.size(), c.shown ? 1u : 0u);
    if (!c.shown) continue;
    const bl_lib::BalloonInfo& balloon = m_balloons.added[0];
    EXPECT_EQ(balloon.notificationType, 262184u);
    EXPECT_EQ(balloon.displayType, 1u);
    ASSERT_NE(balloon.payload.descriptor(), nullptr);
    // The descriptor is checked before the payload is cast in the next line, because the cast
    // itself would accept any type.
    EXPECT_EQ(balloon.payload.descriptor()->serid, 0x037E0DB0u);
    EXPECT_EQ(static_cast<const SetupResultBalloon*>(balloon.payload.value())->errorCategory, c.carried);
    EXPECT_TRUE(Traced(700, "Show balloon, id: 262184, err cat: " + std::to_string(c.carried)));
    EXPECT_EQ(Traced(300, "Unknown setup::ErrorCategory: 13"), c.category == 13);
  }
}

TEST_F(InstallTest, AnUnknownCategoryIsKeptInTheRecordsAndShownAsNine) {
  SeedNode({{"ErrorCategory", 13}, {"ErrorCode", 0x1F}, {"WasSilent", 1}});
  auto logic = Started();
  ASSERT_TRUE(logic->GetSetupResult(MakeProductTypeUpdateKey(&m_host), true, false));
  m_pool.RunAll();
  // The event, the stored value and the statistics keep the raw 13. It is turned into 9 only on
  // its way to the balloon, so the records still tell which number setup gave.
  ASSERT_EQ(m_main.events, std::vector<std::string>{"InstallFinished 13 balloon"});
  EXPECT_EQ(m_storage.Get<uint32_t>("ProductUpdate", "LastUpdateErrorCat"), 13u);
  EXPECT_TRUE(m_storage.Get<bool>("ProductUpdate", "IsUpdateFailed"));
  EXPECT_EQ(logic->statistics().PendingCount(), 1u) << "the failure's statistics step, with 13";
  logic->ShowSetupResultBalloon(Event::InstallFinished{13, false, true});
  ASSERT_EQ(m_balloons.added.size(), 1u);
  EXPECT_EQ(static_cast<const SetupResultBalloon*>(m_balloons.added[0].payload.value())->errorCategory, 9u);
  EXPECT_TRUE(Traced(300, "Unknown setup::ErrorCategory: 13"));
}

TEST_F(InstallTest, AnErrorReportNeedsLogsAndMoreThan182DaysSinceTheLast) {
  TestMode(true);  // every due report is drawn
  struct Case {
    const char* name;
    std::optional<uint64_t> days_ago;  // none: no report yet
    bool logs;
    bool made;
    const char* trace;
  };
  // The last report must be more than 182 days old, so 181 is not due and 183 is. With no report
  // stored it is due at once. The age is looked at before the logs, which is why the rows without
  // logs still trace it.
  const std::vector<Case> cases = {
      {"first", std::nullopt, true, true, "Last error report time: null"},
      {"181 days", 181, true, false, "Is >182: 0"},
      {"183 days", 183, true, true, "Is >182: 1"},
      {"no logs", std::nullopt, false, false, "Last error report time: null"},
      {"no logs, 183 days", 183, false, false, "Is >182: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For 183 days this is kNow less 183 times 864,000,000,000. All bits set means that no report
    // was made yet.
    const uint64_t last = c.days_ago ? kNow - *c.days_ago * kDay : ~uint64_t{0};
    m_storage.Seed("ProductUpdate", "LastErrorReportCreated", oru::variant_t(oru::variant_t::date_time_t{last}));
    m_report.paths.clear();
    m_report.kinds.clear();
    m_tracer.ClearRecords();
    auto logic = Make();
    if (c.logs) logic->AddInstallationLogs({u"/tmp/setup.log", u"/tmp/sysinfo.txt"});
    logic->CreateErrorReportIfDue();
    EXPECT_TRUE(Traced(700, c.trace));
    if (c.days_ago) {
      // The last report's time as a date and a time of day, not as its count.
      bool dated = false;
      for (const auto& line : m_tracer.Lines()) {
        // regex_match must cover the whole line, so the pattern includes the tag in front of the
        // message.
        dated = dated || std::regex_match(line.text, std::regex("bl\t\\[ProductUpdate\\]\tLast error report time: "
                                                                "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}"));
      }
      EXPECT_TRUE(dated);
    }
    if (c.made) {
      EXPECT_EQ(m_report.paths, (std::vector<std::u16string>{u"/tmp/setup.log", u"/tmp/sysinfo.txt"}));
      EXPECT_EQ(m_report.kinds, std::vector<uint32_t>{0});
    } else {
      EXPECT_TRUE(m_report.kinds.empty());
    }
    // The time is stamped only when a report was made. A failure without logs does not start a new
    // waiting period.
    EXPECT_EQ(m_storage.Get<oru::variant_t::date_time_t>("ProductUpdate", "LastErrorReportCreated").count,
              c.made ? kNow : last);
    EXPECT_EQ(logic->installationLogs().size(), c.logs ? 2u : 0u) << "the list stays for its removal";
  }
}

TEST_F(InstallTest, ADueReportThatIsNotDrawnIsDrawnAgainAtTheNextFailure) {
  TestMode(false);
  auto logic = Make();
  logic->AddInstallationLogs({u"/tmp/setup.log"});
  // One in five is drawn: a few hundred failures draw one all but surely.
  int failures = 0;
  // With one chance in five, 200 draws without a hit have a probability of 0.8 to the power of
  // 200, about 4 in 10 to the power of 20. The limit only keeps a broken draw from looping for
  // ever.
  while (m_report.kinds.empty() && failures < 200) {
    logic->CreateErrorReportIfDue();
    ++failures;
    if (m_report.kinds.empty()) {
      // A lost draw leaves the time unset, so the next failure is due again and draws anew.
      EXPECT_EQ(m_storage.Get<oru::variant_t::date_time_t>("ProductUpdate", "LastErrorReportCreated").count,
                ~uint64_t{0});
    }
  }
  ASSERT_EQ(m_report.kinds.size(), 1u);
  EXPECT_EQ(Count(700, "Should send random value: "), static_cast<size_t>(failures));
  logic->CreateErrorReportIfDue();
  EXPECT_EQ(m_report.kinds.size(), 1u) << "the next is not due for 182 days";
  // The report that was just made stamped the time, so the last call stops before the draw and the
  // number of draws does not grow.
  EXPECT_EQ(Count(700, "Should send random value: "), static_cast<size_t>(failures));
}

TEST_F(InstallTest, TheRegistryFlushTriesEveryStepAndTracesEachFailure) {
  auto logic = Make();
  {
    win32::ScopedCallLog calls;
    logic->FlushRegistry();
    EXPECT_EQ(calls.Count("SetSystemFileCacheSize"), 1u);
    EXPECT_EQ(calls.Entries().back(), "SetSystemFileCacheSize -1 -1 0");
  }
  EXPECT_EQ(Count(300, "FlushRegistry: "), 0u);
  // All three steps are made to fail at once, and all three messages are expected. A flush that
  // gave up after the first failure would leave the later ones out.
  win32::ScopedCallFailure token("OpenProcessToken", 5);
  win32::ScopedCallFailure flush("RegFlushKey", 1016);
  win32::ScopedCallFailure cache("SetSystemFileCacheSize", 1314);
  logic->FlushRegistry();
  // Access denied, mapped to the module's code.
  EXPECT_TRUE(Traced(300, "FlushRegistry: Enable privilege failed, err: 0x80000045"));
  EXPECT_TRUE(Traced(300, "FlushRegistry: FlushRegKey failed, err: 1016"));
  EXPECT_TRUE(Traced(300, "FlushRegistry: Flush system file cache failed, err: 1314"));
}

TEST_F(InstallTest, TheIdsTaskIsSwitchedOffUnlessItIsOffOrUnreadable) {
  struct Case {
    const char* name;
    oru::result_t read;
    uint32_t enabled;
    oru::result_t write;
    bool written;
    bool disabled_trace;
  };
  // A task that is already off is not written again. One that cannot be read is not written
  // either, but is still traced as disabled. Only a refused write leaves that message out and
  // gives a failed check through the module's tracer.
  const std::vector<Case> cases = {
      {"on", 0, 1, 0, true, true},
      {"already off", 0, 0, 0, false, true},
      {"unreadable", oru::eNotFound, 1, 0, false, true},
      {"write refused", 0, 1, oru::eAccessDenied, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> written;
    std::vector<uint32_t> written_enabled;
    m_get_profile = [&c](const char* profile, cSerializable* settings) {
      EXPECT_STREQ(profile, "ids");
      // Makes sure of the type before the cast in the next line. The enabled value is filled in
      // even for the failing read, so the logic must go by the result and not by the value.
      EXPECT_TRUE(settings->IsBasedOn(cNetworkTaskSettings::eIID));
      static_cast<cNetworkTaskSettings*>(settings)->enabled = c.enabled;
      return c.read;
    };
    m_set_profile = [&](const char* profile, cSerializable* settings) {
      written.emplace_back(profile);
      written_enabled.push_back(static_cast<cNetworkTaskSettings*>(settings)->enabled);
      return c.write;
    };
    m_tracer.ClearRecords();
    auto logic = Make();
    logic->DisableIdsProfile();
    EXPECT_EQ(written, c.written ? std::vector<std::string>{"ids"} : std::vector<std::string>{});
    EXPECT_EQ(written_enabled, c.written ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});
    EXPECT_EQ(Traced(700, "mvids disabled"), c.disabled_trace);
    EXPECT_EQ(ModuleTraced(300, "product_update:2424("), !c.disabled_trace);
  }
}

TEST_F(InstallTest, TheFirstStagesMarkersFlagsAndResultNodes) {
  bl_lib::test::ProductStateDouble states;
  m_product_state = &states;
  oru::objptr_t<oru_host::DriversInstallationHost> drivers = oru_host::DriversInstallationHost::Create();
  auto logic = Make();
  logic->SetForceUpdateNeedReboot();
  EXPECT_EQ(states.Journal(), std::vector<std::string>{"set ProductForceUpdateNeedReboot 1"});
  states.FailCreateWriter(oru::eUnexpected);
  logic->SetForceUpdateNeedReboot();  // traced; the first stage's other steps go on
  // The journal still holds the one entry from before: the second call wrote nothing and did not
  // throw.
  EXPECT_EQ(states.Journal().size(), 1u);

  for (const bool in_progress : {true, false}) {
    logic->SetForceUpdateInProgress(in_progress);
    // The flag is stored as the text "1" or "0", not as a boolean, and ending it writes "0"
    // instead of removing the value.
    EXPECT_EQ(std::u16string(m_storage.Get<oru::string16_t>("", "IsForceUpdateInProgress").c_str()),
              in_progress ? u"1" : u"0");
  }

  logic->NotifySetupFinished();  // without the drivers' object: nothing
  m_host.Provide(IDriversInstallation::iid, drivers.get());
  logic->NotifySetupFinished();
  // Counts one call, not two: the first notification came before the object was on the locator and
  // was dropped, not kept for later.
  EXPECT_EQ(drivers->SetupFinishedCalls(), 1u);
  EXPECT_EQ(drivers->Calls(), 0u);

  logic->EnableUpdaterAp(false);
  logic->EnableUpdaterAp(true);
  EXPECT_EQ(m_switch.calls, (std::vector<bool>{false, true}));

  for (const RegKey& node : {MakeProductTypeUpdateKey(&m_host), MakeProductUpdateKey(&m_host)}) {
    oru::objptr_t<oru::IStorage> storage;
    ASSERT_EQ(node.GetRegStorage(node.KeyPath(), storage.put(), true), 0);
    ASSERT_EQ(storage->SetValue("ErrorCategory", oru::variant_t(uint32_t{0}), 0), 0);
  }
  logic->RemoveSetupResults();
  for (const RegKey& node : {MakeProductTypeUpdateKey(&m_host), MakeProductUpdateKey(&m_host)}) {
    uint32_t category = 7;
    // Both nodes are gone, the one for the product type and the general one, so an old result
    // cannot be taken for that of the next setup.
    EXPECT_LT(node.GetUint("ErrorCategory", &category), 0);
  }
}

TEST_F(InstallTest, TheUpgradeSuccessIsSetUnderTheLockAndSentOnce) {
  SeedNode({{"ErrorCategory", 0}, {"WasSilent", 1}});
  m_environment.SetVariable(u"ShouldShowNewAgreements", u"");
  auto logic = Make();
  logic->DecideUpgradeSuccess();
  // An empty variable counts as "no new agreements" and gives 3, the same as "0" does.
  EXPECT_EQ(m_storage.Get<uint32_t>("ProductUpdate", "ShouldShowUpgradeSuccess"), 3u);
  logic->SetUpgradeSuccessState(2);
  logic->DecideUpgradeSuccess();
  EXPECT_EQ(m_storage.Get<uint32_t>("ProductUpdate", "ShouldShowUpgradeSuccess"), 2u) << "decided once";
}


// Each site of the logic writes its message whole, at its level, through the
// tracer it was meant for: the logic's (under its name) or the module's.
class TraceSitesTest : public InstallTest {
 protected:
  enum class Through { Logic, Module };
  struct Written {
    uint32_t level;
    std::string text;
    // Logic unless stated, as most sites write through the logic's tracer; the expected text is
    // then given without its prefix.
    Through through = Through::Logic;
  };
  struct Site {
    const char* name;
    std::function<void()> prepare;  // before the logic is made
    bool started;                   // the main machine built
    std::function<void(ProductUpdate&)> act;
    std::vector<Written> written;
    std::vector<std::string> absent;  // no message starts so
  };

  TraceSitesTest() {
    m_environment.SetVariable(u"ProductRoot", m_folder.Wide());
    m_host.Provide(ITraceChannels::iid, m_channels.get());
  }
  ~TraceSitesTest() override { win32::SetSystemPowerStatusFails(false); }

  const oru::objptr_t<oru_host::TraceChannelsHost> m_channels = oru_host::TraceChannelsHost::Create();

  // How many lines are exactly `w`, at its level, through its tracer.
  size_t Lines(const Written& w) const {
    const std::string whole = w.through == Through::Logic ? std::string(test::kLogicPrefix) + w.text : w.text;
    size_t n = 0;
    // The text must equal the whole line, prefix included. A message cut short or with something
    // added counts as 0.
    for (const auto& line : m_tracer.Lines()) n += line.level == w.level && line.text == whole;
    return n;
  }
  // Every line, for a failure's message.
  std::string AllLines() const {
    std::string all;
    for (const auto& line : m_tracer.Lines()) all += std::to_string(line.level) + " " + line.text + "\n";
    return all;
  }
  // Lines holding `text` through the other tracer than `w`'s.
  size_t Elsewhere(const Written& w) const {
    size_t n = 0;
    for (const auto& line : m_tracer.Lines()) {
      const bool logic = test::IsLogicLine(line.text);
      // Takes the lines of the other tracer and looks for the text anywhere in them, so a message
      // written through both is found even with something around it.
      if ((w.through == Through::Logic) != logic) n += line.text.find(w.text) != std::string::npos;
    }
    return n;
  }
};

TEST_F(TraceSitesTest, EachSiteWritesItsMessageAtItsLevelThroughItsTracer) {
  const auto version = [](const char* id, const char16_t* offered) {
    VerCheckEvent event;
    event.content.contentId = oru::string8_t(id);
    event.content.newVersion = oru::string16_t(offered);
    event.contentSource = kContentSourceIpm;
    return event;
  };
  const std::string log = m_folder.File("setup.log");
  // Several numbers are printed as signed 32-bit values: the category 0xFFFFFFFF appears as -1,
  // the result 0x80004005 as -2147467259, and the process id 4,000,000,000 as 4,000,000,000 -
  // 4,294,967,296 = -294967296. Results that follow "0x" are printed in hexadecimal instead.
  const std::vector<Site> sites = {
      {"start-up", nullptr, false, [](ProductUpdate& l) { l.OnProductStartup(false); },
       {{700, "On startup, was startup: 0"}}, {}},
      {"tracing on, no offer held", nullptr, false, [](ProductUpdate& l) { l.OnTracesEnabled(); },
       {{700, "Traces enabled"}, {700, "Init state: NotInitialized"}, {700, "Logic state: WaitForNewVersion"},
        {700, "No active content"}},
       {"Content id: ", "New ver: "}},
      {"installation allowed", nullptr, false, [](ProductUpdate& l) { l.OnStartInstallAllowed(true); },
       {{700, "Start install allowed: 1"}}, {}},
      {"postponed import", nullptr, false, [](ProductUpdate& l) { l.OnImportPostponedCfgFinished(); },
       {{700, "OnImportPostponedCfgFinished"}}, {}},
      {"download failed", nullptr, false,
       [](ProductUpdate& l) { l.OnDownloadDistributiveFinished(static_cast<oru::result_t>(0x80004005), u"", 0); },
       {{700, "OnDownloadDistributiveFinished, result: -2147467259"}}, {}},
      {"unknown category", nullptr, false, [](ProductUpdate& l) { l.NormalizeErrorCategory(0xFFFFFFFF); },
       {{300, "Unknown setup::ErrorCategory: -1"}}, {}},
      {"free space unreadable", [] { win32::InjectCallFailure("GetDiskFreeSpaceExW", 5); }, false,
       [](ProductUpdate& l) { l.CheckFreeSpace(); }, {{300, "Check free space failed, res: 0x80000045"}},
       {"Has free "}},
      {"battery unreadable", [] { win32::SetSystemPowerStatusFails(true); }, false,
       [](ProductUpdate& l) { l.CheckBattery(); }, {{700, "Failed to get battery flags: 0x80000046"}},
       {"Battery flags: "}},
      {"state stored", nullptr, false, [](ProductUpdate& l) { l.SaveState(13); },
       {{700, "state set to WaitStartDownload"}}, {}},
      {"no error report yet", nullptr, false, [](ProductUpdate& l) { l.CreateErrorReportIfDue(); },
       {{700, "Last error report time: null"}}, {"Is >182: "}},
      {"setup not opened", [] { win32::InjectCallFailure("OpenProcess", 5); }, false,
       [](ProductUpdate& l) { l.WatchSetup(4'000'000'000u); },
       {{700, "Setup pid: -294967296"}, {300, "Failed to open process pid -294967296"}}, {"Process finished"}},
      {"shutdown not blocked", [this] { m_blocker.result = oru::eAccessDenied; }, false,
       [](ProductUpdate& l) { l.BlockShutdown(); }, {{300, "Failed to block shutdown"}}, {}},
      {"offer withdrawn",
       [this] { m_storage.Seed("ProductUpdate", "ContentId", oru::variant_t(oru::string16_t(u"offer-7"))); }, false,
       [](ProductUpdate& l) { l.RemoveContent("withdrawn by the test"); },
       {{700, "Content removed, reason: withdrawn by the test"}}, {}},
      {"schedule asked", nullptr, false, [](ProductUpdate& l) { l.schedules().ScheduleExists(kRemindMeLaterScheduleId); },
       {{700, "Schedule 0x7858e01b exists: 0"}}, {}},
      {"updater on its own schedule",
       [this] {
         m_read_profile = [](cProfileInfo* profile) {
           // Mode 0 with type 2 is a schedule on which the updater is not started after the
           // upgrade, so both the values and the skip are traced.
           profile->scheduleMode = 0;
           profile->scheduleType = 2;
           return oru::result_t{0};
         };
       },
       false, [](ProductUpdate& l) { l.StartUpdaterAfterUpgrade(); },
       {{700, "Updater schedule mode: 0, type: 2"},
        {700, "Skip run bases update after tfu because of updater scheduler mode"}},
       {}},
      {"previous version", [this] { m_environment.SetVariable(u"UpgradedFromProductVersion", u"ZTR;20.1.2;x"); },
       false, [](ProductUpdate& l) { l.PreviousMajorVersion(); },
       {{700, "UpgradedFromProductVersion: ZTR;20.1.2;x"}, {700, "PrevVersionMajor: 20"}}, {}},
      {"retries exhausted, tracing off",
       [&] {
         TestMode(true);  // the due report is drawn
         m_channels->SetChannel(1, false);
         // The file must exist for the removal to report 0x00000000. Channel 1 is off, as logs
         // stay while tracing is on.
         std::ofstream(log) << "log";
       },
       false,
       [&](ProductUpdate& l) {
         l.AddInstallationLogs({m_folder.Wide("setup.log")});
         l.OnDownloadRetriesExhausted();
       },
       {{700, "Last error report time: null"},
        {700, "Tracing enabled: 0"},
        {700, "Remove " + log + ", result: 0x00000000"},
        {700, "Retry count is 0"}},
       {"Is >182: "}},
      {"problem list button", nullptr, true, [](ProductUpdate& l) { l.OnUserAction(0); },
       {{700, "Wait for ProblemListUpdBtn event processing"},
        {700, "Event: struct bl::product_update::ProductUpdate::Event::ProblemListUpdBtn"}},
       {}},
      {"newer version", [this] { m_environment.SetVariable(u"ProductVersion", u"21.3.10.0"); }, false,
       [&](ProductUpdate& l) { l.IsVersionNewer(version("offer-22", u"22.0.0.1")); },
       {{700, "Checking version 21.3.10.0 < 22.0.0.1"}}, {"New version not greater"}},
      {"older version", [this] { m_environment.SetVariable(u"ProductVersion", u"21.3.10.0"); }, false,
       [&](ProductUpdate& l) { l.IsVersionNewer(version("offer-20", u"20.0")); },
       {{700, "Checking version 21.3.10.0 < 20.0"}, {300, "New version not greater, ignoring content offer-20"}},
       {}},
      {"empty version", nullptr, false, [&](ProductUpdate& l) { l.IsVersionNewer(version("offer-0", u"")); },
       {{700, "New version is empty"}}, {"Checking version "}},
      {"full statistics, none held", nullptr, false, [](ProductUpdate& l) { l.statistics().SendStatistics(false); },
       {{700, "Try send full stat stat"}, {700, "Empty full stat stat"}}, {"Sending full stat"}},
      {"user-interface statistics, no sender", nullptr, false,
       [](ProductUpdate& l) {
         // The list's lock must be held by the caller of SendLocked.
         std::lock_guard<std::mutex> lock(l.uiStatistics().lock());
         l.uiStatistics().SendLocked();
       },
       {{500, "UI stat not supported", Through::Module}}, {"UI stat no events to send", "Sent UI stat"}},
  };
  for (const Site& site : sites) {
    SCOPED_TRACE(site.name);
    // The sites share one fixture, so what an earlier `prepare` changed is set back before the
    // next one runs. This must come first, or it would undo the site's own preparation.
    m_blocker.result = 0;
    m_read_profile = nullptr;
    m_storage.Seed("ProductUpdate", "ContentId", oru::variant_t(oru::string16_t(u"")));
    if (site.prepare) site.prepare();
    auto logic = site.started ? Started() : Make();
    // Done after the logic is made, so messages from its construction or initialisation do not
    // count towards the exact number of lines expected.
    m_tracer.ClearRecords();
    EXPECT_NO_THROW(site.act(*logic));
    for (const Written& w : site.written) {
      EXPECT_EQ(Lines(w), 1u) << w.level << " " << w.text << " among:\n" << AllLines();
      EXPECT_EQ(Elsewhere(w), 0u) << w.text;
    }
    for (const std::string& text : test::LogicTexts(m_tracer)) {
      // rfind with position 0 asks whether the text starts with `absent`; a message that merely
      // contains it further on is allowed.
      for (const std::string& absent : site.absent) EXPECT_NE(text.rfind(absent, 0), 0u) << text;
    }
    // The logic goes first, while the site's conditions still hold. Then the injected failures and
    // the test mode are taken back for the next site.
    logic.reset();
    win32::ClearCallFailures();
    win32::SetSystemPowerStatusFails(false);
    TestMode(false);
  }
}

}  // namespace
}  // namespace bl::product_update
