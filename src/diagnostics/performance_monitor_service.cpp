#include "diagnostics/performance_monitor_service.h"

#include "diagnostics/perfmon_trace.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"

namespace product::performance {
namespace {

constexpr const char* kSource = "halcor_common/components/performance_monitor/source/performance_monitor_service_impl";
constexpr const char* kClass = "product::performance::PerformanceMonitorServiceImpl::";

#define SERVICE_TRACE(level, method, writes) PERFMON_TRACE(tracer(), level, kClass, method, writes)

void Check(bool condition, uint32_t line) {
  if (!condition) throw oru::CheckFailedException(kSource, line);
}

void CheckResult(oru::result_t rc, uint32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, line, rc);
}

constexpr oru::result_t kAlreadyDone = static_cast<oru::result_t>(0x80000067);
constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
constexpr oru::result_t kInvalidArgument = static_cast<oru::result_t>(0x80000046);
constexpr oru::result_t kUnspecified = static_cast<oru::result_t>(0x8000004B);

}  // namespace

// The settings' descriptor, for lookups by serid.
[[maybe_unused]] const oru::SerDescriptorPublication kPerfmonServiceSettingsPublication(
    &PerfmonServiceSettings_SerObjTraits::descriptor);

oru::result_t UpdateEventsSubscription::Subscribe(oru::IServiceLocator* locator, oru::IObject* sink) {
  updater::IUpdateProcessEventsSubscription* subscription = nullptr;
  const oru::result_t got = oru::GetInterface(locator, &subscription);
  if (oru::Failed(got)) return got;
  oru::objptr_t<updater::IUpdateProcessEventsSubscription> hold(subscription);
  if (m_subscription || m_sink != nullptr) return kAlreadyDone;
  m_subscription = std::move(hold);
  const oru::result_t rc = m_subscription->Subscribe(sink);
  if (oru::Failed(rc)) {
    m_subscription.reset();
    return rc;
  }
  m_sink = sink;
  return rc;
}

oru::result_t UpdateEventsSubscription::Reset() {
  oru::objptr_t<updater::IUpdateProcessEventsSubscription> subscription = std::move(m_subscription);
  oru::IObject* sink = m_sink;
  m_sink = nullptr;
  if (!subscription || sink == nullptr) return 0;
  return subscription->Unsubscribe(sink);
}

PerformanceMonitorServiceImpl::~PerformanceMonitorServiceImpl() {
  SERVICE_TRACE(700, "~PerformanceMonitorServiceImpl", << "PerformanceMonitorServiceImpl destroyed.");
  m_subscription.Reset();
  if (m_handler) m_handler->Detach();
  m_handler.reset();
  m_logic.reset();
}

oru::result_t PerformanceMonitorServiceImpl::Construct(const PerfmonServiceSettings* settings) {
  try {
    SERVICE_TRACE(700, "Construct", << "Construct called");
    Check(settings != nullptr, __LINE__);
    m_settings = *settings;
    SERVICE_TRACE(700, "Construct",
                  << "Constructing perfmon-service with traceState: " << m_settings.traceState
                  << ", traceType: " << m_settings.traceType);
    if (m_settings.traceType != 1 && m_settings.traceState != 0) m_settings.traceState = 0;
    SERVICE_TRACE(700, "Construct", << "Perfmon service successfully constructed");
    return 0;
  } catch (...) {
    SERVICE_TRACE(300, "Construct", << "Perfmon service construction error happened.");
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

oru::result_t PerformanceMonitorServiceImpl::Start() {
  try {
    SERVICE_TRACE(700, "Start", << "Starting performance monitor service...");
    RegisterServiceForPerfUpdateEvents();
    if (oru::Failed(InitializePerfmonTraceLogic())) {
      SERVICE_TRACE(700, "Start",
                    << "Unable to get PerfmonTraceLogic interface... Bases are corrupted, but service start continues.");
    } else {
      SERVICE_TRACE(700, "Start", << "PERF interface is available");
      ApplySettingsToTracerLogic(m_settings);
    }
    SERVICE_TRACE(700, "Start", << "Performance monitor service started");
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

void PerformanceMonitorServiceImpl::RegisterServiceForPerfUpdateEvents() {
  SERVICE_TRACE(700, "RegisterServiceForPerfUpdateEvents", << "Register perfmon service for PERF-update events...");
  PerfmonUpdateProcessEventsHandlerImpl* handler = nullptr;
  CheckResult(oru::CreateLocatorObject(services().locator(), &handler,
                                       static_cast<IPerformanceMonitorUpdateProcessEvents*>(this)),
              __LINE__);
  oru::objptr_t<PerfmonUpdateProcessEventsHandlerImpl> made(handler);
  Check(made.get() != nullptr, __LINE__);
  CheckResult(m_subscription.Subscribe(services().locator(), static_cast<updater::IUpdateProcessEvents*>(made.get())),
              __LINE__);
  // Only the subscribed handler is kept: it is the one to detach at the end.
  m_handler = std::move(made);
  SERVICE_TRACE(700, "RegisterServiceForPerfUpdateEvents",
                << "Perfmon service is successfully registered for PERF-update events.");
}

oru::result_t PerformanceMonitorServiceImpl::InitializePerfmonTraceLogic() {
  try {
    SERVICE_TRACE(700, "InitializePerfmonTraceLogic", << "Initialize tracing logic...");
    Check(m_state.load() == kPerfmonUnavailable, __LINE__);
    Check(m_logic.get() == nullptr, __LINE__);
    IPerfmonTracerLogic* logic = nullptr;
    CheckResult(oru::GetInterface(services().locator(), &logic), __LINE__);
    m_logic = oru::objptr_t<IPerfmonTracerLogic>(logic);
    Check(logic != nullptr, __LINE__);
    m_state.store(kPerfmonAvailable);
    SERVICE_TRACE(700, "InitializePerfmonTraceLogic", << "Logic initialized...");
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

void PerformanceMonitorServiceImpl::ApplySettingsToTracerLogic(const PerfmonServiceSettings& settings) {
  m_state.store(kPerfmonBusy);
  try {
    CheckResult(m_logic->ChangeTracingState(&settings), __LINE__);
  } catch (...) {
    m_state.store(kPerfmonAvailable);
    throw;
  }
  m_state.store(kPerfmonAvailable);
}

oru::result_t PerformanceMonitorServiceImpl::SetSettings(const PerfmonServiceSettings* settings) {
  try {
    std::lock_guard hold(m_lock);
    SERVICE_TRACE(700, "SetSettings", << "SetSettings called");
    if (m_state.load() == kPerfmonUnavailable) {
      SERVICE_TRACE(700, "SetSettings", << "Performance monitor service in unavailable state");
      return kNotReady;
    }
    if (m_logic.get() == nullptr) {
      SERVICE_TRACE(700, "SetSettings", << "Perfmon service interfaces are unavailable, return from SetSettings");
      return 1;
    }
    if (settings == nullptr) {
      SERVICE_TRACE(700, "SetSettings", << "SetSettings: settings are null");
      return kInvalidArgument;
    }
    ApplySettingsToTracerLogic(*settings);
    m_settings = *settings;
    SERVICE_TRACE(700, "SetSettings", << "Settings applied");
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

oru::result_t PerformanceMonitorServiceImpl::GetSettings(PerfmonServiceSettings* out) {
  try {
    std::lock_guard hold(m_lock);
    SERVICE_TRACE(700, "GetSettings", << "GetSettings called");
    if (out == nullptr) {
      SERVICE_TRACE(700, "GetSettings", << "GetSettings: settings argument is null");
      return kInvalidArgument;
    }
    *out = m_settings;
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

oru::result_t PerformanceMonitorServiceImpl::GetRuntimeState(uint32_t* state) {
  const uint32_t now = m_state.load();
  if (state != nullptr) *state = now;
  TracePerfmonRuntimeState(now);
  return 0;
}

oru::result_t PerformanceMonitorServiceImpl::OnComponentUpdated() {
  try {
    std::lock_guard hold(m_lock);
    SERVICE_TRACE(700, "OnComponentUpdated", << "PERF-component updated");
    if (m_state.load() == kPerfmonAvailable) {
      SERVICE_TRACE(700, "OnComponentUpdated", << "PERF-component updated, but interface already exists...");
      return 0;
    }
    SERVICE_TRACE(700, "OnComponentUpdated", << "Trying to get service interfaces");
    if (oru::Failed(InitializePerfmonTraceLogic())) {
      SERVICE_TRACE(700, "OnComponentUpdated", << "Unable to get new interfaces.");
      return kUnspecified;
    }
    SERVICE_TRACE(700, "OnComponentUpdated", << "Perfmon interfaces are available");
    return 0;
  } catch (...) {
    SERVICE_TRACE(300, "OnComponentUpdated", << "Perfmon interfaces are NOT available");
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

oru::result_t PerformanceMonitorServiceImpl::Shutdown() {
  try {
    SERVICE_TRACE(700, "Shutdown", << "Shutting down Perfmon Service...");
    CheckResult(m_subscription.Reset(), __LINE__);
    if (m_handler) m_handler->Detach();
    m_handler.reset();
    std::lock_guard hold(m_lock);
    m_logic.reset();
    SERVICE_TRACE(700, "Shutdown", << "Service shutdown completed");
    return 0;
  } catch (...) {
    SERVICE_TRACE(300, "Shutdown",
                  << "Unable to shut down Perfmon Service, unsubscribe from PERF-component events was unsuccessful.");
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

void TracePerfmonRuntimeState(uint32_t state) noexcept {
  ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 700,
            << "prod_perf_mon\t[product::performance::TracePerfmonRuntimeState] Perfmon service runtime state is: "
            << state << ", Unavailable(" << 0 << ")" << ", Available(" << 1 << ")" << ", Busy(" << 2 << ").");
}

}  // namespace product::performance
