// The performance monitor's service: its settings record and interfaces, and
// the tracing logic it drives.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/ishutdown.h"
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

}  // namespace product::performance
