// The product-update logic's core: its persistent values, the init machine
// that holds notifications back until start-up and a user interface were
// both seen, the main machine built in the restored state, the intake of
// events through the one-worker executor, the statistics and schedules, and
// IProductUpdate for the user interface and setup.
//
// The main machine's transitions and the offer, download and installation
// operations that Initialize calls are supplied through MainMachineBuilder
// and the Initialize hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/persistence/persistent_storage.h"
#include "core/public/profile_structures.h"
#include "core/public/reboot_manager.h"
#include "core/public/scheduler_interfaces.h"
#include "device_modes/public/busy_user.h"
#include "device_modes/public/shutdown_blocker.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/content_updates.h"
#include "product_update/event_executor.h"
#include "product_update/product_update_init.h"
#include "product_update/product_update_records.h"
#include "product_update/product_update_schedules.h"
#include "product_update/product_update_statistics.h"
#include "product_update/public/download_task.h"
#include "product_update/public/product_update.h"
#include "product_update/public/product_update_detail.h"
#include "product_update/public/product_update_sources.h"
#include "product_update/public/setup_events.h"
#include "product_update/public/tfu_config.h"
#include "product_update/state_machine.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/variant.h"
#include "updates/public/update_controller.h"

namespace bl_lib {
struct IProductState;
}

namespace bl::product_update {

namespace Event {
struct NtfSchedule {
  uint32_t id = 0;
};
struct SettingsChanged {};
struct ProblemListUpdBtn {};
struct NewVerScreenUpdBtn {};
struct RemindMeLater {};
struct OnGoingToStop {};
struct DownloadFinished {
  bool success = false;
};
struct SetupDownloaded {};
struct InstStartFailed {
  oru::result_t result = 0;
};
struct InstStartSucceeded {
  uint32_t processId = 0;
};
struct InstallationLogs {
  std::vector<std::u16string> paths;
};
struct InstallFinished {
  uint32_t category = 0;
  bool retriable = false;
  bool showBalloon = false;
};
struct PaidNetwork {
  bool paid = false;
};
}  // namespace Event

// An offered version: the content and where it came from (10 in-product
// messages, 20 a TFU campaign). An empty content withdraws the offer of its
// source.
struct VerCheckEvent {
  ipm::VerCheck content;
  uint32_t contentSource = 0;
};
inline constexpr uint32_t kContentSourceIpm = 10;
inline constexpr uint32_t kContentSourceTfu = 20;

class TfuConfigProvider;

// The main machine's states that the core itself tests.
inline constexpr uint32_t kStateWaitSilentInstRes = 5;
inline constexpr uint32_t kStateStage1Finished = 9;

class ProductUpdate : public oru::ObjectImpl<IProductUpdate> {
 public:
  struct Services {
    // Environment, thread-pool factory, setup error report, statistics host
    // parts, system information.
    oru::IServiceLocator* locator = nullptr;
    // The owning logic's name-prefixed tracer: the core and every part of it
    // write their messages through it and hold it counted, so that a part
    // still tracing while the logic goes never writes through a freed
    // tracer. Null traces nothing.
    oru::ITracer* tracer = nullptr;
    IPersistentStorage* storage = nullptr;
    ::IUpdatePatchesSwitch* patchesSwitch = nullptr;
    IScheduler* scheduler = nullptr;
    edition::ICustomBuildInfoProvider* customBuildInfo = nullptr;
    diagnostics::IMachineId* machineId = nullptr;
    edition::IProductLocalizer* localeManager = nullptr;  // optional
    statistics::ui::IUiStatistics* uiStatistics = nullptr;  // optional
    bool silentBalloonMode = false;  // the silent mode's answer at construction
    ::IFeatureFlags* featureFlags = nullptr;          // optional
    ICoinstallPromotionTrigger* promotionTrigger = nullptr;       // optional
    // Whether the product's settings enable a component ("Anti_Spam").
    std::function<bool(const char* component)> isComponentEnabled;
    // Whether the product's settings keep its protection across setup.
    std::function<bool()> isProductSettingSet;
    ::IUpdateController* updateController = nullptr;
    ILicenseInfo* licenseInfo = nullptr;  // optional
    // The task manager's profile of the "Updater" task.
    std::function<oru::result_t(cProfileInfo* profile)> readUpdaterProfile;
    // The task manager's get- and set-profile-information operations over a
    // profile's settings record.
    std::function<oru::result_t(const char* profile, cSerializable* settings)> getProfileSettings;
    std::function<oru::result_t(const char* profile, cSerializable* settings)> setProfileSettings;
    // Runs `work` on another thread; null runs it on the calling thread.
    std::function<void(std::function<void()> work)> executeAsync;
    IRebootManager* rebootManager = nullptr;
    // The offer's sources and the product state flag it raises.
    ipm::IIPMService* ipm = nullptr;
    bl_lib::IProductState* productState = nullptr;  // optional
    // Records the content subscription with the logic so that releasing the
    // logic's subscriptions ends it.
    std::function<void(oru::result_t result, std::function<oru::result_t()> unsubscriber)> recordContentSubscription;
  };
  // What the main machine knows of the computer's state and of the other
  // components, read by the download and installation tests. The
  // measurements set the first three; the machine's handlers the rest.
  struct Conditions {
    std::atomic<bool> enoughFreeSpace{false};
    std::atomic<bool> batteryLow{false};
    std::atomic<bool> windowsRebootPending{false};
    std::atomic<bool> paidNetwork{false};
    std::atomic<bool> silentBalloonMode{false};
    std::atomic<bool> updaterRunning{false};
    std::atomic<bool> migrationRunning{false};
    std::atomic<bool> installAllowed{true};
  };
  // Builds the main machine in the restored state; the core posts
  // Event::OnStartup and Event::SettingsChanged into it.
  using MainMachineBuilder = std::function<std::unique_ptr<StateMachine>(ProductUpdate& logic, uint32_t state)>;
  // The operations Initialize runs around building the main machine.
  struct InitializeHooks {
    std::function<void()> setNewVersionAvailable;
    std::function<void()> checkWindowsRebootPending;
    std::function<void()> subscribeToVersionContent;
    // The logic's own subscriptions and the paid-network source, right after
    // the content subscription.
    std::function<void()> subscribeNotifications;
    std::function<void()> loadVersionContent;
  };

  ProductUpdate(Services services, MainMachineBuilder builder, InitializeHooks hooks);
  ~ProductUpdate() override;

  // --- notifications ---
  ProductUpdateInit& init() noexcept { return m_init; }
  void OnProductStartup(bool was_startup);
  void OnGuiReady();
  // The task preprocess-start: the updater asks the machines.
  oru::result_t OnTaskPreprocessStart(const char* task_name) { return m_init.OnTaskPreprocessStart(task_name); }
  void OnStatisticsAllowedEvent();
  void OnSchedule(uint32_t id) { m_schedules.OnSchedule(id); }
  void OnBalloonSilenceEnded();
  // The task-finished notification and task messages: only the updater counts.
  void OnTaskFinished(const char* task_name);
  void OnTracesEnabled();
  void OnGoingToStop();
  void OnSettingsChanged();
  void OnAgreementChanged(const std::string& agreement_id, bool accepted);
  void OnStartInstallAllowed(bool allowed);
  void OnSettingsUpgradeNotification();
  void OnImportPostponedCfgFinished();
  // Network task settings are switched off while the first stage of an
  // upgrade is done.
  void OnSettingsCustomization(cSerializable* settings);
  void OnDownloadDistributiveFinished(oru::result_t result, const std::u16string& setup_path, uint64_t setup_size);
  // The post-install notification: decides once whether the upgrade's
  // success is shown; a shown one is told to its listener, and an upgrade
  // that a silent update installed (reason 3) runs the bases updater once.
  void OnUpgradeState(uint32_t reason);
  void OnPaidNetwork(bool paid) { OnEvent(Event::PaidNetwork{paid}); }
  // Waits asynchronously for the setup process to end, then takes the
  // result it left in `node`; ends early when the logic stops.
  void WatchSetupProcess(uint32_t process_id, const RegKey& node, bool agreement_wizard);
  // Made on first use by the registered maker (null without one, and once
  // the logic goes).
  std::shared_ptr<IProductUpdateTask> GetDownloadTask();
  void ResetDownloadTask();
  void SetWaitForWindowsReboot(bool wait) noexcept { m_waitForWindowsReboot = wait; }
  bool waitForWindowsReboot() const noexcept { return m_waitForWindowsReboot; }
  // --- the computer's fitness for a download and an installation ---
  Conditions& conditions() noexcept { return m_conditions; }
  // The product's volume has room for the setup and 480 MiB more; a failed
  // query keeps the last answer.
  void CheckFreeSpace();
  // A failed query counts as not low.
  void CheckBattery();
  void CheckWindowsRebootPending();
  bool CanStartDownload();
  bool CanStartInstall();
  void StartDistributiveDownload();
  // Throws oru::ResultCodeException when the schedule cannot be added.
  void ScheduleReloadDistributive();
  void ScheduleUpdSysState();
  // Removes %Temp%\Setup with all it holds; a link is never followed.
  void RemoveDistributive();
  // Deletes setup's logs unless tracing is on (they stay for diagnosis);
  // the list is emptied either way.
  void RemoveInstallationLogs();
  void AddInstallationLogs(const std::vector<std::u16string>& paths);
  std::vector<std::u16string> installationLogs();
  // --- the TFU campaigns ---
  // For "vant" the file of the data folder (none when it cannot be
  // opened), else the updater component's configuration, its holder made
  // on first use. Unpacking and parsing failures throw.
  std::optional<TfuUpdatableConfig> GetTfuConfig();
  // After a bases update: the one matching campaign's content, or an
  // empty one when none or more than one match, as a VerCheckEvent of
  // source 20; nothing without a configuration.
  void OnUpdateFinished();

  // --- the new-version offer ---
  // Subscribes to updates of the in-product version content, once.
  void SubscribeToVersionContent();
  // Posts the current offer (the test file's, else the in-product message
  // service's) as VerCheckEvents.
  void LoadVersionContent();
  // The content sink's update: the in-product message service's offer
  // (an empty one without content), unless a test file is configured.
  void OnContentUpdated(const oru::anydescrptr_holder_t<>& object);
  void OnContentArrayUpdated();
  // Whether the announcement may replace or withdraw the stored offer.
  bool IsNewContent(const VerCheckEvent& event);
  void SetPendingContent(const VerCheckEvent& event);
  // The announcement last accepted by IsNewContent, until it is judged.
  std::optional<VerCheckEvent> pendingContent();
  // The offered version is above %ProductVersion%; throws when that is empty.
  bool IsVersionNewer(const VerCheckEvent& event);
  // Stores the offer and schedules its first notification.
  void AcceptContent(const VerCheckEvent& event);
  // Forgets a stored offer; nothing happens without one.
  void RemoveContent(const char* reason);
  void SetNewVersionAvailable(bool available);
  // Empties the stored offer and what its delivery kept.
  void ResetVersionData();
  bool IsVersionUpdateEnabled();
  // Throws oru::ResultCodeException when the schedule cannot be added.
  void ScheduleFirstNotification(uint32_t load_balance);
  // `time` in the older framework's units (10 ns since the year 1): moved
  // to a day after the product's first start when it is earlier.
  void AdjustToFirstStartTime(uint64_t& time);
  // Throws oru::ResultCodeException when the schedule cannot be added.
  void ScheduleRemindLater(uint32_t days);
  void RemindLater();
  void TraceState();

  // --- starting setup and taking its result ---
  // Runs setup silently through a new download task; the task answers with
  // Event::InstStartSucceeded or Event::InstStartFailed.
  void StartSilentInstall();
  // A later attempt: 30 minutes on (1 in test mode), every other schedule
  // removed first.
  void ScheduleStartInstall();
  // Keeps the computer from shutting down while setup runs; taken once.
  void BlockShutdown();
  void ReleaseShutdownBlock();
  // 0 to 12 as they are; any other value is traced and becomes 9.
  uint32_t NormalizeErrorCategory(uint32_t raw);
  // Never for category 10; always for a retriable result; otherwise while
  // InstallRetryCount is above 0.
  bool CanRetryInstall(const Event::InstallFinished& result);
  // Only with the result's show-balloon flag.
  void ShowSetupResultBalloon(const Event::InstallFinished& result);
  // At most one report in 182 days, only with logs, one due report in five.
  void CreateErrorReportIfDue();
  // Every step is tried even when the one before failed.
  void FlushRegistry();
  void DisableIdsProfile();
  void SetForceUpdateNeedReboot();
  void SetForceUpdateInProgress(bool in_progress);
  void NotifySetupFinished();
  void RemoveSetupResults();
  void EnableUpdaterAp(bool enable);
  // After the restart into the new version: decided once (0 → 1, 2 or 3).
  void DecideUpgradeSuccess();
  void SetUpgradeSuccessState(uint32_t value);
  // Starts the bases updater when its schedule mode asks for it.
  void StartUpdaterAfterUpgrade();

  // --- the main machine ---
  enum State : uint32_t {
    WaitForNewVersion = 0,
    WaitFirstNtfSchedule = 1,
    WaitRemindLaterSchedule = 2,
    DownloadDistrSilent = 3,
    ShowNewVersion = 4,
    WaitSilentInstRes = 5,
    Disabled = 6,
    WaitReloadDistrSchedule = 7,
    WaitInteractInstRes = 8,
    Stage1Finished = 9,
    Stage1Failed = 10,
    WaitConflictTasks = 11,
    WaitStartInstall = 12,
    WaitStartDownload = 13,
    Stopped = 14,
  };
  // An index outside the table as its decimal number.
  static std::string MainStateName(uint32_t state);
  // The main machine in `state` with its transitions, handlers and
  // callbacks; the logic's MainMachineBuilder in production.
  static std::unique_ptr<StateMachine> BuildMainStateMachine(ProductUpdate& logic, uint32_t state);
  void SaveState(uint32_t state);
  // Asks the download task to run setup interactively.
  void StartInteractiveSetup();
  void OnDownloadRetriesExhausted();
  void OnProblemListUpdate();
  void OnSilentInstallRetriable(const Event::InstallFinished& result);
  void OnSilentInstallFailed(const Event::InstallFinished& result);
  // An interactive run's result left in the product-type result node.
  void OnStartupSetupResult();
  void OnStartupWaitingForVersion();
  void OnStartupAfterSilentInstall();
  void CheckSilentInstallAfterStartup();
  // Stops the download task when one was made.
  void StopDownloadTask();
  void DropPendingContent();
  void SetInstallationLogs(std::vector<std::u16string> paths);
  // Runs `work` on the event executor, or here once it is stopped or
  // refuses the job.
  void RunOnExecutor(std::function<void()> work);
  bool remindLaterDue() const noexcept { return m_remindLaterDue; }
  void setRemindLaterDue(bool due) noexcept { m_remindLaterDue = due; }
  uint32_t downloadRetriesLeft() const noexcept { return m_downloadRetriesLeft; }
  void setDownloadRetriesLeft(uint32_t left) noexcept { m_downloadRetriesLeft = left; }

  // The variable's expanded text, empty when it cannot be expanded.
  std::u16string ExpandVariable(const char16_t* variable);

  // What the download task and the setup channel report to.
  ISetupEventsSink* setupEvents() noexcept { return &m_setupEvents; }
  // Set by the going-to-stop notification: ends every setup watch.
  win32::HANDLE stopEvent() const noexcept { return m_stopEvent; }

  // Hands the event to the main machine on the executor, or on the calling
  // thread once the executor is stopped or refuses the job; dropped without
  // a main machine.
  template <class E>
  void OnEvent(E event) {
    PostToMain(StateMachine::EventValue(std::move(event)));
  }
  void PostToMain(StateMachine::EventValue event);

  // --- IProductUpdate ---
  oru::result_t OnUserAction(uint32_t action) override;
  oru::result_t GetSetupCommand(oru::string16_t* path, oru::string16_t* parameters) override;
  oru::result_t IsNewVersionAvailable(bool* available) override;
  oru::result_t WatchSetup(uint32_t process_id) override;
  oru::result_t Reserved7() override;
  oru::result_t Reserved8() override;
  oru::result_t Reserved9() override;
  oru::result_t GetLastUpdateResult(uint32_t* category, uint64_t* time_utc) override;
  oru::result_t TakePrevVersionUninstallNotification() override;
  oru::result_t CanStartMigration(oru::result_t* answer) override;
  oru::result_t DisableNewVersionScreen() override;
  oru::result_t ShouldShowUpgradeSuccess(bool* show) override;
  oru::result_t UpgradeSuccessShown() override;
  oru::result_t WasDefaultDenyDisabledDuringUpgrade(bool* disabled) override;
  oru::result_t GetAgreementsToShow(oru::vector_t<oru::string8_t>* ids) override;
  oru::result_t GetCoinstallOffers(uint32_t* flags) override;
  oru::result_t CoinstallOfferAnswered(bool accepted) override;
  oru::result_t GetUpgradeItems(oru::vector_t<uint32_t>* items) override;
  oru::result_t GetAgreementsToRead(oru::vector_t<oru::string8_t>* ids) override;
  oru::result_t WereAgreementsChanged(bool* changed) override;

  // --- values and parts ---
  // The logic's tracer, held for as long as the core lives.
  oru::ITracer* tracer() const noexcept { return m_tracer.get(); }
  IPersistentValue* Value(const std::string& name);
  uint32_t GetUInt32(const std::string& name);
  bool GetFlag(const std::string& name);
  std::u16string GetText(const std::string& name);
  void SetValue(const std::string& name, const oru::variant_t& value);
  std::mutex& logicLock() noexcept { return m_lock; }
  ProductUpdateStatistics& statistics() noexcept { return m_statistics; }
  ProductUpdateSchedules& schedules() noexcept { return m_schedules; }
  UiStatisticsList& uiStatistics() noexcept { return m_uiStatistics; }
  // Null until the initialisation built it; any thread.
  StateMachine* mainMachine() const noexcept { return m_mainMachine.load(std::memory_order_acquire); }
  bool newVersionScreenEnabled() const noexcept { return m_newVersionScreenEnabled; }
  bool isBetaProduct() const noexcept { return m_isBetaProduct; }
  uint32_t PreviousMajorVersion();
  // Empties the product-type result node and creates it again so that only
  // the service and administrators may write setup's result there.
  static oru::result_t PrepareResultNode();
  bool IsTwqCoinstallPromoAllowed();

  struct SetupResult {
    uint32_t category = 0;
    uint32_t errorCode = 0;
    uint32_t wasSilent = 0;
    bool retriable = false;
  };
  // What setup left in the node; a missing category or silent flag is
  // traced and answered.
  static oru::result_t ReadSetupResult(const RegKey& node, SetupResult* result);
  // Takes setup's result into the delivery; false when the node holds none.
  bool GetSetupResult(const RegKey& node, bool expect_silent, bool agreement_wizard);
  // The agreements to show and to read after an upgrade.
  void DecideAgreements(std::vector<std::string>* show, std::vector<std::string>* read);

 private:
  void CreateValues();
  void ReportPreviousUninstallLog();
  void Initialize();

  Services m_services;
  // Before every part that is given it, so that it outlives them all.
  oru::objptr_t<oru::ITracer> m_tracer;
  MainMachineBuilder m_builder;
  InitializeHooks m_hooks;
  std::mutex m_lock;
  std::map<std::string, oru::objptr_t<IPersistentValue>> m_values;
  UiStatisticsList m_uiStatistics;
  ProductUpdateStatistics m_statistics;
  ProductUpdateSchedules m_schedules;
  EventExecutor m_executor;
  // Owned here, written on the init machine's thread; other threads read
  // m_mainMachine.
  std::unique_ptr<StateMachine> m_main;
  std::atomic<StateMachine*> m_mainMachine{nullptr};
  std::atomic<bool> m_newVersionScreenEnabled{true};
  std::atomic<bool> m_waitForWindowsReboot{true};
  std::atomic<bool> m_updaterStartedAfterUpgrade{false};
  std::mutex m_downloadTaskLock;
  std::shared_ptr<IProductUpdateTask> m_downloadTask;
  bool m_downloadTasksEnded = false;  // the logic goes: no task is made any more
  bool m_isBetaProduct = false;
  Conditions m_conditions;
  // Made and used only by the campaign selection.
  std::unique_ptr<TfuConfigProvider> m_tfuConfigProvider;
  std::mutex m_installationLogsLock;
  std::vector<std::u16string> m_installationLogs;
  // The main machine's run-time fields, afresh at every construction.
  std::atomic<bool> m_remindLaterDue{false};
  std::atomic<uint32_t> m_downloadRetriesLeft{2};
  std::atomic<bool> m_wasStartup{true};
  class SetupEvents final : public ISetupEventsSink {
   public:
    explicit SetupEvents(ProductUpdate& logic) : m_logic(logic) {}
    void OnSetupDownloaded() override;
    oru::result_t OnDownloadFinished(oru::result_t status, const SetupDownloadInfo& info) override;
    void OnInstallationStartFailed(oru::result_t result) override;
    void OnInstallationStarted(uint32_t process_id) override;
    void OnInstallationLogs(const oru::vector_t<oru::string16_t>& logs) override;
    void OnInteractiveSetupStarted(uint32_t process_id) override;

   private:
    ProductUpdate& m_logic;
  };
  void PostStraight(StateMachine::EventValue event);

  // The offer's state.
  bool m_versionContentSubscribed = false;  // under m_lock
  std::mutex m_pendingContentLock;
  std::optional<VerCheckEvent> m_pendingContent;
  // Handed to the in-product message service; made on subscription.
  oru::objptr_t<ipm::IContentUpdatesSubscriber> m_contentSink;
  // Cuts the sink off, so that a late content update never reaches a logic
  // that is gone.
  void DetachContentSink() noexcept;

  // Held while a silent setup runs.
  std::mutex m_shutdownLock;
  oru::objptr_t<IShutdownBlockage> m_shutdownBlockage;
  SetupEvents m_setupEvents{*this};
  win32::HANDLE m_stopEvent = nullptr;
  std::once_flag m_readListOnce;
  std::vector<std::string> m_readList;
  ProductUpdateInit m_init;
};

}  // namespace bl::product_update
