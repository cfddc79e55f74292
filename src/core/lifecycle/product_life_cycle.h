// BlConstruction, the product's life cycle inside the business logic. The
// core obtains it right after the registrations, calls Init to start the
// product and Stop when the business logic is released. Between the two it
// runs the start stages in a fixed order:
//  - Init: the test facade (automatic-test builds), the reboot manager's
//    start information, the host's report database, every logic created,
//    object-init-done fired;
//  - the older framework's start-up message: first delivery of the product
//    settings, the init-mode processing, the remote-client factory,
//    product-started fired;
//  - the delayed start, once in the product's life, when the start-up is
//    done, the host called OnStartDelayedTasks and the host's first stage is
//    complete (in any order): delayed-startup fired, the host's delayed
//    persistent services and tasks started, delayed-tasks-started fired.
// It keeps the product settings in ProductSyncData for the host, answers
// whether the product started after a reboot, is in init mode or stops, and
// refuses tasks that want to start before the start-up is done.
// PrepareToStop (from Stop or the prepare-to-stop message) runs once.
//
// Threading: host calls, messages, events and the two asynchronous steps
// arrive on any thread. The state lock serialises the start-up and
// PrepareToStop; the delayed-start lock serialises the first asynchronous
// step against PrepareToStop. Flags that cross threads are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/interface_slot.h"
#include "core/components/test_facade_loader.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/factory_container.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/message_dispatcher.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/public/init_mode.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/reboot_manager.h"
#include "core/public/remote_client_factory.h"
#include "core/public/tm_events.h"
#include "runtime/objptr.h"

namespace bl_lib {

inline constexpr oru::clsid_t kBlConstructionClassId = 0x1E08E1D0;
inline constexpr const char* kBlConstructionSource = "tolvan/zad_platform/src/bl_lib/bl";

// The older framework's messages the logic handles (message class
// 0xA4094CA0) and the one it sends.
inline constexpr uint32_t kLifeCycleMessageClass = 0xA4094CA0;
inline constexpr uint32_t kStartupMessageId = 0x384E7D1C;
inline constexpr uint32_t kStartupFinishedMessageId = 0x75A544A4;
inline constexpr uint32_t kPrepareToStopMessageId = 0xCDF441E7;
inline constexpr uint32_t kGoingToStopMessageClass = 0x2937151D;  // pm_PRODUCT_GOING_TO_STOP
inline constexpr uint32_t kGoingToStopMessageId = 0xCDE441E7;

// Operations of the host's configuration object (object table, called with
// the object alone).
inline constexpr uint32_t kOpStartDelayedServices = 40;
inline constexpr uint32_t kOpStartDelayedTasks = 41;
using ConfigurationObjectOp = oru::result_t (*)(belvok::ObjectRef* self);

// What the start-up answers once the product began to stop.
inline constexpr oru::result_t kStartupAfterStop = 3;
// A stop this long (seconds) after the start-up tells the host.
inline constexpr int64_t kLongRunSeconds = 120;

// The logic's registration record.
extern const LogicRegistration kBlConstructionRegistration;

class BlConstruction final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IDelayedTasksStart>,
          product_platform::Served<IProductLifeCycle, product_platform::listing::kExclusive>,
          product_platform::Served<IProductLifeCycleState, product_platform::listing::kExclusive>,
          product_platform::Sink<IPowerEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IHostTracesEnabledEvents, product_platform::listing::kReceived>,
          product_platform::Sink<ITaskStartEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IStartStageEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Registers the message handler (the context must have a message
  // dispatcher), subscribes the power events and looks for the host's start
  // stages (0x4DC285EB): when the host offers them, the delayed start waits
  // for stage 1.
  explicit BlConstruction(product_platform::LogicContext* context);

  void AcquireDependencies() override;
  // Creates 0x28694238 when not yet resolved and gets IReportDb; the caught
  // failure's code (unconverted), else 0.
  virtual oru::result_t InitProductLogic();

  // IProductLifeCycle
  oru::result_t Init(std::shared_ptr<product_platform::FactoryContainer> container) override;
  oru::result_t Stop() override;
  oru::result_t SetSettings(const cSerializable* settings) override;
  oru::result_t GetSettings(cSerializable* settings) override;

  // IProductLifeCycleState
  oru::result_t GetStartKind(uint32_t* start_kind) override;
  bool IsInitMode() override;
  bool IsStartAfterReboot() override { return m_started_after_reboot.load(); }
  bool IsStopping() override { return m_stop_requested.load() != 0 || m_stop_signalled.load(); }

  // IDelayedTasksStart
  oru::result_t OnStartDelayedTasks() override;

  // Sinks
  oru::result_t OnSystemSuspending() override { return oru::sOk; }
  oru::result_t OnSystemWakedUp() override { return oru::sOk; }
  oru::result_t OnSystemShutdown() override;
  oru::result_t OnHostTracesEnabled() override;
  bool OnTaskStarting(const TaskStartRequest* request, cSerializable* action) override;
  oru::result_t OnStartStageComplete(uint32_t stage) override;

  // The start-up message's work; its result code.
  oru::result_t Startup();
  // Runs once; later calls return at once.
  void PrepareToStop();

  bool startup_done() const noexcept { return m_startup_done.load(); }
  const platform::bl::TestFacadeLoader& facade() const noexcept { return m_facade; }

 private:
  ~BlConstruction() override = default;

  oru::result_t OnMessage(const product_platform::MessageArgs& message);
  void OnStartupFinishedMessage();
  void CheckDelayedStart();
  void DelayedStepA();
  void DelayedStepB();

  IProductSyncData* SyncData();
  // A host interface (the logic's locator, class id 0), fetched once; null
  // when the host has none.
  template <class I>
  I* HostInterfaceLazy(product_platform::InterfaceSlot<I>& slot);
  // Fires over the slot's dispatcher; nothing without one.
  template <class E, class... Params, class... Args>
  void Fire(product_platform::EventDispatcherSlot& slot, void (E::*operation)(Params...), Args&&... args);

  product_platform::InterfaceSlot<IInitModeProcessing> m_init_mode;
  product_platform::InterfaceSlot<IRebootCounters> m_reboot_info;
  product_platform::InterfaceSlot<IHostLifeCycleComponent> m_host_component;
  product_platform::InterfaceSlot<IReportDb> m_report_db_slot;
  product_platform::InterfaceSlot<IHostStartStages> m_start_stages;
  product_platform::InterfaceSlot<IProductSyncData> m_sync_data;

  product_platform::EventDispatcherSlot m_object_init_done;
  product_platform::EventDispatcherSlot m_settings_set;
  product_platform::EventDispatcherSlot m_product_started;
  product_platform::EventDispatcherSlot m_delayed_startup;
  product_platform::EventDispatcherSlot m_delayed_tasks_started;
  product_platform::EventDispatcherSlot m_startup_finished;
  product_platform::EventDispatcherSlot m_settings_changed;
  product_platform::EventDispatcherSlot m_traces_enabled;
  product_platform::EventDispatcherSlot m_prepare_to_stop;
  product_platform::EventDispatcherSlot m_going_to_stop;
  product_platform::EventDispatcherSlot m_initialization;

  oru::objptr_t<IRemoteClientFactory> m_remote_client_factory;  // under the state lock
  oru::objptr_t<IReportDb> m_report_db;
  std::shared_ptr<product_platform::FactoryContainer> m_container;  // under the state lock
  std::atomic<bool> m_started_after_reboot{false};
  std::atomic<uint32_t> m_start_kind{0};
  std::atomic<int64_t> m_startup_time{0};
  std::atomic<uint32_t> m_stop_requested{0};
  std::atomic<bool> m_stop_signalled{false};
  std::atomic<bool> m_settings_delivered{false};
  std::mutex m_delayed_start_lock;
  std::atomic<uint32_t> m_delayed_start_begun{0};
  std::atomic<bool> m_startup_done{false};
  std::atomic<bool> m_delayed_tasks_requested{false};
  std::atomic<bool> m_first_stage_complete{true};
  // Last, so that it goes first: unloading may still reach the logic.
  platform::bl::TestFacadeLoader m_facade;
};

}  // namespace bl_lib
