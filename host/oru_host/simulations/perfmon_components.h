// The host components the performance monitor reaches by interface id: the
// performance tracing component (0x76D36545, our simulation: sessions are
// recorded, nothing is traced), the persistent storage of raw values by
// name (0xB40A643B, values of a host key of the registry database), the
// monitoring interface (0xCFBEC509, only held), the cloud network's
// access-state subscription (0x05804D1C, the state set by the host) and the
// trace-settings subscription (0x608A58D5). Each
// can be made to refuse; a host may leave any of them out.
//
// Host objects: not part of the module object count. Thread-safe; the
// access-state sinks are called without the lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/public/debug_info_watcher.h"
#include "diagnostics/public/performance_monitor.h"
#include "oru_host/framework/host_tracer.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/registry/sqlite_registry.h"

namespace oru_host {

class PerformanceTracingHost final : public oru::UncountedObjectImpl<product::performance::IRazirivurarARI> {
 public:
  struct Session {
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t file_size = 0;
    bool stopped = false;
    bool closed = false;
  };

  static oru::objptr_t<PerformanceTracingHost> Create();

  // Ids increase from 1; 0x80000046 for a null out.
  oru::result_t StartSession(uint32_t type, uint32_t flags, uint32_t file_size, uint32_t* id) override;
  // 0x8000004C for an id never started or already stopped.
  oru::result_t StopSession(uint32_t id) override;
  // 0x8000004C unless the session was stopped and not yet closed.
  oru::result_t CloseSession(uint32_t id) override;

  std::vector<Session> Sessions() const;
  // Every later start or stop answers `result` (0: accepted again).
  void RefuseStart(oru::result_t result);
  void RefuseStop(oru::result_t result);

 private:
  PerformanceTracingHost() = default;
  ~PerformanceTracingHost() override = default;
  Session* Find(uint32_t id);

  mutable std::mutex m_mutex;
  std::vector<Session> m_sessions;
  uint32_t m_next = 1;
  oru::result_t m_start_result = oru::sOk;
  oru::result_t m_stop_result = oru::sOk;
};

// Values are REG_BINARY values of one key, written through at once, so
// Commit has nothing left to do.
class HostPersistentStorage final : public oru::UncountedObjectImpl<product::performance::IHostPersistentStorage> {
 public:
  // Null when the key cannot be made.
  static oru::objptr_t<HostPersistentStorage> Create(std::shared_ptr<win32::SqliteRegistry> registry,
                                                     const std::u16string& key_path);

  oru::result_t Read(const char* name, uint8_t* data, uint32_t* size) override;
  oru::result_t Write(const char* name, const uint8_t* data, uint32_t size) override;
  oru::result_t Remove(const char* name) override;
  oru::result_t Commit() override;

  // Every later call answers `result` (0: accepted again).
  void Refuse(oru::result_t result);

 private:
  HostPersistentStorage(std::shared_ptr<win32::SqliteRegistry> registry, win32::SqliteRegistry::KeyId key)
      : m_registry(std::move(registry)), m_key(key) {}
  ~HostPersistentStorage() override = default;
  oru::result_t Refusal() const;

  std::shared_ptr<win32::SqliteRegistry> m_registry;
  win32::SqliteRegistry::KeyId m_key;
  mutable std::mutex m_mutex;
  oru::result_t m_result = oru::sOk;
};

// The monitoring interface has no operations of its own.
struct IPerformanceMonitoring : oru::IObject {
  static constexpr oru::iid_t iid = product::performance::kMonitoringInterfaceId;

 protected:
  ~IPerformanceMonitoring() = default;
};

// Held while monitoring runs; the host only counts who holds it.
class MonitoringHost final : public oru::UncountedObjectImpl<IPerformanceMonitoring> {
 public:
  static oru::objptr_t<MonitoringHost> Create();

  // References held beyond those there when MarkUnheld was called (the
  // host's own and the locator's).
  uint32_t Holders() const noexcept;
  void MarkUnheld() noexcept;

 private:
  MonitoringHost() = default;
  ~MonitoringHost() override = default;

  std::atomic<uint32_t> m_unheld{0};
};

// Knows no state until the host sets one; a sink hears of the states set
// while it is subscribed.
class DnxAccessStateHost final : public oru::UncountedObjectImpl<product::dnx::IDnxAccessStateSubscription> {
 public:
  static oru::objptr_t<DnxAccessStateHost> Create();

  // 0x80000046 for a null sink, 0x80000067 for one subscribed already.
  oru::result_t Subscribe(product::dnx::IDnxAccessStateEvents* sink) override;
  // 0x8000004C for a sink not subscribed.
  oru::result_t Unsubscribe(product::dnx::IDnxAccessStateEvents* sink) override;

  // Tells every sink, in the order they subscribed.
  void SetState(product::dnx::DnxAccessState state);
  size_t SinkCount() const;

 private:
  DnxAccessStateHost() = default;
  ~DnxAccessStateHost() override = default;

  mutable std::mutex m_mutex;
  std::vector<oru::objptr_t<product::dnx::IDnxAccessStateEvents>> m_sinks;
};

// The subscription to changes of the host's trace settings: each change of
// the host tracer's level made through it is told to every sink, in the
// order they subscribed.
class TraceSettingsHost final : public oru::UncountedObjectImpl<product_platform::ITraceSettingsSubscription> {
 public:
  // `tracer` may be null: changes are then only told.
  static oru::objptr_t<TraceSettingsHost> Create(oru::objptr_t<HostTracer> tracer);

  // 0x80000046 for a null sink, 0x80000067 for one subscribed already.
  oru::result_t Subscribe(product_platform::ITraceSettingsEvents* sink) override;
  // 0x8000004C for a sink not subscribed.
  oru::result_t Unsubscribe(product_platform::ITraceSettingsEvents* sink) override;

  void SetTraceLevel(uint32_t level);
  size_t SinkCount() const;

 private:
  explicit TraceSettingsHost(oru::objptr_t<HostTracer> tracer) : m_tracer(std::move(tracer)) {}
  ~TraceSettingsHost() override = default;

  oru::objptr_t<HostTracer> m_tracer;
  mutable std::mutex m_mutex;
  std::vector<oru::objptr_t<product_platform::ITraceSettingsEvents>> m_sinks;
};

struct PerfmonComponentsOptions {
  bool tracing = true;
  bool persistent_storage = true;
  bool monitoring = true;
  bool dnx_access_state = true;
  bool trace_settings = true;
  // Whose level the trace settings change (may be null).
  oru::objptr_t<HostTracer> tracer;
  // Below HKEY_LOCAL_MACHINE, for the persistent storage.
  std::u16string storage_key = u"Software\\MorvaneLab\\ZTR21.3\\host\\PersistentStorage";
};

// What RegisterPerfmonComponents made (null where left out).
struct PerfmonComponents {
  oru::objptr_t<PerformanceTracingHost> tracing;
  oru::objptr_t<HostPersistentStorage> persistent_storage;
  oru::objptr_t<MonitoringHost> monitoring;
  oru::objptr_t<DnxAccessStateHost> dnx_access_state;
  oru::objptr_t<TraceSettingsHost> trace_settings;
};

// 0, 0x80010103 when the storage key cannot be made, or the first
// registration's failure. `registry` is needed for the persistent storage
// only. `out` (when given) receives the components.
oru::result_t RegisterPerfmonComponents(ServiceLocator& locator, std::shared_ptr<win32::SqliteRegistry> registry,
                                        const PerfmonComponentsOptions& options = PerfmonComponentsOptions(),
                                        PerfmonComponents* out = nullptr);

}  // namespace oru_host
