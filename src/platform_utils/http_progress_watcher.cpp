#include "platform_utils/http_progress_watcher.h"

#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"

namespace platform_util {
namespace {

constexpr uint32_t kLineProgressInterface = 33;
constexpr uint32_t kLineReadProgress = 42;
constexpr uint32_t kLineSetTimer = 81;
constexpr uint32_t kPeriodMs = 1000;
constexpr uint64_t kMsPerSample = 1000;

// What the timer calls: one post of the progress task to the pool. A refused
// post goes back to the timer untraced.
class HttpProgressTimerCallback final : public oru::LocatorObjectImpl<oru::IRunnable> {
 public:
  HttpProgressTimerCallback(oru::IServiceLocator* locator, oru::IThreadPool* pool, oru::IRunnable* task)
      : LocatorObjectImpl(locator),
        m_pool(oru::objptr_t<oru::IThreadPool>::share(pool)),
        m_task(oru::objptr_t<oru::IRunnable>::share(task)) {}

  oru::result_t Run() override { return m_pool->AddTask(m_task.get(), nullptr); }

 private:
  oru::objptr_t<oru::IThreadPool> m_pool;
  oru::objptr_t<oru::IRunnable> m_task;
};

template <class T, class... Args>
oru::objptr_t<T> Make(oru::IServiceLocator* locator, Args&&... args) {
  T* made = nullptr;
  const oru::result_t rc = oru::CreateLocatorObject(locator, &made, std::forward<Args>(args)...);
  if (rc < 0) throw oru::ResultCodeException(kHttpClientSource, 0, rc);
  return oru::objptr_t<T>(made);
}

}  // namespace

uint32_t EstimateTimeLeft(uint64_t transferred, uint64_t expected, uint64_t speed) noexcept {
  if (transferred == 0 || expected == 0 || speed == 0) return kUnknownTimeLeft;
  // A host may count past its announced total; the time left is then none,
  // not the wrapped difference.
  if (transferred >= expected) return 0;
  const uint64_t left = (expected - transferred) / speed;
  return left > kLongestTimeLeft ? kLongestTimeLeft : static_cast<uint32_t>(left);
}

HttpProgressTask::HttpProgressTask(oru::IServiceLocator* locator, oru::ITracer* tracer, IHttpRequestProgress* progress,
                                   HttpProgressCallback callback)
    : LocatorObjectImpl(locator),
      m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_progress(oru::objptr_t<IHttpRequestProgress>::share(progress)),
      m_callback(std::move(callback)) {
  m_history.push_back(0);
}

oru::objptr_t<IHttpRequestProgress> HttpProgressTask::ProgressOf(IHttpRequestController* controller) {
  IHttpRequestProgress* raw = nullptr;
  const oru::result_t rc = controller->QueryInterface(IHttpRequestProgress::iid, reinterpret_cast<void**>(&raw));
  if (rc < 0 || raw == nullptr) {
    throw oru::CheckResultFailedException(kHttpClientSource, kLineProgressInterface, rc < 0 ? rc : oru::eNoInterface);
  }
  return oru::objptr_t<IHttpRequestProgress>(raw);
}

oru::result_t HttpProgressTask::Run() {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&] {
    HttpProgress progress;
    const oru::result_t rc = m_progress->GetProgress(&progress);
    if (rc < 0) throw oru::CheckResultFailedException(kHttpClientSource, kLineReadProgress, rc);
    const uint64_t transferred = progress.downloadTransferred + progress.uploadTransferred;
    const uint64_t expected = progress.downloadExpected + progress.uploadExpected;
    m_history.insert(m_history.begin(), transferred);
    if (m_history.size() > kHistory) m_history.resize(kHistory);
    const uint64_t span_ms = (m_history.size() - 1) * kMsPerSample;
    const uint64_t speed = (m_history.front() - m_history.back()) / span_ms;
    const uint32_t eta = EstimateTimeLeft(transferred, expected, speed);
    ORU_TRACE(m_tracer.get(), 700,
              << "Progress: " << static_cast<int64_t>(transferred) << "/" << static_cast<int64_t>(expected)
              << " bytes; eta: " << eta << " milliseconds");
    m_callback(transferred, expected, eta);
    return oru::sOk;
  });
}

HttpProgressWatcher::HttpProgressWatcher(oru::IServiceLocator* locator, oru::objptr_t<oru::ITracer> tracer,
                                         const HttpProgressCallback& progress, IHttpRequestController* controller,
                                         oru::IThreadPool* pool)
    : PrefixedTracerHolder(tracer, oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_timer(oru::GetInterfaceChecked<ITimer>(locator)) {
  const auto task = Make<HttpProgressTask>(locator, tracer.get(), HttpProgressTask::ProgressOf(controller).get(), progress);
  m_callback.attach(Make<HttpProgressTimerCallback>(locator, pool, task.get()).detach());
  const oru::result_t rc = m_timer->SetRepeated(m_callback.get(), kPeriodMs);
  if (rc < 0) throw oru::CheckResultFailedException(kHttpClientSource, kLineSetTimer, rc);
}

HttpProgressWatcher::~HttpProgressWatcher() {
  if (m_callback) m_timer->CancelAndWait(m_callback.get());
}

}  // namespace platform_util
