// IpmStatisticsLogic ("ipm_stat", class id 0xB6A39A02, a service logic):
// what happened to in-product messages in the user interface (shown or
// clicked in a place, application buttons shown or clicked, messages read),
// each kind checked against the user's agreements, made into a JSON text and
// handed to the host's in-product message component: one by one once the
// flush settings are applied, on the "IpmUIStatFlushing" schedule and when
// the product is about to stop.
//
// Threading: events come on the callers' threads. The settings lock guards
// the data factory, the timeout and the applying of the flush settings; the
// cache has its own lock, taken inside the settings lock only. The ready
// flag is set last with release order and read with acquire order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agreements/public/permission_checker.h"
#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "statistics/ipm_stat_cache.h"
#include "statistics/product_info_provider.h"
#include "statistics/public/ipm_statistics.h"

namespace statistics::ipm {

inline constexpr oru::clsid_t kIpmStatisticsClassId = 0xB6A39A02;
inline constexpr const char* kIpmStatisticsSource = "zad_platform/src/statistics/ipm_statistics_logic";
inline constexpr uint32_t kIpmStatFlushingScheduleId = 0xEBE67C6A;
inline constexpr const char* kIpmStatFlushingScheduleName = "IpmUIStatFlushing";
inline constexpr uint32_t kDefaultIpmFlushTimeout = 1800;

// The statistics ids of the kinds: the ids of their names.
uint32_t LicenseNotificationStatisticsId() noexcept;
uint32_t ApplicationButtonStatisticsId() noexcept;
uint32_t ContentReadStatisticsId() noexcept;

extern const product_platform::LogicRegistration kIpmStatisticsRegistration;

class IpmStatisticsLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IIpmStatistics>,
          product_platform::Sink<bl_lib::IProductStateEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsSetEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IInitializationEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Throws oru::GetInterfaceException when the locator has no permission
  // checker.
  explicit IpmStatisticsLogic(product_platform::LogicContext* context);

  // Fetches the scheduler.
  void AcquireDependencies() override;

  // IIpmStatistics.
  oru::result_t LicenseNotificationShow(uint32_t place, const oru::string8_t& content_id) override;
  oru::result_t LicenseNotificationClick(uint32_t place, const oru::string8_t& content_id,
                                         const oru::string8_t& action_button_id) override;
  oru::result_t ApplicationButtonShow(const oru::string8_t& content_id,
                                      const oru::string8_t& action_button_id) override;
  oru::result_t ApplicationButtonClick(const oru::string8_t& content_id,
                                       const oru::string8_t& action_button_id) override;
  oru::result_t ContentRead(const oru::types::vector_t<oru::string8_t>& content_ids) override;

  // Events.
  void OnProductStateChanged(const bl_lib::StateList& current, const bl_lib::StateList& previous) override;
  void OnProductGoingToStop() override;
  void OnSettingsSet(const cBLSettings* settings) override;
  void OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) override;
  void OnSchedule(uint32_t id) override;
  void OnInitialization(void* unused) override;

  void Init();
  void ApplyFlushing();
  oru::result_t FlushByTimeout();
  bool IsFeatureAllowed(uint32_t statistics_id);

  // For tests.
  IpmStatCache& cache() noexcept { return m_cache; }

 private:
  ~IpmStatisticsLogic() override = default;

  template <class Make>
  oru::result_t Take(uint32_t statistics_id, const char* refusal, Make&& make);
  bl::IScheduler* Scheduler();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  std::atomic<bool> m_initialized{false};
  IpmStatCache m_cache;
  std::shared_ptr<IpmStatDataFactory> m_factory;
  std::shared_ptr<ProductInfoProvider> m_provider;
  mutable std::mutex m_settings_lock;
  uint32_t m_timeout = kDefaultIpmFlushTimeout;
  oru::objptr_t<licensing::agreements::IPermissionChecker> m_permission_checker;
};

}  // namespace statistics::ipm
