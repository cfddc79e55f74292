// Paces repeated requests to the VPN infrastructure: arms the host's one-shot
// timer for the next try after a randomised, exponentially growing delay,
// capped, and gives up once the retries period has passed since the first
// try. What the request is, the owner's timer callback knows.
//
// Threading: every operation under the scheduler's lock; the timer is armed
// and cancelled under it. Shutdown(true) waits for a running callback while
// holding it, so a callback must not call into its own scheduler. The
// process-wide random generator is drawn under a lock of its own, so
// schedulers of several logics may draw at once.
#pragma once

#include <cstdint>
#include <mutex>

#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/threading_interfaces.h"

namespace vpn {

inline constexpr const char* kInfraRequestSchedulerSource = "bl_vant/logic/vpn_client/infra_request_scheduler";
// 100-ns units per second and per millisecond.
inline constexpr int64_t kFileTimeSecond = 10'000'000;
inline constexpr int64_t kFileTimeMillisecond = 10'000;

class InfraRequestScheduler {
 public:
  // Durations in 100-ns units. "MaxVpnInfraConnectionRetryPeriodSeconds" of
  // the product information, when not empty, replaces the retries period
  // (a text that is not a number reads as 0). Without the host timer the
  // scheduler stays without one (traced).
  InfraRequestScheduler(oru::ITracer* tracer, oru::IServiceLocator* locator, oru::IRunnable* callback,
                        int64_t max_request_delay, int64_t max_retries_period);
  InfraRequestScheduler(const InfraRequestScheduler&) = delete;
  InfraRequestScheduler& operator=(const InfraRequestScheduler&) = delete;
  ~InfraRequestScheduler();

  // Arms the timer once with the next delay: true when armed.
  bool Schedule();
  // Cancels the armed timer (waiting for a running callback when `wait`)
  // and drops the timer and the callback; a failure keeps both (traced).
  void Shutdown(bool wait);
  // Starts the schedule over and cancels the armed timer.
  void Reset();

 private:
  // The next delay in ms; 0 for no more tries. Under the lock.
  uint32_t NextDelayLocked();

  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<ITimer> m_timer;
  oru::objptr_t<oru::IRunnable> m_callback;
  uint64_t m_first_request_time = UINT64_MAX;
  uint32_t m_attempt = 0;
  uint32_t m_base = 50;
  uint32_t m_max_attempt = 5;
  int64_t m_max_request_delay;
  int64_t m_max_retries_period;
  std::mutex m_lock;
};

}  // namespace vpn
