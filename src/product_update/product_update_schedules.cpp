/*
 * Stands between the product update and the scheduler: it tests for and removes the delivery's
 * schedules, prepares the values of new ones and sorts the runs that come back by id.
 * InitScheduleParams and ApplyScheduleParams work as a pair, the first building the values, the
 * second writing them into a schedule's record. OnSchedule passes the delivery ids to the main
 * machine's callback and the two statistics deferrals to ProductUpdateStatistics.
 */
#include "product_update/product_update_schedules.h"

#include <utility>

#include "runtime/trace_stream.h"

namespace bl::product_update {

ProductUpdateSchedules::ProductUpdateSchedules(IScheduler* scheduler, oru::ITracer* tracer,
                                               std::function<void(uint32_t)> post_ntf_schedule,
                                               ProductUpdateStatistics* statistics)
    : m_scheduler(scheduler),
      m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_postNtfSchedule(std::move(post_ntf_schedule)),
      m_statistics(statistics) {}

bool ProductUpdateSchedules::ScheduleExists(uint32_t id) {
  bv_oru::ScheduleRecord record;
  // Without a scheduler, or when GetSchedule answers below zero, the schedule counts as absent.
  const bool exists = m_scheduler != nullptr && m_scheduler->GetSchedule(id, &record) >= 0;
  ORU_TRACE(m_tracer.get(), 700,
            << "Schedule " << oru::detail::HexValue32{id} << " exists: " << exists);
  return exists;
}

void ProductUpdateSchedules::RemoveSchedule(uint32_t id) {
  if (m_scheduler != nullptr) m_scheduler->Remove(id);
}

void ProductUpdateSchedules::RemoveAllSchedules() {
  for (uint32_t id : {kFirstNotificationScheduleId, kRemindMeLaterScheduleId, kReloadDistributiveScheduleId,
                      kStartInstallScheduleId, kUpdSysStateScheduleId}) {
    RemoveSchedule(id);
  }
}

ProductUpdateScheduleParams ProductUpdateSchedules::InitScheduleParams(const char* name, int64_t delay) {
  ProductUpdateScheduleParams params;
  params.enabled = 1;
  params.flag1 = 1;
  params.flag2 = 1;
  // Rounds up to whole minutes but drops a remainder under one second, since 590'000'000 is 59 s
  // in 100-ns units: 0 gives 0, 1 s gives 1, 60 s gives 1 and 61 s gives 2.
  params.delayMinutes = static_cast<uint32_t>((delay + 590'000'000) / 600'000'000);
  params.name = name != nullptr ? name : "";
  return params;
}

void ProductUpdateSchedules::ApplyScheduleParams(const ProductUpdateScheduleParams& params,
                                                 Schedule& schedule) noexcept {
  bv_oru::ScheduleRecord* record = schedule.record();
  if (record == nullptr) return;
  record->enabled = params.enabled;
  record->start_delay_minutes = params.delayMinutes;
  record->run_after_start_delay = params.flag1;
  record->run_if_missed = params.flag2;
}

void ProductUpdateSchedules::OnSchedule(uint32_t id) {
  switch (id) {
    case kFirstNotificationScheduleId:
    case kRemindMeLaterScheduleId:
    case kReloadDistributiveScheduleId:
    case kStartInstallScheduleId:
      // Gone before its event: a schedule that ran is not found at the next start.
      RemoveSchedule(id);
      if (m_postNtfSchedule) m_postNtfSchedule(id);
      break;
    case kUpdSysStateScheduleId:
      // Not removed here, unlike the four above.
      if (m_postNtfSchedule) m_postNtfSchedule(id);
      break;
    case kSendStatDeferredScheduleId:
      // Forced, because this schedule was set after the host had refused: the batch goes without
      // asking it again.
      if (m_statistics != nullptr) m_statistics->SendStatistics(true);
      break;
    case kSendUiStatDeferredScheduleId:
      if (m_statistics != nullptr) m_statistics->OnUiStatisticsSchedule();
      break;
    default:
      break;
  }
}

}  // namespace bl::product_update
