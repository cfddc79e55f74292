#include "diagnostics/perfmon_session_storage.h"

#include <cstdint>

#include "diagnostics/perfmon_trace.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"

namespace product::performance {
namespace {

constexpr const char* kSource =
    "halcor_common/components/performance_monitor/source/performance_monitor_session_storage_impl";
constexpr const char* kClass = "product::performance::PerfmonSessionStorageImpl::";
constexpr const char* kValueName = "PerfMonActiveSessionId";
constexpr uint32_t kStoredSize = 20;
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
// A stored value that is no record.
constexpr oru::result_t kInvalidData = static_cast<oru::result_t>(0x8000004B);

void CheckResult(oru::result_t rc, uint32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, line, rc);
}

void Put(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get(const uint8_t* at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(at[i]) << (8 * i);
  return value;
}

}  // namespace

PerfmonSessionStorageImpl::PerfmonSessionStorageImpl(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {
  PERFMON_TRACE(tracer(), 700, kClass, "PerfmonSessionStorageImpl", << "PerfmonSessionStorage is successfully created.");
}

oru::objptr_t<IHostPersistentStorage> PerfmonSessionStorageImpl::Storage() const {
  IHostPersistentStorage* storage = nullptr;
  CheckResult(oru::GetInterface(services().locator(), &storage), __LINE__);
  oru::objptr_t<IHostPersistentStorage> held(storage);
  if (!held) throw oru::CheckFailedException(kSource, __LINE__);
  return held;
}

oru::result_t PerfmonSessionStorageImpl::StoreActiveSession(const PerfmonSessionRecord* record) {
  try {
    PERFMON_TRACE(tracer(), 700, kClass, "StoreActiveSession", << "Storing session settings...");
    if (record == nullptr) throw oru::CheckFailedException(kSource, __LINE__);
    auto storage = Storage();
    uint8_t bytes[kStoredSize];
    Put(bytes, record->id);
    Put(bytes + 4, record->traceState);
    Put(bytes + 8, record->traceLevel);
    Put(bytes + 12, record->traceType);
    Put(bytes + 16, record->maxRotationFileSizeInMb);
    CheckResult(storage->Write(kValueName, bytes, kStoredSize), __LINE__);
    CheckResult(storage->Commit(), __LINE__);
    TraceSessionSettings(*record);
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

oru::result_t PerfmonSessionStorageImpl::GetActiveSession(PerfmonSessionRecord* out) {
  try {
    PERFMON_TRACE(tracer(), 700, kClass, "GetActiveSession", << "Getting session settings...");
    if (out == nullptr) throw oru::CheckFailedException(kSource, __LINE__);
    auto storage = Storage();
    uint8_t bytes[kStoredSize];
    uint32_t size = kStoredSize;
    const oru::result_t rc = storage->Read(kValueName, bytes, &size);
    if (rc == kNotFound) {
      PERFMON_TRACE(tracer(), 700, kClass, "GetActiveSession", << "No active session");
      return kNotFound;
    }
    // Only a value of exactly one record's length is one.
    if (size != kStoredSize && (oru::Succeeded(rc) || rc == static_cast<oru::result_t>(0x80000041))) {
      PERFMON_TRACE(tracer(), 300, kClass, "GetActiveSession",
                    << "Stored session has " << size << " bytes instead of " << kStoredSize << ", not read");
      return kInvalidData;
    }
    CheckResult(rc, __LINE__);
    out->id = Get(bytes);
    out->traceState = Get(bytes + 4);
    out->traceLevel = Get(bytes + 8);
    out->traceType = Get(bytes + 12);
    out->maxRotationFileSizeInMb = Get(bytes + 16);
    TraceSessionSettings(*out);
    return 0;
  } catch (...) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

oru::result_t PerfmonSessionStorageImpl::Clear() {
  try {
    auto storage = Storage();
    const oru::result_t removed = storage->Remove(kValueName);
    if (oru::Succeeded(removed)) {
      PERFMON_TRACE(tracer(), 700, kClass, "Clear", << "Session storage was successfully emptied.");
    } else if (removed == kNotFound) {
      PERFMON_TRACE(tracer(), 700, kClass, "Clear", << "Session storage is already empty, nothing to delete...");
    }
    CheckResult(storage->Commit(), __LINE__);
    return removed;
  } catch (...) {
    return oru::ManageException(tracer(), kPerfmonContext);
  }
}

void PerfmonSessionStorageImpl::TraceSessionSettings(const PerfmonSessionRecord& record) const {
  PERFMON_TRACE(tracer(), 700, kClass, "TraceSessionSettings",
                << "Session with 'id' " << record.id << ", traceState: " << record.traceState);
  PERFMON_TRACE(tracer(), 700, kClass, "TraceSessionSettings",
                << "Session with 'id' " << record.id << ", traceLevel: " << record.traceLevel);
  PERFMON_TRACE(tracer(), 700, kClass, "TraceSessionSettings",
                << "Session with 'id' " << record.id << ", traceType: " << record.traceType);
  if (record.traceState == 2) {
    PERFMON_TRACE(tracer(), 700, kClass, "TraceSessionSettings",
                  << "Session with 'id' " << record.id << ", maxRotationFileSizeInMb: "
                  << record.maxRotationFileSizeInMb);
  }
}

}  // namespace product::performance
