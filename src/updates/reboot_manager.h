// RebootManager (class id 0xA128D98C): keeps the one pending OS reboot
// request ("OS Reboot", raising "UpdateNeedReboot" when due), schedules,
// suppresses and carries out restarts of the product service ("BL service
// reboot", through the host's restart control, asking the user first in
// mode 1), classifies each start (first start, after an OS reboot, restart
// in the same OS session) by a permanent named event that vanishes at boot,
// counts the reboots since installation, clears the installer's reboot mark
// once the reboot happened, and keeps the restart listeners.
//
// Threading: operations and sinks run on host threads with no lock around
// them. Each persistent value has its own lock; mode, activity, pending and
// the postpone count are atomics; the listener list is copy-on-write.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_state.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/reboot_manager.h"
#include "core/public/scheduler_interfaces.h"
#include "runtime/event_sink_list.h"

namespace updates {

inline constexpr oru::clsid_t kRebootManagerClassId = 0xA128D98C;
inline constexpr const char* kRebootManagerSource = "zad_platform/src/bl_lib/logic/reboot_manager";
inline constexpr uint32_t kOsRebootScheduleId = 0x67F01BAA;
inline constexpr uint32_t kServiceRestartScheduleId = 0x7E2954AD;
inline constexpr uint32_t kForcedServiceRestartScheduleId = 0x02D454E9;
inline constexpr oru::types::serid_t kRebootProductRequestSerId = 0x2E922611;
inline constexpr uint64_t kNoTime = ~uint64_t{0};

// The answer record of the reboot question.
struct RebootProductRequest {
  uint32_t value = 0;
  uint8_t accepted = 0;
  uint8_t skipped = 0;
};

extern const product_platform::LogicRegistration kRebootManagerRegistration;

class RebootManager final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IRestartListeners>,
          product_platform::Served<IRebootManagerSetup, product_platform::listing::kExclusive>,
          product_platform::Served<IRebootManager, product_platform::listing::kExclusive>,
          product_platform::Served<IRebootCounters, product_platform::listing::kExclusive>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit RebootManager(product_platform::LogicContext* context);

  // Fetches the scheduler, the persistent storage and the product state.
  void AcquireDependencies() override;

  // IRestartListeners
  oru::result_t Subscribe(IRestartListener* sink) override;
  oru::result_t Unsubscribe(IRestartListener* sink) override;

  // IRebootManagerSetup
  void SetServiceRestartMode(const uint32_t* mode) override;

  // IRebootManager
  oru::result_t SetServiceRestartTime(const uint64_t* time) override;
  bool IsServiceRestartScheduled() override;
  oru::result_t SetServiceRestartActivity(const uint32_t* activity) override;
  void SetOsRebootTime(const uint64_t* time) override;
  oru::result_t RequestOsReboot(uint32_t argument, uint32_t value) override;
  oru::result_t NotifyRestartListeners() override;
  void SetRebootPendingKeyName(const char* name) override;
  bool IsOsRebootRequested() override;
  void PostponeReboot(bool postpone) override;
  oru::result_t SetSilentServiceRestartTime(const uint64_t* time) override;

  // IRebootCounters
  void DetectStart(bool* after_reboot, uint32_t* start_kind) override;
  uint32_t GetRebootsSinceInstall() override;
  oru::result_t SetRebootsSinceInstall(uint32_t value) override;
  uint32_t GetRebootsInUserMode() override;
  oru::result_t SetRebootsInUserMode(uint32_t value) override;
  uint32_t IncrementRebootsInUserMode() override;
  uint64_t* GetFirstStartInUserMode(uint64_t* out) override;
  oru::result_t SetFirstStartInUserMode(const uint64_t* value) override;

  // Sinks
  void OnProductStarted(bool first_in_session) override;
  void OnSchedule(uint32_t id) override;

  std::string RebootPendingKeyName() const;
  uint32_t PostponeCount() const noexcept { return m_postpone.load(); }
  bool RestartPending() const noexcept { return m_pending.load(); }

  // The end of the user's answer to a restart question (the asynchronous
  // ask of a due service restart).
  void OnRestartAnswer(oru::result_t result, const RebootProductRequest& answer);

 private:
  ~RebootManager() override = default;

  // Makes the persistent values on first use.
  void EnsureValues();
  bool ScheduleExists(uint32_t id, uint64_t* start_local = nullptr);
  void AddSchedule(uint32_t id, const char* name, uint64_t start);
  void RemoveSchedule(uint32_t id);
  void SetStateFlag(const char* name);
  void OsRebootDue();
  void ServiceRestart(uint32_t mode);
  // RestartService through the host; false when it is missing or failed.
  bool RestartServiceNow();
  void DeleteRebootPendingKey();
  // The session atom: was running, and the result of making it.
  void CheckSessionAtom(bool* was_running, uint32_t* atom_result);

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<bl_lib::IProductState> m_product_state;
  product_platform::InterfaceSlot<bl_lib::IProductSyncData> m_sync_data;

  std::once_flag m_values_made;
  bl::PersistentParam<uint64_t> m_reboot_request;
  bl::PersistentParam<bool> m_need_reboot;
  bl::PersistentParam<uint32_t> m_reboots_since_install;
  bl::PersistentParam<uint32_t> m_reboots_in_user_mode;
  bl::PersistentParam<uint64_t> m_first_start_in_user_mode;
  bl::PersistentParam<uint64_t> m_last_start;

  mutable std::mutex m_key_lock;
  std::string m_reboot_pending_key;
  std::atomic<uint32_t> m_mode{1};
  std::atomic<uint32_t> m_activity{1};
  std::atomic<bool> m_pending{false};
  std::atomic<uint32_t> m_postpone{0};
  // A restart question is out (one at a time).
  std::atomic<bool> m_asking{false};
  product_platform::EventSinkList m_listeners;
};

}  // namespace updates
