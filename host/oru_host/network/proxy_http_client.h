// The host's HTTP client that goes through a chosen proxy
// (IHttpClientFactory 0xF623E84A, class 0x69DCD555), over libcurl: a GET
// through the proxy set last, with NTLM or Basic proxy credentials when the
// settings carry them, the first time-out of the options limiting the
// connection and the second the whole transfer. The response's status and
// headers are reported; its body is dropped. Redirects are not followed.
// The proxy's name is resolved by the layer's getaddrinfo (winsock.h), not
// by libcurl: a cancel of the calling thread's blocking calls ends the
// lookup at once.
//
// Host objects, not counted in the module object count. A client serves one
// caller at a time; the factory is thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "network/public/proxy_detector.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class ProxyHttpClientFactory final : public oru::UncountedObjectImpl<network_services::IHttpClientFactory> {
 public:
  static oru::objptr_t<ProxyHttpClientFactory> Create();
  oru::result_t CreateClient(network_services::IProxyHttpClient** client) override;

 private:
  ProxyHttpClientFactory() = default;
  ~ProxyHttpClientFactory() override = default;
};

class ProxyHttpClient final : public oru::UncountedObjectImpl<network_services::IProxyHttpClient> {
 public:
  ProxyHttpClient() = default;

  // Credentials of another structure: 0x80000046, nothing changed.
  oru::result_t SetProxy(const network_services::HttpProxySettings& settings) override;
  // Null url or response: 0x80000046. A failure when no response came.
  oru::result_t Request(const char16_t* url, const HttpRequestOptions& options, oru::IObject** unused,
                        uint32_t reserved1, uint32_t reserved2, HttpResponse* response) override;

 private:
  enum class Scheme { kNone, kNtlm, kBasic };
  ~ProxyHttpClient() override;
  void WipeCredentials() noexcept;

  std::string m_address;
  uint32_t m_port = 0;
  Scheme m_scheme = Scheme::kNone;
  std::string m_user;
  std::string m_password;
};

// Registers a ProxyHttpClientFactory with the locator.
oru::result_t RegisterProxyHttpClientFactory(ServiceLocator& locator);

}  // namespace oru_host
