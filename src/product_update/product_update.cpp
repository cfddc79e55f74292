#include "product_update/product_update.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "contracts/product_info/bundle_product_type.h"
#include "core/public/agreements_service.h"
#include "platform_utils/lenient_utf8.h"
#include "platform_utils/token_groups.h"
#include "product_update/public/network_task_settings.h"
#include "product_update/public/product_update_detail.h"
#include "product_update/public/trace_vocabulary.h"
#include "product_update/tfu_config_provider.h"
#include "product_update/win32_specific.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/files/files.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/security/acl.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace bl::product_update {

namespace {

constexpr const char* kSource = "zad_platform/src/product_update/product_update";
constexpr uint32_t kNoMainMachineLine = 1016;
constexpr uint32_t kStopEventLine = 744;
constexpr const char* kNode = "ProductUpdate";
constexpr const char* kPrevNode = "PreviousVersionUninstallFailedNotifier";
constexpr uint64_t kNoTime = ~uint64_t{0};
constexpr oru::result_t kNotImplemented = static_cast<oru::result_t>(0x80000043);

oru::ITracer* ModuleTracer() { return oru::detail::GetModuleTracerHolder().get(); }

oru::variant_t Text(const char16_t* text) { return oru::variant_t(oru::string16_t(text)); }
oru::variant_t Time(uint64_t count) { return oru::variant_t(oru::variant_t::date_time_t{count}); }

struct ValueRow {
  const char* node;
  const char* name;
  oru::variant_t (*make_default)();
};

// Every persistent value of the logic, created at construction.
const ValueRow kValues[] = {
    {kNode, "State", [] { return oru::variant_t(uint32_t{0}); }},
    {kNode, "NewVersion", [] { return Text(u""); }},
    {kNode, "LoadBalance", [] { return oru::variant_t(uint32_t{0}); }},
    {kNode, "RemindInDays", [] { return oru::variant_t(uint32_t{0}); }},
    {kNode, "DistributiveUrl", [] { return Text(u""); }},
    {kNode, "IsDistributiveDownloaded", [] { return oru::variant_t(false); }},
    {kNode, "IsNewVersionAvailable", [] { return oru::variant_t(false); }},
    {kNode, "SetupPath", [] { return Text(u""); }},
    {kNode, "SetupSize", [] { return oru::variant_t(uint64_t{0}); }},
    {kNode, "ContentId", [] { return Text(u""); }},
    {kNode, "ContentSource", [] { return oru::variant_t(uint32_t{0}); }},
    {kNode, "FirstStartupTime", [] { return oru::variant_t(int64_t{0}); }},
    {kNode, "LastErrorTimeUtc", [] { return Time(kNoTime); }},
    {kNode, "LastUpdateErrorCat", [] { return oru::variant_t(uint32_t{0}); }},
    {"", "IsForceUpdateInProgress", [] { return Text(u""); }},
    {kPrevNode, "IsPrevVerUninstFailed", [] { return oru::variant_t(false); }},
    {kPrevNode, "PrevVerUninstLogPath", [] { return Text(u""); }},
    {kNode, "IsNotifiedAlready", [] { return oru::variant_t(false); }},
    {kNode, "IsSetupDownloaded", [] { return oru::variant_t(false); }},
    {kNode, "ShouldShowUpgradeSuccess", [] { return oru::variant_t(uint32_t{0}); }},
    {kNode, "SkipEulaAcceptance", [] { return oru::variant_t(false); }},
    {kNode, "UsePPCSSettingsFromInstalledVersion", [] { return oru::variant_t(false); }},
    {kNode, "AppIdTo", [] { return oru::variant_t(uint32_t{0}); }},
    {kNode, "KeepDrv", [] { return oru::variant_t(false); }},
    {kNode, "DefaultDenyHasBeenDisabledDuringUpgrade", [] { return oru::variant_t(false); }},
    {kNode, "LastErrorReportCreated", [] { return Time(kNoTime); }},
    {kNode, "TfuAgrsShownBeforeUpgrade", [] { return oru::variant_t(uint32_t{0}); }},
    {kNode, "TfuAgreementsWereChanged", [] { return oru::variant_t(uint32_t{0}); }},
    {kNode, "IsUpdateFailed", [] { return oru::variant_t(false); }},
    {kPrevNode, "PrevProductVersionMajor", [] { return oru::variant_t(uint32_t{0}); }},
    {kNode, "InstallRetryCount", [] { return oru::variant_t(int32_t{2}); }},
};

std::u16string Expand(oru::IServiceLocator* locator, const char16_t* variable) {
  std::u16string value;
  try {
    if (ExpandEnvironmentString(locator, variable, &value) != 0) value.clear();
  } catch (...) {
    value.clear();
  }
  return value;
}

}  // namespace

ProductUpdate::ProductUpdate(Services services, MainMachineBuilder builder, InitializeHooks hooks)
    : m_services(std::move(services)),
      m_tracer(oru::objptr_t<oru::ITracer>::share(m_services.tracer)),
      m_builder(std::move(builder)),
      m_hooks(std::move(hooks)),
      m_uiStatistics(m_services.uiStatistics, m_tracer.get()),
      m_statistics([this] {
        ProductUpdateStatistics::Sources sources;
        sources.locator = m_services.locator;
        sources.tracer = m_tracer.get();
        sources.scheduler = m_services.scheduler;
        sources.customBuildInfo = m_services.customBuildInfo;
        sources.machineId = m_services.machineId;
        sources.localeManager = m_services.localeManager;
        sources.uiStatistics = &m_uiStatistics;
        sources.licenseInfo = m_services.licenseInfo;
        sources.shouldShowUpgradeSuccess = [this] { return GetUInt32("ShouldShowUpgradeSuccess"); };
        sources.newVersion = [this] { return GetText("NewVersion"); };
        sources.contentId = [this] { return GetText("ContentId"); };
        return sources;
      }()),
      m_schedules(m_services.scheduler, m_tracer.get(),
                  [this](uint32_t id) { OnEvent(Event::NtfSchedule{id}); }, &m_statistics),
      m_executor(m_services.locator),
      m_init(m_services.storage, m_tracer.get(), ProductUpdateInit::Hooks{
                                     [this] { Initialize(); },
                                     [this](StateMachine::EventValue event) { PostToMain(std::move(event)); },
                                     [this] { TraceState(); }}) {
  CreateValues();
  m_init.setSilentBalloonMode(m_services.silentBalloonMode);
  m_conditions.silentBalloonMode = m_services.silentBalloonMode;
  m_stopEvent = win32::CreateEventA(nullptr, win32::kTrue, win32::kFalse, nullptr);
  if (m_stopEvent == nullptr) {
    throw oru::CheckResultFailedException::FromWindowsError(kSource, kStopEventLine, win32::GetLastError());
  }
  const uint32_t state = GetUInt32("State");
  // A restart in the middle of an installation keeps the updater off patches.
  if ((state == kStateWaitSilentInstRes || state == kStateStage1Finished) && m_services.patchesSwitch != nullptr) {
    m_services.patchesSwitch->EnableAp(false);
  }
  ReportPreviousUninstallLog();
}

ProductUpdate::~ProductUpdate() {
  DetachContentSink();
  // The task's jobs report to the machine and the executor until they are
  // done, and its end waits for them: it is stopped and let go first, and
  // no new one is made for what they report.
  {
    std::lock_guard<std::mutex> lock(m_downloadTaskLock);
    m_downloadTasksEnded = true;
  }
  StopDownloadTask();
  ResetDownloadTask();
  m_executor.Stop();
  m_mainMachine.store(nullptr, std::memory_order_release);
  m_main.reset();
  if (m_stopEvent != nullptr) win32::CloseHandle(m_stopEvent);
}

void ProductUpdate::CreateValues() {
  if (m_services.storage == nullptr) throw oru::CheckFailedException(kSource, __LINE__);
  for (const ValueRow& row : kValues) {
    oru::objptr_t<IPersistentValue> value(m_services.storage->GetValue(row.node, row.name, row.make_default()));
    if (!value) throw oru::CheckFailedException(kSource, __LINE__);
    m_values[row.name] = std::move(value);
  }
}

IPersistentValue* ProductUpdate::Value(const std::string& name) {
  const auto found = m_values.find(name);
  if (found == m_values.end()) throw oru::CheckFailedException(kSource, __LINE__);
  return found->second.get();
}

uint32_t ProductUpdate::GetUInt32(const std::string& name) {
  IPersistentValue* value = Value(name);
  value->Lock();
  const uint32_t result = value->Get().get<uint32_t>();
  value->Unlock();
  return result;
}

bool ProductUpdate::GetFlag(const std::string& name) {
  IPersistentValue* value = Value(name);
  value->Lock();
  const bool result = value->Get().get<bool>();
  value->Unlock();
  return result;
}

std::u16string ProductUpdate::GetText(const std::string& name) {
  IPersistentValue* value = Value(name);
  value->Lock();
  const oru::string16_t& text = value->Get().get<oru::string16_t>();
  std::u16string result(text.c_str(), text.size());
  value->Unlock();
  return result;
}

void ProductUpdate::SetValue(const std::string& name, const oru::variant_t& value) { Value(name)->Set(value); }

std::u16string ProductUpdate::ExpandVariable(const char16_t* variable) { return Expand(m_services.locator, variable); }

void ProductUpdate::ReportPreviousUninstallLog() {
  if (GetFlag("IsPrevVerUninstFailed")) {
    const std::u16string path = GetText("PrevVerUninstLogPath");
    if (!path.empty() && win32::GetFileAttributesW(path.c_str()) != win32::INVALID_FILE_ATTRIBUTES) {
      oru::objptr_t<IErrorReport> report;
      bool handed_over = false;
      if (m_services.locator != nullptr &&
          m_services.locator->GetInterface(IErrorReport::iid, 0, report.put_void()) >= 0 && report) {
        oru::vector_t<oru::string16_t> logs;
        logs.push_back(oru::string16_t(path.c_str()));
        // The report copies the log later, on its own machine, and deletes
        // it then.
        handed_over = report->Start(logs, kCleanupErrorReport) >= 0;
      }
      if (!handed_over) win32::DeleteFileW(path.c_str());
    }
  }
  SetValue("PrevVerUninstLogPath", Text(u""));
}

void ProductUpdate::Initialize() {
  const uint32_t state = GetUInt32("State");
  const struct {
    uint32_t id;
    uint32_t waited_in;
  } kKept[] = {{kFirstNotificationScheduleId, WaitFirstNtfSchedule},
               {kReloadDistributiveScheduleId, WaitReloadDistrSchedule},
               {kRemindMeLaterScheduleId, WaitRemindLaterSchedule},
               {kStartInstallScheduleId, WaitStartInstall}};
  for (const auto& kept : kKept) {
    if (state != kept.waited_in) m_schedules.RemoveSchedule(kept.id);
  }
  if (m_hooks.setNewVersionAvailable) m_hooks.setNewVersionAvailable();
  if (m_hooks.checkWindowsRebootPending) m_hooks.checkWindowsRebootPending();
  if (m_builder) {
    m_main = m_builder(*this, state);
    // Other threads post from now on; they read the machine only through
    // this published pointer.
    m_mainMachine.store(m_main.get(), std::memory_order_release);
    if (m_main) {
      m_main->Post(Event::OnStartup{m_wasStartup});
      m_main->Post(Event::SettingsChanged{});
    }
  }
  if (m_hooks.subscribeToVersionContent) m_hooks.subscribeToVersionContent();
  if (m_hooks.subscribeNotifications) m_hooks.subscribeNotifications();
  m_isBetaProduct = Expand(m_services.locator, u"%ProductStatus%") == u"beta";
  if (m_hooks.loadVersionContent) m_hooks.loadVersionContent();
}

namespace {

class PostJob final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  PostJob(StateMachine* machine, StateMachine::EventValue event) : m_machine(machine), m_event(std::move(event)) {}
  oru::result_t Run() override {
    m_machine->PostEvent(std::move(m_event));
    return 0;
  }

 private:
  StateMachine* m_machine;
  StateMachine::EventValue m_event;
};

}  // namespace

namespace {

// An event's type as the traces name it, the same on every platform.
std::string_view EventTypeName(const StateMachine::EventValue& event) {
  using vocabulary::EventType;
  struct Row {
    const std::type_info& type;
    EventType name;
  };
  static const Row kRows[] = {
      {typeid(Event::SilentBalloonMode), EventType::SilentBalloonMode},
      {typeid(Event::UpdaterFinished), EventType::UpdaterFinished},
      {typeid(Event::InstallAllowed), EventType::InstallAllowed},
      {typeid(Event::TracesEnabled), EventType::TracesEnabled},
      {typeid(Event::ProblemListUpdBtn), EventType::ProblemListUpdBtn},
      {typeid(Event::NewVerScreenUpdBtn), EventType::NewVerScreenUpdBtn},
      {typeid(Event::RemindMeLater), EventType::RemindMeLater},
      {typeid(Event::InstallationLogs), EventType::InstallationLogs},
      {typeid(Event::DownloadFinished), EventType::DownloadFinished},
      {typeid(Event::PaidNetwork), EventType::PaidNetwork},
      {typeid(Event::InstallFinished), EventType::InstallFinished},
      {typeid(Event::SettingsChanged), EventType::SettingsChanged},
      {typeid(Event::NtfSchedule), EventType::NtfSchedule},
      {typeid(VerCheckEvent), EventType::VerCheck},
      {typeid(UpdaterTryStartData), EventType::UpdaterTryStart},
      {typeid(MigrationTryStartData), EventType::MigrationTryStart},
  };
  for (const Row& row : kRows) {
    if (row.type == event.type()) return vocabulary::EventTypeName(row.name);
  }
  return {};
}

}  // namespace

void ProductUpdate::PostToMain(StateMachine::EventValue event) {
  ORU_TRACE(tracer(), 700, << "Event: " << std::string(EventTypeName(event)).c_str());
  StateMachine* machine = mainMachine();
  if (machine == nullptr) return;
  oru::objptr_t<oru::IRunnable> job(new PostJob(machine, event));
  // A refused job is no job: the event would be lost, and a try-start
  // waiting for its answer with it.
  if (oru::Failed(m_executor.Post(job.get()))) machine->PostEvent(std::move(event));
}

void ProductUpdate::RunOnExecutor(std::function<void()> work) {
  if (oru::Failed(m_executor.PostCall(work))) work();
}

void ProductUpdate::PostStraight(StateMachine::EventValue event) {
  if (StateMachine* machine = mainMachine()) machine->PostEvent(std::move(event));
}

void ProductUpdate::SetupEvents::OnSetupDownloaded() {
  m_logic.PostStraight(StateMachine::EventValue(Event::SetupDownloaded{}));
}

oru::result_t ProductUpdate::SetupEvents::OnDownloadFinished(oru::result_t status, const SetupDownloadInfo& info) {
  const std::u16string path(info.setupPath.c_str(), info.setupPath.size());
  const uint64_t size = info.setupSize;
  ProductUpdate* logic = &m_logic;
  if (m_logic.m_executor.PostCall([logic, status, path, size] {
        logic->OnDownloadDistributiveFinished(status, path, size);
      }) < 0) {
    m_logic.OnDownloadDistributiveFinished(status, path, size);
  }
  return 0;
}

void ProductUpdate::SetupEvents::OnInstallationStartFailed(oru::result_t result) {
  m_logic.PostStraight(StateMachine::EventValue(Event::InstStartFailed{result}));
}

void ProductUpdate::SetupEvents::OnInstallationStarted(uint32_t process_id) {
  m_logic.PostStraight(StateMachine::EventValue(Event::InstStartSucceeded{process_id}));
}

void ProductUpdate::SetupEvents::OnInstallationLogs(const oru::vector_t<oru::string16_t>& logs) {
  Event::InstallationLogs event;
  for (const auto& log : logs) event.paths.emplace_back(log.c_str(), log.size());
  m_logic.OnEvent(std::move(event));
}

void ProductUpdate::SetupEvents::OnInteractiveSetupStarted(uint32_t process_id) {
  m_logic.WatchSetupProcess(process_id, MakeProductTypeUpdateKey(bv_oru::GetHostServiceLocator()), true);
}

void ProductUpdate::WatchSetupProcess(uint32_t process_id, const RegKey& node, bool agreement_wizard) {
  ORU_TRACE(tracer(), 700, << "Setup pid: " << static_cast<int32_t>(process_id));
  // Opened before the watch goes off the calling thread: a setup that ends
  // before the watch runs still leaves its result to be taken.
  win32::HANDLE opened = win32::OpenProcess(win32::SYNCHRONIZE, win32::kFalse, process_id);
  if (opened == nullptr) {
    ORU_TRACE(tracer(), 300, << "Failed to open process pid " << static_cast<int32_t>(process_id));
    return;
  }
  std::shared_ptr<void*> process = MakeSharedHandle(opened);
  auto watch = [this, process, process_id, node, agreement_wizard] {
    const win32::HANDLE handles[2] = {*process, m_stopEvent};
    if (win32::WaitForMultipleObjects(2, handles, win32::kFalse, win32::INFINITE) != win32::WAIT_OBJECT_0) {
      ORU_TRACE(tracer(), 700, << "Stop event");
      return;
    }
    ORU_TRACE(tracer(), 700, << "Process finished, pid: " << static_cast<int32_t>(process_id));
    if (!GetSetupResult(node, true, agreement_wizard)) PostStraight(StateMachine::EventValue(Event::InstallFinished{9}));
  };
  if (m_services.executeAsync) {
    m_services.executeAsync(std::move(watch));
  } else {
    watch();
  }
}

std::shared_ptr<IProductUpdateTask> ProductUpdate::GetDownloadTask() {
  std::lock_guard<std::mutex> lock(m_downloadTaskLock);
  if (!m_downloadTask && !m_downloadTasksEnded) {
    if (const DownloadTaskMaker maker = GetDownloadTaskMaker(); maker != nullptr) {
      m_downloadTask = maker(m_services.locator, &m_setupEvents);
    }
  }
  return m_downloadTask;
}

void ProductUpdate::ResetDownloadTask() {
  std::shared_ptr<IProductUpdateTask> dropped;
  {
    std::lock_guard<std::mutex> lock(m_downloadTaskLock);
    dropped = std::move(m_downloadTask);
  }
}

void ProductUpdate::OnUpgradeState(uint32_t reason) {
  DecideUpgradeSuccess();
  const uint32_t shown = GetUInt32("ShouldShowUpgradeSuccess");
  if (shown != 1 && shown != 3) return;
  oru::objptr_t<IUpgradeSuccessListener> listener;
  if (m_services.locator != nullptr &&
      m_services.locator->GetInterface(IUpgradeSuccessListener::iid, 0, listener.put_void()) >= 0 && listener) {
    listener->OnUpgradeSucceeded();
  }
  if (reason == 3 && !m_updaterStartedAfterUpgrade.exchange(true)) StartUpdaterAfterUpgrade();
}

void ProductUpdate::StartUpdaterAfterUpgrade() {
  cProfileInfo profile;
  const oru::result_t read =
      m_services.readUpdaterProfile ? m_services.readUpdaterProfile(&profile) : kNotImplemented;
  if (read < 0) {
    oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, 2603, "result", read);
    ORU_TRACE(tracer(), 300, << "Failed to obtain updater scheduler params");
    return;
  }
  ORU_TRACE(tracer(), 700, << "Updater schedule mode: " << static_cast<int32_t>(profile.scheduleMode)
                           << ", type: " << static_cast<int32_t>(profile.scheduleType));
  if (profile.scheduleMode != 2 && !(profile.scheduleMode == 1 && profile.scheduleType == 6)) {
    ORU_TRACE(tracer(), 700, << "Skip run bases update after tfu because of updater scheduler mode");
    return;
  }
  const oru::result_t started = m_services.updateController != nullptr
                                    ? m_services.updateController->StartUpdater(updater_io_mode::NormalLevel, 0)
                                    : static_cast<oru::result_t>(0x80000040);
  if (started < 0) {
    oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, 2614, "Get<IUpdateController>()->StartUpdater()", started);
  }
}

void ProductUpdate::OnProductStartup(bool was_startup) {
  ORU_TRACE(tracer(), 700, << "On startup, was startup: " << was_startup);
  m_wasStartup = was_startup;
  m_init.Post(Event::OnStartup{was_startup});
}

void ProductUpdate::OnGuiReady() { m_init.Post(Event::GuiReady{}); }

void ProductUpdate::OnBalloonSilenceEnded() { m_init.Post(Event::SilentBalloonMode{false}); }

void ProductUpdate::OnTaskFinished(const char* task_name) {
  if (task_name != nullptr && std::strcmp(task_name, "Updater") == 0) m_init.Post(Event::UpdaterFinished{});
}

void ProductUpdate::OnTracesEnabled() {
  ORU_TRACE(tracer(), 700, << "Traces enabled");
  m_init.Post(Event::TracesEnabled{});
}

void ProductUpdate::OnGoingToStop() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ORU_TRACE(tracer(), 700, << "OnGoingToStop");
    win32::SetEvent(m_stopEvent);
  }
  if (StateMachine* machine = mainMachine()) machine->Post(Event::OnGoingToStop{});
}

void ProductUpdate::OnSettingsChanged() { OnEvent(Event::SettingsChanged{}); }

void ProductUpdate::OnAgreementChanged(const std::string& agreement_id, bool accepted) {
  if (agreement_id == "Eula" && accepted) OnEvent(Event::SettingsChanged{});
}

void ProductUpdate::OnStartInstallAllowed(bool allowed) {
  ORU_TRACE(tracer(), 700, << "Start install allowed: " << allowed);
  m_init.Post(Event::InstallAllowed{allowed});
}

void ProductUpdate::OnSettingsUpgradeNotification() {
  SetValue("DefaultDenyHasBeenDisabledDuringUpgrade", oru::variant_t(true));
}

void ProductUpdate::OnImportPostponedCfgFinished() {
  ORU_TRACE(tracer(), 700, << "OnImportPostponedCfgFinished");
}

void ProductUpdate::OnSettingsCustomization(cSerializable* settings) {
  if (settings == nullptr || !settings->IsBasedOn(cNetworkTaskSettings::eIID)) return;
  if (GetUInt32("State") != kStateStage1Finished) return;
  static_cast<cNetworkTaskSettings*>(settings)->enabled = 0;
}

void ProductUpdate::OnDownloadDistributiveFinished(oru::result_t result, const std::u16string& setup_path,
                                                   uint64_t setup_size) {
  ORU_TRACE(tracer(), 700, << "OnDownloadDistributiveFinished, result: " << result);
  if (result == 0) {
    SetValue("IsDistributiveDownloaded", oru::variant_t(true));
    SetValue("SetupPath", Text(setup_path.c_str()));
    SetValue("SetupSize", oru::variant_t(setup_size));
  }
  OnEvent(Event::DownloadFinished{result == 0});
}

void ProductUpdate::OnStatisticsAllowedEvent() {
  RunOnExecutor([this] { m_statistics.OnStatisticsAllowed(); });
}

oru::result_t ProductUpdate::OnUserAction(uint32_t action) {
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::OnUserAction", [&]() -> oru::result_t {
    oru::Check(mainMachine() != nullptr, kSource, kNoMainMachineLine);
    switch (action) {
      case 0:
        ORU_TRACE(tracer(), 700, << "Wait for ProblemListUpdBtn event processing");
        OnEvent(Event::ProblemListUpdBtn{});
        break;
      case 1:
        OnEvent(Event::NewVerScreenUpdBtn{});
        break;
      case 2:
        OnEvent(Event::RemindMeLater{});
        break;
      default:
        break;
    }
    return 0;
  });
}

oru::result_t ProductUpdate::ReadSetupResult(const RegKey& node, SetupResult* result) {
  SetupResult read;
  if (const oru::result_t rc = node.GetUint("ErrorCategory", &read.category); rc < 0) {
    oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, 1043, "key.GetUint(\"ErrorCategory\", errCat)", rc);
    return rc;
  }
  if (node.GetUint("ErrorCode", &read.errorCode) < 0) read.errorCode = 0;
  if (const oru::result_t rc = node.GetUint("WasSilent", &read.wasSilent); rc < 0) {
    oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, 1049, "key.GetUint(\"WasSilent\", wasSilent)", rc);
    return rc;
  }
  uint32_t retriable = 0;
  read.retriable = node.GetUint("IsErrorRetriable", &retriable) >= 0 && retriable != 0;
  *result = read;
  return 0;
}

bool ProductUpdate::GetSetupResult(const RegKey& node, bool expect_silent, bool agreement_wizard) {
  SetupResult result;
  if (ReadSetupResult(node, &result) < 0) return false;
  ORU_TRACE(tracer(), 700,
            << "Err cat: " << static_cast<int32_t>(result.category) << ", err code: " << result.errorCode
            << ", was silent: " << result.wasSilent << ", is retriable: " << result.retriable
            << ", is agreement wizard: " << agreement_wizard);
  if (!result.retriable) {
    if (agreement_wizard) {
      if (result.errorCode == 0xE001003D) {
        OnEvent(Event::NewVerScreenUpdBtn{});
      } else {
        OnEvent(Event::RemindMeLater{});
      }
      return true;
    }
    if (result.category == 0) {
      uint32_t application_id = 0;
      if (m_services.customBuildInfo != nullptr) m_services.customBuildInfo->GetApplicationId(&application_id);
      m_statistics.AddStatisticsEvent(kSetupSucceeded, result.category, result.errorCode, application_id,
                                      Expand(m_services.locator, u"%InstalledByTfuCampaignId%"));
    } else {
      m_statistics.AddStatisticsEvent(kSetupFailed, result.category, result.errorCode, GetUInt32("AppIdTo"),
                                      GetText("ContentId"));
    }
    if (result.category != 0 && result.category != 1) SetValue("IsUpdateFailed", oru::variant_t(true));
    win32::FILETIME now{};
    win32::GetSystemTimeAsFileTime(&now);
    std::lock_guard<std::mutex> lock(m_lock);
    SetValue("LastUpdateErrorCat", oru::variant_t(result.category));
    SetValue("LastErrorTimeUtc",
             Time((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime));
  }
  const bool show_balloon = !result.retriable && result.wasSilent != 0 && expect_silent;
  OnEvent(Event::InstallFinished{result.category, result.retriable, show_balloon});
  return true;
}

oru::result_t ProductUpdate::PrepareResultNode() {
  const RegKey key = MakeProductTypeUpdateKey(bv_oru::GetHostServiceLocator());
  key.RemoveNode();
  return detail::CreateRegistryKey(key.KeyPath(), true);
}

oru::result_t ProductUpdate::GetSetupCommand(oru::string16_t* path, oru::string16_t* parameters) {
  if (path == nullptr || parameters == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::GetSetupCommand", [&]() -> oru::result_t {
    const std::u16string setup = GetText("SetupPath");
    const bool keep_protection = m_services.isProductSettingSet && m_services.isProductSettingSet();
    // The content id reaches setup's command line only as a GUID text.
    std::u16string line = u" /u";
    line += MakeSetupCommandLine(GetFlag("UsePPCSSettingsFromInstalledVersion"), GetText("ContentId"), keep_protection);
    line += MakeRegistryKeySwitch(MakeProductTypeUpdateKey(bv_oru::GetHostServiceLocator()));
    PrepareResultNode();
    *path = oru::string16_t(setup.c_str());
    *parameters = oru::string16_t(line.c_str());
    ORU_TRACE(tracer(), 700,
              << "path: " << platform_utils::LenientUtf8(setup).c_str()
              << ", params: " << platform_utils::LenientUtf8(line).c_str());
    return oru::sOk;
  });
}

oru::result_t ProductUpdate::IsNewVersionAvailable(bool* available) {
  if (available == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::IsNewVersionAvailable", [&]() -> oru::result_t {
    *available = GetFlag("IsNewVersionAvailable");
    return 0;
  });
}

oru::result_t ProductUpdate::WatchSetup(uint32_t process_id) {
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::WatchSetup", [&]() -> oru::result_t {
    WatchSetupProcess(process_id, MakeProductTypeUpdateKey(bv_oru::GetHostServiceLocator()), false);
    return 0;
  });
}
oru::result_t ProductUpdate::Reserved7() { return kNotImplemented; }
oru::result_t ProductUpdate::Reserved8() { return kNotImplemented; }
oru::result_t ProductUpdate::Reserved9() { return kNotImplemented; }

oru::result_t ProductUpdate::GetLastUpdateResult(uint32_t* category, uint64_t* time_utc) {
  if (category == nullptr || time_utc == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::GetLastUpdateResult", [&]() -> oru::result_t {
    std::lock_guard<std::mutex> lock(m_lock);
    *category = GetUInt32("LastUpdateErrorCat");
    IPersistentValue* value = Value("LastErrorTimeUtc");
    value->Lock();
    const uint64_t time = value->Get().get<oru::variant_t::date_time_t>().count;
    value->Unlock();
    if (time == kNoTime) return oru::sFalse;
    *time_utc = time;
    ORU_TRACE(tracer(), 700,
              << "GetLastUpdateResult, err cat: " << *category << ", time: " << time);
    return oru::sOk;
  });
}

oru::result_t ProductUpdate::TakePrevVersionUninstallNotification() {
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::TakePrevVersionUninstallNotification",
                             [&]() -> oru::result_t {
                               if (GetFlag("IsNotifiedAlready")) return oru::sFalse;
                               SetValue("IsNotifiedAlready", oru::variant_t(true));
                               return GetFlag("IsPrevVerUninstFailed") ? oru::sOk : oru::sFalse;
                             });
}

oru::result_t ProductUpdate::CanStartMigration(oru::result_t* answer) {
  if (answer == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::CanStartMigration", [&]() -> oru::result_t {
    *answer = m_init.TryStartMigration();
    return *answer;
  });
}

oru::result_t ProductUpdate::DisableNewVersionScreen() {
  m_newVersionScreenEnabled = false;
  return 0;
}

oru::result_t ProductUpdate::ShouldShowUpgradeSuccess(bool* show) {
  if (show == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::ShouldShowUpgradeSuccess", [&]() -> oru::result_t {
    const uint32_t value = GetUInt32("ShouldShowUpgradeSuccess");
    *show = value == 1 || value == 3;
    return 0;
  });
}

oru::result_t ProductUpdate::UpgradeSuccessShown() {
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::UpgradeSuccessShown", [&]() -> oru::result_t {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      SetValue("ShouldShowUpgradeSuccess", oru::variant_t(uint32_t{2}));
    }
    m_statistics.SendStatistics(false);
    return 0;
  });
}

oru::result_t ProductUpdate::WasDefaultDenyDisabledDuringUpgrade(bool* disabled) {
  if (disabled == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::WasDefaultDenyDisabledDuringUpgrade",
                             [&]() -> oru::result_t {
                               *disabled = GetFlag("DefaultDenyHasBeenDisabledDuringUpgrade");
                               return 0;
                             });
}

void ProductUpdate::DecideAgreements(std::vector<std::string>* show, std::vector<std::string>* read) {
  show->clear();
  read->clear();
  const uint32_t shown_before = GetUInt32("TfuAgrsShownBeforeUpgrade");
  if (GetUInt32("ShouldShowUpgradeSuccess") != 1 || shown_before == 2) return;
  oru::objptr_t<agreements::IAgreementsService> service;
  const oru::result_t got = m_services.locator != nullptr
                                ? m_services.locator->GetInterface(agreements::IAgreementsService::iid, 0,
                                                                   service.put_void())
                                : static_cast<oru::result_t>(0x80000046);
  if (got < 0 || !service) {
    oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, __LINE__, "oru::GetInterface(m_sl, agreementsService.Ref())", got < 0 ? got : static_cast<oru::result_t>(0x80000040));
    return;
  }
  oru::types::vector_t<agreements::AgreementInfo> infos;
  if (const oru::result_t rc = service->GetAgreementsInfo(infos); rc < 0) {
    oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, __LINE__, "agreementsService->GetAgreementsInfo(agreements)", rc);
    return;
  }
  std::vector<std::string> interesting = {"Dnx"};
  if (Expand(m_services.locator, u"%UseGDPR%") == u"1") interesting.push_back("Marketing");
  bool antispam_accepted = false;
  for (const auto& info : infos) {
    const std::string id(info.m_agreement.id.c_str(), info.m_agreement.id.size());
    const bool accepted = info.m_acceptanceFact.accepted;
    if (accepted && id == "Antispam") antispam_accepted = true;
    if (!accepted && std::find(interesting.begin(), interesting.end(), id) != interesting.end()) {
      ORU_TRACE(tracer(), 700, << "Should show agr id " << id.c_str());
      show->push_back(id);
    }
  }
  std::call_once(m_readListOnce, [&] {
    if (shown_before == 0) m_readList.push_back("Eula");
    if (antispam_accepted && m_services.isComponentEnabled && m_services.isComponentEnabled("Anti_Spam")) {
      m_readList.push_back("Antispam");
    }
  });
  for (const std::string& id : m_readList) ORU_TRACE(tracer(), 700, << "Should read agr id " << id.c_str());
  *read = m_readList;
}

oru::result_t ProductUpdate::GetAgreementsToShow(oru::vector_t<oru::string8_t>* ids) {
  if (ids == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::GetAgreementsToShow", [&]() -> oru::result_t {
    std::vector<std::string> show;
    std::vector<std::string> read;
    DecideAgreements(&show, &read);
    ids->clear();
    for (const std::string& id : show) ids->push_back(oru::string8_t(id.c_str()));
    return 0;
  });
}
namespace {

void TraceCheck(int32_t line, const char* expression) {
  oru::detail::TraceFailedResult(ModuleTracer(), oru::detail::CheckLocation{kSource, line, expression, "true"},
                                 static_cast<oru::result_t>(0x80000040));
}

// The calling thread's security context: its impersonation token, else the
// process's.
bool IsCallingThreadAdministrator() {
  win32::HANDLE token = nullptr;
  if (!win32::OpenThreadToken(win32::GetCurrentThread(), win32::TOKEN_QUERY, win32::kTrue, &token) &&
      !win32::OpenProcessToken(win32::GetCurrentProcess(), win32::TOKEN_QUERY, &token)) {
    return false;
  }
  security::TokenGroupsBuffer groups;
  const oru::result_t rc = groups.Query(token);
  win32::CloseHandle(token);
  if (rc < 0) return false;
  uint8_t sid[win32::SECURITY_MAX_SID_SIZE];
  win32::DWORD size = sizeof sid;
  if (!win32::CreateWellKnownSid(win32::WinBuiltinAdministratorsSid, nullptr, sid, &size)) return false;
  return security::ListsEnabledSid(*groups.info(), sid);
}

}  // namespace

bool ProductUpdate::IsTwqCoinstallPromoAllowed() {
  if (m_services.featureFlags == nullptr) {
    TraceCheck(2587, "m_featureFlags");
    return false;
  }
  if (m_services.promotionTrigger == nullptr) {
    TraceCheck(2588, "m_coinstallPromotionTrigger");
    return false;
  }
  if (!IsCallingThreadAdministrator()) {
    ORU_TRACE(tracer(), 300, << "not an administrative user - skip show twq promo");
    return false;
  }
  if (m_services.featureFlags->IsFeatureEnabled(oru::string8_t("tolvan.bl.TwqCoinstall")) != 0) {
    TraceCheck(2593, "m_featureFlags->IsFeatureEnabled(\"tolvan.bl.TwqCoinstall\")");
    return false;
  }
  if (m_services.promotionTrigger->CanShowPromotion() != 0) {
    TraceCheck(2594, "m_coinstallPromotionTrigger->CanShowPromotion()");
    return false;
  }
  return true;
}

oru::result_t ProductUpdate::GetCoinstallOffers(uint32_t* flags) {
  if (flags == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::GetCoinstallOffers", [&]() -> oru::result_t {
    *flags = 0;
    if (IsTwqCoinstallPromoAllowed()) *flags |= 1;
    return 0;
  });
}

oru::result_t ProductUpdate::CoinstallOfferAnswered(bool accepted) {
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::CoinstallOfferAnswered", [&]() -> oru::result_t {
    if (accepted && m_services.promotionTrigger != nullptr) m_services.promotionTrigger->OnPromotionAnswer(6);
    m_uiStatistics.Append("TWQCoInstall", true, accepted);
    m_statistics.DeferUiStatistics();
    return 0;
  });
}
oru::result_t ProductUpdate::GetAgreementsToRead(oru::vector_t<oru::string8_t>* ids) {
  if (ids == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::GetAgreementsToRead", [&]() -> oru::result_t {
    std::vector<std::string> show;
    std::vector<std::string> read;
    DecideAgreements(&show, &read);
    ids->clear();
    for (const std::string& id : read) ids->push_back(oru::string8_t(id.c_str()));
    return 0;
  });
}

namespace {

// "<anything>;<major>.<anything>;<anything>" on one line: the digits of the
// last ';' that has digits and a '.' after it and a further ';' later on.
bool MajorOfUpgradedFrom(const std::string& text, std::string* digits) {
  if (text.find_first_of("\r\n") != std::string::npos) return false;
  const size_t last = text.rfind(';');
  if (last == std::string::npos) return false;
  for (size_t p = last; p-- > 0;) {
    if (text[p] != ';') continue;
    size_t end = p + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > p + 1 && end < last && text[end] == '.') {
      *digits = text.substr(p + 1, end - p - 1);
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t ProductUpdate::PreviousMajorVersion() {
  uint32_t major = GetUInt32("PrevProductVersionMajor");
  if (major == 0) {
    const std::string upgraded =
        platform_utils::LenientUtf8(Expand(m_services.locator, u"%UpgradedFromProductVersion%"));
    ORU_TRACE(tracer(), 700, << "UpgradedFromProductVersion: " << upgraded.c_str());
    std::string digits;
    if (MajorOfUpgradedFrom(upgraded, &digits)) {
      uint64_t value = 0;
      for (char c : digits) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) break;
      }
      major = value > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(value);
    }
  }
  ORU_TRACE(tracer(), 700, << "PrevVersionMajor: " << major);
  return major;
}

oru::result_t ProductUpdate::GetUpgradeItems(oru::vector_t<uint32_t>* items) {
  if (items == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::GetUpgradeItems", [&]() -> oru::result_t {
    items->clear();
    if (PreviousMajorVersion() >= 21) return 0;
    uint32_t type = 0;
    const std::u16string text = Expand(m_services.locator, u"%ProductType%");
    if (edition::VpnBundleSettingsProvider::ParseBundleProductType(text, &type) != 0) return 0;
    if (type == 7) return 0;
    if (type == 3 || type == 4 || type == 5 || type == 8) items->push_back(0);
    if (type != 5) items->push_back(1);
    return 0;
  });
}

oru::result_t ProductUpdate::WereAgreementsChanged(bool* changed) {
  if (changed == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(ModuleTracer(), "ProductUpdate::WereAgreementsChanged", [&]() -> oru::result_t {
    *changed = GetUInt32("TfuAgreementsWereChanged") != 0;
    return 0;
  });
}

}  // namespace bl::product_update
