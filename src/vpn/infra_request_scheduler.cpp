#include "vpn/infra_request_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "core/lifecycle/product_info.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace vpn {

namespace {

constexpr int32_t kTimerLine = 52;
constexpr int32_t kDelayLine = 94;
constexpr int32_t kSetLine = 113;
constexpr int32_t kShutdownLine = 131;
constexpr int32_t kResetLine = 147;

// One generator for the process, seeded once from the monotonic clock; its
// draws are serialised.
uint32_t DrawUniform(uint32_t low, uint32_t high) {
  static std::mutex lock;
  static std::mt19937 generator(static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count()));
  std::uniform_int_distribution<uint32_t> distribution(low, high);
  std::lock_guard hold(lock);
  return distribution(generator);
}

// An unsigned decimal number as wcstoul reads one; no digits give 0.
uint64_t ReadSeconds(const oru::string16_t& text) {
  uint64_t value = 0;
  for (const char16_t c : text.view()) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return value;
}

}  // namespace

InfraRequestScheduler::InfraRequestScheduler(oru::ITracer* tracer, oru::IServiceLocator* locator,
                                             oru::IRunnable* callback, int64_t max_request_delay,
                                             int64_t max_retries_period)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_callback(oru::objptr_t<oru::IRunnable>::share(callback)),
      m_max_request_delay(max_request_delay) {
  uint64_t seconds = static_cast<uint64_t>(max_retries_period / kFileTimeSecond);
  const oru::string16_t configured =
      platform::ProductInfo::GetInstance().GetEnvironmentValue(oru::string16_t(u"MaxVpnInfraConnectionRetryPeriodSeconds"));
  if (!configured.empty()) seconds = ReadSeconds(configured);
  m_max_retries_period = static_cast<int64_t>(seconds) * kFileTimeSecond;
  ORU_TRACE(m_tracer.get(), 800,
            << "Create infra request scheduler " << "MaxRequestDelay = "
            << static_cast<uint64_t>(m_max_request_delay / kFileTimeSecond) << "sec " << "MaxRetriesPeriod = "
            << seconds << "sec");
  oru::objptr_t<ITimer> timer;
  const oru::result_t rc =
      locator != nullptr ? locator->GetInterface(ITimer::iid, 0, timer.put_void()) : oru::eInvalidArgument;
  if (rc < 0 || !timer) {
    oru::detail::TraceFailedResult(m_tracer.get(),
                                   {kInfraRequestSchedulerSource, kTimerLine, "GetInterface(ITimer)", "ORU_SUCCEEDED"},
                                   rc < 0 ? rc : oru::eUnexpected);
    return;
  }
  m_timer = std::move(timer);
}

InfraRequestScheduler::~InfraRequestScheduler() = default;

uint32_t InfraRequestScheduler::NextDelayLocked() {
  const uint64_t now = win32::GetClock().SystemTimeAsFileTime();
  if (m_first_request_time == UINT64_MAX) m_first_request_time = now;
  if (static_cast<int64_t>(now - m_first_request_time) >= m_max_retries_period) {
    ORU_TRACE(m_tracer.get(), 700, << "Maximum retries period reached");
    return 0;
  }
  if (m_attempt < m_max_attempt) ++m_attempt;
  const uint32_t max_delay_ms = static_cast<uint32_t>(m_max_request_delay / kFileTimeMillisecond);
  const uint32_t grown = static_cast<uint32_t>(std::pow(static_cast<double>(m_base), static_cast<double>(m_attempt)));
  const uint32_t half = std::min(grown, max_delay_ms) >> 1;
  const uint32_t delay = half + DrawUniform(0, half);
  ORU_TRACE(m_tracer.get(), 700, << "Next request delay (ms) = " << delay);
  if (delay >= m_base / 2 && delay <= max_delay_ms) return delay;
  const oru::detail::CheckLocation location{kInfraRequestSchedulerSource, kDelayLine,
                                            "delay >= Base / 2 && delay <= maxRequestDelay", "bool"};
  ORU_TRACE(m_tracer.get(), 300, << location << "result = false");
  return 0;
}

bool InfraRequestScheduler::Schedule() {
  std::lock_guard hold(m_lock);
  if (!m_timer || !m_callback) return false;
  const uint32_t delay = NextDelayLocked();
  if (delay == 0) return false;
  const oru::result_t rc = m_timer->Set(m_callback.get(), delay);
  if (rc < 0) {
    oru::detail::TraceFailedResult(m_tracer.get(),
                                   {kInfraRequestSchedulerSource, kSetLine, "m_timer->Set(m_callback, delay)",
                                    "ORU_SUCCEEDED"},
                                   rc);
    return false;
  }
  return true;
}

void InfraRequestScheduler::Shutdown(bool wait) {
  std::lock_guard hold(m_lock);
  if (!m_timer || !m_callback) return;
  const oru::result_t rc = wait ? m_timer->CancelAndWait(m_callback.get()) : m_timer->Cancel(m_callback.get());
  if (rc < 0) {
    oru::detail::TraceFailedResult(m_tracer.get(),
                                   {kInfraRequestSchedulerSource, kShutdownLine, "m_timer->Cancel(m_callback)",
                                    "ORU_SUCCEEDED"},
                                   rc);
    return;
  }
  m_timer.reset();
  m_callback.reset();
}

void InfraRequestScheduler::Reset() {
  ORU_TRACE(m_tracer.get(), 700, << "Reset schedule");
  std::lock_guard hold(m_lock);
  m_attempt = 0;
  m_first_request_time = UINT64_MAX;
  if (!m_timer || !m_callback) return;
  const oru::result_t rc = m_timer->Cancel(m_callback.get());
  if (rc < 0) {
    oru::detail::TraceFailedResult(m_tracer.get(),
                                   {kInfraRequestSchedulerSource, kResetLine, "m_timer->Cancel(m_callback)",
                                    "ORU_SUCCEEDED"},
                                   rc);
  }
}

}  // namespace vpn
