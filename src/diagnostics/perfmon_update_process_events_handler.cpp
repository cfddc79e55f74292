#include "diagnostics/perfmon_update_process_events_handler.h"

#include "diagnostics/perfmon_trace.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"

namespace product::performance {
namespace {

constexpr const char* kSource =
    "halcor_common/components/performance_monitor/source/perfmon_update_process_events_handler_impl";
constexpr const char* kClass = "product::performance::PerfmonUpdateProcessEventsHandlerImpl::";

}  // namespace

PerfmonUpdateProcessEventsHandlerImpl::PerfmonUpdateProcessEventsHandlerImpl(
    oru::IServiceLocator* locator, IPerformanceMonitorUpdateProcessEvents* target)
    : LocatorObjectImpl(locator), m_target(target) {
  if (m_target == nullptr) throw oru::CheckFailedException(kSource, __LINE__);
  PERFMON_TRACE(tracer(), 700, kClass, "PerfmonUpdateProcessEventsHandlerImpl",
                << "PerfmonUpdateProcessEventsHandlerImpl constructed with event id = 0x" << std::hex
                << reinterpret_cast<uintptr_t>(m_target));
}

PerfmonUpdateProcessEventsHandlerImpl::~PerfmonUpdateProcessEventsHandlerImpl() {
  PERFMON_TRACE(tracer(), 700, kClass, "~PerfmonUpdateProcessEventsHandlerImpl",
                << "PerfmonUpdateProcessEventsHandlerImpl destroyed");
}

void PerfmonUpdateProcessEventsHandlerImpl::Detach() noexcept {
  std::lock_guard hold(m_lock);
  m_target = nullptr;
}

oru::result_t PerfmonUpdateProcessEventsHandlerImpl::OnComponentUpdated(const updater::UpdatedComponent* component) {
  try {
    if (component == nullptr || component->name != u"PERF") return 0;
    // Held over the call, so that the owner's Detach waits for it.
    std::lock_guard hold(m_lock);
    PERFMON_TRACE(tracer(), 700, kClass, "OnComponentUpdated",
                  << "PERF-component is updated, handle event in perfmon events handler, event id = 0x" << std::hex
                  << reinterpret_cast<uintptr_t>(m_target));
    if (m_target == nullptr) throw oru::CheckFailedException(kSource, __LINE__);
    const oru::result_t rc = m_target->OnComponentUpdated();
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

}  // namespace product::performance
