// The host's callback of one favicon request, and what it reports to its
// download. An icon sink serves a request for an icon (the page's
// "/favicon.ico", or a link chosen from a page) and holds its response body;
// each sink reports its request's end to its download exactly once.
#pragma once

#include <optional>

#include "platform_utils/favicon_body_stream.h"
#include "platform_utils/public/favicon_service.h"
#include "platform_utils/public/http_client.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace favicon {

class FaviconIconSink;

// A download as its sinks see it. Each call takes the sink's request out of
// the download first; none throws.
class FaviconRequestOwner {
 public:
  // `request_url` stands in for the effective URL when the host cannot give
  // it.
  virtual void OnIconDownloaded(FaviconIconSink* sink, FaviconInfo info, const FaviconBytes& bytes,
                                const oru::string16_t& request_url) noexcept = 0;
  virtual void OnIconChosen(FaviconIconSink* sink, const FaviconInfo& link,
                            const oru::string16_t& request_url) noexcept = 0;
  virtual void OnRequestFailed(FaviconIconSink* sink, oru::result_t code) noexcept = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~FaviconRequestOwner() = default;
};

class FaviconIconSink : public oru::LocatorObjectImpl<IHttpRequestCallback> {
 public:
  // Holds `owner` until it has reported; `chosen` is the page's link this
  // request fetches, if any.
  FaviconIconSink(oru::IServiceLocator* locator, FaviconRequestOwner* owner, std::optional<FaviconInfo> chosen);

  // A 200 answer with a favicon MIME type and a body under the limit is the
  // icon; any other answer fails the request with 0x8000004C.
  oru::result_t OnResponse(const char16_t* url, const HttpResponse* response, void* reserved) override;
  oru::result_t OnError(const char16_t* url, oru::result_t code) override;

  oru::IIO* stream() const noexcept { return m_stream.get(); }
  const FaviconBytes& stream_bytes() const noexcept { return m_stream->bytes(); }

 protected:
  ~FaviconIconSink() override;

  void TraceResponse(const char16_t* url, const HttpResponse& response);
  // The icon test and its report.
  void ReportAnswer(const char16_t* url, const HttpResponse& response);

  // Each hands the request's end to the owner, once; later calls do nothing.
  void ReportDownloaded(FaviconInfo info, const oru::string16_t& url);
  void ReportChosen(const FaviconInfo& link, const oru::string16_t& url);
  void ReportFailed(oru::result_t code);

 private:
  template <class F>
  void Report(F&& report) {
    FaviconRequestOwner* owner = m_owner;
    m_owner = nullptr;
    if (owner == nullptr) return;
    report(owner);
    owner->Release();
  }

  oru::objptr_t<FaviconBodyStream> m_stream;
  FaviconRequestOwner* m_owner;  // a reference of ours until the report
  std::optional<FaviconInfo> m_chosen;
};

}  // namespace favicon
