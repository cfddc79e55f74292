#include "platform_utils/http_client.h"

#include <utility>

#include "platform_utils/http_client_factory.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"

namespace platform_util {
namespace {

oru::objptr_t<oru::ITracer> PrefixedTracer(oru::IServiceLocator* locator) {
  const auto tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  return oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(tracer.get(), "HttpClient"));
}

oru::objptr_t<HttpRequestSink> MakeSink(oru::IServiceLocator* locator) {
  HttpRequestSink* sink = nullptr;
  const oru::result_t rc = oru::CreateLocatorObject(locator, &sink);
  if (rc < 0) throw oru::ResultCodeException(kHttpClientSource, 0, rc);
  return oru::objptr_t<HttpRequestSink>(sink);
}

}  // namespace

HttpClient::HttpClient(oru::IServiceLocator* locator, uint32_t kind, bool secure, uint32_t option)
    : PrefixedTracerHolder(PrefixedTracer(locator), oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_sink(MakeSink(locator)),
      m_make_client([this, kind, secure, option] {
        return secure ? HttpClientFactory::GetHttpClientWithCertificateCheck(this->locator(), kind, option)
                      : HttpClientFactory::GetHttpClient(this->locator(), kind);
      }) {}

HttpClient::~HttpClient() {
  if (const auto controller = m_sink->Controller()) {
    controller->Cancel();
    controller->Detach();
  }
  // A completion the host delivered before it let go would otherwise reach
  // the caller after the wrapper is gone.
  m_sink->DropReports();
  delete m_client.exchange(nullptr);
  m_make_client = nullptr;
  m_sink.reset();
}

IHttpClient* HttpClient::HostClient() {
  if (auto* cell = m_client.load(std::memory_order_acquire)) return cell->get();
  std::lock_guard lock(m_client_lock);
  if (auto* cell = m_client.load(std::memory_order_acquire)) return cell->get();
  auto* cell = new oru::objptr_t<IHttpClient>(m_make_client());
  delete m_client.exchange(cell, std::memory_order_acq_rel);
  return cell->get();
}

void HttpClient::Start(const oru::string16_t& url, const HttpRequestOptions& options, uint32_t kind, oru::IIO* data,
                       HttpCompletionCallback completion, const HttpProgressCallback& progress) {
  IHttpClient* client = HostClient();
  m_sink->StartRequest(url.c_str(), options, &kind, data, nullptr, std::move(completion), progress, client);
}

void HttpClient::Request(const oru::string16_t& url, const HttpRequestOptions& options, oru::IIO* data,
                         HttpCompletionCallback completion, HttpProgressCallback progress) {
  Start(url, options, kHttpRequestGet, data, std::move(completion), progress);
}

void HttpClient::Request(const oru::string16_t& url, oru::IIO* data, HttpCompletionCallback completion,
                         HttpProgressCallback progress) {
  const HttpRequestOptions defaults;
  Start(url, defaults, kHttpRequestUpload, data, std::move(completion), progress);
}

void HttpClient::CancelRequest() {
  if (const auto controller = m_sink->Controller()) controller->Cancel();
}

}  // namespace platform_util
