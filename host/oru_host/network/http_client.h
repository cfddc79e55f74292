// The component host's HTTP client over libcurl: the factory (0x8C2A356B)
// that makes clients by kind, the clients' synchronous and asynchronous
// requests (kind 0: a GET whose body goes into the data file, else the
// response stream; kind 2: a POST of the data file), and the URL service
// (0xABA741BB). Every request runs on one network thread of the factory's,
// in one libcurl multi loop, and ends exactly once. The names a request
// goes to are resolved by the layer's resolver (name_lookups.h), never by
// libcurl, so neither a cancel nor the factory's end waits for a name
// server; a lookup counts against the connection's time-out, as libcurl's
// own would.
//
// Requests follow redirects up to their limit, over http and https only,
// from https to https only, and never use a proxy; a redirect's body is
// dropped, and an upload redirected by 301, 302 or 303 goes on as a GET. TLS without a certificate callback verifies the
// server's chain and host against the trust file (the system's store when
// none), never switched off. With a callback (0x96242397) the callback alone
// decides: it gets the server's chain as sent, its own certificate first,
// and a refusal ends the request with kHttpServerCertificateRefused. TLS
// sessions and connections are not reused, so every connection is judged.
//
// The first time-out of the options limits the connection, the second the
// whole transfer (milliseconds; 0: the settings' own); every request also
// has the settings' low-speed limit and body limit. Host objects, not counted in the
// module object count. Thread-safe; callbacks come on the network thread,
// which a synchronous request must not be made from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "platform_utils/public/http_client.h"
#include "platform_utils/public/url_service.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// The codes a request ends with, besides 0 for a response.
inline constexpr oru::result_t kHttpCancelled = static_cast<oru::result_t>(0x80000051);
inline constexpr oru::result_t kHttpTimedOut = static_cast<oru::result_t>(0x80072EE2);
inline constexpr oru::result_t kHttpUnsupportedScheme = static_cast<oru::result_t>(0x80072EE6);
inline constexpr oru::result_t kHttpNameNotResolved = static_cast<oru::result_t>(0x80072EE7);
inline constexpr oru::result_t kHttpCannotConnect = static_cast<oru::result_t>(0x80072EFD);
inline constexpr oru::result_t kHttpTransferFailed = static_cast<oru::result_t>(0x80072EFE);
inline constexpr oru::result_t kHttpRedirectFailed = static_cast<oru::result_t>(0x80072F7C);
inline constexpr oru::result_t kHttpServerCertificateRefused = static_cast<oru::result_t>(0x80072F8F);

inline constexpr oru::result_t kHttpBodyTooLarge = static_cast<oru::result_t>(0x800700DF);  // ERROR_FILE_TOO_LARGE

struct HttpClientSettings {
  // PEM roots that TLS without a callback trusts; empty: the system's store.
  std::string trust_file;
  // What a request whose caller gives no time-out of its own is limited by
  // (milliseconds; 0: none): the connection, and the whole transfer.
  uint32_t connect_timeout_ms = 30'000;
  uint32_t transfer_timeout_ms = 0;
  // Every request: slower than this many bytes a second for so many seconds
  // (a server that answers nothing, or stops after its headers), it ends
  // with kHttpTimedOut. 0 in either: no such limit.
  uint32_t low_speed_bytes = 1;
  uint32_t low_speed_seconds = 60;
  // The most a response body may have, by the kind of the client asking
  // (CreateClient), else the default; past it the request ends with
  // kHttpBodyTooLarge and what was written of the body is taken back. 0: no
  // limit.
  uint64_t body_limit = 2ull << 30;
  std::map<uint32_t, uint64_t> body_limits_by_kind = {{0xC21C60BF, 4u << 20}};  // favicons
  // libcurl connect-to entries ("site.test:443:127.0.0.1:40123"), by which
  // tests reach their local servers under a name.
  std::vector<std::string> connect_to;
};

class HttpNetwork;

class HttpClientFactory final : public oru::UncountedObjectImpl<IHttpClientFactory> {
 public:
  static oru::objptr_t<HttpClientFactory> Create(HttpClientSettings settings, oru::ITracer* tracer);

  // Any kind but a refused one: 0 and a new client.
  oru::result_t CreateClient(uint32_t kind, IHttpClient** client) override;

  // `kind` is answered with `code` (a failure) and no client from now on.
  void RefuseKind(uint32_t kind, oru::result_t code);
  // Requests started and not yet ended, over every client.
  size_t ActiveRequests() const;

  using oru::UncountedObjectImpl<IHttpClientFactory>::RefCount;

 private:
  HttpClientFactory(HttpClientSettings settings, oru::ITracer* tracer);
  ~HttpClientFactory() override = default;

  const HttpClientSettings m_settings;
  const std::shared_ptr<HttpNetwork> m_network;
  mutable std::mutex m_mutex;
  std::map<uint32_t, oru::result_t> m_refused;
};

// One line of a response head as libcurl hands it, its line end included. A
// status line ("HTTP/...") starts a new response: true, and `headers` are
// left to the caller to drop. "name: value" adds a header, both trimmed of
// blanks and the line end; any other line is skipped.
bool TakeHeaderLine(std::string_view line, oru::types::vector_t<HttpHeader>& headers);

// A client as the factory hands it out, for tests that look inside.
class HostHttpClient final
    : public oru::UncountedObjectImpl<IHttpClient, ICertificateCheckCallbackHolder, IHttpClientOption> {
 public:
  HostHttpClient(std::shared_ptr<HttpNetwork> network, const HttpClientSettings& settings, uint32_t kind);

  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  // Null url, kind or response: 0x80000046, as is a kind other than 0 and 2
  // or an upload without data. From the network thread: 0x80000040.
  oru::result_t Request(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind, oru::IIO* data,
                        oru::IIO* stream, HttpResponse* response) override;
  // Null url, kind, callback or controller, a kind other than 0 and 2 or an
  // upload without data: 0x80000046, and no request.
  oru::result_t RequestAsync(const char16_t* url, const HttpRequestOptions* options, const uint32_t* kind,
                             oru::IIO* data, oru::IIO* stream, IHttpRequestCallback* callback,
                             IHttpRequestController** controller) override;

  // Keeps `callback` (null takes it away) for the requests started after.
  oru::result_t SetCertificateCheckCallback(ICertificateCheckCallback* callback) override;
  oru::result_t SetOption(uint32_t value) override;

  uint32_t kind() const noexcept { return m_kind; }
  uint32_t option() const;
  bool HasCertificateCallback() const;

  using oru::UncountedObjectImpl<IHttpClient, ICertificateCheckCallbackHolder, IHttpClientOption>::RefCount;

 private:
  ~HostHttpClient() override = default;

  const std::shared_ptr<HttpNetwork> m_network;
  const HttpClientSettings m_settings;
  const uint32_t m_kind;
  mutable std::mutex m_mutex;
  oru::objptr_t<ICertificateCheckCallback> m_callback;
  uint32_t m_option = 0;
};

// Gives every URL back unchanged.
class UrlService final : public oru::UncountedObjectImpl<IUrlService> {
 public:
  static oru::objptr_t<UrlService> Create();
  // Null url or out: 0x80000046.
  oru::result_t ConvertUrl(const char* url, const uint32_t* mode, uint32_t options, oru::string8_t* out) override;

 private:
  UrlService() = default;
  ~UrlService() override = default;
};

// A GET of `url` through `client` with default options, the body kept in
// `body`: the request's failure, else 0 with the response's status code in
// `status`.
oru::result_t GetBody(IHttpClient& client, const char16_t* url, oru::blob_t* body, uint32_t* status);

// Registers an HttpClientFactory (tracing to the locator's tracer) and the
// URL service; 0 or the first failure. `factory` (may be null) receives the
// factory with a reference.
oru::result_t RegisterHttpComponents(ServiceLocator& locator, HttpClientSettings settings = {},
                                     oru::objptr_t<HttpClientFactory>* factory = nullptr);

}  // namespace oru_host
