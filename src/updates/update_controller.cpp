#include "updates/update_controller.h"

#include <cstring>
#include <exception>
#include <string>

#include "common/environment_variables.h"
#include "common/path_variables.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "platform_utils/windows_version.h"
#include "runtime/trace_stream.h"
#include "updates/logic_task_manager.h"
#include "updates/patch_manager_client.h"
#include "updates/public/auto_update.h"
#include "device_modes/public/task_start_reason.h"
#include "win32/system/clock.h"

namespace updates {

namespace {

constexpr const char* kUpdaterProfile = "Updater";
constexpr const char* kBasesCorrupted = "BasesCorrupted";
constexpr uint32_t kCustomizeKind = 1;
constexpr uint32_t kHttpsSwitchLine = 276;
constexpr uint32_t kGostSwitchLine = 284;
constexpr uint32_t kSetTaskSettingsLine = 738;
constexpr uint32_t kTaskIdLine = 750;
constexpr const char* kAnyPtrHelpersSource = "_pdk/include/oru/util/rtl_impl/anyptr_helpers";
constexpr uint32_t kAnyPtrHelpersLine = 75;
constexpr uint32_t kUpdaterMode = 7;
constexpr uint32_t kBasesSignatureMode = 2;
constexpr int64_t kFileTimeOf1970 = 116'444'736'000'000'000;
constexpr int64_t kUnitsPerSecond = 10'000'000;
// The self-protection switch of the product settings.
uint32_t SelfProtectionOf(const cBLSettings& settings) { return settings.word13; }

bool Equals(const char16_t* text, size_t length, const char16_t* name) {
  const size_t name_length = std::char_traits<char16_t>::length(name);
  return text != nullptr && length == name_length && std::char_traits<char16_t>::compare(text, name, length) == 0;
}

int32_t KindOfText(const cStringObj& text) { return updates::TaskKindOf(text.data, text.length); }

int32_t TaskKindOfNarrow(const char* text) {
  if (text == nullptr) return 0;
  std::u16string wide;
  for (const char* c = text; *c != '\0'; ++c) wide.push_back(static_cast<unsigned char>(*c));
  return updates::TaskKindOf(wide.data(), wide.size());
}

bool IsFinished(uint32_t state) {
  return state == kTaskStateStopped || state == kTaskStateCompleted || state == kTaskStateFailed;
}

uint64_t Now() { return ::win32::GetClock().SystemTimeAsFileTime(); }

// Depth first: a failed profile that counts against the last update.
bool HasFailedProfile(const cProfileEx& profile, uint64_t last_update) {
  if (profile.state == kTaskStateFailed) {
    if (profile.m_value1 == 0) {
      if (last_update == kNeverTime) return true;
      const int64_t last_seconds = (static_cast<int64_t>(last_update) - kFileTimeOf1970) / kUnitsPerSecond;
      if (static_cast<int64_t>(profile.m_time) >= last_seconds) return true;
    } else if (profile.m_value2 != 0) {
      return true;
    }
  }
  for (const cProfileExPtr& child : profile.m_children.m_items) {
    if (child.holder && child.holder->IsBasedOn(cProfileEx::eIID) &&
        HasFailedProfile(static_cast<const cProfileEx&>(*child.holder.get()), last_update)) {
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t TaskKindOf(const char16_t* text, size_t length) noexcept {
  if (Equals(text, length, u"Updater") || Equals(text, length, u"updater")) return 1;
  if (Equals(text, length, u"RollbackUpdate") || Equals(text, length, u"rollbackupdate")) return 2;
  return 0;
}

// The two-hour callback; it holds the controller, which cancels it (waiting
// for a call in progress) before it goes.
class UpdateController::TimerCallback final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit TimerCallback(UpdateController* owner) : m_owner(owner) {}
  oru::result_t Run() override {
    m_owner->OnLowIoTimeout();
    return oru::sOk;
  }

 private:
  ~TimerCallback() override = default;
  UpdateController* const m_owner;
};

UpdateController::UpdateController(product_platform::LogicContext* context) : LogicImpl(context, "UpdateController") {
  bl::IPersistentStorage* storage = GetInterfaceLazy(m_storage_slot);
  if (storage == nullptr) throw oru::CheckFailedException(kUpdateControllerSource, 120);
  m_rollback_allowed.Create(storage, "", "bRollbackAllowed", false, tracer());
  m_lite_consistency_check.Create(storage, "", "updaterLiteConsistencyCheck", true, tracer());
  m_last_successful_update.Create(storage, "", "LastSuccessfulUpdate", kNeverTime, tracer());
  m_last_crash.Create(storage, "", "LastCrash", kNeverTime, tracer());
}

UpdateController::~UpdateController() {
  if (m_timer && m_timer_callback) m_timer->CancelAndWait(m_timer_callback.get());
  m_timer_callback.reset();
  m_timer.reset();
  m_installed.clear();
}

oru::result_t UpdateController::Init() {
  oru::result_t rc = SubscribeThrough<updater::IUpdateProcessEventsSubscription>(
      updater::IUpdateProcessEvents::iid, updater::IUpdateProcessEventsSubscription::iid,
      static_cast<updater::IUpdateProcessEvents*>(this));
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300, << "Check failed: SubscribeTo<updater::IUpdateProcessEventsSubscription>() ("
                             << "ORU_SUCCEEDED(_result)), result = " << oru::detail::MakeResultFormatter(rc));
    return rc;
  }
  rc = SubscribeThrough<IComponentInstallEventsSource>(IComponentInstallEvents::iid, IComponentInstallEventsSource::iid,
                                                        static_cast<IComponentInstallEvents*>(this));
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300, << "Check failed: SubscribeTo<updater::IUpdateEventsSubscription>() ("
                             << "ORU_SUCCEEDED(_result)), result = " << oru::detail::MakeResultFormatter(rc));
    return rc;
  }
  rc = locator()->GetInterface(ITimer::iid, 0, m_timer.put_void());
  if (oru::Succeeded(rc) && !m_timer) rc = oru::eUnexpected;
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300, << "Check failed: oru::GetInterface(GetServiceLocator(), m_timer.Ref()) ("
                             << "ORU_SUCCEEDED(_result)), result = " << oru::detail::MakeResultFormatter(rc));
    return rc;
  }
  m_timer_callback = oru::objptr_t<oru::IRunnable>(new TimerCallback(this));
  return oru::sOk;
}

void UpdateController::AcquireDependencies() {
  GetInterfaceLazy(m_storage_slot);
  GetInterfaceLazy(m_filters);
  GetInterfaceLazy(m_categories);
  GetInterfaceLazy(m_states);
}

// --- IUpdateController ---

oru::result_t UpdateController::StartUpdater(const updater_io_mode& mode, uint32_t delay) {
  const uint32_t level = static_cast<uint32_t>(mode);
  ORU_TRACE(tracer(), 700, << "Start updater with io mode = " << level << "; delay(seconds) = " << delay);
  {
    std::lock_guard lock(state_lock());
    m_io_mode_set = true;
    m_io_mode = level;
  }
  return logic_tm::SetProfileState(locator(), kUpdaterProfile, logic_tm::kStateRun, delay);
}

oru::result_t UpdateController::StartUpdater(const updater_io_mode& mode) { return StartUpdater(mode, 0xFFFFFFFFu); }

oru::result_t UpdateController::StopUpdaterTask() {
  ORU_TRACE(tracer(), 700, << "Stop updater task");
  return logic_tm::SetProfileState(locator(), kUpdaterProfile, logic_tm::kStateStop, 0);
}

oru::result_t UpdateController::EnableAp(const bool& enable) {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "Enable ap: " << (enable ? 1 : 0));
  m_update_patches = enable;
  return oru::sOk;
}

// --- decisions ---

bool UpdateController::UseLowIoMode() {
  oru::string16_t fast;
  environment::ExpandVariable(*this, &fast, u"FastUpdate", u"");
  if (!fast.empty()) return fast == u"0";
  std::lock_guard lock(state_lock());
  return !m_io_mode_set || m_io_mode == 0;
}

bool UpdateController::VerifyLocalFiles() {
  cProfileEx product;
  const oru::result_t rc = logic_tm::GetProfileInfo(locator(), "Product", &product);
  bool verify = false;
  if (oru::Succeeded(rc)) {
    bool self_protection = false;
    {
      std::lock_guard lock(state_lock());
      self_protection = m_self_protection;
    }
    if (!self_protection) {
      verify = true;
    } else {
      const uint64_t last_update = m_last_successful_update.Get();
      const uint64_t last_crash = m_last_crash.Get();
      verify = HasFailedProfile(product, last_update) ||
               (last_crash != kNeverTime && (last_update == kNeverTime || last_crash >= last_update));
    }
  }
  ORU_TRACE(tracer(), 700, << "Verify local files - " << (verify ? "true" : "false"));
  return verify;
}

bool UpdateController::IsHostSwitchSet(const char* name, uint32_t line) {
  void* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(IHostSwitches::iid, 0, &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kUpdateControllerSource, line, rc);
  const oru::objptr_t<IHostSwitches> switches(static_cast<IHostSwitches*>(raw));
  return switches->IsSet(name, static_cast<uint32_t>(std::strlen(name))) == 0;
}

bool UpdateController::HasProductState(const char* name) {
  bl_lib::IProductStateInfo* states = GetInterfaceLazy(m_states);
  bool has = false;
  if (states != nullptr && oru::Succeeded(states->HasState(name, &has))) return has;
  return false;
}

// --- framework events ---

oru::result_t UpdateController::OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                                       const oru::anydescrptr_holder_t<>* settings) {
  if (name_first == nullptr || name_last < name_first ||
      !Equals(name_first, static_cast<size_t>(name_last - name_first), kUpdaterFacadeProxyFactoryName)) {
    return product_platform::kEventNotHandled;
  }
  try {
    FillProxyFactoryConfig(settings);
  } catch (const std::exception&) {
    return ManageCurrentException();
  }
  return oru::sOk;
}

void UpdateController::FillProxyFactoryConfig(const oru::anydescrptr_holder_t<>* holder) {
  UpdaterFacadeProxyFactoryConfig* config =
      holder != nullptr ? holder->get<UpdaterFacadeProxyFactoryConfig>() : nullptr;
  if (config == nullptr) {
    throw oru::InvalidArgumentException(kAnyPtrHelpersSource, kAnyPtrHelpersLine,
                                        oru::string16_t(u"Containted serializable doesn`t match the requested one"));
  }
  auto expand = [this](const char16_t* text) {
    oru::string16_t out;
    environment::ExpandString(*this, &out, text, u"");
    return out;
  };
  auto expand_path = [this](const char16_t* text) {
    oru::string16_t out;
    PathVariables::ExpandText(*this, &out, text);
    return out;
  };
  config->mode = kUpdaterMode;
  config->baseFolder = expand(u"%BaseFolder%");
  config->dataFolder = expand(u"%DataFolder%");
  config->tempFolder = expand_path(u"%Temp%");
  oru::string16_t updater_temp = config->dataFolder;
  if (!updater_temp.empty() && updater_temp.back() != u'\\' && updater_temp.back() != u'/') updater_temp.push_back(u'\\');
  updater_temp += u"Updater\\Temporary Files\\temporaryFolder";
  config->updaterTempFolder = updater_temp;
  config->updateRoot = expand(u"%UpdateRoot%");
  config->updateConfig = expand_path(u"%UpdateConfig%");
  if (!IsHostSwitchSet(kGostSignatureDisabledSwitch, kGostSwitchLine)) config->signature = kBasesSignatureMode;
}

void UpdateController::OnProductStateChanged(const bl_lib::StateList&, const bl_lib::StateList&) {
  if (!HasProductState(kBasesCorrupted)) return;
  ORU_TRACE(tracer(), 700, << "Disabling light consistency check");
  m_lite_consistency_check.Set(false);
}

void UpdateController::OnSettingsSet(const cBLSettings* settings) {
  ORU_TRACE(tracer(), 700, << "OnSetSettings");
  if (settings == nullptr) return;
  std::lock_guard lock(state_lock());
  m_self_protection = SelfProtectionOf(*settings) != 0;
}

void UpdateController::OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) {
  if (old_settings == nullptr || new_settings == nullptr || !old_settings->IsBasedOn(cBLSettings::eIID) ||
      !new_settings->IsBasedOn(cBLSettings::eIID)) {
    return;
  }
  const bool before = SelfProtectionOf(static_cast<const cBLSettings&>(*old_settings)) != 0;
  const bool now = SelfProtectionOf(static_cast<const cBLSettings&>(*new_settings)) != 0;
  if (before == now || now) return;
  ORU_TRACE(tracer(), 700, << "Self Protection disabled");
  std::lock_guard lock(state_lock());
  m_self_protection = false;
}

oru::result_t UpdateController::OnPreprocessStartTask(const TaskStartRequest* request, cSerializable* action) {
  if (request == nullptr) return oru::sOk;
  const int32_t kind = KindOfText(request->taskType);
  if (kind == 0) return oru::sOk;
  ORU_TRACE(tracer(), 700, << "Preprocess start task type: " << kind);
  std::lock_guard lock(state_lock());
  if (m_run_started && m_running_kind != kind) {
    ORU_TRACE(tracer(), 500, << "Dont allow start " << kind << " because competition task " << m_running_kind
                             << " running");
    return kStartNotReady;
  }
  m_run_started = true;
  m_running_kind = kind;
  m_start_kind = ::GetTaskStartReason(action);
  if (kind == 1 && !m_io_mode_set) {
    m_io_mode = (m_start_kind >= 1 && m_start_kind <= 4) ? 1 : 0;
    m_io_mode_set = true;
  }
  return oru::sOk;
}

void UpdateController::OnTaskStartPreprocessed(const TaskStartRequest* task, cSerializable*, oru::result_t result) {
  if (task == nullptr) return;
  const int32_t kind = KindOfText(task->taskType);
  if (kind == 0 || result >= 0) return;
  std::lock_guard lock(state_lock());
  if (m_run_started && m_running_kind == kind) {
    m_start_kind = -1;
    m_run_started = false;
    m_io_mode_set = false;
  }
  ORU_TRACE(tracer(), 700, << "Preprocess start task failed " << oru::detail::MakeResultFormatter(result));
}

void UpdateController::OnTmMessage(cSerializable* message) {
  const cProfileBase* record = AsTaskStateRecord(message);
  if (record == nullptr) return;
  const int32_t kind = KindOfText(record->sType);
  if (kind == 0) return;
  const uint32_t state = record->state;
  if (kind == 1 && state == kTaskStateRunning) {
    if (UseLowIoMode()) m_timer->Set(m_timer_callback.get(), kLowIoTimeoutMs);
    return;
  }
  if (!IsFinished(state)) return;
  bool recover = false;
  if (kind == 1) {
    // Waits for a callback in progress, so none runs after its run ended.
    m_timer->CancelAndWait(m_timer_callback.get());
    if (state == kTaskStateCompleted) {
      m_last_successful_update.Set(Now());
      recover = m_tls_error.exchange(false);
    }
    if (!HasProductState(kBasesCorrupted)) {
      ORU_TRACE(tracer(), 700, << "Enabling light consistency check");
      m_lite_consistency_check.Set(true);
    }
    if (state == kTaskStateFailed && TaskErrorCode(*record) == kTlsFailureCode) {
      ORU_TRACE(tracer(), 700, << "Tls error occured");
      m_tls_error.store(true);
    }
  } else if (state == kTaskStateStopped || state == kTaskStateCompleted) {
    if (state == kTaskStateCompleted) m_last_successful_update.Set(kNeverTime);
    ORU_TRACE(tracer(), 700, << "Disabling light consistency check");
    m_lite_consistency_check.Set(false);
  }
  ORU_TRACE(tracer(), 700, << "Task " << kind << " finished");
  {
    std::lock_guard lock(state_lock());
    m_start_kind = -1;
    m_io_mode_set = false;
    m_run_started = false;
  }
  // The recovery run is asked only once the finished run is forgotten, so
  // that it keeps its level and its admission.
  if (recover) {
    const updater_io_mode normal = updater_io_mode::NormalLevel;
    static_cast<IUpdateController*>(this)->StartUpdater(normal, 0);
  }
}

void UpdateController::OnTaskSettingsChanged(const char* profile, cSerializable* settings, uint32_t, uint32_t kind,
                                             uint32_t) {
  if (kind != kCustomizeKind || settings == nullptr || TaskKindOfNarrow(profile) == 0) return;
  CustomizeSettings(profile, settings);
}

void UpdateController::CustomizeSettings(const char* profile, cSerializable* settings) {
  ORU_TRACE(tracer(), 700, << "CustomizeSettings: " << profile);
  belvok_updater::UpdaterTaskSettings* task = nullptr;
  belvok_updater::UpdaterSettings* part = nullptr;
  if (settings->IsBasedOn(belvok_updater::UpdaterTaskSettings::eIID)) {
    task = static_cast<belvok_updater::UpdaterTaskSettings*>(settings);
    part = &task->updater;
  } else if (settings->IsBasedOn(belvok_updater::UpdaterPlainTaskSettings::eIID)) {
    part = &static_cast<belvok_updater::UpdaterPlainTaskSettings*>(settings)->updater;
  } else {
    return;
  }
  part->verifyLocalFiles = VerifyLocalFiles();
  int32_t start_kind = -1;
  {
    std::lock_guard lock(state_lock());
    part->updatePatches = m_update_patches;
    start_kind = m_start_kind;
  }
  part->updateBases = true;
  const bool tls_error = m_tls_error.load();
  categories_suite suite = categories_suite::Used;
  if (tls_error && task != nullptr) {
    suite = kConfigurationFilterSuite;
  } else if (HasProductState(kBasesCorrupted) || start_kind == 3) {
    suite = categories_suite::All;
  }
  IFiltersProvider* filters = GetInterfaceLazy(m_filters);
  if (filters != nullptr) filters->GetTaskFilters(suite, static_cast<uint32_t>(start_kind), &part->filters);
  part->mandatoryCategories.clear();
  part->useLowIoMode = UseLowIoMode();
  if (task != nullptr) {
    task->lowIoMode = platform_utils::IsOsVersionAtLeast6(2) ? 0u : (part->useLowIoMode ? 1u : 0u);
    uint32_t from = belvok_updater::kSourceHttp;
    uint32_t to = belvok_updater::kSourceHttps;
    if (tls_error || IsHostSwitchSet(kHttpsDisabledSwitch, kHttpsSwitchLine)) {
      ORU_TRACE(tracer(), 700, << (tls_error ? "Https disabled due tls error" : "Https disabled by MV"));
      // Plain HTTP leaves the downloads to the bases signatures alone: with
      // them switched off the sources stay secure.
      if (IsHostSwitchSet(kGostSignatureDisabledSwitch, kGostSwitchLine)) {
        ORU_TRACE(tracer(), 700, << "Https kept: bases signature check is disabled");
      } else {
        from = belvok_updater::kSourceHttps;
        to = belvok_updater::kSourceHttp;
      }
    }
    for (belvok_updater::UpdateSource& source : task->sources) {
      if (source.kind == from) source.kind = to;
    }
  }
  part->useLiteConsistencyCheck =
      std::strcmp(profile, kUpdaterProfile) == 0 ? m_lite_consistency_check.Get() : true;
  part->useHardLinks = false;

  std::string dump = "Updater settings: \n";
  auto flag = [&dump](const char* label, bool value) {
    dump += "\t";
    dump += label;
    dump += value ? "1\n" : "0\n";
  };
  dump += "\tFilters: ";
  for (const char16_t c : part->filters) dump.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  dump += "\n";
  flag("Use low IO mode: ", part->useLowIoMode);
  flag("Use lite consistency check: ", part->useLiteConsistencyCheck);
  flag("Update bases: ", part->updateBases);
  flag("Update patches: ", part->updatePatches);
  flag("Verify local files: ", part->verifyLocalFiles);
  flag("Use hard links: ", part->useHardLinks);
  dump += "\tMandatory categories: ";
  if (part->mandatoryCategories.empty()) {
    dump += "<None>\n";
  } else {
    for (const oru::string16_t& category : part->mandatoryCategories) {
      for (const char16_t c : category) dump.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      dump += ", ";
    }
  }
  dump += "\n";
  ORU_TRACE(tracer(), 700, << dump);
}

uint32_t UpdateController::GetUpdaterTaskId() {
  void* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(ITaskManagerFacade::iid, 0, &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
  if (oru::Failed(rc)) throw oru::GetInterfaceException(ITaskManagerFacade::iid, kUpdateControllerSource, kTaskIdLine, rc);
  const oru::objptr_t<ITaskManagerFacade> facade(static_cast<ITaskManagerFacade*>(raw));
  uint32_t id = 0;
  rc = facade->GetTaskId(u"Updater", &id);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kUpdateControllerSource, kTaskIdLine, rc);
  return id;
}

void UpdateController::OnLowIoTimeout() {
  {
    std::lock_guard lock(state_lock());
    m_io_mode = static_cast<uint32_t>(updater_io_mode::NormalLevel);
    m_io_mode_set = true;
  }
  try {
    belvok_updater::UpdaterTaskSettings record;
    record.updater.useLowIoMode = false;
    const uint32_t id = GetUpdaterTaskId();
    const oru::result_t rc = logic_tm::SetTaskSettings(locator(), id, &record);
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kUpdateControllerSource, kSetTaskSettingsLine, rc);
  } catch (const std::exception&) {
    ManageCurrentException();
  }
}

// --- updater events ---

oru::result_t UpdateController::OnUpdateStarted() {
  ORU_TRACE(tracer(), 700, << "OnUpdateStarted");
  m_installed.clear();
  m_installing_fired = false;
  return oru::sOk;
}

oru::result_t UpdateController::OnComponentUpdated(const updater::UpdatedComponent* component) {
  if (component == nullptr) return oru::sOk;
  for (const updater::UpdaterComponentRecord* record = component->records_begin; record != component->records_end;
       ++record) {
    if (record->installed != 1 || record->takes_part == 0) continue;
    if (!m_installing_fired) {
      product_platform::FireEvent(m_installing_event.Get(locator(), IComponentsInstallingEvents::iid),
                                  &IComponentsInstallingEvents::OnComponentsInstalling);
      m_installing_fired = true;
    }
    m_installed.insert(oru::string16_t(record->name, record->name_length));
  }
  return oru::sOk;
}

oru::result_t UpdateController::OnUpdateFinished(bool outcome) {
  ORU_TRACE(tracer(), 700, << "OnUpdateFinished");
  m_rollback_allowed.Set(outcome);
  PatchManagerClient::ProcessDownloadedPatches(locator());
  if (!m_installed.empty()) {
    oru::string16_t names;
    for (const oru::string16_t& name : m_installed) {
      if (!names.empty()) names.push_back(u'.');
      names += name;
    }
    product_platform::FireEvent(m_installed_event.Get(locator(), IComponentsInstalledEvents::iid),
                                &IComponentsInstalledEvents::OnComponentsInstalled, names);
  }
  product_platform::FireEvent(m_finished_event.Get(locator(), IUpdateRunFinishedEvents::iid),
                              &IUpdateRunFinishedEvents::OnUpdateRunFinished);
  return oru::sOk;
}

oru::result_t UpdateController::ComponentInstalling(ComponentNameRange name) {
  ORU_TRACE(tracer(), 700, << "ComponentInstalling: component_name = " << oru::string16_t(name.begin, name.end));
  return oru::sOk;
}

oru::result_t UpdateController::ComponentInstalled(ComponentNameRange name) {
  ORU_TRACE(tracer(), 700, << "ComponentInstalled: component_name = " << oru::string16_t(name.begin, name.end));
  return oru::sOk;
}

oru::result_t UpdateController::CheckComponentUpdate(const ComponentInstallRecord* record) {
  if (record == nullptr) return oru::eInvalidArgument;
  const oru::string16_t name(record->name.begin, record->name.end);
  ORU_TRACE(tracer(), 700, << "Checking '" << name << "' component update...");
  oru::result_t result = oru::eUnexpected;
  if (product_platform::IEventsDispatcher* dispatcher = m_check_event.Get(locator(), IComponentCheckEvents::iid)) {
    result = oru::sOk;
    for (oru::IObject* sink : product_platform::EventsDispatcher::FromInterface(dispatcher)->sinks().TakeSnapshot()) {
      oru::result_t rc = oru::sOk;
      try {
        rc = static_cast<IComponentCheckEvents*>(sink)->OnCheckComponent(record);
      } catch (...) {
        rc = oru::eUnexpected;
      }
      if (rc < 0) {
        result = rc;
        break;
      }
    }
  }
  ORU_TRACE(tracer(), 700, << "Checking '" << name << "' component update done, err = "
                           << oru::detail::MakeResultFormatter(result));
  return result;
}

// --- creation ---

void UpdateController::CompleteCreation() {
  const oru::result_t init = Init();
  Subscribe<IServiceConfigurationCustomizeEvents>(this);
  Subscribe<bl_lib::IProductStateEvents>(this);
  Subscribe<bl_lib::IProductSettingsSetEvents>(this);
  Subscribe<bl_lib::IProductSettingsChangedEvents>(this);
  Subscribe<ITaskPreprocessStartEvents>(this);
  Subscribe<ITaskStartPreprocessedEvents>(this);
  Subscribe<ITmProfileMessageEvents>(this);
  Subscribe<ITaskSettingsChangedEvents>(this);
  if (oru::Failed(init)) throw oru::CheckResultFailedException(kUpdateControllerSource, 95, init);
}

constinit const product_platform::LogicRegistration kUpdateControllerRegistration =
    product_platform::DeclareLogic<UpdateController,
                                   product_platform::Requires<bl::IPersistentStorage, IFiltersProvider,
                                                              IUpdateCategoriesProvider, bl_lib::IProductStateInfo>,
                                   product_platform::Fires<IComponentsInstallingEvents, IComponentsInstalledEvents,
                                                           IComponentCheckEvents, IUpdateRunFinishedEvents>>(
        {.clsid = kUpdateControllerClassId});

}  // namespace updates
