// The product's proxies as logics and the host's HTTP clients ask for them:
// the proxies that serve a host, and credentials for a proxy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace network {

inline constexpr oru::clsid_t kProxySettingsProviderClassId = 0xF54C7DA0;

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

}  // namespace network
