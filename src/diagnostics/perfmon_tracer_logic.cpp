#include "diagnostics/perfmon_tracer_logic.h"

#include "diagnostics/perfmon_trace.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"

namespace product::performance {
namespace {

constexpr const char* kSource =
    "halcor_common/components/performance_monitor/source/performance_monitor_tracer_logic_impl";
constexpr const char* kClass = "product::performance::PerfmonTracerLogicImpl::";
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);

void Check(bool condition, uint32_t line) {
  if (!condition) throw oru::CheckFailedException(kSource, line);
}

void CheckResult(oru::result_t rc, uint32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, line, rc);
}

template <class I>
oru::objptr_t<I> Obtain(oru::IServiceLocator* locator, uint32_t line) {
  I* raw = nullptr;
  CheckResult(oru::GetInterface(locator, &raw), line);
  oru::objptr_t<I> held(raw);
  Check(held.get() != nullptr, line);
  return held;
}

}  // namespace

PerfmonTracerLogicImpl::PerfmonTracerLogicImpl(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator),
      m_tracing(Obtain<IRazirivurarARI>(locator, __LINE__)),
      m_storage(Obtain<IPerfmonSessionStorage>(locator, __LINE__)) {}

oru::result_t PerfmonTracerLogicImpl::ChangeTracingState(const PerfmonServiceSettings* settings) {
  try {
    Check(m_storage.get() != nullptr, __LINE__);
    Check(settings != nullptr, __LINE__);
    PerfmonSessionRecord current{};
    const oru::result_t rc = m_storage->GetActiveSession(&current);
    if (rc == kNotFound) {
      PERFMON_TRACE(tracer(), 700, kClass, "ChangeTracingState",
                    << "No currently active session was found in Perfmon service session storage.");
      if (settings->traceState == 0) {
        PERFMON_TRACE(tracer(), 700, kClass, "ChangeTracingState", << "Tracing is already disabled, nothing to do...");
      } else {
        StartTracing(*settings);
        PERFMON_TRACE(tracer(), 700, kClass, "ChangeTracingState", << "Perfmon tracing started successfully.");
      }
      return 0;
    }
    if (current.traceState == settings->traceState && current.traceLevel == settings->traceLevel &&
        current.traceType == settings->traceType &&
        current.maxRotationFileSizeInMb == settings->maxRotationFileSizeInMb) {
      PERFMON_TRACE(tracer(), 700, kClass, "ChangeTracingState",
                    << "New session is similar to the current, continue tracing");
      return 0;
    }
    StopTracing();
    if (settings->traceState != 0) {
      StartTracing(*settings);
      PERFMON_TRACE(tracer(), 700, kClass, "ChangeTracingState",
                    << "New tracing session started successfully after stopping the previous session.");
    }
    return 0;
  } catch (const std::exception&) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

void PerfmonTracerLogicImpl::StartTracing(const PerfmonServiceSettings& settings) {
  PERFMON_TRACE(tracer(), 700, kClass, "StartTracing", << "Starting new session...");
  Check(m_tracing.get() != nullptr && m_storage.get() != nullptr, __LINE__);
  const uint32_t type = settings.traceLevel != 0 ? 2 : 1;
  uint32_t flags = 0;
  if (settings.traceType == 1) flags |= 0x10000;
  if (settings.traceState == 2) flags |= 0x20000;
  const uint32_t file_size = settings.traceState == 2 ? settings.maxRotationFileSizeInMb : 0;
  PERFMON_TRACE(tracer(), 700, kClass, "StartTracing",
                << "Settings to RazirivurarARI: traceType = " << type << ", traceFlags = " << "0x" << std::hex << flags
                << std::dec << ", fileSize = " << file_size);
  uint32_t id = 0;
  CheckResult(m_tracing->StartSession(type, flags, file_size, &id), __LINE__);
  const PerfmonSessionRecord record{id, settings.traceState, settings.traceLevel, settings.traceType,
                                    settings.maxRotationFileSizeInMb};
  CheckResult(m_storage->StoreActiveSession(&record), __LINE__);
}

void PerfmonTracerLogicImpl::StopTracing() {
  PERFMON_TRACE(tracer(), 700, kClass, "StopTracing", << "Stopping tracing...");
  Check(m_tracing.get() != nullptr && m_storage.get() != nullptr, __LINE__);
  PerfmonSessionRecord record{};
  CheckResult(m_storage->GetActiveSession(&record), __LINE__);
  // Stopped before the record goes, so that a session that goes on running
  // stays recorded and no second one is started beside it.
  const oru::result_t stopped = m_tracing->StopSession(record.id);
  if (oru::Failed(stopped) && stopped != kNotFound) throw oru::CheckResultFailedException(kSource, __LINE__, stopped);
  if (oru::Succeeded(stopped)) CheckResult(m_tracing->CloseSession(record.id), __LINE__);
  CheckResult(m_storage->Clear(), __LINE__);
  PERFMON_TRACE(tracer(), 700, kClass, "StopTracing", << "Tracing successfully stopped");
}

}  // namespace product::performance
