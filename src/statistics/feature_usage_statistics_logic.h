// FeatureUsageStatistics (class id 0xAF1A3D5F, a service logic): the
// feature-usage events that other logics report through controls, kept per
// feature in the feature-usage store across restarts and sent as each
// feature's stored policy says: when the reporter finishes, in chunks, at
// start-up and once a day ("Check feature usage statistics").
//
// Threading: events and calls come on host threads. The control lock guards
// the control list, the protection settings, the schedule's removal and the
// daily pass; the engine lock is taken inside it, never the other way.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "statistics/feature_usage_controls.h"
#include "statistics/feature_usage_engine.h"

namespace statistics::feature_usage {

inline constexpr oru::clsid_t kFeatureUsageStatisticsClassId = 0xAF1A3D5F;
inline constexpr uint32_t kFeatureUsageScheduleId = 0xB906E4CD;
inline constexpr const char* kFeatureUsageScheduleName = "Check feature usage statistics";
inline constexpr uint32_t kFeatureUsagePeriodSeconds = 86400;

extern const product_platform::LogicRegistration kFeatureUsageStatisticsRegistration;

class FeatureUsageStatisticsLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IFeatureUsageStatistics>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Throws oru::GetInterfaceException without the feature-usage store.
  explicit FeatureUsageStatisticsLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t CreateControl(const oru::string16_t& feature, IFeatureUsageControl** control) override;
  oru::result_t CreateProtectionUsageControl(IUiStatisticsControl** control) override;
  oru::result_t CreateStructuredFeatureUsageControl(const std::u16string& feature,
                                                    IStructuredFeatureUsageControl** control) override;

  void OnSchedule(uint32_t id) override;
  void OnProductGoingToStop() override;
  void OnProductStarted(bool not_restart) override;

  FeatureUsageSender& engine() noexcept { return *m_engine; }

 private:
  ~FeatureUsageStatisticsLogic() override;

  // Under the control lock.
  oru::objptr_t<SimpleControl> GetOrCreateControl(const oru::string16_t& feature);
  bool Stopping() const;
  bl::IScheduler* Scheduler();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  oru::objptr_t<IFeatureUsageStorage> m_store;
  // Shared so that a control handed out can tell whether it is still there.
  const std::shared_ptr<FeatureUsageSender> m_engine;
  std::vector<std::pair<oru::string8_t, oru::objptr_t<SimpleControl>>> m_controls;
  std::mutex m_control_lock;
};

}  // namespace statistics::feature_usage
