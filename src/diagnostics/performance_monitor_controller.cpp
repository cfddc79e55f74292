#include "diagnostics/performance_monitor_controller.h"

#include "diagnostics/perfmon_trace.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"

namespace product::performance {
namespace {

constexpr const char* kSource =
    "halcor_common/components/performance_monitor/source/performance_monitor_controller_impl";
constexpr const char* kClass = "product::performance::PerformanceMonitorControllerImpl::";

#define CONTROLLER_TRACE(method, writes) PERFMON_TRACE(tracer(), 700, kClass, method, writes)

void Check(bool condition, uint32_t line) {
  if (!condition) throw oru::CheckFailedException(kSource, line);
}

void CheckResult(oru::result_t rc, uint32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, line, rc);
}

}  // namespace

PerformanceMonitorControllerImpl::PerformanceMonitorControllerImpl(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator) {
  CONTROLLER_TRACE("FinalConstruct", << "Register controller for PERF-component update events...");
  PerfmonUpdateProcessEventsHandlerImpl* handler = nullptr;
  CheckResult(oru::CreateLocatorObject(locator, &handler, static_cast<IPerformanceMonitorUpdateProcessEvents*>(this)),
              __LINE__);
  m_handler = oru::objptr_t<PerfmonUpdateProcessEventsHandlerImpl>(handler);
  Check(m_handler.get() != nullptr, __LINE__);
  CheckResult(m_subscription.Subscribe(locator, static_cast<updater::IUpdateProcessEvents*>(m_handler.get())),
              __LINE__);
  CONTROLLER_TRACE("FinalConstruct",
                   << "Performance Monitor controller created and successfully registered for PERF-component events.");
}

PerformanceMonitorControllerImpl::~PerformanceMonitorControllerImpl() {
  try {
    SetMonitoringEnabled(false);
    CheckResult(m_subscription.Reset(), __LINE__);
    m_handler->Detach();
    m_handler.reset();
    CONTROLLER_TRACE("FinalRelease", << "Performance Monitor controller destroyed");
  } catch (...) {
    oru::ManageException(tracer(), kPerfmonContext);
  }
  // Also when the unsubscription failed: the host may still call the handler.
  if (m_handler) m_handler->Detach();
  m_monitoring.reset();
}

oru::result_t PerformanceMonitorControllerImpl::SetMonitoringEnabled(bool enabled) {
  std::lock_guard hold(m_lock);
  CONTROLLER_TRACE("SetMonitoringEnabled", << "Enabled = " << (enabled ? 1 : 0));
  m_requestedEnable = enabled;
  m_requestMade = true;
  UpdateMonitoringState();
  return 0;
}

oru::result_t PerformanceMonitorControllerImpl::SetDnxMembership(bool member) {
  std::lock_guard hold(m_lock);
  CONTROLLER_TRACE("SetDnxMembership", << "Enabled = " << (member ? 1 : 0));
  m_dnxMember = member;
  UpdateMonitoringState();
  return 0;
}

oru::result_t PerformanceMonitorControllerImpl::IsMonitoringStarted(bool* out) {
  std::lock_guard hold(m_lock);
  if (out != nullptr) *out = m_state == kStarted;
  return 0;
}

oru::result_t PerformanceMonitorControllerImpl::OnComponentUpdated() {
  std::lock_guard hold(m_lock);
  CONTROLLER_TRACE("OnComponentUpdated", << "Updating performance monitor state...");
  UpdateMonitoringState();
  return 0;
}

oru::result_t PerformanceMonitorControllerImpl::UpdateMonitoringState() {
  try {
    if (!ShouldOperateOnThisOs()) {
      CONTROLLER_TRACE("UpdateMonitoringState", << "Performance Monitor shouldn't operate on this OS");
      return 0;
    }
    enum { kNone, kEnable, kDisable };
    const int requested = !m_requestMade ? kNone : (m_requestedEnable ? kEnable : kDisable);
    const char* const m = "UpdateMonitoringState";
    if (m_state == kNotStarted) {
      if (requested == kEnable && !m_dnxMember) {
        CONTROLLER_TRACE(m, << "[Start] Performance Monitor cannot be started started because DNX is disabled");
      } else if (requested == kEnable) {
        CONTROLLER_TRACE(m, << "[Start] Starting Performance Monitor ...");
        if (oru::Failed(InitPerfMon())) {
          CONTROLLER_TRACE(m, << "[Start] Not started, interfaces are unavailable");
        } else {
          CONTROLLER_TRACE(m, << "[Start] Done");
          m_state = kStarted;
        }
      } else if (requested == kDisable) {
        CONTROLLER_TRACE(m, << "[Stop] Stopping Performance Monitor before it was enabled ...");
        m_state = kStopped;
        CONTROLLER_TRACE(m, << "[Stop] Done");
      } else {
        CONTROLLER_TRACE(m, << "No state changes should be made");
      }
    } else if (m_state == kStarted) {
      if (requested == kEnable && m_dnxMember) {
        CONTROLLER_TRACE(m, << "[Start] Performance Monitor is already started");
      } else if (requested == kEnable) {
        CONTROLLER_TRACE(m, << "[Pause] Pausing Performance Monitor because DNX is disabled ...");
        CheckResult(DeinitPerfMon(), __LINE__);
        CONTROLLER_TRACE(m, << "[Pause] Done");
        m_state = kNotStarted;
      } else if (requested == kDisable) {
        CONTROLLER_TRACE(m, << "[Stop] Stopping Performance Monitor ...");
        CheckResult(DeinitPerfMon(), __LINE__);
        CONTROLLER_TRACE(m, << "[Stop] Done");
        m_state = kStopped;
      }
    } else if (m_state == kStopped) {
      if (requested == kEnable) {
        CONTROLLER_TRACE(m, << "[Start] Performance Monitor cannot be started after it was stopped");
      } else if (requested == kDisable) {
        CONTROLLER_TRACE(m, << "[Stop] Performance Monitor is already stopped");
      }
    }
    return 0;
  } catch (const std::exception&) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

bool PerformanceMonitorControllerImpl::ShouldOperateOnThisOs() {
  try {
    IOsDetector* detector = nullptr;
    CheckResult(oru::GetInterface(services().locator(), &detector), __LINE__);
    oru::objptr_t<IOsDetector> held(detector);
    Check(held.get() != nullptr, __LINE__);
    return !held->IsServerOs();
  } catch (const std::exception&) {
    oru::ManageException(tracer(), kPerfmonContext);
    return false;
  }
}

oru::result_t PerformanceMonitorControllerImpl::InitPerfMon() {
  try {
    oru::IObject* monitoring = nullptr;
    const oru::result_t rc = services().locator()->GetInterface(kMonitoringInterfaceId, 0,
                                                                reinterpret_cast<void**>(&monitoring));
    if (oru::Failed(rc) || monitoring == nullptr) {
      if (monitoring != nullptr) monitoring->Release();
      CONTROLLER_TRACE("InitPerfMon", << "Performance Monitor not started");
      return static_cast<oru::result_t>(0x8000004B);
    }
    m_monitoring = oru::objptr_t<oru::IObject>(monitoring);
    CONTROLLER_TRACE("InitPerfMon", << "Performance Monitor started");
    return 0;
  } catch (const std::exception&) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

oru::result_t PerformanceMonitorControllerImpl::DeinitPerfMon() {
  m_monitoring.reset();
  m_state = kStopped;
  CONTROLLER_TRACE("DeinitPerfMon", << "Performance Monitor stopped");
  return 0;
}

}  // namespace product::performance
