/*
 * Ties an access-state subscription to the monitor's lifetime: construction subscribes a handler,
 * and the handler turns a state event into a SetDnxMembership call on the controller. Failures
 * travel as exceptions inside the code; the event callback turns them into result codes and the
 * destructor stops them. Subscribing is the last step that can fail in construction and
 * unsubscribing the first in destruction, so both members are set while events can arrive.
 */
#include "diagnostics/dnx_state_monitor.h"

#include "diagnostics/perfmon_trace.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"

namespace product::performance {
namespace {

constexpr const char* kSource = "halcor_common/components/performance_monitor/source/dnx_state_monitor_impl";
constexpr const char* kMonitorClass = "product::performance::DnxStateMonitorImpl::";
constexpr const char* kHandlerClass = "product::performance::DnxStateEventsHandler::";

void CheckResult(oru::result_t rc, uint32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, line, rc);
}

const char* StateName(uint32_t state) {
  switch (state) {
    case 0:
      return "Accessible";
    case 1:
      return "Inaccessible";
    case 2:
      return "Disabled";
    default:
      return "Unknown";
  }
}

}  // namespace

DnxStateEventsHandler::DnxStateEventsHandler(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator), m_controller(oru::GetInterfaceChecked<IPerformanceMonitorController>(locator)) {
  if (!m_controller) throw oru::CheckFailedException(kSource, __LINE__);
}

oru::result_t DnxStateEventsHandler::OnStateChanged(const product::dnx::DnxAccessState* state) {
  try {
    if (state == nullptr) throw oru::CheckFailedException(kSource, __LINE__);
    PERFMON_TRACE(tracer(), 700, kHandlerClass, "OnStateChanged",
                  << "Product dnx state changed event received, state = " << StateName(*state));
    // States 0, 1 and an unknown one such as 7 all pass true; 2 passes false.
    CheckResult(m_controller->SetDnxMembership(*state != 2), __LINE__);
    return 0;
  } catch (const std::exception&) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

DnxStateMonitorImpl::DnxStateMonitorImpl(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {
  PERFMON_TRACE(tracer(), 700, kMonitorClass, "FinalConstruct", << "Creating dnx state monitor ...");
  product::dnx::IDnxAccessStateSubscription* subscription = nullptr;
  const oru::result_t got = oru::GetInterface(locator, &subscription);
  m_subscription = oru::objptr_t<product::dnx::IDnxAccessStateSubscription>(subscription);
  // A failed lookup keeps its own code; a lookup that succeeds with a null pointer is turned into
  // 0x8000004B, so the Subscribe call below never runs on null.
  CheckResult(oru::Failed(got) ? got : (subscription == nullptr ? static_cast<oru::result_t>(0x8000004B) : 0),
              __LINE__);
  DnxStateEventsHandler* handler = nullptr;
  CheckResult(oru::CreateLocatorObject(locator, &handler), __LINE__);
  m_handler = oru::objptr_t<DnxStateEventsHandler>(handler);
  CheckResult(m_subscription->Subscribe(m_handler.get()), __LINE__);
  PERFMON_TRACE(tracer(), 700, kMonitorClass, "FinalConstruct", << "Done");
}

DnxStateMonitorImpl::~DnxStateMonitorImpl() {
  try {
    PERFMON_TRACE(tracer(), 700, kMonitorClass, "FinalRelease", << "Destroying dnx state monitor ...");
    // Must precede the resets, since it needs both pointers. If it throws, the resets are skipped
    // and the member destructors release the two objects; the catch is needed because an exception
    // leaving a destructor ends the process.
    CheckResult(m_subscription->Unsubscribe(m_handler.get()), __LINE__);
    m_subscription.reset();
    m_handler.reset();
    PERFMON_TRACE(tracer(), 700, kMonitorClass, "FinalRelease", << "Done");
  } catch (const std::exception&) {
    oru::ManageException(tracer(), kPerfmonContext);
  }
}

}  // namespace product::performance
