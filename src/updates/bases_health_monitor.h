// BasesHealthMonitor (class id 0x8CD22D89): watches whether the anti-virus
// bases keep the product healthy. It counts product starts without an
// orderly stop, and runs of "Updater" that failed with a code the updatable
// configuration marks critical; enough of them over enough hours ask for a
// service restart, at which the bases are deleted. A start that finds the
// bases removed marks them corrupted, switches "Protection" off and starts
// the updater; the next completed run without a critical code undoes that
// and sends one statistics record. Not in the production table until the
// components updater the update controller requires is registered there.
//
// Threading: events arrive on the host's threads; the persistent values lock
// themselves; the bases-removed flag changes by atomic exchange, so the
// statistics record goes out once per removal; the restart request runs as
// an asynchronous job.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_state.h"
#include "core/logics/legacy_event_sink_stub.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/reboot_manager.h"
#include "core/public/tm_events.h"
#include "runtime/basic_string.h"
#include "updates/public/feature_availability.h"
#include "updates/public/update_controller.h"
#include "updates/public/update_history.h"
#include "updates/updatable_settings_reader.h"

namespace updates {

inline constexpr oru::clsid_t kBasesHealthMonitorClassId = 0x8CD22D89;
inline constexpr const char* kBasesHealthMonitorSource =
    "zad_platform/src/bl_lib/logic/updater/product_bases_health_monitor";
inline constexpr uint64_t kUnitsPerHour = 36'000'000'000;

// The key of a record posted to the legacy event sink: sender and event.
struct LegacyRecordKey {
  oru::string16_t sender;
  oru::string16_t event;
};

// The statistics record of a bases recovery.
struct BasesRecoveryRecord {
  uint32_t code = 0;
  uint32_t kind = 0;
  oru::string16_t text1;
  oru::string16_t text2;
  oru::string16_t text3;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
};
inline constexpr oru::types::serid_t kBasesRecoveryRecordId = 0xBC0DAA61;
inline constexpr uint32_t kBasesRecoveryCode = 0x53F2C66C;
inline constexpr uint32_t kBasesRecoveryKind = 0xFF00;

extern const product_platform::LogicRegistration kBasesHealthMonitorRegistration;

class BasesHealthMonitor final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Sink<IFeatureAvailabilityEvents>,
          product_platform::Sink<bl_lib::IPowerEvents>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITmProfileMessageEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Counts the start, loads the limits, subscribes the power events (a
  // failure throws) and the feature availability (a failure is none).
  explicit BasesHealthMonitor(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  void OnFeaturesChanged(const FeatureAvailability* features, size_t count) override;
  oru::result_t OnSystemSuspending() override { return oru::sOk; }
  oru::result_t OnSystemWakedUp() override { return oru::sOk; }
  oru::result_t OnSystemShutdown() override;
  void OnProductStarted(bool not_restart) override;
  void OnTmMessage(cSerializable* message) override;
  void OnProductGoingToStop() override;

  const BasesHealthMonitorParams& params() const noexcept { return m_params; }

 private:
  ~BasesHealthMonitor() override = default;

  void LoadUpdatableParams();
  void SwitchProtection(bool on);
  void SendStatistics();
  void RequestServiceRestart();

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage_slot;
  product_platform::InterfaceSlot<IUpdateController> m_controller;
  product_platform::InterfaceSlot<IRebootManager> m_reboot;
  product_platform::InterfaceSlot<bl_lib::IProductState> m_states;
  product_platform::InterfaceSlot<IRecordEventReceiver> m_legacy_sink;

  BasesHealthMonitorParams m_params;
  bl::PersistentParam<uint32_t> m_bases_state;
  bl::PersistentParam<uint32_t> m_product_fail_count;
  bl::PersistentParam<uint32_t> m_update_fail_count;
  bl::PersistentParam<uint32_t> m_product_max_fail_count;
  bl::PersistentParam<uint32_t> m_update_max_fail_count;
  bl::PersistentParam<uint32_t> m_update_min_hours;
  bl::PersistentParam<uint64_t> m_first_update_fail_time;
  bl::PersistentParam<bool> m_protection_disabled;
  std::atomic<bool> m_bases_removed{false};
};

}  // namespace updates
