// The product update's schedules in the older framework's scheduler: their
// ids, the tests and removals the delivery uses, the parameters of a new
// schedule, and the one sink through which each run comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/public/scheduler_interfaces.h"
#include "product_update/product_update_statistics.h"

namespace bl::product_update {

inline constexpr uint32_t kFirstNotificationScheduleId = 0xF46C0B9C;
inline constexpr uint32_t kRemindMeLaterScheduleId = 0x7858E01B;
inline constexpr uint32_t kReloadDistributiveScheduleId = 0x073F0574;
inline constexpr uint32_t kUpdSysStateScheduleId = 0x111F36DD;
inline constexpr uint32_t kStartInstallScheduleId = 0x32B57E41;
inline constexpr const char* kFirstNotificationScheduleName = "ProductUpdateFirstNotificationSchedule";
inline constexpr const char* kRemindMeLaterScheduleName = "ProductUpdateRemindMeLaterSchedule";
inline constexpr const char* kReloadDistributiveScheduleName = "ProductUpdateReloadDistributiveSchedule";
inline constexpr const char* kUpdSysStateScheduleName = "ProductUpdateUpdSysStateSchedule";
inline constexpr const char* kStartInstallScheduleName = "ProductUpdateStartInstallScheduleName";

// The parameters of a product-update schedule: enabled, its two further
// flags, the delay in whole minutes and the name.
struct ProductUpdateScheduleParams {
  uint32_t enabled = 0;
  uint32_t flag1 = 0;
  uint32_t flag2 = 0;
  uint32_t delayMinutes = 0;
  std::string name;
};

class ProductUpdateSchedules {
 public:
  // `post_ntf_schedule` hands a schedule's id to the main machine as its
  // event; `statistics` takes the two statistics deferrals; `tracer` is the
  // owning logic's, held counted.
  ProductUpdateSchedules(IScheduler* scheduler, oru::ITracer* tracer, std::function<void(uint32_t)> post_ntf_schedule,
                         ProductUpdateStatistics* statistics);

  bool ScheduleExists(uint32_t id);
  // A missing schedule is no error.
  void RemoveSchedule(uint32_t id);
  // The five delivery schedules; the statistics deferrals stay.
  void RemoveAllSchedules();
  // `delay` in 100-ns units, rounded to minutes from 59 s up.
  static ProductUpdateScheduleParams InitScheduleParams(const char* name, int64_t delay);
  // Into the schedule's record: enabled, the start delay and its two flags
  // (the delay applies to a run due by the start; a missed run still runs).
  static void ApplyScheduleParams(const ProductUpdateScheduleParams& params, Schedule& schedule) noexcept;
  // The sink of the scheduler's schedule event.
  void OnSchedule(uint32_t id);

 private:
  IScheduler* m_scheduler;
  oru::objptr_t<oru::ITracer> m_tracer;
  std::function<void(uint32_t)> m_postNtfSchedule;
  ProductUpdateStatistics* m_statistics;
};

}  // namespace bl::product_update
