// The product life cycle's interfaces: what the core and other logics call on
// the life-cycle logic BlConstruction, the events it fires and receives, and
// the host's interfaces it uses. The host implements the host ones
// (oru_host/framework/life_cycle_components.h); tests use them to play the host.
#pragma once

#include <cstdint>
#include <memory>

#include "core/public/bl_settings.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/serializable.h"

namespace product_platform {
class FactoryContainer;
}

namespace bl_lib {

// ---- served by the life-cycle logic ----

struct IProductLifeCycle : oru::IObject {
  static constexpr oru::iid_t iid = 0x63261D05;

  // Starts the product over the core's container: 0, or the older
  // framework's code of the failure.
  virtual oru::result_t Init(std::shared_ptr<product_platform::FactoryContainer> container) = 0;  // slot 3
  // Unloads the test facade and prepares the stop; 0.
  virtual oru::result_t Stop() = 0;  // slot 4
  // The product settings from the older framework (an older-framework code).
  virtual oru::result_t SetSettings(const cSerializable* settings) = 0;  // slot 5
  // Copies the product settings into a structure based on cBLBaseSettings;
  // 0x80000046 for any other.
  virtual oru::result_t GetSettings(cSerializable* settings) = 0;  // slot 6

 protected:
  ~IProductLifeCycle() = default;
};

struct IProductLifeCycleState : oru::IObject {
  static constexpr oru::iid_t iid = 0x3CA4ECE4;

  // 1 service restart, 2 first start after a Windows restart, 3 first start
  // since installation.
  virtual oru::result_t GetStartKind(uint32_t* start_kind) = 0;  // slot 3
  virtual bool IsInitMode() = 0;                                 // slot 4
  virtual bool IsStartAfterReboot() = 0;                         // slot 5
  virtual bool IsStopping() = 0;                                 // slot 6

 protected:
  ~IProductLifeCycleState() = default;
};

// Called by the host when it is ready to start its delayed persistent
// services and tasks.
struct IDelayedTasksStart : oru::IObject {
  static constexpr oru::iid_t iid = 0xCFD3CCAD;

  virtual oru::result_t OnStartDelayedTasks() = 0;  // slot 3

 protected:
  ~IDelayedTasksStart() = default;
};

// ---- events the life-cycle logic fires ----

// Every logic exists; the first negative answer fails the product's Init.
struct IObjectInitDoneEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x7F0A13D9;
  virtual oru::result_t OnObjectInitDone() = 0;  // slot 3
 protected:
  ~IObjectInitDoneEvents() = default;
};

// The first delivery of the product settings.
struct IProductSettingsSetEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xA6711ADA;
  virtual void OnSettingsSet(const cBLSettings* settings) = 0;  // slot 3
 protected:
  ~IProductSettingsSetEvents() = default;
};

// The start-up is done; `not_restart` is false only for a service restart
// while Windows kept running.
struct IProductStartedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xCDFA4100;
  virtual void OnProductStarted(bool not_restart) = 0;  // slot 3
 protected:
  ~IProductStartedEvents() = default;
};

// The initialisation notification: once per start of the product, on a
// thread-pool thread, after the start-up event. Subscribers do not read the
// argument (null).
struct IInitializationEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x0CFFE8A9;
  virtual void OnInitialization(void* unused) = 0;  // slot 3
 protected:
  ~IInitializationEvents() = default;
};

struct IDelayedStartupEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xBD759B4F;
  virtual void OnDelayedStartup() = 0;  // slot 3
 protected:
  ~IDelayedStartupEvents() = default;
};

// The host's delayed persistent services and tasks were started.
struct IDelayedTasksStartedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x7EB7F09C;
  virtual void OnDelayedTasksStarted() = 0;  // slot 3
 protected:
  ~IDelayedTasksStartedEvents() = default;
};

// The older framework's start-up-finished message after the start-up.
struct IStartupFinishedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x14580CB6;
  virtual void OnStartupFinished() = 0;  // slot 3
 protected:
  ~IStartupFinishedEvents() = default;
};

// The product settings changed after their first delivery; both structures
// are of the type the framework gave.
struct IProductSettingsChangedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x7974AD5F;
  virtual void OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) = 0;  // slot 3
 protected:
  ~IProductSettingsChangedEvents() = default;
};

// Tracing was switched on by the host.
struct ITracesEnabledEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xE0A669AC;
  virtual void OnTracesEnabled() = 0;  // slot 3
 protected:
  ~ITracesEnabledEvents() = default;
};

// The first of the two preparations to stop.
struct IProductPrepareToStopEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x639775C8;
  virtual void OnPrepareToStop() = 0;  // slot 3
 protected:
  ~IProductPrepareToStopEvents() = default;
};

struct IProductGoingToStopEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x3483E482;
  virtual void OnProductGoingToStop() = 0;  // slot 3
 protected:
  ~IProductGoingToStopEvents() = default;
};

// The host's first start stage (fired through the container only where the
// host offers 0x4DC285EB).
struct IStartStageEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x5D165D09;
  virtual oru::result_t OnStartStageComplete(uint32_t stage) = 0;  // slot 3
 protected:
  ~IStartStageEvents() = default;
};

// ---- the host's interfaces ----

// The host's system power notifications.
struct IPowerEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x74E98FB3;
  virtual oru::result_t OnSystemSuspending() = 0;  // slot 3
  virtual oru::result_t OnSystemWakedUp() = 0;     // slot 4
  // The host stops the product.
  virtual oru::result_t OnSystemShutdown() = 0;    // slot 5
 protected:
  ~IPowerEvents() = default;
};
using IPowerEventsSubscription = product_platform::ISinkSubscription<0x3A264104>;

// The host's tracing was switched on.
struct IHostTracesEnabledEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x431E8ACE;
  virtual oru::result_t OnHostTracesEnabled() = 0;  // slot 3
 protected:
  ~IHostTracesEnabledEvents() = default;
};
using IHostTracesEnabledSubscription = product_platform::ISinkSubscription<0x495457A7>;

// The Windows service that hosts the product.
struct IHostServiceControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x25AD8470;
  // Whether the service starts with Windows.
  virtual oru::result_t SetAutoStartMode(bool auto_start) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;                  // slot 4
  // The product prepares to stop.
  virtual oru::result_t OnProductStopping() = 0;  // slot 5
  // 0 when the product runs as the service.
  virtual oru::result_t IsServiceMode() = 0;  // slot 6
 protected:
  ~IHostServiceControl() = default;
};

// A host component the life cycle only creates, so that it exists while the
// product runs.
struct IHostLifeCycleComponent : oru::IObject {
  static constexpr oru::iid_t iid = 0x28694238;
 protected:
  ~IHostLifeCycleComponent() = default;
};

// The older framework's system message that asks the host to write the report
// database's data out.
inline constexpr uint32_t kFlushReportdbMessageClass = 0x828F2F82;
inline constexpr uint32_t kFlushReportdbMessageId = 0x6D649E90;

// The host's report database: named databases of objects, each object found
// by a byte key and holding data of a few kinds. Results are the older
// framework's codes (bv_oru::BelvokErrorToOruResult converts them).
struct IReportDb : oru::IObject {
  static constexpr oru::iid_t iid = 0xBD7DEE72;

  // Opens `name`; `create` not 0 makes it when missing.
  virtual oru::result_t InitDB(const char* name, uint32_t create) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;                                // slot 4
  virtual oru::result_t WriteObjectData(uint64_t object_id, const void* buffer, uint32_t size,
                                        uint32_t kind) = 0;  // slot 5
  // A null buffer asks for the size only; a short one answers 0x80000044
  // with the size needed in *size.
  virtual oru::result_t ReadObjectData(uint64_t object_id, void* buffer, uint32_t buffer_size, uint32_t* size,
                                       uint32_t kind) = 0;  // slot 6
  virtual oru::result_t Reserved7() = 0;                    // slot 7
  virtual oru::result_t Reserved8() = 0;                    // slot 8
  virtual oru::result_t Reserved9() = 0;                    // slot 9
  virtual oru::result_t Reserved10() = 0;                   // slot 10
  // The object of `key` in `name`, made when `create` is not 0.
  virtual oru::result_t FindObject(const char* name, uint32_t reserved1, uint32_t reserved2, const void* key,
                                   uint32_t key_size, uint32_t create, uint32_t reserved3,
                                   uint64_t* object_id) = 0;  // slot 11
  virtual oru::result_t GetObjectCount(const char* name, uint64_t* count, uint32_t reserved1,
                                       uint32_t reserved2) = 0;                  // slot 12
  virtual oru::result_t SetSettingA(const char* name, uint32_t value) = 0;       // slot 13
  virtual oru::result_t SetSettingB(const char* name, uint32_t value) = 0;       // slot 14
  virtual oru::result_t Reserved15() = 0;                                        // slot 15
  virtual oru::result_t Reserved16() = 0;                                        // slot 16
  virtual oru::result_t SetSettingC(const char* name, uint32_t low, uint32_t high) = 0;  // slot 17

 protected:
  ~IReportDb() = default;
};

// Told when a product that ran longer than two minutes stops.
struct IHostLongRunStop : oru::IObject {
  static constexpr oru::iid_t iid = 0x1AB5768A;
  virtual oru::result_t OnLongRunStop() = 0;  // slot 3
 protected:
  ~IHostLongRunStop() = default;
};

// Offered by hosts that report a first start stage through 0x5D165D09.
struct IHostStartStages : oru::IObject {
  static constexpr oru::iid_t iid = 0x4DC285EB;
 protected:
  ~IHostStartStages() = default;
};

}  // namespace bl_lib
