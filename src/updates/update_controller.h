// UpdateController (class id 0x45276F6E): between the business logic and the
// host's bases updater, which runs as the task of the profile "Updater" (and
// "RollbackUpdate" to go back to the previous bases). It starts and stops the
// task, admits one run of either kind at a time, customises the updater's
// settings before each run, switches a long low input/output run to the
// normal level after two hours, falls back from HTTPS to HTTP after a TLS
// failure and back after the next completed run, relays the updater's run
// and component events, records the run's outcome and hands the downloaded
// patches over after each run. Not in the production table until the
// components updater it requires is registered there.
//
// Threading: task-manager events, updater events, the timer callback and the
// interface calls arrive on different host threads. The state lock guards
// the switches, the admitted run and the io mode; the persistent values lock
// themselves; the installed-component names are touched only by the
// updater's run events, which come one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>

#include "common/interface_slot.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_state.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"
#include "updates/public/component_install_events.h"
#include "updates/public/components_updater.h"
#include "updates/public/update_controller.h"
#include "updates/public/update_history.h"
#include "updates/public/updater_events.h"
#include "updates/public/updater_facade_proxy_config.h"

namespace updates {

inline constexpr const char* kUpdateControllerSource = "zad_platform/src/bl_lib/logic/updater/update_controller";
inline constexpr uint64_t kNeverTime = ~uint64_t{0};
inline constexpr uint32_t kLowIoTimeoutMs = 7'200'000;
inline constexpr uint32_t kTlsFailureCode = 0xA042000A;
inline constexpr oru::result_t kStartNotReady = static_cast<oru::result_t>(0x80000063);

extern const product_platform::LogicRegistration kUpdateControllerRegistration;

// 1 for "Updater"/"updater", 2 for "RollbackUpdate"/"rollbackupdate", else 0.
int32_t TaskKindOf(const char16_t* text, size_t length) noexcept;

class UpdateController final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IUpdatePatchesSwitch>,
          product_platform::Served<IUpdateController>,
          product_platform::Sink<IServiceConfigurationCustomizeEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<bl_lib::IProductStateEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<bl_lib::IProductSettingsSetEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<bl_lib::IProductSettingsChangedEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<ITaskPreprocessStartEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<ITaskStartPreprocessedEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<ITmProfileMessageEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<ITaskSettingsChangedEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<updater::IUpdateProcessEvents>, product_platform::Sink<IComponentInstallEvents>> {
 public:
  // Creates the four persistent values (the persistent storage is required).
  explicit UpdateController(product_platform::LogicContext* context);

  // Subscribes the updater's two event sources and takes the timer; the
  // first failure is traced at 300 and answered.
  oru::result_t Init();
  // Init, then the framework event sinks (unchecked); a negative Init
  // fails the creation.
  void CompleteCreation();

  void AcquireDependencies() override;

  // IUpdateController
  oru::result_t StartUpdater(const updater_io_mode& mode, uint32_t delay) override;
  oru::result_t StartUpdater(const updater_io_mode& mode) override;
  oru::result_t StopUpdaterTask() override;
  // IUpdatePatchesSwitch
  oru::result_t EnableAp(const bool& enable) override;

  // Framework events.
  oru::result_t OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                       const oru::anydescrptr_holder_t<>* settings) override;
  void OnProductStateChanged(const bl_lib::StateList& current, const bl_lib::StateList& previous) override;
  void OnSettingsSet(const cBLSettings* settings) override;
  void OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) override;
  oru::result_t OnPreprocessStartTask(const TaskStartRequest* request, cSerializable* action) override;
  void OnTaskStartPreprocessed(const TaskStartRequest* task, cSerializable* action, oru::result_t result) override;
  void OnTmMessage(cSerializable* message) override;
  void OnTaskSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                             uint32_t extra) override;

  // Updater events.
  oru::result_t OnUpdateStarted() override;
  oru::result_t OnComponentUpdated(const updater::UpdatedComponent* component) override;
  oru::result_t OnUpdateFinished(bool outcome) override;
  oru::result_t ComponentInstalling(ComponentNameRange name) override;
  oru::result_t CheckComponentUpdate(const ComponentInstallRecord* record) override;
  oru::result_t ComponentInstalled(ComponentNameRange name) override;

  // What the decisions read; public for the tests of the table of cases.
  bool UseLowIoMode();
  bool VerifyLocalFiles();
  // The two-hour callback's work.
  void OnLowIoTimeout();

 private:
  class TimerCallback;
  ~UpdateController() override;

  bool IsHostSwitchSet(const char* name, uint32_t line);
  bool HasProductState(const char* name);
  void CustomizeSettings(const char* profile, cSerializable* settings);
  uint32_t GetUpdaterTaskId();
  // Throws oru::InvalidArgumentException for a record of another type.
  void FillProxyFactoryConfig(const oru::anydescrptr_holder_t<>* holder);

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage_slot;
  product_platform::InterfaceSlot<IFiltersProvider> m_filters;
  product_platform::InterfaceSlot<IUpdateCategoriesProvider> m_categories;
  product_platform::InterfaceSlot<bl_lib::IProductStateInfo> m_states;

  product_platform::EventDispatcherSlot m_installing_event;
  product_platform::EventDispatcherSlot m_installed_event;
  product_platform::EventDispatcherSlot m_finished_event;
  product_platform::EventDispatcherSlot m_check_event;

  bl::PersistentParam<bool> m_rollback_allowed;
  bl::PersistentParam<bool> m_lite_consistency_check;
  bl::PersistentParam<uint64_t> m_last_successful_update;
  bl::PersistentParam<uint64_t> m_last_crash;

  oru::objptr_t<ITimer> m_timer;
  oru::objptr_t<oru::IRunnable> m_timer_callback;

  // Under the state lock.
  bool m_self_protection = false;
  bool m_update_patches = true;
  int32_t m_running_kind = 0;
  bool m_run_started = false;
  uint32_t m_io_mode = 0;
  bool m_io_mode_set = false;
  int32_t m_start_kind = -1;

  // The updater's run events only.
  std::set<oru::string16_t> m_installed;
  bool m_installing_fired = false;

  std::atomic<bool> m_tls_error{false};
};

}  // namespace updates
