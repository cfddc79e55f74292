#include "platform_utils/http_request_sink.h"

#include <locale>
#include <utility>

#include "platform_utils/thread_pool_creator.h"
#include "platform_utils/url_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/prefix_tracer.h"
#include "runtime/text_utils.h"
#include "runtime/trace_stream.h"

namespace platform_util {
namespace {

constexpr uint32_t kLineBusy = 119;
constexpr uint32_t kLineStart = 121;
constexpr uint32_t kLineRequestInfo = 153;
constexpr uint32_t kLineEffectiveUrl = 155;
constexpr int32_t kLineIdle = 171;
constexpr uint32_t kLineNoWatcher = 172;
constexpr uint32_t kLineNoCompletion = 173;
constexpr uint32_t kLinePostCompletion = 196;
constexpr uint16_t kFirstFailingStatus = 300;

oru::objptr_t<oru::ITracer> PrefixedTracer(oru::IServiceLocator* locator) {
  const auto tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  return oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(tracer.get(), "HttpClient"));
}

// The one completion of a request, run on the sink's pool after the
// progress reports posted before it.
class HttpCompletionTask final : public oru::LocatorObjectImpl<oru::IRunnable> {
 public:
  HttpCompletionTask(oru::IServiceLocator* locator, HttpRequestSink* sink, oru::result_t result,
                     oru::string8_t content_type, HttpCompletionCallback completion, oru::string16_t url)
      : LocatorObjectImpl(locator),
        m_sink(oru::objptr_t<HttpRequestSink>::share(sink)),
        m_result(result),
        m_content_type(std::move(content_type)),
        m_completion(std::move(completion)),
        m_url(std::move(url)) {}

  oru::result_t Run() override {
    oru::ITracer* tracer = m_sink->prefixed_tracer();
    return oru::CallAtBoundary(tracer, nullptr, [&] {
      ORU_TRACE(tracer, 700,
                << "Request completed with status code " << oru::detail::HexValue32(m_result)
                << "; received response content-type: '" << m_content_type << "'"
                << "; effective url: " << m_url);
      const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
      oru::string8_t lower = m_content_type;
      for (char& c : lower) c = ctype.tolower(c);
      m_completion(m_result, lower, m_url);
      return oru::sOk;
    });
  }

 private:
  oru::objptr_t<HttpRequestSink> m_sink;
  oru::result_t m_result;
  oru::string8_t m_content_type;
  HttpCompletionCallback m_completion;
  oru::string16_t m_url;
};

}  // namespace

HttpRequestSink::HttpRequestSink(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator),
      m_tracer(PrefixedTracer(locator)),
      m_pool(product_platform::CreateHostThreadPool(locator, product_platform::MakeThreadPoolParams(1))) {}

HttpRequestSink::~HttpRequestSink() {
  m_watcher.reset();
  m_pool->CancelQueuedTasks();
  m_pool->WaitForAllTasks();
}

void HttpRequestSink::StartRequest(const char16_t* url, const HttpRequestOptions& options, const uint32_t* kind,
                                   oru::IIO* data, oru::IIO* stream, HttpCompletionCallback completion,
                                   const HttpProgressCallback& progress, IHttpClient* client) {
  std::unique_lock lock(m_lock);
  if (m_controller) throw oru::CheckFailedException(kHttpClientSource, kLineBusy);
  const oru::result_t rc = client->RequestAsync(url, &options, kind, data, stream, this, m_controller.put());
  if (rc < 0) {
    m_controller = nullptr;
    throw oru::CheckResultFailedException(kHttpClientSource, kLineStart, rc);
  }
  try {
    m_watcher = std::make_unique<HttpProgressWatcher>(services().locator(), m_tracer, progress, m_controller.get(),
                                                      m_pool.get());
  } catch (...) {
    // Without its watcher the request could never complete here; it is
    // ended at the host and the sink is idle again. The host may already be
    // calling this sink (waiting for the lock), and Detach waits for that
    // call: it is made with the lock released, so that the call finds the
    // sink idle and ends.
    const oru::objptr_t<IHttpRequestController> started = std::move(m_controller);
    lock.unlock();
    started->Cancel();
    started->Detach();
    throw;
  }
  m_completion = std::move(completion);
}

oru::result_t HttpRequestSink::OnResponse(const char16_t* url, const HttpResponse* response, void*) {
  const bool ok = response != nullptr && response->statusCode < kFirstFailingStatus;
  return OnCompleted(url, ok ? oru::sOk : oru::eUnspecified,
                     response != nullptr ? response->contentType : oru::string8_t());
}

oru::result_t HttpRequestSink::OnError(const char16_t* url, oru::result_t code) {
  return OnCompleted(url, code, oru::string8_t());
}

oru::objptr_t<IHttpRequestController> HttpRequestSink::Controller() {
  std::lock_guard lock(m_lock);
  return m_controller;
}

void HttpRequestSink::DropReports() {
  m_pool->CancelQueuedTasks();
  m_pool->WaitForAllTasks();
}

oru::string16_t HttpRequestSink::EffectiveUrl(const char16_t* request_url) {
  try {
    return ReadEffectiveUrl();
  } catch (...) {
    // The request has ended all the same: its completion goes out with the
    // URL it was made for.
    oru::ManageException(m_tracer.get(), nullptr);
  }
  return oru::string16_t(request_url != nullptr ? request_url : u"");
}

oru::string16_t HttpRequestSink::ReadEffectiveUrl() {
  IHttpRequestInfo* raw = nullptr;
  oru::result_t rc = m_controller->QueryInterface(IHttpRequestInfo::iid, reinterpret_cast<void**>(&raw));
  if (rc < 0 || raw == nullptr) {
    throw oru::CheckResultFailedException(kHttpClientSource, kLineRequestInfo, rc < 0 ? rc : oru::eNoInterface);
  }
  const oru::objptr_t<IHttpRequestInfo> info(raw);
  oru::string8_t url;
  rc = info->GetEffectiveUrl(&url);
  if (rc < 0) throw oru::CheckResultFailedException(kHttpClientSource, kLineEffectiveUrl, rc);
  return text_utils::Utf8ToUtf16(url_utils::ConvertUrl(url, services().locator()));
}

oru::result_t HttpRequestSink::OnCompleted(const char16_t* request_url, oru::result_t result,
                                           const oru::string8_t& content_type) noexcept {
  std::lock_guard lock(m_lock);
  if (!m_controller) {
    const oru::detail::CheckLocation location{kHttpClientSource, kLineIdle, "m_controller", "bool"};
    ORU_TRACE(m_tracer.get(), 300, << location << "result = false");
    return oru::sOk;
  }
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&] {
    if (!m_watcher) throw oru::CheckFailedException(kHttpClientSource, kLineNoWatcher);
    if (!m_completion) throw oru::CheckFailedException(kHttpClientSource, kLineNoCompletion);
    oru::string16_t url = EffectiveUrl(request_url);
    HttpCompletionTask* made = nullptr;
    const oru::result_t rc = oru::CreateLocatorObject(services().locator(), &made, this, result, content_type,
                                                      m_completion, std::move(url));
    if (rc < 0) throw oru::ResultCodeException(kHttpClientSource, 0, rc);
    const oru::objptr_t<HttpCompletionTask> task(made);
    m_completion = nullptr;
    m_watcher.reset();
    m_controller = nullptr;
    const oru::result_t posted = m_pool->AddTask(task.get(), nullptr);
    if (posted < 0) throw oru::CheckResultFailedException(kHttpClientSource, kLinePostCompletion, posted);
    return oru::sOk;
  });
}

}  // namespace platform_util
