/*
 * Keeps the tracing settings in a watched registry branch and those of the performance monitor
 * service in line, in both directions. From the branch to the service, a value change wakes a
 * callback on the registry monitor's thread; it acts when the ready value differs from the last
 * one seen, then reads the settings and passes them to the service manager through a modifier
 * object. From the service to the branch, SynchronizeSettings writes a record that differs from
 * the stored one. Both directions use the same storage object, which the constructor makes before
 * it registers the observer. Failures inside are thrown as exceptions and turned into results or
 * traces at the outer methods.
 */
#include "diagnostics/rdu_manager.h"

#include "core/public/service_manager.h"
#include "diagnostics/diagnostics_object_factory.h"
#include "diagnostics/perfmon_trace.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"

namespace product::performance {
namespace {

constexpr const char* kSource = "halcor_common/components/performance_monitor/source/rdu_manager_impl";
constexpr const char* kClass = "product::performance::RDUManagerImpl::";
constexpr const char* kModifierSource = "halcor_common/include/components/performance_monitor/rdu_manager_impl";
constexpr int32_t kLineServiceManager = 29;
// What the service manager is told about who changes the settings.
constexpr uint32_t kSettingsInitiator = 2;

// `writes` is the tail of a stream expression and starts with <<. The macro calls tracer(), so it
// works only where that name is in scope, as in the members below.
#define RDU_TRACE(method, writes) PERFMON_TRACE(tracer(), 700, kClass, method, writes)

void Check(bool condition, uint32_t line) {
  if (!condition) throw oru::CheckFailedException(kSource, line);
}

void CheckResult(oru::result_t rc, uint32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, line, rc);
}

// Puts the four values read from the branch into the service's settings.
class UniversalSettingsModifier final : public oru::ObjectImpl<IServiceSettingsModifier> {
 public:
  explicit UniversalSettingsModifier(const PerfmonServiceSettings& values) : m_values(values) {}

  oru::result_t Modify(void* settings, oru::types::serid_t serid) override {
    // The record arrives untyped, so its serialisation id is checked before the cast; a null or
    // foreign record is refused untouched.
    if (settings == nullptr || serid != PerfmonServiceSettings::serid) return kServiceSettingsNotSupported;
    *static_cast<PerfmonServiceSettings*>(settings) = m_values;
    return 0;
  }

 private:
  ~UniversalSettingsModifier() override = default;

  // A copy, so the modifier does not depend on the lifetime of the caller's record.
  PerfmonServiceSettings m_values;
};

}  // namespace

RDUManagerImpl::RDUManagerImpl(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {
  RDU_TRACE("FinalConstruct", << "Initializing perfmon registry manager...");
  RDUSettingsStorageImpl* storage = nullptr;
  CheckResult(oru::CreateLocatorObject(locator, &storage), __LINE__);
  m_storage = oru::objptr_t<IRDUSettingsStorage>(storage);
  Check(m_storage.get() != nullptr, __LINE__);
  // Read before the observer is added, so that the first event has a value to be compared with.
  // Settings already in the branch at this point are not transmitted; only a later change of the
  // ready value does that.
  CheckResult(m_storage->ReadReadyKey(&m_lastReady), __LINE__);
  MakeRegistryMonitor();
  registry_monitor::RegistryObserverParams params;
  params.path = kRDUSettingsKeyPath;
  // Captures a bare `this` and holds no reference, which is why the destructor has to wait for the
  // observer's removal before the members go.
  params.callback = [this] { OnTraceSettingsUpdated(); };
  params.notifyFlags = registry_monitor::kNotifyValueChanges;
  params.keyOperationMode = registry_monitor::KeyOperationMode::Open;
  CheckResult(m_monitor->AddObserver(params, &m_observerId), __LINE__);
  RDU_TRACE("FinalConstruct", << "Perfmon registry manager is inited successfully.");
}

RDUManagerImpl::~RDUManagerImpl() {
  try {
    RDU_TRACE("FinalRelease", << "Deinitialize perfmon registry monitor.");
    // Zero means that no observer was registered. The wait ends once the monitoring thread no
    // longer uses the callback.
    if (m_observerId != 0) {
      Check(m_monitor.get() != nullptr, __LINE__);
      CheckResult(m_monitor->DeleteObserverAndWait(&m_observerId), __LINE__);
      m_observerId = 0;
    }
  } catch (const std::exception&) {
    oru::ManageException(tracer(), kPerfmonContext);
  }
  // The monitor goes before the storage, because its callback reads through the storage.
  m_monitor.reset();
  m_storage.reset();
}

// Gets the monitor in three steps: object factory, monitor factory, monitor. Each pointer is
// handed to an owner as soon as its call has succeeded, so a later throw still releases it.
void RDUManagerImpl::MakeRegistryMonitor() {
  oru::IObjectFactory* raw_factory = nullptr;
  CheckResult(diagnostics::GetRegistryMonitorObjectFactory(services().locator(),
                                                           registry_monitor::kRegistryMonitorFactoryClassId,
                                                           &raw_factory),
              __LINE__);
  const oru::objptr_t<oru::IObjectFactory> factory(raw_factory);
  Check(factory.get() != nullptr, __LINE__);
  registry_monitor::IRegistryMonitorFactory* raw_monitors = nullptr;
  CheckResult(factory->CreateInstance(services().locator(), registry_monitor::IRegistryMonitorFactory::iid,
                                      reinterpret_cast<void**>(&raw_monitors)),
              __LINE__);
  const oru::objptr_t<registry_monitor::IRegistryMonitorFactory> monitors(raw_monitors);
  Check(monitors.get() != nullptr, __LINE__);
  registry_monitor::IRegistryMonitor* monitor = nullptr;
  CheckResult(monitors->CreateRegistryMonitor(&monitor), __LINE__);
  m_monitor = oru::objptr_t<registry_monitor::IRegistryMonitor>(monitor);
  Check(m_monitor.get() != nullptr, __LINE__);
}

// Runs on the monitoring thread; standard exceptions are handled here and do not reach the
// monitor.
void RDUManagerImpl::OnTraceSettingsUpdated() {
  try {
    Check(m_storage.get() != nullptr, __LINE__);
    if (!IsReadyKeyUpdated()) {
      RDU_TRACE("OnTraceSettingsUpdated", << "Ignoring registry event, trace ready key is not updated.");
      return;
    }
    RDU_TRACE("OnTraceSettingsUpdated", << "Trace ready key is updated, transmit settings to Perfmon service.");
    PerfmonServiceSettings settings{};
    CheckResult(m_storage->ReadSettings(&settings), __LINE__);
    if (!IsTracingAvailable()) {
      RDU_TRACE("OnTraceSettingsUpdated",
                << "RDU tried to update settings while tracing is not available, ignoring.");
      // Only the state is switched off: a record of state 2, level 5, type 1, size 100 goes back
      // as 0, 5, 1, 100. The service is not called.
      settings.traceState = 0;
      CheckResult(m_storage->WriteSettings(&settings), __LINE__);
      return;
    }
    UpdatePerformanceMonitorServiceSettings(settings);
  } catch (const std::exception&) {
    oru::ManageException(tracer(), kPerfmonContext);
  }
}

// Any difference counts, not just a larger value: with 5 remembered, reading 5 gives false, while
// 6 or 4 gives true and is remembered. The new value is kept before the settings are read, so one
// ready value is acted on at most once.
bool RDUManagerImpl::IsReadyKeyUpdated() {
  uint32_t ready = 0;
  CheckResult(m_storage->ReadReadyKey(&ready), __LINE__);
  if (ready == m_lastReady) return false;
  m_lastReady = ready;
  return true;
}

bool RDUManagerImpl::IsTracingAvailable() {
  IPerformanceMonitorService* raw = nullptr;
  CheckResult(oru::GetInterface(services().locator(), &raw), __LINE__);
  const oru::objptr_t<IPerformanceMonitorService> service(raw);
  Check(service.get() != nullptr, __LINE__);
  uint32_t state = kPerfmonUnavailable;
  CheckResult(service->GetRuntimeState(&state), __LINE__);
  // A busy service counts as available.
  return state != kPerfmonUnavailable;
}

void RDUManagerImpl::UpdatePerformanceMonitorServiceSettings(const PerfmonServiceSettings& settings) {
  IServiceManager* raw = nullptr;
  oru::result_t got = oru::GetInterface(services().locator(), &raw);
  const oru::objptr_t<IServiceManager> manager(raw);
  // A call that succeeds without giving an object is treated as a failure, so the manager is not
  // null further down.
  if (oru::Succeeded(got) && !manager) got = oru::eUnexpected;
  if (oru::Failed(got)) {
    oru::detail::TraceFailedResult(tracer(),
                                   {kModifierSource, kLineServiceManager,
                                    "oru::GetInterface(sl, serviceManager.Ref())", "ORU_SUCCEEDED(_result)"},
                                   got);
    // This failure is traced, not thrown, so the callback ends normally.
    return;
  }
  const oru::objptr_t<UniversalSettingsModifier> modifier(new UniversalSettingsModifier(settings));
  uint32_t ignored = 0;
  // A failure to apply the settings is the service manager's to report.
  manager->UpdateServiceSettings(kPerformanceMonitorServiceClassId, kSettingsInitiator, modifier.get(), &ignored);
}

oru::result_t RDUManagerImpl::SynchronizeSettings(const PerfmonServiceSettings* settings) {
  try {
    Check(m_storage.get() != nullptr, __LINE__);
    Check(settings != nullptr, __LINE__);
    PerfmonServiceSettings stored{};
    CheckResult(m_storage->ReadSettings(&stored), __LINE__);
    // Compares all four fields; a difference in one, such as level 3 against 4, hands the whole
    // record to the storage.
    if (stored == *settings) {
      RDU_TRACE("SynchronizeSettings", << "No RDU & Service synchronization is needed, data is the same");
    } else {
      RDU_TRACE("SynchronizeSettings", << "Synchronizing RDU data with service data...");
      m_storage->WriteSettings(settings);
    }
    return 0;
  } catch (const std::exception&) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

}  // namespace product::performance
