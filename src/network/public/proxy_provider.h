// The product's proxies as logics and the host's HTTP clients ask for them:
// the proxies that serve a host, credentials for a proxy, the provider's
// settings (service "bl.ProxySettingsProvider") and the prompt records a
// user interface answers. Records holding a plain password wipe it before
// their memory goes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace network {

inline constexpr oru::clsid_t kProxySettingsProviderClassId = 0xF54C7DA0;
inline constexpr const char16_t* kProxySettingsProviderServiceName = u"bl.ProxySettingsProvider";
inline constexpr oru::types::serid_t kProxyInfoSerId = 0x9136C512;

// Overwrites the characters of a password before its memory goes.
inline void WipeText(oru::string16_t& text) noexcept { std::fill(text.begin(), text.end(), u'\0'); }

// The host proxies are asked for, or credentials were accepted for.
struct ProxyTarget {
  oru::string16_t host;
  uint16_t port = 0;
};

// One proxy server; the password is wiped when the record goes.
struct ProxyServer {
  ProxyServer() = default;
  ProxyServer(const ProxyServer&) = default;
  ProxyServer& operator=(const ProxyServer& other) {
    if (this != &other) {
      WipeText(password);
      host = other.host;
      port = other.port;
      userName = other.userName;
      password = other.password;
      authKind = other.authKind;
      entryFlag = other.entryFlag;
    }
    return *this;
  }
  ProxyServer(ProxyServer&&) noexcept = default;
  ProxyServer& operator=(ProxyServer&& other) noexcept {
    if (this != &other) {
      WipeText(password);
      host = std::move(other.host);
      port = other.port;
      userName = std::move(other.userName);
      password = std::move(other.password);
      authKind = other.authKind;
      entryFlag = other.entryFlag;
    }
    return *this;
  }
  ~ProxyServer() { WipeText(password); }

  oru::string16_t host;
  uint16_t port = 0;
  oru::string16_t userName;
  oru::string16_t password;
  uint32_t authKind = 0;
  uint32_t entryFlag = 0;
};
using ProxyServerList = oru::vector_t<ProxyServer>;

struct IProxyProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xDD4C14C3;

  // The proxies for the target in order of use; empty: a direct connection.
  virtual oru::result_t GetProxies(const ProxyTarget& target, uint32_t unused, ProxyServerList* proxies) = 0;  // slot 3
  // Credentials for the proxy, read and overwritten.
  virtual oru::result_t RequestCredentials(ProxyServer* server) = 0;  // slot 4

 protected:
  ~IProxyProvider() = default;
};


// Credentials as the host's detector keeps them; the two blobs are carried
// through unchanged.
struct ProxyCredentials {
  ProxyCredentials() = default;
  ProxyCredentials(const ProxyCredentials&) = default;
  ProxyCredentials(ProxyCredentials&&) noexcept = default;
  ProxyCredentials& operator=(const ProxyCredentials& other) {
    if (this != &other) {
      WipeText(password);
      authKind = other.authKind;
      userName = other.userName;
      password = other.password;
      firstBlob = other.firstBlob;
      secondBlob = other.secondBlob;
    }
    return *this;
  }
  ProxyCredentials& operator=(ProxyCredentials&& other) noexcept {
    if (this != &other) {
      WipeText(password);
      authKind = other.authKind;
      userName = std::move(other.userName);
      password = std::move(other.password);
      firstBlob = std::move(other.firstBlob);
      secondBlob = std::move(other.secondBlob);
    }
    return *this;
  }
  ~ProxyCredentials() { WipeText(password); }

  uint32_t authKind = 0;
  oru::string16_t userName;
  oru::string16_t password;
  oru::vector_t<uint8_t> firstBlob;
  oru::vector_t<uint8_t> secondBlob;
};

// One proxy server as the host's detector exchanges it.
struct ProxyServerEntry {
  oru::string16_t host;
  uint16_t port = 0;
  ProxyCredentials credentials;
  uint32_t entryFlag = 0;
};
using ProxyServerEntryList = oru::vector_t<ProxyServerEntry>;

inline ProxyServerEntry ToEntry(const ProxyServer& server) {
  ProxyServerEntry entry;
  entry.host = server.host;
  entry.port = server.port;
  entry.credentials.authKind = server.authKind;
  entry.credentials.userName = server.userName;
  entry.credentials.password = server.password;
  entry.entryFlag = server.entryFlag;
  return entry;
}

inline ProxyServer ToServer(const ProxyServerEntry& entry) {
  ProxyServer server;
  server.host = entry.host;
  server.port = entry.port;
  server.userName = entry.credentials.userName;
  server.password = entry.credentials.password;
  server.authKind = entry.credentials.authKind;
  server.entryFlag = entry.entryFlag;
  return server;
}

// The provider's settings; the password is always in the stored form of
// the host's password protection.
struct ProxyInfo {
  bool useProxy = true;
  bool useIEProxySettings = true;
  bool bypassLocalAddresses = true;
  oru::string16_t host;
  uint16_t port = 80;
  oru::string16_t userName;
  oru::string16_t password;
  bool useCredentials = false;

  friend bool operator==(const ProxyInfo& a, const ProxyInfo& b) noexcept {
    return a.useProxy == b.useProxy && a.useIEProxySettings == b.useIEProxySettings &&
           a.bypassLocalAddresses == b.bypassLocalAddresses && a.host == b.host && a.port == b.port &&
           a.userName == b.userName && a.password == b.password && a.useCredentials == b.useCredentials;
  }
};
ORU_SER_OBJECT(ProxyInfo, kProxyInfoSerId);

inline constexpr oru::SerFieldDescriptor kProxyInfoFields[] = {
    oru::SerField(oru::ser_type::kBool, "useProxy", 0, ORU_SER_OFFSET_SIZE(ProxyInfo, useProxy)),
    oru::SerField(oru::ser_type::kBool, "useIEProxySettings", 0, ORU_SER_OFFSET_SIZE(ProxyInfo, useIEProxySettings)),
    oru::SerField(oru::ser_type::kBool, "bypassLocalAddresses", 0,
                  ORU_SER_OFFSET_SIZE(ProxyInfo, bypassLocalAddresses)),
    oru::SerField(oru::ser_type::kString16, "host", 0, ORU_SER_OFFSET_SIZE(ProxyInfo, host)),
    oru::SerField(oru::ser_type::kUInt16, "port", 0, ORU_SER_OFFSET_SIZE(ProxyInfo, port)),
    oru::SerField(oru::ser_type::kString16, "userName", 0, ORU_SER_OFFSET_SIZE(ProxyInfo, userName)),
    oru::SerField(oru::ser_type::kString16, "password", 0, ORU_SER_OFFSET_SIZE(ProxyInfo, password)),
    oru::SerField(oru::ser_type::kBool, "useCredentials", 0, ORU_SER_OFFSET_SIZE(ProxyInfo, useCredentials)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kProxyInfoDescriptor{kProxyInfoSerId, "ProxyInfo",
                                                            static_cast<uint32_t>(sizeof(ProxyInfo)), kProxyInfoFields,
                                                            &oru::SerObjDescriptorImpl<ProxyInfo>::kOperations};
inline constinit const oru::SerObjDescriptor* const ProxyInfo_SerObjTraits::descriptor = &kProxyInfoDescriptor;

// --- credentials for the host's HTTP clients ---

struct IProxyCredentialsCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0xF9C64829;
  virtual oru::result_t OnCompleted(const ProxyServerEntry& entry) = 0;  // slot 3
  virtual oru::result_t OnFailed(oru::result_t code) = 0;               // slot 4

 protected:
  ~IProxyCredentialsCallback() = default;
};

// A queued request; Cancel fails it with 0x80000051 unless it has ended.
struct IProxyCredentialsRequest : oru::IObject {
  static constexpr oru::iid_t iid = 0xAA5E7C67;
  virtual oru::result_t Cancel() = 0;  // slot 3

 protected:
  ~IProxyCredentialsRequest() = default;
};

struct IProxyCredentialsProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x4081CB4F;
  // Blocks until the request ends; the entry gets the credentials.
  virtual oru::result_t GetCredentials(uint32_t reserved, ProxyServerEntry* entry) = 0;  // slot 3

 protected:
  ~IProxyCredentialsProvider() = default;
};

struct IProxyCredentialsAsyncProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xC5BF34AF;
  // 0: the callback hears the end once; a failure: it is never called.
  virtual oru::result_t GetCredentialsAsync(uint32_t reserved, const ProxyServerEntry& entry,
                                            IProxyCredentialsCallback* callback,
                                            IProxyCredentialsRequest** request) = 0;  // slot 3

 protected:
  ~IProxyCredentialsAsyncProvider() = default;
};

struct IProxyAuthStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0x219BD025;
  virtual oru::result_t StoreSucceedProxyAuth(const ProxyTarget& target, const ProxyServer& server) = 0;  // slot 3

 protected:
  ~IProxyAuthStorage() = default;
};

struct IProxyPromptControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x7104A65B;
  virtual oru::result_t ResetPromptTimeout() = 0;  // slot 3

 protected:
  ~IProxyPromptControl() = default;
};

struct IProxySettingsControl : oru::IObject {
  static constexpr oru::iid_t iid = 0xA2079C72;
  // The password is plain; it is stored encrypted.
  virtual oru::result_t SetProxyCredentials(const oru::string16_t& userName,
                                            const oru::string16_t& password) = 0;  // slot 3
  virtual oru::result_t InvalidateProxyDetectorCache() = 0;                       // slot 4

 protected:
  ~IProxySettingsControl() = default;
};

// What the host's service manager hands the provider.
struct IProxyServiceSettingsInit : oru::IObject {
  static constexpr oru::iid_t iid = 0xD5F50393;
  virtual oru::result_t InitSettings(const ProxyInfo* info) = 0;  // slot 3

 protected:
  ~IProxyServiceSettingsInit() = default;
};

struct IProxyServiceSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x80822119;
  virtual oru::result_t SetSettings(const ProxyInfo* info) = 0;  // slot 3
  virtual oru::result_t GetSettings(ProxyInfo* info) = 0;        // slot 4

 protected:
  ~IProxyServiceSettings() = default;
};

// --- the prompt a user interface shows ---

namespace proxy_request_hint {
inline constexpr uint32_t kFirst = 0;
inline constexpr uint32_t kIncorrect = 1;
inline constexpr uint32_t kLocked = 2;
}  // namespace proxy_request_hint

// Passwords of both records are in the stored (encrypted) form.
struct ProxyAskActionParams {
  uint32_t requestHint = proxy_request_hint::kFirst;
  oru::string16_t host;
  uint16_t port = 0;
  oru::string16_t userName;
  oru::string16_t password;
};

struct ProxyAskActionAnswer {
  oru::string16_t userName;
  oru::string16_t password;
  bool save = false;
};

// A prompt shown in one session; handed out by Ask only, without an id of
// its own.
struct IProxyAskActionRequest : oru::IObject {
  static constexpr oru::iid_t iid = 0;
  virtual oru::result_t Cancel() = 0;  // slot 3

 protected:
  ~IProxyAskActionRequest() = default;
};

// Only the first of its three ends counts: completed, cancelled, or
// released without either.
struct IProxyAskActionCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0x1C0E823D;
  virtual void OnCompleted(const ProxyAskActionAnswer& answer) = 0;  // slot 3
  virtual void OnCancelled() = 0;                                   // slot 4

 protected:
  ~IProxyAskActionCallback() = default;
};

// Offered by a session's user interface.
struct IProxyAskAction : oru::IObject {
  static constexpr oru::iid_t iid = 0xE2D35272;
  virtual oru::result_t Ask(const ProxyAskActionParams& params, IProxyAskActionCallback* callback,
                            IProxyAskActionRequest** request) = 0;  // slot 3

 protected:
  ~IProxyAskAction() = default;
};

}  // namespace network
