// The once-a-second progress report of a request in flight: the host timer
// posts one progress task to the sink's pool every 1000 ms; the task reads
// the request's byte counts, estimates the time left from the last seconds
// and calls the caller's progress callback on the pool's thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform_utils/public/http_client.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/prefix_tracer.h"
#include "runtime/threading_interfaces.h"
#include "runtime/vector.h"

namespace platform_util {

inline constexpr const char* kHttpClientSource = "zad_platform/src/common/platform_utils/http_client";

// (transferred, expected, estimated milliseconds left; 0xFFFFFFFF unknown).
using HttpProgressCallback = std::function<void(uint64_t transferred, uint64_t expected, uint32_t eta)>;

inline constexpr uint32_t kUnknownTimeLeft = 0xFFFFFFFF;
inline constexpr uint32_t kLongestTimeLeft = 0xFFFFFFFE;

// Milliseconds left at `speed` bytes per millisecond: unknown without a
// transfer, a total or a speed; 0 once the transfer reached its total;
// otherwise at most kLongestTimeLeft.
uint32_t EstimateTimeLeft(uint64_t transferred, uint64_t expected, uint64_t speed) noexcept;

// Posted on every tick; runs on the pool's one thread, so its history needs
// no lock. An exception of a run (an empty callback among them) is traced at
// level 300 and ends that run only.
class HttpProgressTask final : public oru::LocatorObjectImpl<oru::IRunnable> {
 public:
  static constexpr uint32_t kHistory = 5;

  HttpProgressTask(oru::IServiceLocator* locator, oru::ITracer* tracer, IHttpRequestProgress* progress,
                   HttpProgressCallback callback);

  // The controller's progress interface; a failed result check (line 33)
  // when it has none.
  static oru::objptr_t<IHttpRequestProgress> ProgressOf(IHttpRequestController* controller);

  oru::result_t Run() override;

 private:
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<IHttpRequestProgress> m_progress;
  HttpProgressCallback m_callback;
  oru::types::vector_t<uint64_t> m_history;  // transferred bytes, newest first
};

// Arms the host timer (0xCCD50778) for its life; destroying it cancels the
// timer and waits for a tick in progress, so no task is posted afterwards.
class HttpProgressWatcher final : public oru::detail::PrefixedTracerHolder {
 public:
  // A missing timer throws oru::GetInterfaceException; a timer that refuses,
  // oru::CheckResultFailedException (line 81).
  HttpProgressWatcher(oru::IServiceLocator* locator, oru::objptr_t<oru::ITracer> tracer,
                      const HttpProgressCallback& progress, IHttpRequestController* controller,
                      oru::IThreadPool* pool);
  ~HttpProgressWatcher() override;

 private:
  oru::objptr_t<ITimer> m_timer;
  oru::objptr_t<oru::IRunnable> m_callback;
};

}  // namespace platform_util
