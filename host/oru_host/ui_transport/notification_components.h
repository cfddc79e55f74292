// The host's side of the balloons: the system's uptimes
// (system_services::ISystemUptime 0x55398936) from the layer's clock, the
// power-save notifications (subscription 0x0663C521) and the trace-channel
// switches (source 0x6D7DDEA4). This host never enters power-save mode and
// never switches a channel; tests signal both. The descriptors of the UI
// bridge's balloon and report records are published in this program.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/public/balloon_queue.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {

class SystemUptimeHost final : public oru::UncountedObjectImpl<system_services::ISystemUptime> {
 public:
  static oru::objptr_t<SystemUptimeHost> Create();

  // Since boot: the clock's ticks; since wake-up: the ticks since the last
  // Resume, the boot value until there was one. 100-ns units.
  oru::result_t GetUptimeFromFullBoot(uint64_t* uptime) override;
  oru::result_t GetUptimeFromWakeup(uint64_t* uptime) override;

  // The computer woke up now.
  void Resume();
  // Fixed answers instead of the clock's (tests).
  void SetUptimes(uint64_t boot, uint64_t wakeup);
  // Every later reading answers `result` (0: reads again).
  void Fail(oru::result_t result);

 private:
  SystemUptimeHost() = default;
  ~SystemUptimeHost() override = default;

  mutable std::mutex m_mutex;
  bool m_resumed = false;
  uint64_t m_resumeTick = 0;
  bool m_fixed = false;
  uint64_t m_boot = 0;
  uint64_t m_wakeup = 0;
  oru::result_t m_failure = oru::sOk;
};

}  // namespace oru_host
