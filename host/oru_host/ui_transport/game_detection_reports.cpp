#include "oru_host/ui_transport/game_detection_reports.h"

#include <new>

#include "runtime/result.h"

namespace oru_host {

oru::result_t GameDetectionReports::Failure() const {
  std::lock_guard lock(m_mutex);
  return m_failure;
}

void GameDetectionReports::Fail(oru::result_t failure) {
  std::lock_guard lock(m_mutex);
  m_failure = failure;
}

oru::result_t GameDetectionReports::Send(oru::types::serid_t serid, void* record) {
  if (const oru::result_t failure = Failure(); failure < 0) return failure;
  if (!m_receiver) return oru::eNotFound;
  oru::anyptr_holder_t held;
  held.value = record;
  held.serid = serid;
  return m_receiver->OnRecordEvent(kGamingDetectionSource, held);
}

oru::result_t GameDetectionReports::ProcessActivated(uint64_t process_id, uint32_t flags,
                                                     const std::vector<ObservableProcessCategory>& categories) {
  ObservableProcessActivatedEvent event;
  event.processId = process_id;
  event.flags = flags;
  try {
    for (const ObservableProcessCategory& category : categories) event.categories.push_back(category);
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  return Send(kObservableProcessActivatedEventId, &event);
}

oru::result_t GameDetectionReports::ProcessExited(uint64_t process_id) {
  ObservableProcessExitEvent event;
  event.processId = process_id;
  return Send(kObservableProcessExitEventId, &event);
}

oru::result_t GameDetectionReports::FullScreen(bool on) {
  if (const oru::result_t failure = Failure(); failure < 0) return failure;
  if (!m_full_screen) return oru::eNotFound;
  return m_full_screen->OnFullScreenStateChanged(on);
}

}  // namespace oru_host
