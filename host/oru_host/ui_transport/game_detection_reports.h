// The host's game detection, speaking to the module as an outside component
// does: process messages of source "GamingDetectionTask" (an activated
// process 0xF2CFC71D, an ended one 0x137CB8EA) through the event-sink stub's
// receiver (0x2EF12F6E), and full-screen changes through the gaming mode's
// report interface (0x4F8EA06B slot 3). Linux tells the host of neither, so
// a test (or a host setting) reports; a missing peer answers 0x8000004C and
// a put failure fails every later report without reaching the module.
//
// Threading: thread-safe; the module is called outside the lock, on the
// reporting thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/public/record_events.h"
#include "device_modes/public/gaming_mode.h"
#include "runtime/objptr.h"

namespace oru_host {

class GameDetectionReports {
 public:
  GameDetectionReports(oru::objptr_t<IRecordEventReceiver> receiver, oru::objptr_t<IFullScreenStateSink> full_screen)
      : m_receiver(std::move(receiver)), m_full_screen(std::move(full_screen)) {}

  oru::result_t ProcessActivated(uint64_t process_id, uint32_t flags,
                                 const std::vector<ObservableProcessCategory>& categories);
  oru::result_t ProcessExited(uint64_t process_id);
  oru::result_t FullScreen(bool on);
  // Every later report answers `failure` (0: reports again).
  void Fail(oru::result_t failure);

 private:
  oru::result_t Failure() const;
  oru::result_t Send(oru::types::serid_t serid, void* record);

  mutable std::mutex m_mutex;
  oru::objptr_t<IRecordEventReceiver> m_receiver;
  oru::objptr_t<IFullScreenStateSink> m_full_screen;
  oru::result_t m_failure = oru::sOk;
};

}  // namespace oru_host
