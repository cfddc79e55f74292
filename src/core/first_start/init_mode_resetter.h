// InitModeResetter (class id 0xF5DE3142): owns the init mode of the
// product's first start after an installation, upgrade, migration or Windows
// upgrade (the InitMode bits of cBLBaseSettings). It learns the bits from the
// settings the life cycle hands out; when the life cycle asks, it imports the
// installer's configuration file through the settings upgrader, tells the
// other logics what kind of first start this is, flushes the settings,
// interrupts the start-up and resets the init mode on its asynchronous
// executor, which completes the task manager's initialisation. Others ask
// whether the product is in init mode and may wait for its end.
//
// The reset event is set by the first of: the start-up going on, the
// product going to stop, and any end of ResetInitMode (done, skipped,
// abandoned or failed), so that a waiter without a time-out is always
// released.
//
// Configuration files are imported only when they are regular files owned
// by the superuser or the process's user and writable by no one else.
//
// Threading: ProcessInitMode on the life cycle's start-up thread,
// ResetInitMode on the logic's executor, sinks on the firing threads,
// WaitForInitModeEnd on any thread. The bits are exchanged atomically; the
// cached interfaces and dispatchers are installed by compare-exchange.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/interface_slot.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/public/init_mode.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "runtime/event.h"

// Init-mode bits of cBLBaseSettings::InitMode.
inline constexpr uint32_t BL_INITMODE_INIT = 0x1;
inline constexpr uint32_t BL_INITMODE_UPGRADE = 0x40;
inline constexpr uint32_t BL_INITMODE_OSUPGRADE = 0x200;
inline constexpr uint32_t BL_INITMODE_MINOR_UPGRADE = 0x400;
inline constexpr uint32_t BL_INITMODE_MIGRATION = 0x800;

// Whether the product is in init mode, and the wait for its end.
struct IInitModeState : oru::IObject {
  static constexpr oru::iid_t iid = 0xBD9AC301;

  virtual oru::result_t IsInitMode(bool* init_mode) = 0;            // slot 3
  virtual oru::result_t WasInInitModeAtStart(bool* was_init) = 0;   // slot 4
  // Blocks until init mode has ended; 0, or the wait's failure.
  virtual oru::result_t WaitForInitModeEnd() = 0;  // slot 5

 protected:
  ~IInitModeState() = default;
};

// The host's migration notifier (offered by no logic of this module).
struct IMigrationNotifier : oru::IObject {
  static constexpr oru::iid_t iid = 0x31A91AAE;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // *not_restarted: the service has not been restarted since a migration.
  virtual oru::result_t IsServiceNotRestartedAfterMigration(bool* not_restarted) = 0;  // slot 4

 protected:
  ~IMigrationNotifier() = default;
};

// ---- events the resetter fires ----

struct IInitModeResetEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x886FE70B;
  virtual void OnInitModeReset() = 0;  // slot 3
 protected:
  ~IInitModeResetEvents() = default;
};

struct IInitModeBeginEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x57B38309;
  virtual void OnInitModeBegin() = 0;  // slot 3
 protected:
  ~IInitModeBeginEvents() = default;
};

// Reasons of OnPostInstall.
inline constexpr uint32_t kPostInstallFresh = 0;
inline constexpr uint32_t kPostInstallUpgrade = 1;
inline constexpr uint32_t kPostInstallMinorUpgrade = 2;
inline constexpr uint32_t kPostInstallSilentUpgrade = 3;

struct IPostInstallEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x84E07622;
  virtual void OnPostInstall(uint32_t reason) = 0;  // slot 3
 protected:
  ~IPostInstallEvents() = default;
};

struct IPostMigrateEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x2344E0F2;
  virtual void OnPostMigrate() = 0;  // slot 3
 protected:
  ~IPostMigrateEvents() = default;
};

struct IPostOsUpgradeEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xFB496AE2;
  virtual void OnPostOsUpgrade() = 0;  // slot 3
 protected:
  ~IPostOsUpgradeEvents() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kInitModeResetterClassId = 0xF5DE3142;
inline constexpr const char* kInitModeResetterSource = "tolvan/zad_platform/src/bl_lib/logic/init_mode_resetter";
// Operations of the older framework's configuration object.
inline constexpr uint32_t kOpCompleteTaskManagerInit = 0;
inline constexpr uint32_t kTaskManagerInitCompletion = 0x1521;
inline constexpr uint32_t kOpFlushProductSettings = 42;
// The serialization kind of a settings copy that may predate the reset.
inline constexpr uint32_t kStaleSettingsKind = 3;

extern const LogicRegistration kInitModeResetterRegistration;

class InitModeResetter final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IInitModeState>,
          product_platform::Served<IInitModeProcessing, product_platform::listing::kExclusive>,
          product_platform::Sink<IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IProductSettingsSetEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IProductSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITaskSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Creates the reset event, unsignalled; its failure throws
  // oru::CheckResultFailedException (line 67).
  explicit InitModeResetter(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // IInitModeState
  oru::result_t IsInitMode(bool* init_mode) override;
  oru::result_t WasInInitModeAtStart(bool* was_init) override;
  oru::result_t WaitForInitModeEnd() override;

  // IInitModeProcessing
  bool IsInitMode() override;
  bool ProcessInitMode() override;

  // Sinks
  void OnProductStarted(bool not_restart) override;
  void OnProductGoingToStop() override;
  void OnSettingsSet(const cBLSettings* settings) override;
  void OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) override;
  void OnTaskSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                             uint32_t extra) override;

 private:
  ~InitModeResetter() override;

  // The reset that ProcessInitMode schedules on the logic's executor.
  void ResetInitMode();

  // Imports the file at `path_template` (its %-variables expanded) through
  // the settings upgrader; every failure is traced and ends the step.
  void ImportConfigFile(uint32_t init_mode, const char16_t* path_template, uint32_t base_mode);
  void MigrationStep(uint32_t init_mode);
  void FlushSettings(bool trace);
  void SetResetEvent() noexcept;
  IProductSyncData* SyncData();
  IMigrationNotifier* MigrationNotifier();
  template <class E, class... Params, class... Args>
  void Fire(product_platform::EventDispatcherSlot& slot, void (E::*operation)(Params...), Args&&... args);

  product_platform::InterfaceSlot<IMigrationNotifier> m_migration_notifier;
  product_platform::InterfaceSlot<IProductSyncData> m_sync_data;
  product_platform::EventDispatcherSlot m_init_mode_reset;
  product_platform::EventDispatcherSlot m_init_mode_begin;
  product_platform::EventDispatcherSlot m_post_install;
  product_platform::EventDispatcherSlot m_post_migrate;
  product_platform::EventDispatcherSlot m_post_os_upgrade;
  std::atomic<uint32_t> m_init_mode{0};
  std::atomic<bool> m_started_in_init_mode{false};
  oru::win32::Event m_init_mode_reset_event;
};

}  // namespace bl_lib
