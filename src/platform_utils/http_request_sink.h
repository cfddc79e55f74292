// The host's callback of the HTTP client wrapper: one request at a time, its
// progress watcher while it runs, and its one completion posted to a pool of
// its own (one thread), after every progress report posted before it.
//
// Idle (no controller, watcher or completion) or busy (all three). One lock
// serialises the wrapper's calls with the host's callbacks; the host call
// that starts a request runs under it. Lives on while the host or a queued
// task holds it. Counts in the module object count.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform_utils/http_progress_watcher.h"
#include "platform_utils/public/http_client.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace platform_util {

// (result, content type lower-cased, effective URL).
using HttpCompletionCallback =
    std::function<void(oru::result_t result, const oru::string8_t& content_type, const oru::string16_t& url)>;

class HttpRequestSink final : public oru::LocatorObjectImpl<IHttpRequestCallback> {
 public:
  // Makes the one-thread pool; a refusing host throws.
  explicit HttpRequestSink(oru::IServiceLocator* locator);

  // Busy: oru::CheckFailedException (line 119); a host refusal:
  // oru::CheckResultFailedException (line 121) and the sink stays idle. A
  // watcher that cannot be made cancels the request just started and leaves
  // the sink idle before the failure passes on.
  void StartRequest(const char16_t* url, const HttpRequestOptions& options, const uint32_t* kind, oru::IIO* data,
                    oru::IIO* stream, HttpCompletionCallback completion, const HttpProgressCallback& progress,
                    IHttpClient* client);

  // A status below 300 is 0, any other 0x8000004B.
  oru::result_t OnResponse(const char16_t* url, const HttpResponse* response, void* reserved) override;
  oru::result_t OnError(const char16_t* url, oru::result_t code) override;

  // The request in flight with a reference of the caller's, or null.
  oru::objptr_t<IHttpRequestController> Controller();
  // Drops the reports not yet begun and waits for one running (unless
  // called from it).
  void DropReports();

  oru::ITracer* prefixed_tracer() const noexcept { return m_tracer.get(); }

 private:
  ~HttpRequestSink() override;

  // Busy to idle, leaving one completion task queued. Completions while idle
  // are traced and dropped.
  oru::result_t OnCompleted(const char16_t* request_url, oru::result_t result,
                            const oru::string8_t& content_type) noexcept;
  // The effective URL in the host's form; the request's own URL (traced)
  // when the host cannot give it.
  oru::string16_t EffectiveUrl(const char16_t* request_url);
  oru::string16_t ReadEffectiveUrl();

  const oru::objptr_t<oru::ITracer> m_tracer;  // "HttpClient"
  std::recursive_mutex m_lock;
  oru::objptr_t<IHttpRequestController> m_controller;
  HttpCompletionCallback m_completion;
  std::unique_ptr<HttpProgressWatcher> m_watcher;
  oru::objptr_t<oru::IThreadPool> m_pool;
};

}  // namespace platform_util
