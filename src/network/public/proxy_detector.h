// The host's proxy machinery as the proxy settings provider and the portal
// reach it: the detector that names the proxies for a URL and remembers
// credentials that worked, its settings and cache, the record of the host's
// proxy settings component "network_services.ProxySettingsProvider", and
// the HTTP client through which typed credentials are tried on a proxy.
//
// Header-only: the host makes and fills the same records.
#pragma once

#include <cstdint>

#include "network/public/proxy_provider.h"
#include "platform_utils/public/http_client.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace network {

struct IProxyDetector : oru::IObject {
  static constexpr oru::iid_t iid = 0x7EEC5F72;

  // The proxies for `url` (a host or host:port) in order of use; empty: a
  // direct connection.
  virtual oru::result_t GetProxies(const oru::string16_t& url, uint32_t flag, uint32_t timeout_ms,
                                   ProxyServerEntryList* proxies) = 0;  // slot 3
  virtual oru::result_t StoreSucceedProxyAuth(const ProxyTarget& target,
                                              const ProxyServerEntry& entry) = 0;  // slot 4

 protected:
  ~IProxyDetector() = default;
};

}  // namespace network

namespace network_services {

inline constexpr const char16_t* kProxySettingsComponentName = u"network_services.ProxySettingsProvider";
inline constexpr oru::types::serid_t kProxySettingsProviderSettingsSerId = 0x9B81245B;
inline constexpr oru::types::serid_t kNtlmCredentialsSerId = 0x35965149;
inline constexpr oru::types::serid_t kBasicCredentialsSerId = 0x0849E04E;

// Proxy modes of the host record.
inline constexpr uint32_t kProxyModeNone = 0;
inline constexpr uint32_t kProxyModeManual = 1;
inline constexpr uint32_t kProxyModeSystem = 3;

// The host's proxy settings; its manual proxy's password is plain.
struct ProxySettingsProviderSettings {
  uint32_t proxyMode = kProxyModeNone;
  network::ProxyServerEntry manualProxy;
  bool systemSettings = false;
  bool proxyForLocalAddresses = false;
  uint32_t interval1 = 0;
  uint32_t interval2 = 0;
  uint32_t interval3 = 0;
};
ORU_SER_OBJECT(ProxySettingsProviderSettings, kProxySettingsProviderSettingsSerId);

#define ZTR_PROXY_MANUAL_FIELD(member) \
  static_cast<uint32_t>(offsetof(ProxySettingsProviderSettings, manualProxy.member)), \
      static_cast<uint32_t>(sizeof(network::ProxyServerEntry::member))

// The manual proxy's fields are written in line; its blobs stay in memory.
inline constexpr oru::SerFieldDescriptor kProxySettingsProviderSettingsFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "proxyMode", 0, ORU_SER_OFFSET_SIZE(ProxySettingsProviderSettings, proxyMode)),
    oru::SerField(oru::ser_type::kString16, "host", 0, ZTR_PROXY_MANUAL_FIELD(host)),
    oru::SerField(oru::ser_type::kUInt16, "port", 0, ZTR_PROXY_MANUAL_FIELD(port)),
    oru::SerField(oru::ser_type::kUInt32, "authKind", 0,
                  static_cast<uint32_t>(offsetof(ProxySettingsProviderSettings, manualProxy.credentials.authKind)),
                  static_cast<uint32_t>(sizeof(uint32_t))),
    oru::SerField(oru::ser_type::kString16, "userName", 0,
                  static_cast<uint32_t>(offsetof(ProxySettingsProviderSettings, manualProxy.credentials.userName)),
                  static_cast<uint32_t>(sizeof(oru::string16_t))),
    oru::SerField(oru::ser_type::kString16, "password", 0,
                  static_cast<uint32_t>(offsetof(ProxySettingsProviderSettings, manualProxy.credentials.password)),
                  static_cast<uint32_t>(sizeof(oru::string16_t))),
    oru::SerField(oru::ser_type::kUInt32, "entryFlag", 0, ZTR_PROXY_MANUAL_FIELD(entryFlag)),
    oru::SerField(oru::ser_type::kBool, "systemSettings", 0,
                  ORU_SER_OFFSET_SIZE(ProxySettingsProviderSettings, systemSettings)),
    oru::SerField(oru::ser_type::kBool, "proxyForLocalAddresses", 0,
                  ORU_SER_OFFSET_SIZE(ProxySettingsProviderSettings, proxyForLocalAddresses)),
    oru::SerField(oru::ser_type::kUInt32, "interval1", 0, ORU_SER_OFFSET_SIZE(ProxySettingsProviderSettings, interval1)),
    oru::SerField(oru::ser_type::kUInt32, "interval2", 0, ORU_SER_OFFSET_SIZE(ProxySettingsProviderSettings, interval2)),
    oru::SerField(oru::ser_type::kUInt32, "interval3", 0, ORU_SER_OFFSET_SIZE(ProxySettingsProviderSettings, interval3)),
    oru::SerEndField()};

#undef ZTR_PROXY_MANUAL_FIELD

inline constexpr oru::SerObjDescriptor kProxySettingsProviderSettingsDescriptor{
    kProxySettingsProviderSettingsSerId, "ProxySettingsProviderSettings",
    static_cast<uint32_t>(sizeof(ProxySettingsProviderSettings)), kProxySettingsProviderSettingsFields,
    &oru::SerObjDescriptorImpl<ProxySettingsProviderSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const ProxySettingsProviderSettings_SerObjTraits::descriptor =
    &kProxySettingsProviderSettingsDescriptor;

// The detector takes the host record (asked of it by QueryInterface).
struct IProxyDetectorSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x00BF4877;
  virtual oru::result_t ApplySettings(const ProxySettingsProviderSettings& settings) = 0;  // slot 3

 protected:
  ~IProxyDetectorSettings() = default;
};

struct IProxyDetectorCache : oru::IObject {
  static constexpr oru::iid_t iid = 0x8A7079F3;
  virtual oru::result_t InvalidateCache() = 0;  // slot 3

 protected:
  ~IProxyDetectorCache() = default;
};

// --- an HTTP client that goes through a chosen proxy ---

inline constexpr oru::clsid_t kHttpClientFactoryClassId = 0x69DCD555;

// NTLM credentials; `domain` is left empty.
struct NtlmCredentials {
  NtlmCredentials() = default;
  NtlmCredentials(const NtlmCredentials&) = default;
  NtlmCredentials& operator=(const NtlmCredentials& other) {
    if (this != &other) {
      network::WipeText(password);
      userName = other.userName;
      domain = other.domain;
      password = other.password;
    }
    return *this;
  }
  ~NtlmCredentials() { network::WipeText(password); }

  oru::string16_t userName;
  oru::string16_t domain;
  oru::string16_t password;
};
ORU_SER_OBJECT(NtlmCredentials, kNtlmCredentialsSerId);

inline constexpr oru::SerFieldDescriptor kNtlmCredentialsFields[] = {
    oru::SerField(oru::ser_type::kString16, "userName", 0, ORU_SER_OFFSET_SIZE(NtlmCredentials, userName)),
    oru::SerField(oru::ser_type::kString16, "domain", 0, ORU_SER_OFFSET_SIZE(NtlmCredentials, domain)),
    oru::SerField(oru::ser_type::kString16, "password", 0, ORU_SER_OFFSET_SIZE(NtlmCredentials, password)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kNtlmCredentialsDescriptor{
    kNtlmCredentialsSerId, "NtlmCredentials", static_cast<uint32_t>(sizeof(NtlmCredentials)), kNtlmCredentialsFields,
    &oru::SerObjDescriptorImpl<NtlmCredentials>::kOperations};
inline constinit const oru::SerObjDescriptor* const NtlmCredentials_SerObjTraits::descriptor =
    &kNtlmCredentialsDescriptor;

// Basic credentials in the process's multibyte encoding.
struct BasicCredentials {
  BasicCredentials() = default;
  BasicCredentials(const BasicCredentials&) = default;
  BasicCredentials& operator=(const BasicCredentials& other) {
    if (this != &other) {
      Wipe();
      userName = other.userName;
      password = other.password;
    }
    return *this;
  }
  ~BasicCredentials() { Wipe(); }
  void Wipe() noexcept {
    for (char& c : password) c = '\0';
  }

  oru::string8_t userName;
  oru::string8_t password;
};
ORU_SER_OBJECT(BasicCredentials, kBasicCredentialsSerId);

inline constexpr oru::SerFieldDescriptor kBasicCredentialsFields[] = {
    oru::SerField(oru::ser_type::kString8, "userName", 0, ORU_SER_OFFSET_SIZE(BasicCredentials, userName)),
    oru::SerField(oru::ser_type::kString8, "password", 0, ORU_SER_OFFSET_SIZE(BasicCredentials, password)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kBasicCredentialsDescriptor{
    kBasicCredentialsSerId, "BasicCredentials", static_cast<uint32_t>(sizeof(BasicCredentials)),
    kBasicCredentialsFields, &oru::SerObjDescriptorImpl<BasicCredentials>::kOperations};
inline constinit const oru::SerObjDescriptor* const BasicCredentials_SerObjTraits::descriptor =
    &kBasicCredentialsDescriptor;

// The proxy a client goes through; `credentials` holds NtlmCredentials,
// BasicCredentials or nothing.
struct HttpProxySettings {
  oru::string8_t address;
  uint32_t port = 0;
  oru::anydescrptr_holder_t<> credentials;
};

// Made by the factory only, without an id of its own.
struct IProxyHttpClient : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  virtual oru::result_t SetProxy(const HttpProxySettings& settings) = 0;  // slot 3
  // A GET of `url`; `unused` starts null. A failure when no response came.
  virtual oru::result_t Request(const char16_t* url, const HttpRequestOptions& options, oru::IObject** unused,
                                uint32_t reserved1, uint32_t reserved2, HttpResponse* response) = 0;  // slot 4

 protected:
  ~IProxyHttpClient() = default;
};

struct IHttpClientFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0xF623E84A;
  virtual oru::result_t CreateClient(IProxyHttpClient** client) = 0;  // slot 3

 protected:
  ~IHttpClientFactory() = default;
};

}  // namespace network_services
