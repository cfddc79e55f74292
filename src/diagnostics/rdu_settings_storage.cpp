/*
 * Each public call is broken into one storage call per named 32-bit value, on a storage that the
 * constructor opens and the object holds for life. The helpers throw on a failed result;
 * ReadSettings, WriteSettings and ReadReadyKey turn that exception into a result code, while one
 * thrown in the constructor goes on to the creator. No lock is taken and the four values do not
 * move as one step, so a concurrent writer can leave a reader with a mix of old and new values.
 */
#include "diagnostics/rdu_settings_storage.h"

#include "diagnostics/perfmon_trace.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/variant.h"

namespace product::performance {
namespace {

constexpr const char* kSource = "halcor_common/components/performance_monitor/source/rdu_settings_storage_impl";
constexpr const char* kClass = "product::performance::RDUSettingsStorageImpl::";

#define STORAGE_TRACE(method, writes) PERFMON_TRACE(tracer(), 700, kClass, method, writes)

void Check(bool condition, uint32_t line) {
  if (!condition) throw oru::CheckFailedException(kSource, line);
}

// The line is the caller's __LINE__, handed down through ReadValue and WriteValue too, so the
// exception tells which value failed.
void CheckResult(oru::result_t rc, uint32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, line, rc);
}

oru::objptr_t<oru::IStorage> OpenBranch(oru::IServiceLocator* locator) {
  oru::IRegistryStorageFactory* raw = nullptr;
  CheckResult(oru::GetInterface(locator, &raw), __LINE__);
  const oru::objptr_t<oru::IRegistryStorageFactory> factory(raw);
  Check(factory.get() != nullptr, __LINE__);
  oru::IStorage* storage = nullptr;
  CheckResult(factory->CreateRegistryStorage(kRDUSettingsKeyPath, &storage, 0), __LINE__);
  oru::objptr_t<oru::IStorage> held(storage);
  // A success result with a null pointer is refused as well, so a constructed object has a storage
  // to call.
  Check(held.get() != nullptr, __LINE__);
  return held;
}

constexpr const char* kTraceState = "TraceState";
constexpr const char* kTraceLevel = "TraceLevel";
constexpr const char* kTraceType = "TraceType";
constexpr const char* kMaxRotationFileSize = "MaximumRotationFileSizeInMb";
constexpr const char* kTraceReady = "TraceReady";

}  // namespace

RDUSettingsStorageImpl::RDUSettingsStorageImpl(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator), m_storage(OpenBranch(locator)) {}

uint32_t RDUSettingsStorageImpl::ReadValue(const char* name, uint32_t line) {
  oru::variant_t value;
  CheckResult(m_storage->GetValue(name, &value, 0), line);
  // A value of another type is a std::bad_cast, caught at the boundary.
  return value.get<uint32_t>();
}

void RDUSettingsStorageImpl::WriteValue(const char* name, uint32_t value, uint32_t line) {
  CheckResult(m_storage->SetValue(name, oru::variant_t(value), 0), line);
}

void RDUSettingsStorageImpl::TraceSettings(const char* method, const char* caption,
                                           const PerfmonServiceSettings& settings) {
  STORAGE_TRACE(method, << caption << "traceState: " << settings.traceState << ", traceLevel: " << settings.traceLevel
                        << ", traceType: " << settings.traceType
                        << ", maxRotationFileSizeInMb: " << settings.maxRotationFileSizeInMb);
}

oru::result_t RDUSettingsStorageImpl::ReadSettings(PerfmonServiceSettings* out) {
  try {
    Check(out != nullptr, __LINE__);
    STORAGE_TRACE("ReadSettings", << "Reading settings from RDU registry branch...");
    // The values gather in a local first: if "TraceType" is missing, the throw comes before *out
    // is assigned and the caller's struct keeps its old content.
    PerfmonServiceSettings read;
    read.traceState = ReadValue(kTraceState, __LINE__);
    read.traceLevel = ReadValue(kTraceLevel, __LINE__);
    read.traceType = ReadValue(kTraceType, __LINE__);
    read.maxRotationFileSizeInMb = ReadValue(kMaxRotationFileSize, __LINE__);
    *out = read;
    TraceSettings("ReadSettings", "Settings from RDU branch: ", read);
    return 0;
  } catch (const std::exception&) {
    // ManageException is given no exception object, so it has to be called while the handler is
    // still active.
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

oru::result_t RDUSettingsStorageImpl::WriteSettings(const PerfmonServiceSettings* settings) {
  try {
    Check(settings != nullptr, __LINE__);
    TraceSettings("WriteSettings", "Settings to write to RDU branch:", *settings);
    // Written in turn with no undo: if the third write fails, traceState and traceLevel are
    // already new while the other two keep their old values.
    WriteValue(kTraceState, settings->traceState, __LINE__);
    WriteValue(kTraceLevel, settings->traceLevel, __LINE__);
    WriteValue(kTraceType, settings->traceType, __LINE__);
    WriteValue(kMaxRotationFileSize, settings->maxRotationFileSizeInMb, __LINE__);
    STORAGE_TRACE("WriteSettings", << "Settings to RDU branch are written");
    return 0;
  } catch (const std::exception&) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

oru::result_t RDUSettingsStorageImpl::ReadReadyKey(uint32_t* out) {
  try {
    Check(out != nullptr, __LINE__);
    *out = ReadValue(kTraceReady, __LINE__);
    STORAGE_TRACE("ReadReadyKey", << "Ready key is " << *out);
    return 0;
  } catch (const std::exception&) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

}  // namespace product::performance
