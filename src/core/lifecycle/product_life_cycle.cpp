#include "core/lifecycle/product_life_cycle.h"

#include <cxxabi.h>

#include <utility>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/crt_time.h"

namespace bl_lib {

namespace {

using product_platform::EventsDispatcher;
using product_platform::IEventsDispatcher;

// A failed result check that carries a message of its own.
class ResultCheckFailed : public oru::ExceptionBase<ResultCheckFailed, oru::CheckResultFailedException> {
 public:
  ResultCheckFailed(const char* file, uint32_t line, oru::result_t result, const char16_t* message) noexcept
      : ExceptionBase(file, line, result) {
    try {
      m_message = oru::string16_t(message);
    } catch (...) {
    }
  }
};

// A structure made by the framework's root object, given back to it when
// the holder goes.
class RootRecord {
 public:
  RootRecord() noexcept = default;
  ~RootRecord() {
    belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
    if (m_record != nullptr && root != nullptr) {
      belvok::ObjectOperation<belvok::DestroyRecordOp>(root, belvok::kOpDestroyRecord)(root, m_record);
    }
  }
  RootRecord(const RootRecord&) = delete;
  RootRecord& operator=(const RootRecord&) = delete;

  // A new record of `serid`: 0, the root's failure, or 0x80000040 without a
  // root or for the id of every structure.
  oru::result_t Create(uint32_t serid) noexcept {
    belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
    if (root == nullptr || serid == belvok::kAnySerId) return oru::eUnexpected;
    const oru::result_t rc =
        belvok::ObjectOperation<belvok::CreateRecordOp>(root, belvok::kOpCreateRecord)(root, serid, &m_record);
    if (oru::Succeeded(rc) && m_record == nullptr) return oru::eUnexpected;
    return rc;
  }

  cSerializable* get() const noexcept { return m_record; }

 private:
  cSerializable* m_record = nullptr;
};

// The synchronisation data's lock for one scope.
class SyncLock {
 public:
  SyncLock(IProductSyncData* data, bool writer) : m_data(data) { m_data->Lock(writer); }
  ~SyncLock() { m_data->Unlock(); }
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;

 private:
  IProductSyncData* m_data;
};

// Object init done: every subscriber is asked in turn until one answers a
// failure, which is the firing's answer; 0x80000040 without a dispatcher.
oru::result_t FireObjectInitDone(IEventsDispatcher* dispatcher) {
  if (dispatcher == nullptr) return oru::eUnexpected;
  const auto snapshot = EventsDispatcher::FromInterface(dispatcher)->sinks().TakeSnapshot();
  for (oru::IObject* sink : snapshot) {
    oru::result_t rc;
    try {
      rc = static_cast<IObjectInitDoneEvents*>(sink)->OnObjectInitDone();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      rc = oru::eUnexpected;
    }
    if (oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

}  // namespace

constinit const LogicRegistration kBlConstructionRegistration = product_platform::DeclareLogic<
    BlConstruction, product_platform::Requires<IInitModeProcessing, IRebootCounters>,
    product_platform::MayUse<IHostLifeCycleComponent, IReportDb, IHostStartStages>,
    product_platform::Fires<IDelayedTasksStartedEvents, IStartupFinishedEvents, IObjectInitDoneEvents,
                            IProductStartedEvents, IDelayedStartupEvents, IProductPrepareToStopEvents,
                            IProductGoingToStopEvents, IProductSettingsSetEvents, IProductSettingsChangedEvents,
                            ITracesEnabledEvents, IInitializationEvents>>({.clsid = kBlConstructionClassId});

BlConstruction::BlConstruction(product_platform::LogicContext* context)
    : LogicImpl(context, "BlConstruction"), m_facade(context->locator()) {
  RegisterMessageHandler(product_platform::message_dispatcher::kDecider,
                         product_platform::message_dispatcher::kDefaultTarget, kLifeCycleMessageClass,
                         [this](const product_platform::MessageArgs& message) { return OnMessage(message); });
  SubscribeThrough<IPowerEventsSubscription>(IPowerEvents::iid, IPowerEventsSubscription::iid,
                                             static_cast<IPowerEvents*>(this));
  if (HostInterfaceLazy(m_start_stages) != nullptr) m_first_stage_complete = false;
}

template <class I>
I* BlConstruction::HostInterfaceLazy(product_platform::InterfaceSlot<I>& slot) {
  return slot.GetOrFetch([this]() -> I* {
    void* raw = nullptr;
    if (oru::Failed(locator()->GetInterface(I::iid, 0, &raw))) return nullptr;
    return static_cast<I*>(raw);
  });
}

template <class E, class... Params, class... Args>
void BlConstruction::Fire(product_platform::EventDispatcherSlot& slot, void (E::*operation)(Params...),
                          Args&&... args) {
  product_platform::FireEvent(slot.Get(locator(), E::iid), operation, std::forward<Args>(args)...);
}

void BlConstruction::AcquireDependencies() {
  GetInterfaceLazy(m_init_mode);
  GetInterfaceLazy(m_reboot_info);
  HostInterfaceLazy(m_host_component);
  HostInterfaceLazy(m_report_db_slot);
  HostInterfaceLazy(m_start_stages);
}

IProductSyncData* BlConstruction::SyncData() {
  IProductSyncData* data = GetInterfaceLazy(m_sync_data);
  oru::Check(data != nullptr, kBlConstructionSource, 0);
  return data;
}

oru::result_t BlConstruction::InitProductLogic() {
  try {
    HostInterfaceLazy(m_host_component);
    oru::objptr_t<IReportDb> report_db;
    oru::result_t rc = locator()->GetInterface(IReportDb::iid, 0, report_db.put_void());
    if (oru::Succeeded(rc) && !report_db) rc = oru::eUnexpected;
    oru::CheckResult(rc, kBlConstructionSource, 332);
    std::lock_guard lock(state_lock());
    m_report_db = std::move(report_db);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException("Can't init product logic: ");
  }
}

// ---- IProductLifeCycle ---------------------------------------------------

oru::result_t BlConstruction::Init(std::shared_ptr<product_platform::FactoryContainer> container) {
  try {
    {
      std::lock_guard lock(state_lock());
      m_container = container;
    }
    if (m_facade.Load(context()) == platform::bl::kTestFacadeVersionMismatch) {
      throw oru::CheckResultFailedException(kBlConstructionSource, 363, platform::bl::kTestFacadeVersionMismatch);
    }
    if (IRebootCounters* reboot = GetInterfaceLazy(m_reboot_info)) {
      bool after_reboot = false;
      uint32_t start_kind = 0;
      reboot->DetectStart(&after_reboot, &start_kind);
      m_started_after_reboot = after_reboot;
      m_start_kind = start_kind;
    }
    oru::CheckResult(InitProductLogic(), kBlConstructionSource, 370);
    oru::Check(container != nullptr, kBlConstructionSource, 0);
    container->CreateAllLogics();
    const oru::result_t rc = FireObjectInitDone(m_object_init_done.Get(locator(), IObjectInitDoneEvents::iid));
    if (oru::Failed(rc)) throw ResultCheckFailed(kBlConstructionSource, 374, rc, u"ObjectInitDone signal failed");
    return oru::sOk;
  } catch (...) {
    return bv_oru::OruResultToBelvokError(ManageCurrentException("ObjectInitDone failed: "));
  }
}

oru::result_t BlConstruction::Stop() {
  return oru::CallAtBoundary(tracer(), "Stop: ", [&] {
    m_facade.Unload();
    PrepareToStop();
    return oru::sOk;
  });
}

oru::result_t BlConstruction::SetSettings(const cSerializable* settings) {
  try {
    if (settings == nullptr) throw oru::InvalidArgumentException(kBlConstructionSource, 429);
    RootRecord old_settings;
    oru::CheckResult(old_settings.Create(settings->GetSerId()), kBlConstructionSource, 429);
    IProductSyncData* data = SyncData();
    {
      SyncLock lock(data, true);
      cBLSettings* current = data->GetData()->settingsHolder->settings;
      oru::CheckResult(old_settings.get()->Assign(current, false, false), kBlConstructionSource, 436);
      oru::CheckResult(current->Assign(settings, false, false), kBlConstructionSource, 437);
    }
    if (m_settings_delivered.load()) {
      ORU_TRACE(tracer(), 700, << "OnSettingsChanged");
      Fire(m_settings_changed, &IProductSettingsChangedEvents::OnSettingsChanged,
           static_cast<const cSerializable*>(old_settings.get()), settings);
      ORU_TRACE(tracer(), 700, << "Settings were set successfully");
    }
    return oru::sOk;
  } catch (...) {
    return bv_oru::OruResultToBelvokError(ManageCurrentException("SetSettings failed"));
  }
}

oru::result_t BlConstruction::GetSettings(cSerializable* settings) {
  if (settings == nullptr || !settings->IsBasedOn(cBLBaseSettings::eIID)) return oru::eInvalidArgument;
  IProductSyncData* data = SyncData();
  oru::result_t rc;
  {
    SyncLock lock(data, false);
    rc = settings->Assign(data->GetData()->settingsHolder->settings, false, false);
  }
  ORU_TRACE(tracer(), 700,
            << "GetSettings, init mode: " << oru::detail::HexValue32(static_cast<cBLBaseSettings*>(settings)->InitMode));
  return rc;
}

// ---- IProductLifeCycleState ----------------------------------------------

oru::result_t BlConstruction::GetStartKind(uint32_t* start_kind) {
  if (start_kind == nullptr) return oru::eInvalidArgument;
  *start_kind = m_start_kind.load();
  return oru::sOk;
}

bool BlConstruction::IsInitMode() {
  IInitModeProcessing* init_mode = GetInterfaceLazy(m_init_mode);
  return init_mode != nullptr && init_mode->IsInitMode();
}

// ---- start-up --------------------------------------------------------------

oru::result_t BlConstruction::OnMessage(const product_platform::MessageArgs& message) {
  switch (message.message_id) {
    case kStartupMessageId: {
      const oru::result_t rc = Startup();
      if (oru::Failed(rc)) {
        ORU_TRACE(tracer(), 300, << "Startup returned error, err = " << oru::detail::MakeResultFormatter(rc));
      }
      return rc;
    }
    case kStartupFinishedMessageId:
      OnStartupFinishedMessage();
      return oru::sOk;
    case kPrepareToStopMessageId:
      PrepareToStop();
      return oru::sOk;
    default:
      return oru::sOk;
  }
}

oru::result_t BlConstruction::Startup() {
  ORU_TRACE(tracer(), 700, << "startup: entered");
  if (m_stop_requested.load() != 0) return kStartupAfterStop;
  std::lock_guard lock(state_lock());
  // The stop may have run whole while this waited for the state.
  if (m_stop_requested.load() != 0) return kStartupAfterStop;

  if (!m_settings_delivered.load()) {
    RootRecord copy;
    const oru::result_t created = copy.Create(cBLSettings::eIID);
    if (oru::Failed(created)) return created;
    IProductSyncData* data = SyncData();
    oru::result_t copied;
    {
      SyncLock sync(data, false);
      copied = copy.get()->Assign(data->GetData()->settingsHolder->settings, false, false);
    }
    if (oru::Failed(copied)) return oru::eUnexpected;
    ORU_TRACE(tracer(), 700, << "OnSetSettings");
    Fire(m_settings_set, &IProductSettingsSetEvents::OnSettingsSet, static_cast<const cBLSettings*>(copy.get()));
    m_settings_delivered = true;
  }

  IInitModeProcessing* init_mode = GetInterfaceLazy(m_init_mode);
  if (init_mode != nullptr && init_mode->ProcessInitMode()) return oru::eUnspecified;

  if (m_startup_done.load()) {
    ORU_TRACE(tracer(), 700, << "startup already completed");
    return oru::eAlreadyDone;
  }

  ORU_TRACE(tracer(), 700, << "startup (default mode)");
  oru::objptr_t<IRemoteClientFactory> factory;
  const oru::result_t made = locator()->GetInterface(IRemoteClientFactory::iid, kRemoteClientFactoryClassId,
                                                     factory.put_void());
  if (made != oru::sOk) return bv_oru::OruResultToBelvokError(made);
  m_remote_client_factory = std::move(factory);

  Fire(m_product_started, &IProductStartedEvents::OnProductStarted, m_start_kind.load() != kStartKindServiceRestart);
  // Planned while the start-up event is out, so that it arrives after it;
  // the start-up completes once, so it comes once per start.
  ExecuteAsync([this] {
    if (!IsStopping()) Fire(m_initialization, &IInitializationEvents::OnInitialization, nullptr);
  });
  ORU_TRACE(tracer(), 700, << "startup: done");
  m_startup_time = win32::_time64(nullptr);
  m_startup_done = true;
  CheckDelayedStart();
  return oru::sOk;
}

void BlConstruction::OnStartupFinishedMessage() {
  if (!m_startup_done.load()) return;
  ORU_TRACE(tracer(), 700, << "Startup finished event");
  Fire(m_startup_finished, &IStartupFinishedEvents::OnStartupFinished);
}

// ---- delayed start -----------------------------------------------------------

oru::result_t BlConstruction::OnStartDelayedTasks() {
  return oru::CallAtBoundary(tracer(), "OnStartDelayedTasks: ", [&] {
    ORU_TRACE(tracer(), 700, << "OnStartDelayedTasks notification");
    m_delayed_tasks_requested = true;
    CheckDelayedStart();
    return oru::sOk;
  });
}

oru::result_t BlConstruction::OnStartStageComplete(uint32_t stage) {
  if (stage == 1) {
    ORU_TRACE(tracer(), 700, << "1-st stage complete");
    m_first_stage_complete = true;
    CheckDelayedStart();
  }
  return oru::sOk;
}

void BlConstruction::CheckDelayedStart() {
  if (!m_startup_done.load() || !m_delayed_tasks_requested.load() || !m_first_stage_complete.load()) return;
  uint32_t expected = 0;
  if (!m_delayed_start_begun.compare_exchange_strong(expected, 1)) return;
  ORU_TRACE(tracer(), 700, << "Ready for delayed start");
  SubscribeThrough<IHostTracesEnabledSubscription>(IHostTracesEnabledEvents::iid, IHostTracesEnabledSubscription::iid,
                                                   static_cast<IHostTracesEnabledEvents*>(this));
  ExecuteAsync([this] { DelayedStepA(); });
}

void BlConstruction::DelayedStepA() {
  std::lock_guard lock(m_delayed_start_lock);
  if (IsStopping()) {
    ORU_TRACE(tracer(), 500, << "Ready to start delayed tasks but stop is signaled");
    return;
  }
  ORU_TRACE(tracer(), 700, << "Delayed startup started");
  ExecuteAsync([this] { DelayedStepB(); });
  Fire(m_delayed_startup, &IDelayedStartupEvents::OnDelayedStartup);
}

void BlConstruction::DelayedStepB() {
  if (IsStopping()) return;
  ORU_TRACE(tracer(), 700, << "Starting delayed persistent tasks/services");
  belvok::ObjectRef* configuration = context()->core()->GetConfigurationObject();
  auto call = [configuration](uint32_t op) {
    if (configuration == nullptr) return oru::eUnexpected;
    return belvok::ObjectOperation<ConfigurationObjectOp>(configuration, op)(configuration);
  };
  const oru::result_t services = call(kOpStartDelayedServices);
  if (oru::Failed(services)) {
    ORU_TRACE(tracer(), 300,
              << "Failed to start delayed persistent services, err = " << oru::detail::MakeResultFormatter(services));
  }
  if (IsStopping()) return;
  const oru::result_t tasks = call(kOpStartDelayedTasks);
  if (oru::Failed(tasks)) {
    ORU_TRACE(tracer(), 300,
              << "Failed to start delayed persistent tasks, err = " << oru::detail::MakeResultFormatter(tasks));
  }
  ORU_TRACE(tracer(), 700, << "All delayed tasks have been started");
  Fire(m_delayed_tasks_started, &IDelayedTasksStartedEvents::OnDelayedTasksStarted);
}

// ---- sinks -----------------------------------------------------------------

oru::result_t BlConstruction::OnSystemShutdown() {
  m_stop_signalled = true;
  return oru::sOk;
}

oru::result_t BlConstruction::OnHostTracesEnabled() {
  Fire(m_traces_enabled, &ITracesEnabledEvents::OnTracesEnabled);
  return oru::sOk;
}

bool BlConstruction::OnTaskStarting(const TaskStartRequest* request, cSerializable*) {
  if (m_startup_done.load()) return true;
  const char16_t* name = request != nullptr && request->name != nullptr ? request->name : u"";
  ORU_TRACE(tracer(), 700, << "Not started up yet. Cancel task " << name);
  return false;
}

// ---- stop ------------------------------------------------------------------

void BlConstruction::PrepareToStop() {
  uint32_t expected = 0;
  if (!m_stop_requested.compare_exchange_strong(expected, 1)) return;
  ORU_TRACE(tracer(), 700, << "PrepareToStop");

  {
    oru::objptr_t<IHostServiceControl> service_control;
    if (oru::Succeeded(locator()->GetInterface(IHostServiceControl::iid, 0, service_control.put_void())) &&
        service_control) {
      service_control->OnProductStopping();
    }
  }
  { std::lock_guard wait_for_step_a(m_delayed_start_lock); }

  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "Before sysSendMsg pm_PRODUCT_GOING_TO_STOP");
  context()->core()->ForwardToSystem(kGoingToStopMessageClass, kGoingToStopMessageId, nullptr, nullptr, nullptr);
  Fire(m_prepare_to_stop, &IProductPrepareToStopEvents::OnPrepareToStop);
  Fire(m_going_to_stop, &IProductGoingToStopEvents::OnProductGoingToStop);

  if (m_container) {
    // The container claims its release pass once; a second caller (the
    // core's own stop) waits for this one.
    m_container->ReleaseNotLongLivingLogics();
    ORU_TRACE(tracer(), 700, << "StartShutdown done.");
    m_container.reset();
  }

  if (win32::_time64(nullptr) - m_startup_time.load() > kLongRunSeconds) {
    oru::objptr_t<IHostLongRunStop> long_run;
    if (oru::Succeeded(locator()->GetInterface(IHostLongRunStop::iid, 0, long_run.put_void())) && long_run) {
      long_run->OnLongRunStop();
    }
  }
  if (m_remote_client_factory) m_remote_client_factory->Shutdown();
  ORU_TRACE(tracer(), 700, << "PrepareToStop done");
}

}  // namespace bl_lib
