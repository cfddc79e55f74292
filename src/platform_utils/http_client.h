// One HTTP transfer at a time over the host's HTTP client, with a progress
// report every second (bytes transferred, bytes expected, time left) and one
// completion (result, content type lower-cased, effective URL) at the end,
// both on a thread of the wrapper's own, the completion after the last
// report. A status of 300 or more completes as 0x8000004B; transport
// failures and cancellation as the host's code.
//
// Not reference-counted: owned by the component that made it. Any thread may
// call Request, CancelRequest and the destructor. The host client is made on
// the first Request (again after a failure).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform_utils/http_progress_watcher.h"
#include "platform_utils/http_request_sink.h"
#include "platform_utils/public/http_client.h"
#include "runtime/objptr.h"
#include "runtime/prefix_tracer.h"
#include "runtime/service_locator.h"

namespace platform_util {

// The option a certificate-checking host client gets unless its user names
// another.
inline constexpr uint32_t kDefaultSecureClientOption = 2;

class HttpClient : public oru::detail::PrefixedTracerHolder {
 public:
  // `kind` goes to the host factory unchanged; `secure` takes the client
  // with the module's server-certificate check and sets `option` on it.
  // Makes the sink and its pool, not the host client.
  HttpClient(oru::IServiceLocator* locator, uint32_t kind, bool secure,
             uint32_t option = kDefaultSecureClientOption);
  // Cancels the request in flight and hands it back to the host (its
  // callback is then dropped), drops the reports not yet made, then
  // releases everything: no callback runs after it has returned.
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A download into `data` (request kind 0). Throws when the host client
  // cannot be made, while a request is in flight (oru::CheckFailedException)
  // and when the host refuses (oru::CheckResultFailedException).
  void Request(const oru::string16_t& url, const HttpRequestOptions& options, oru::IIO* data,
               HttpCompletionCallback completion, HttpProgressCallback progress);
  // An upload of `data` (request kind 2) with default options; throws as
  // above.
  void Request(const oru::string16_t& url, oru::IIO* data, HttpCompletionCallback completion,
               HttpProgressCallback progress);
  void Upload(const oru::string16_t& url, oru::IIO* data, HttpCompletionCallback completion,
              HttpProgressCallback progress) {
    Request(url, data, std::move(completion), std::move(progress));
  }

  // Asks the host to end the request in flight, if any; its completion then
  // reports what the host answers.
  void CancelRequest();

 private:
  IHttpClient* HostClient();
  void Start(const oru::string16_t& url, const HttpRequestOptions& options, uint32_t kind, oru::IIO* data,
             HttpCompletionCallback completion, const HttpProgressCallback& progress);

  oru::objptr_t<HttpRequestSink> m_sink;
  std::function<oru::objptr_t<IHttpClient>()> m_make_client;
  std::atomic<oru::objptr_t<IHttpClient>*> m_client{nullptr};
  std::mutex m_client_lock;
};

}  // namespace platform_util
