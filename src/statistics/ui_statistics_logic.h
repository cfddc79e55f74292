// UiStatisticsLogic ("ui_stat", class id 0x57025C2B, a service logic): what
// the user did in the user interface (pages, clicks, alerts, settings,
// notifications), each kind checked against the user's agreements, stamped,
// cached and sent as one packet of its kind when its queue is full, on the
// "UIStatFlushing" schedule and when the product is about to stop. Changed
// fields of tracked service configurations and of task settings become
// settings-change events; a field that names a credential goes without its
// values.
//
// Threading: events come on any thread. The settings lock guards the two
// settings words, the permission checker while it is set, the tracked
// services and the applying of the settings; the ready flag is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agreements/public/permission_checker.h"
#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "runtime/event_dispatcher2.h"
#include "statistics/product_info_provider.h"
#include "statistics/public/configuration.h"
#include "statistics/public/configuration_events.h"
#include "statistics/public/ui_statistics.h"
#include "statistics/settings_comparer.h"
#include "statistics/ui_stat_cache.h"

namespace statistics::ui {

inline constexpr oru::clsid_t kUiStatisticsClassId = 0x57025C2B;
inline constexpr const char* kUiStatisticsSource =
    "platform/source/platform/source/statistics/ui_statistics_logic/ui_statistics_logic";
inline constexpr uint32_t kUiStatFlushingScheduleId = 0x14F4F655;
inline constexpr const char* kUiStatFlushingScheduleName = "UIStatFlushing";
inline constexpr uint32_t kDefaultCacheAmount = 10;
inline constexpr uint32_t kDefaultFlushTimeout = 1800;
// Alert and notification data above this size are refused.
inline constexpr size_t kMaxEventDataSize = 64 * 1024;

extern const product_platform::LogicRegistration kUiStatisticsRegistration;

// Whether a field name (the last part of a difference's path) names a
// credential, whose values must not leave the machine.
bool NamesCredential(const oru::string8_t& path);

class UiStatisticsLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IUiStatistics>,
          product_platform::Served<IUiStatisticsInitEventsSubscription>,
          product_platform::Served<IUiStatisticsConfiguration, product_platform::listing::kExclusive>,
          product_platform::Sink<IServiceConfigurationStoreEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<ISettingsChangedByUiEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsSetEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IInitializationEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit UiStatisticsLogic(product_platform::LogicContext* context);

  // Fetches the scheduler (required) and the record sink (optional).
  void AcquireDependencies() override;

  // IUiStatistics.
  oru::result_t PageNavigationEvent(const oru::string8_t& page_id) override;
  oru::result_t ClickEvent(const oru::string8_t& control_id) override;
  oru::result_t AlertEvent(const AlertDescription& alert, const oru::types::vector_t<uint8_t>& data) override;
  oru::result_t SettingsChangeEvent(const oru::string8_t& name, const oru::variant_t& old_value,
                                    const oru::variant_t& new_value) override;
  oru::result_t NotificationEvent(uint32_t notification_id, const oru::types::vector_t<uint8_t>& data) override;

  // IUiStatisticsInitEventsSubscription.
  oru::result_t Subscribe(IUiStatisticsInitEvents* sink) override { return m_init_subscribers.Subscribe(sink); }
  oru::result_t Unsubscribe(IUiStatisticsInitEvents* sink) override { return m_init_subscribers.Unsubscribe(sink); }

  // IUiStatisticsConfiguration.
  oru::result_t SetTrackedServices(const bl_lib::Text16List& names) override;

  // Events.
  void CustomizeOruServiceConfigurationOnStore(const oru::string16_t& service_name,
                                               const OruServiceConfiguration& configuration) override;
  void OnSettingsChangedByUIAsync(const char* task_name, const cProfileConfig* old_settings,
                             const cProfileConfig* new_settings) override;
  void OnProductGoingToStop() override;
  void OnSchedule(uint32_t id) override;
  void OnSettingsSet(const cBLSettings* settings) override;
  void OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) override;
  void OnInitialization(void* unused) override;

  void Init();
  void ApplySettings();
  void FlushByTimeout();
  bool IsFeatureAllowed(uint32_t statistics_id);
  // Old against new task settings: enabled, level, schedule mode (else
  // type), run-as, sleeping mode, then the task's own settings.
  void CompareTaskSettings(const cProfileConfig& old_settings, const cProfileConfig& new_settings,
                           SettingsDiffs& out);
  void ReportSettingsDiffs(const oru::string8_t& owner, const SettingsDiffs& diffs);

  // For tests.
  UIStatCache& cache() noexcept { return *m_cache; }
  bool IsInitialized() const noexcept { return m_initialized.load(std::memory_order_acquire) != 0; }

 private:
  ~UiStatisticsLogic() override = default;

  template <class Record>
  oru::result_t Accept(uint32_t statistics_id, const char* refusal, Record& record);
  bl::IScheduler* Scheduler();
  IUiStatisticsRecordSink* RecordSink();

  oru::EventDispatcher2<IUiStatisticsInitEvents> m_init_subscribers;
  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<IUiStatisticsRecordSink> m_record_sink;
  bl_lib::Text16List m_tracked_services;
  std::atomic<uint32_t> m_initialized{0};
  std::shared_ptr<ProductInfoProvider> m_provider;
  std::shared_ptr<OwnedInterfaceRef> m_sender;
  std::shared_ptr<UIStatCache> m_cache;
  mutable std::recursive_mutex m_settings_lock;
  uint32_t m_cache_amount = kDefaultCacheAmount;
  uint32_t m_timeout = kDefaultFlushTimeout;
  oru::objptr_t<licensing::agreements::IPermissionChecker> m_permission_checker;
};

}  // namespace statistics::ui
