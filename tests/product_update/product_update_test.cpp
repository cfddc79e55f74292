#include "product_update/product_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/result.h"
#include "agreements/public/agreements_service.h"
#include "doubles/custom_build_info_double.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/memory_tracer.h"
#include "doubles/scheduler_double.h"
#include "doubles/temp_folder.h"
#include "doubles/update_controller_doubles.h"
#include "product_update/public/product_update_detail.h"
#include "product_update/win32_specific.h"
#include "win32/processes.h"
#include "runtime/module_tracer.h"
#include "product_update/public/network_task_settings.h"
#include "oru_host/registry_storage.h"
#include "win32/handles.h"
#include "win32/sqlite_registry.h"
#include "win32/identity_model.h"
#include "win32/registry.h"

namespace bl::product_update {
namespace {

class PatchesSwitchDouble final : public oru::UncountedObjectImpl<::IUpdatePatchesSwitch> {
 public:
  oru::result_t EnableAp(const bool& enable) override {
    calls.push_back(enable);
    return 0;
  }
  std::vector<bool> calls;

 protected:
  void DeleteThis() override {}
};

class ErrorReportDouble final : public oru::UncountedObjectImpl<IErrorReport> {
 public:
  oru::result_t Start(const oru::vector_t<oru::string16_t>& logs, uint32_t kind) override {
    for (const auto& log : logs) paths.emplace_back(log.c_str());
    kinds.push_back(kind);
    return 0;
  }
  std::vector<std::u16string> paths;
  std::vector<uint32_t> kinds;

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
  std::vector<uint32_t> built_with;
};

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
    m_pool.DropAll();
    oru::detail::GetModuleTracerHolder().reset();
  }

  oru::objptr_t<ProductUpdate> Make() {
    ProductUpdate::Services services;
    services.locator = &m_host;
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
    ProductUpdate::InitializeHooks hooks;
    hooks.setNewVersionAvailable = [this] { m_calls.push_back("SetNewVersionAvailable"); };
    hooks.checkWindowsRebootPending = [this] { m_calls.push_back("CheckWindowsRebootPending"); };
    hooks.subscribeToVersionContent = [this] { m_calls.push_back("SubscribeToVersionContent"); };
    hooks.loadVersionContent = [this] { m_calls.push_back("LoadVersionContent"); };
    auto builder = [this](ProductUpdate&, uint32_t state) {
      m_calls.push_back("BuildMainStateMachine");
      return RecordingMachine(&m_main, state);
    };
    return oru::objptr_t<ProductUpdate>(new ProductUpdate(services, builder, hooks));
  }

  bool Traced(uint32_t level, const std::string& part) const {
    for (const auto& line : m_tracer.Lines()) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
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
  std::vector<std::string> m_calls;
  MainRecord m_main;
  ::IFeatureFlags* m_feature_flags = nullptr;
  ICoinstallPromotionTrigger* m_trigger = nullptr;
  bool m_antispam_enabled = false;
  oru::test::UpdateControllerDouble m_controller;
  std::function<oru::result_t(cProfileInfo*)> m_read_profile;
  std::function<void(std::function<void()>)> m_execute_async;
};

TEST_F(ProductUpdateTest, ARestartDuringAnInstallationTurnsUpdatePatchesOff) {
  struct Case {
    uint32_t state;
    std::vector<bool> calls;
  };
  for (const Case& c : {Case{5, {false}}, Case{9, {false}}, Case{0, {}}, Case{3, {}}}) {
    m_switch.calls.clear();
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
  };
  for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
    m_report.paths.clear();
    m_report.kinds.clear();
    if (c.file_exists) std::ofstream(log) << "log";
    m_storage.Seed("PreviousVersionUninstallFailedNotifier", "IsPrevVerUninstFailed", oru::variant_t(c.failed));
    m_storage.Seed("PreviousVersionUninstallFailedNotifier", "PrevVerUninstLogPath",
                   oru::variant_t(oru::string16_t(folder.Wide("uninstall.log").c_str())));
    auto logic = Make();
    if (c.reported) {
      EXPECT_EQ(m_report.paths, std::vector<std::u16string>{folder.Wide("uninstall.log")});
      EXPECT_EQ(m_report.kinds, std::vector<uint32_t>{1});
      EXPECT_FALSE(std::filesystem::exists(log));
    } else {
      EXPECT_TRUE(m_report.paths.empty());
    }
    EXPECT_EQ(std::u16string(m_storage.Get<oru::string16_t>("PreviousVersionUninstallFailedNotifier",
                                                            "PrevVerUninstLogPath").c_str()),
              u"");
    EXPECT_EQ(m_storage.Get<bool>("PreviousVersionUninstallFailedNotifier", "IsPrevVerUninstFailed"), c.failed);
    std::filesystem::remove(log);
  }
}

TEST_F(ProductUpdateTest, InitialisationBuildsTheMainMachineInTheRestoredStateOnce) {
  m_storage.Seed("ProductUpdate", "State", oru::variant_t(uint32_t{3}));
  m_environment.SetVariable(u"ProductStatus", u"beta");
  auto logic = Make();
  logic->OnProductStartup(true);
  EXPECT_TRUE(m_calls.empty());
  logic->OnGuiReady();
  EXPECT_EQ(m_calls, (std::vector<std::string>{"SetNewVersionAvailable", "CheckWindowsRebootPending",
                                               "BuildMainStateMachine", "SubscribeToVersionContent",
                                               "LoadVersionContent"}));
  EXPECT_EQ(m_main.built_with, std::vector<uint32_t>{3});
  EXPECT_EQ(m_main.events, (std::vector<std::string>{"OnStartup", "SettingsChanged"}));
  EXPECT_TRUE(logic->isBetaProduct());
  // State 3 waits for the remind-me-later schedule only.
  EXPECT_EQ(m_scheduler.Removes(), (std::vector<uint32_t>{0xF46C0B9C, 0x073F0574, 0x32B57E41}));
  EXPECT_TRUE(Traced(700, "Initialize done"));
  logic->OnGuiReady();
  EXPECT_EQ(m_main.built_with.size(), 1u);

  // Events reach the main machine through the executor, in order.
  IProductUpdate* product_update = logic.get();
  EXPECT_EQ(product_update->OnUserAction(2), 0);
  logic->OnSchedule(0xF46C0B9C);
  EXPECT_EQ(m_main.events.size(), 2u);
  m_pool.RunAll();
  EXPECT_EQ(m_main.events,
            (std::vector<std::string>{"OnStartup", "SettingsChanged", "RemindMeLater", "NtfSchedule " + std::to_string(0xF46C0B9Cu)}));
  EXPECT_TRUE(Traced(700, "Event: RemindMeLater"));
}

TEST_F(ProductUpdateTest, WithoutItsExecutorEventsGoInOnTheCallingThread) {
  m_factory.SetResult(static_cast<oru::result_t>(0x80000041));
  auto logic = Make();
  logic->OnProductStartup(true);
  logic->OnGuiReady();
  EXPECT_EQ(logic->OnUserAction(2), 0);
  EXPECT_EQ(m_main.events, (std::vector<std::string>{"OnStartup", "SettingsChanged", "RemindMeLater"}));
}

TEST_F(ProductUpdateTest, TheUserActionNeedsTheMainMachine) {
  auto logic = Make();
  IProductUpdate* product_update = logic.get();
  EXPECT_LT(product_update->OnUserAction(1), 0);
  const auto lines = m_tracer.Lines();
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
  EXPECT_EQ(product_update->GetLastUpdateResult(&category, &time), oru::sFalse);
  EXPECT_EQ(category, 4u);
  EXPECT_EQ(time, 77u);
  m_storage.Seed("ProductUpdate", "LastErrorTimeUtc", oru::variant_t(oru::variant_t::date_time_t{133'485'408'000'000'000}));
  EXPECT_EQ(product_update->GetLastUpdateResult(&category, &time), oru::sOk);
  EXPECT_EQ(time, 133'485'408'000'000'000u);
  EXPECT_TRUE(Traced(700, "GetLastUpdateResult, err cat: 4, time: "));
}

TEST_F(ProductUpdateTest, ThePreviousUninstallNotificationIsTakenOnce) {
  for (bool failed : {true, false}) {
    oru::test::MemoryPersistentStorage storage;
    m_storage.Seed("ProductUpdate", "IsNotifiedAlready", oru::variant_t(false));
    m_storage.Seed("PreviousVersionUninstallFailedNotifier", "IsPrevVerUninstFailed", oru::variant_t(failed));
    auto logic = Make();
    IProductUpdate* product_update = logic.get();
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
    uint32_t offers = 0xFF;
    EXPECT_EQ(product_update->GetCoinstallOffers(&offers), 0);
    EXPECT_EQ(offers, c.offers);
    if (c.trace != nullptr) {
      EXPECT_TRUE(Traced(300, c.trace)) << (m_tracer.Texts().empty() ? "" : m_tracer.Texts()[0]);
    }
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
  EXPECT_EQ(trigger.answers, std::vector<uint32_t>{6});
  const auto records = logic->uiStatistics().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "TWQCoInstall");
  EXPECT_TRUE(records[0].first);
  EXPECT_TRUE(records[0].second);
  EXPECT_FALSE(records[1].second);
  bool deferred = false;
  for (const auto& added : m_scheduler.Adds()) deferred = deferred || added.id == 0x172BE923;
  EXPECT_TRUE(deferred);
}

TEST_F(ProductUpdateTest, NotificationsBecomeEventsOrValues) {
  auto logic = Make();
  logic->OnProductStartup(true);
  logic->OnGuiReady();
  m_main.events.clear();

  logic->OnAgreementChanged("Dnx", true);
  logic->OnAgreementChanged("Eula", false);
  logic->OnAgreementChanged("Eula", true);
  logic->OnSettingsChanged();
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
  EXPECT_EQ(win32::WaitForSingleObjectEx(logic->stopEvent(), 0, win32::kFalse), win32::WAIT_TIMEOUT);
  logic->OnGoingToStop();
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
  for (const Case& c : {Case{9, 0}, Case{5, 1}, Case{0, 1}}) {
    m_storage.Seed("ProductUpdate", "State", oru::variant_t(c.state));
    auto logic = Make();
    cNetworkTaskSettings settings;
    logic->OnSettingsCustomization(&settings);
    EXPECT_EQ(settings.enabled, c.enabled) << c.state;
    cTaskSettings other;
    logic->OnSettingsCustomization(&other);
    EXPECT_EQ(other.word11, 1u);
  }
}

TEST_F(ProductUpdateTest, TheUpdaterFinishingEndsItsRunBeforeInitialisation) {
  auto logic = Make();
  EXPECT_EQ(logic->OnTaskPreprocessStart("Updater"), 0);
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
    node.RemoveNode();
    {
      oru::objptr_t<oru::IStorage> storage;
      ASSERT_EQ(node.GetRegStorage(node.KeyPath(), storage.put(), true), 0);
      for (const Value& v : c.values) ASSERT_EQ(storage->SetValue(v.name, oru::variant_t(v.value), 0), 0);
    }
    m_storage.Seed("ProductUpdate", "IsUpdateFailed", oru::variant_t(false));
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
    EXPECT_EQ(time != ~uint64_t{0}, c.steps != 0);
    if (!c.taken) {
      EXPECT_TRUE(Traced(300, c.values.empty() || std::string(c.values[0].name) == "WasSilent" ? "product_update:1043(" : "product_update:1049("))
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
  ASSERT_EQ(logic->GetAgreementsToShow(&show), 0);
  EXPECT_TRUE(show.empty());
  EXPECT_TRUE(Traced(300, "GetAgreementsInfo"));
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
  EXPECT_EQ(m_main.events, (std::vector<std::string>{"SetupDownloaded", "InstStartFailed -5", "InstStartSucceeded 42"}));
  SetupDownloadInfo info;
  info.setupPath = oru::string16_t(u"C:\\setup.exe");
  info.setupSize = 77;
  EXPECT_EQ(sink->OnDownloadFinished(0, info), 0);
  oru::vector_t<oru::string16_t> logs;
  logs.push_back(oru::string16_t(u"C:\\setup.log"));
  logs.push_back(oru::string16_t(u"C:\\msi.log"));
  sink->OnInstallationLogs(logs);
  EXPECT_EQ(m_main.events.size(), 3u);
  m_pool.RunAll();
  m_pool.RunAll();  // the download's handling posts its own event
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
    const std::u16string expected = std::u16string(u" /u /p\"INSTALLED_BY_TFU_CAMPAIGN_ID=") + c.passed +
                                    u"\" /pDAZ_OFF=1  /r" + key.KeyPath();
    EXPECT_EQ(std::u16string(parameters.c_str()), expected);
    win32::HKEY opened = nullptr;
    EXPECT_EQ(win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, key.KeyPath().c_str(), 0, win32::KEY_READ, &opened), 0);
    win32::RegCloseKey(opened);
    EXPECT_TRUE(Traced(700, "path: C:\\setup.exe, params:  /u"));
  }
  EXPECT_TRUE(Traced(300, "Campaign id is not a GUID, left out"));
}


// A setup program that runs until the test lets it end.
class HeldSetup {
 public:
  HeldSetup() {
    std::shared_future<void> released = m_release.get_future().share();
    win32::RegisterProcessProgram(u"setup.exe", [released](win32::ChildProcess&) -> win32::DWORD {
      released.wait();
      return 0;
    });
    EXPECT_EQ(detail::CreateProcessW(u"C:\\setup.exe", u"\"C:\\setup.exe\"", {}, &pid, &m_process, &m_thread), 0);
    win32::ResumeThread(*m_thread);
  }
  ~HeldSetup() {
    Release();
    m_process.reset();
    m_thread.reset();
    win32::ResetProcessTable();
  }
  void Release() {
    if (!m_released) m_release.set_value();
    m_released = true;
  }
  // Lets the program end and returns once it has.
  void End() {
    Release();
    win32::WaitForSingleObjectEx(*m_process, win32::INFINITE, win32::kFalse);
  }
  uint32_t pid = 0;

 private:
  std::promise<void> m_release;
  bool m_released = false;
  HandleHolder m_process;
  HandleHolder m_thread;
};

class UpgradeListenerDouble final : public oru::UncountedObjectImpl<IUpgradeSuccessListener> {
 public:
  oru::result_t OnUpgradeSucceeded() override {
    ++told;
    return 0;
  }
  int told = 0;

 protected:
  void DeleteThis() override {}
};

class ResultNodeTest : public ProductUpdateTest {
 protected:
  ResultNodeTest() {
    m_host.Provide(oru::IRegistryStorageFactory::iid, m_registry_factory.get());
    m_environment.SetVariable(u"ProductType", u"Free");
    m_execute_async = [this](std::function<void()> work) { m_watches.push_back(std::move(work)); };
  }

  struct NodeValue {
    const char* name;
    uint32_t value;
  };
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
    RunWatches();
    EXPECT_TRUE(Traced(700, "Stop event"));
    EXPECT_FALSE(Traced(700, "Process finished"));
  }
  m_pool.RunAll();
  EXPECT_EQ(m_main.events, std::vector<std::string>{"OnGoingToStop"});

  m_execute_async = nullptr;
  auto other = Make();
  EXPECT_EQ(other->WatchSetup(4242), 0);
  EXPECT_TRUE(Traced(300, "Failed to open process pid 4242"));
}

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
  EXPECT_EQ(logic->GetDownloadTask(), nullptr);
  SetDownloadTaskMaker(&MakeTaskDouble);
  const std::shared_ptr<IProductUpdateTask> first = logic->GetDownloadTask();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(logic->GetDownloadTask(), first);
  EXPECT_EQ(g_sinks, std::vector<ISetupEventsSink*>{logic->setupEvents()});
  logic->ResetDownloadTask();
  const std::shared_ptr<IProductUpdateTask> second = logic->GetDownloadTask();
  EXPECT_EQ(g_made.size(), 2u);
  EXPECT_EQ(second.get(), g_made.back());
  SetDownloadTaskMaker(nullptr);
  g_made.clear();
  g_sinks.clear();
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
    logic->OnUpgradeState(c.reason);
    EXPECT_EQ(m_storage.Get<uint32_t>("ProductUpdate", "ShouldShowUpgradeSuccess"), c.decided);
    EXPECT_EQ(listener.told, 2 * c.told);
    const std::vector<std::string> after = m_controller.Calls();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()), c.calls);
    if (c.trace != nullptr) {
      EXPECT_TRUE(Traced(c.read < 0 ? 300 : 700, c.trace));
    }
  }
}

}  // namespace
}  // namespace bl::product_update
