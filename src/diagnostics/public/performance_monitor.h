// The performance monitor's service: its settings record and interfaces, and
// the tracing logic it drives.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/ishutdown.h"
#include "runtime/ser_descriptor.h"
#include "updates/public/updater_events.h"

namespace product::performance {

inline constexpr oru::clsid_t kPerformanceMonitorServiceClassId = 0x50B9368F;

struct PerfmonServiceSettings {
  static constexpr uint32_t serid = 0x18B6DAC2;

  uint32_t traceState = 0;  // 0 off, 1 on, 2 on with rotation of the trace file
  uint32_t traceLevel = 0;
  uint32_t traceType = 0;
  uint32_t maxRotationFileSizeInMb = 0;

  friend bool operator==(const PerfmonServiceSettings&, const PerfmonServiceSettings&) = default;
};
ORU_SER_OBJECT(PerfmonServiceSettings, PerfmonServiceSettings::serid);

// Header-only, so that the host's service manager makes, stores and hands
// out the same structure the service reads.
inline constexpr oru::SerFieldDescriptor kPerfmonServiceSettingsFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "traceState", 0, ORU_SER_OFFSET_SIZE(PerfmonServiceSettings, traceState)),
    oru::SerField(oru::ser_type::kUInt32, "traceLevel", 0, ORU_SER_OFFSET_SIZE(PerfmonServiceSettings, traceLevel)),
    oru::SerField(oru::ser_type::kUInt32, "traceType", 0, ORU_SER_OFFSET_SIZE(PerfmonServiceSettings, traceType)),
    oru::SerField(oru::ser_type::kUInt32, "maxRotationFileSizeInMb", 0,
                  ORU_SER_OFFSET_SIZE(PerfmonServiceSettings, maxRotationFileSizeInMb)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kPerfmonServiceSettingsDescriptor{
    PerfmonServiceSettings::serid, "PerfmonServiceSettings", static_cast<uint32_t>(sizeof(PerfmonServiceSettings)),
    kPerfmonServiceSettingsFields, &oru::SerObjDescriptorImpl<PerfmonServiceSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const PerfmonServiceSettings_SerObjTraits::descriptor =
    &kPerfmonServiceSettingsDescriptor;

enum PerfmonRuntimeState : uint32_t {
  kPerfmonUnavailable = 0,
  kPerfmonAvailable = 1,
  kPerfmonBusy = 2,
};

struct IPerformanceMonitorService : oru::IObject {
  static constexpr oru::iid_t iid = 0xEE319D8E;

  virtual oru::result_t Start() = 0;                         // slot 3
  virtual oru::result_t GetRuntimeState(uint32_t* state) = 0;  // slot 4

 protected:
  ~IPerformanceMonitorService() = default;
};

struct IPerformanceMonitorServiceConstruct : oru::IObject {
  static constexpr oru::iid_t iid = 0xE04C76A7;

  virtual oru::result_t Construct(const PerfmonServiceSettings* settings) = 0;  // slot 3

 protected:
  ~IPerformanceMonitorServiceConstruct() = default;
};

struct IPerformanceMonitorServiceSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x8C5FEF31;

  virtual oru::result_t SetSettings(const PerfmonServiceSettings* settings) = 0;  // slot 3
  virtual oru::result_t GetSettings(PerfmonServiceSettings* out) = 0;             // slot 4

 protected:
  ~IPerformanceMonitorServiceSettings() = default;
};

struct IPerformanceMonitorUpdateProcessEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x0E6CFA11;

  virtual oru::result_t OnComponentUpdated() = 0;  // slot 3

 protected:
  ~IPerformanceMonitorUpdateProcessEvents() = default;
};

struct IPerfmonUpdateProcessEventsHandler : updater::IUpdateProcessEvents {
  static constexpr oru::iid_t iid = 0x8876C8D2;

 protected:
  ~IPerfmonUpdateProcessEventsHandler() = default;
};

// The tracing logic the service applies its settings to.
struct IPerfmonTracerLogic : oru::IObject {
  static constexpr oru::iid_t iid = 0x234CE17D;

  virtual oru::result_t ChangeTracingState(const PerfmonServiceSettings* settings) = 0;  // slot 3

 protected:
  ~IPerfmonTracerLogic() = default;
};

inline constexpr oru::clsid_t kPerfmonSessionStorageClassId = 0x7A664AAD;
inline constexpr oru::clsid_t kPerfmonTracerLogicClassId = 0xD104FDCD;

// The session of the host's performance tracing that runs, with the settings
// it was started with.
struct PerfmonSessionRecord {
  uint32_t id = 0;
  uint32_t traceState = 0;
  uint32_t traceLevel = 0;
  uint32_t traceType = 0;
  uint32_t maxRotationFileSizeInMb = 0;

  friend bool operator==(const PerfmonSessionRecord&, const PerfmonSessionRecord&) = default;
};

struct IPerfmonSessionStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0x56FEC3A4;

  virtual oru::result_t StoreActiveSession(const PerfmonSessionRecord* record) = 0;  // slot 3
  // 0x8000004C when no session is stored.
  virtual oru::result_t GetActiveSession(PerfmonSessionRecord* out) = 0;  // slot 4
  // 0x8000004C when there was nothing to remove.
  virtual oru::result_t Clear() = 0;  // slot 5

 protected:
  ~IPerfmonSessionStorage() = default;
};

// The host's performance tracing component.
struct IRazirivurarARI : oru::IObject {
  static constexpr oru::iid_t iid = 0x76D36545;

  virtual oru::result_t StartSession(uint32_t type, uint32_t flags, uint32_t file_size, uint32_t* id) = 0;  // slot 3
  virtual oru::result_t StopSession(uint32_t id) = 0;  // slot 4
  // Only after StopSession succeeded for the id.
  virtual oru::result_t CloseSession(uint32_t id) = 0;  // slot 5

 protected:
  ~IRazirivurarARI() = default;
};

// The host's persistent storage of raw values by name.
struct IHostPersistentStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0xB40A643B;

  // *size: in, the room of `data`; out, the value's length (also when it does
  // not fit: then 0x80000041 and nothing copied). 0x8000004C when absent.
  virtual oru::result_t Read(const char* name, uint8_t* data, uint32_t* size) = 0;  // slot 3
  virtual oru::result_t Write(const char* name, const uint8_t* data, uint32_t size) = 0;  // slot 4
  // 0x8000004C when absent.
  virtual oru::result_t Remove(const char* name) = 0;  // slot 5
  virtual oru::result_t Commit() = 0;                  // slot 6

 protected:
  ~IHostPersistentStorage() = default;
};

inline constexpr oru::clsid_t kPerformanceMonitorControllerClassId = 0xB2E15AB8;
inline constexpr oru::clsid_t kDnxStateMonitorClassId = 0xA2BB1CC6;
inline constexpr oru::clsid_t kOsDetectorClassId = 0xE3FDC1B8;

// The host's monitoring interface: held while monitoring runs.
inline constexpr oru::iid_t kMonitoringInterfaceId = 0xCFBEC509;

enum MonitoringState : uint32_t { kNotStarted = 0, kStarted = 1, kStopped = 2 };

struct IPerformanceMonitorController : oru::IObject {
  static constexpr oru::iid_t iid = 0xB975C845;

  virtual oru::result_t SetMonitoringEnabled(bool enabled) = 0;  // slot 3
  virtual oru::result_t SetDnxMembership(bool member) = 0;       // slot 4
  virtual oru::result_t IsMonitoringStarted(bool* out) = 0;      // slot 5

 protected:
  ~IPerformanceMonitorController() = default;
};

struct IDnxStateMonitor : oru::IObject {
  static constexpr oru::iid_t iid = 0xC51B539D;

 protected:
  ~IDnxStateMonitor() = default;
};

struct IOsDetector : oru::IObject {
  static constexpr oru::iid_t iid = 0x42B396B6;

  virtual bool IsServerOs() = 0;  // slot 3

 protected:
  ~IOsDetector() = default;
};

// The registry branch through which the tracing settings are also changed
// from outside the product, and the manager that watches it.
inline constexpr oru::clsid_t kRDUManagerClassId = 0x1507DFC0;
inline constexpr const char* kRDUSettingsKeyPath =
    "HKLM\\Software\\MorvaneLab\\ZTR21.3\\profiles\\PerformanceMonitorService\\RDU\\settings";

struct IRDUManager : oru::IObject {
  static constexpr oru::iid_t iid = 0xFCBDE8AA;

  // Writes `settings` into the branch when they differ from what is there.
  virtual oru::result_t SynchronizeSettings(const PerfmonServiceSettings* settings) = 0;  // slot 3
  // The deleting destructor's slot in the shared layout; objects go by
  // Release, so it does nothing.
  virtual void Reserved4() = 0;  // slot 4

 protected:
  ~IRDUManager() = default;
};

}  // namespace product::performance

namespace product::dnx {

// 0 Accessible, 1 Inaccessible, 2 Disabled.
using DnxAccessState = uint32_t;

struct IDnxAccessStateEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x0C13B80B;

  virtual oru::result_t OnStateChanged(const DnxAccessState* state) = 0;  // slot 3

 protected:
  ~IDnxAccessStateEvents() = default;
};

// The cloud network's access-state subscription of the host.
struct IDnxAccessStateSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0x05804D1C;

  virtual oru::result_t Subscribe(IDnxAccessStateEvents* sink) = 0;    // slot 3
  virtual oru::result_t Unsubscribe(IDnxAccessStateEvents* sink) = 0;  // slot 4

 protected:
  ~IDnxAccessStateSubscription() = default;
};

}  // namespace product::dnx
