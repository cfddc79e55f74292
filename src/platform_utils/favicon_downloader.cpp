#include "platform_utils/favicon_downloader.h"

#include <cstdint>
#include <utility>

#include "platform_utils/favicon_page_sink.h"
#include "platform_utils/http_client_factory.h"
#include "platform_utils/url.h"
#include "platform_utils/url_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/text_conversion.h"
#include "runtime/text_utils.h"
#include "runtime/trace_stream.h"

namespace favicon {
namespace {

constexpr uint32_t kLineInfoInterface = 38;
constexpr uint32_t kLineEffectiveUrl = 39;
constexpr uint32_t kLineStart = 254;
constexpr uint32_t kLineNoRequest = 275;
constexpr uint32_t kLineNoController = 278;
constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";

uint64_t AddressOf(const void* object) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)); }

template <class T, class... Args>
oru::objptr_t<T> Make(oru::IServiceLocator* locator, Args&&... args) {
  T* made = nullptr;
  const oru::result_t rc = oru::CreateLocatorObject(locator, &made, std::forward<Args>(args)...);
  if (rc < 0) throw oru::ResultCodeException(kFaviconDownloaderSource, 0, rc);
  return oru::objptr_t<T>(made);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiLower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

FaviconDownloader::FaviconDownloader(oru::IServiceLocator* locator, oru::string16_t domain,
                                     std::shared_ptr<FaviconCache> cache, IFaviconCallback* callback)
    : LocatorObjectImpl(locator),
      m_domain(std::move(domain)),
      m_cache(std::move(cache)),
      m_callback(oru::objptr_t<IFaviconCallback>::share(callback)) {
  m_set.client = HttpClientFactory::GetHttpClient(locator, kFaviconClientKind);
  ORU_TRACE(tracer(), 700, << "Created object " << std::hex << std::showbase << AddressOf(this));
}

FaviconDownloader::~FaviconDownloader() {
  ORU_TRACE(tracer(), 700, << "Destroyed object " << std::hex << std::showbase << AddressOf(this));
  Cancel();
}

bool FaviconDownloader::IsFollowableLink(const oru::string8_t& url) noexcept {
  try {
    oru::network::UrlComponents<char> parts;
    oru::network::ParseUrl(url.data(), url.size(), parts);
    const std::string_view scheme = parts.scheme.view();
    if (!EqualsNoCase(scheme, "http") && !EqualsNoCase(scheme, "https")) return false;
    std::string_view host = parts.host.view();
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || EqualsNoCase(host, "localhost")) return false;
    for (char c : host) {
      if (!IsHostNameChar(c)) return false;
    }
    // A name's last label starts with a letter; addresses in any of their
    // written forms do not.
    const size_t dot = host.rfind('.');
    const char first = host[dot == std::string_view::npos ? 0 : dot + 1];
    return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  } catch (...) {
    return false;
  }
}

void FaviconDownloader::StartPageRequests() {
  std::lock_guard lock(m_lock);
  for (const char16_t* scheme : {u"https://", u"http://"}) {
    oru::string16_t url(scheme);
    url.append(m_domain);
    url.append(u"/favicon.ico");
    const auto sink = Make<FaviconPageSink>(services().locator(), static_cast<FaviconRequestOwner*>(this),
                                            m_callback.get());
    StartRequest(sink.get(), url);
  }
}

bool FaviconDownloader::StartRequest(FaviconIconSink* sink, const oru::string16_t& url) {
  if (!m_set.client) return false;
  HttpRequestOptions options;
  options.headers.push_back(HttpHeader{oru::string8_t("User-Agent"), oru::string8_t(kUserAgent)});
  const uint32_t kind = kHttpRequestGet;
  oru::objptr_t<IHttpRequestController> controller;
  const oru::result_t rc =
      m_set.client->RequestAsync(url.c_str(), &options, &kind, nullptr, sink->stream(), sink, controller.put());
  if (rc < 0) throw oru::CheckResultFailedException(kFaviconDownloaderSource, kLineStart, rc);
  m_set.requests[sink] = std::move(controller);
  return true;
}

oru::objptr_t<IHttpRequestController> FaviconDownloader::TakeRequest(FaviconIconSink* sink) {
  auto found = m_set.requests.find(sink);
  if (found == m_set.requests.end()) throw oru::CheckFailedException(kFaviconDownloaderSource, kLineNoRequest);
  oru::objptr_t<IHttpRequestController> controller = std::move(found->second);
  m_set.requests.erase(found);
  if (!controller) throw oru::CheckFailedException(kFaviconDownloaderSource, kLineNoController);
  return controller;
}

bool FaviconDownloader::EndedWithout(oru::result_t) {
  if (!m_set.requests.empty() || m_done || m_cancelled || m_failure_reported) return false;
  m_failure_reported = true;
  return true;
}

void FaviconDownloader::ReportFailure(oru::result_t code) noexcept {
  ORU_TRACE(tracer(), 300,
            << "Failed to download favicon for domain " << m_domain << ", code " << oru::detail::HexValue32(code));
  m_callback->OnFaviconFailed(code);
}

oru::string8_t FaviconDownloader::EffectiveUrl(IHttpRequestController* controller,
                                               const oru::string16_t& request_url) noexcept {
  try {
    IHttpRequestInfo* raw = nullptr;
    oru::result_t rc = controller->QueryInterface(IHttpRequestInfo::iid, reinterpret_cast<void**>(&raw));
    if (rc < 0 || raw == nullptr) {
      throw oru::CheckResultFailedException(kFaviconDownloaderSource, kLineInfoInterface,
                                            rc < 0 ? rc : oru::eNoInterface);
    }
    const oru::objptr_t<IHttpRequestInfo> info(raw);
    oru::string8_t url;
    rc = info->GetEffectiveUrl(&url);
    if (rc < 0) throw oru::CheckResultFailedException(kFaviconDownloaderSource, kLineEffectiveUrl, rc);
    return url;
  } catch (...) {
    oru::ManageException(tracer(), nullptr);
  }
  try {
    return text_utils::Utf16ToUtf8(request_url);
  } catch (...) {
    return oru::string8_t();
  }
}

void FaviconDownloader::OnIconDownloaded(FaviconIconSink* sink, FaviconInfo info, const FaviconBytes& bytes,
                                         const oru::string16_t& request_url) noexcept {
  try {
    oru::objptr_t<IHttpRequestController> controller;
    {
      // Done together with the take: another request that ends meanwhile
      // must see the download as delivered, not as failed.
      std::lock_guard lock(m_lock);
      controller = TakeRequest(sink);
      if (m_done) {
        ORU_TRACE(tracer(), 700, << "Favicon has been already downloaded for domain " << m_domain);
        return;
      }
      m_done = true;
    }
    // Never fails: an unreadable URL is the request's own.
    info.url = EffectiveUrl(controller.get(), request_url);
    ORU_TRACE(tracer(), 700, << "Favicon for " << m_domain << " was successfully downloaded from " << info.url);
    m_callback->OnFaviconDownloaded(&info, &bytes);
    m_cache->Store(m_domain, info, bytes);
  } catch (...) {
    oru::ManageException(tracer(), nullptr);
  }
}

void FaviconDownloader::OnIconChosen(FaviconIconSink* sink, const FaviconInfo& link,
                                     const oru::string16_t& request_url) noexcept {
  oru::result_t failure = 0;
  bool report = false;
  {
    std::lock_guard lock(m_lock);
    oru::objptr_t<IHttpRequestController> controller;
    try {
      controller = TakeRequest(sink);
    } catch (...) {
      oru::ManageException(tracer(), nullptr);
      return;
    }
    if (m_done) {
      ORU_TRACE(tracer(), 700,
                << "Favicon was chosen, but another one has been already downloaded for domain " << m_domain);
      return;
    }
    try {
      const oru::string8_t page_url = EffectiveUrl(controller.get(), request_url);
      const oru::string8_t absolute = url_utils::ResolveRelativeUrl(link.url, page_url);
      if (!IsFollowableLink(absolute)) {
        ORU_TRACE(tracer(), 300, << "Favicon link " << absolute << " for domain " << m_domain << " is not followed");
        throw oru::ResultCodeException(kFaviconDownloaderSource, 0, oru::eNotFound);
      }
      ORU_TRACE(tracer(), 700, << "Chose to download favicon for domain " << m_domain << " from " << absolute);
      const auto icon_sink = Make<FaviconIconSink>(services().locator(), static_cast<FaviconRequestOwner*>(this),
                                                   std::optional<FaviconInfo>(link));
      StartRequest(icon_sink.get(), oru::text::MultiByteToUtf16(absolute));
    } catch (...) {
      failure = oru::ManageException(tracer(), nullptr);
      report = EndedWithout(failure);
    }
  }
  if (report) ReportFailure(failure);
}

void FaviconDownloader::OnRequestFailed(FaviconIconSink* sink, oru::result_t code) noexcept {
  bool report = false;
  {
    std::lock_guard lock(m_lock);
    try {
      TakeRequest(sink);
    } catch (...) {
      oru::ManageException(tracer(), nullptr);
      return;
    }
    report = EndedWithout(code);
  }
  if (report) ReportFailure(code);
}

oru::result_t FaviconDownloader::Cancel() {
  ORU_TRACE(tracer(), 700, << "Cancel all requests");
  oru::objptr_t<IHttpClient> client;
  {
    std::lock_guard lock(m_lock);
    client = std::move(m_set.client);
    m_cancelled = true;
  }
  return oru::sOk;
}

}  // namespace favicon
