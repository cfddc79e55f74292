// The host's services the network detector and the network logics ask for:
// name resolution (IHostResolver 0x7996082A, over the layer's getaddrinfo:
// a lookup that a cancel of the calling thread's blocking calls ends,
// winsock.h, answers kResolveCancelled at once), logon
// tokens (ITokenProvider 0xE5DB9697: this process's own account, or a
// logon of a named account), the product's password protection
// (IPasswordCrypt 0x11FD027E: Base64 of a machine-scope DPAPI blob of the
// UTF-16 text) and the network information provider's events
// (0x77EBBAC7: OnConfigurationChanged after each change of the machine's
// connectivity, which follows its addresses and routes, with a record per
// adapter of the IP helper's table: a wireless adapter's connection is
// named by the SSID that the host's wireless connections (0x36EE6FAD, kind
// 2) report for it, any other by the adapter's name; a connection with an
// address counts as connected). Also the network-profile events
// (0xEA9BDD45, fired by the host; the system offers no profiles here, so
// only a test or a host setting fires them) and the service 0x46913C02,
// which has no operation.
//
// The legacy form of a password that older versions kept is "L1:" and the
// Base64 of the UTF-16 text; only decryption reads it.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "network/public/net_detect.h"
#include "network/public/network_info_provider.h"
#include "network/public/network_profiles.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/network/network_list.h"

namespace oru_host {

inline constexpr oru::result_t kResolveCancelled = static_cast<oru::result_t>(0x80000051);

// The addresses of a name as the resolver gives them; a failure code when
// it gives none (0x80010102; kResolveCancelled when cancelled). Tests script
// it.
using NameResolution = std::function<oru::result_t(const std::u16string& name, std::vector<std::u16string>* out)>;
NameResolution SystemNameResolution();

class HostResolver final : public oru::UncountedObjectImpl<network::IHostResolver> {
 public:
  static oru::objptr_t<HostResolver> Create(NameResolution resolution = SystemNameResolution());
  oru::result_t ResolveHost(const oru::string16_t& name, network::AddressList16* addresses) override;

 private:
  explicit HostResolver(NameResolution resolution) : m_resolution(std::move(resolution)) {}
  ~HostResolver() override = default;
  NameResolution m_resolution;
};

class TokenProvider final : public oru::UncountedObjectImpl<network::ITokenProvider> {
 public:
  static oru::objptr_t<TokenProvider> Create();
  // This process's own account.
  oru::result_t CreateUserToken(network::IUserToken** token) override;
  // An interactive logon of the local account.
  oru::result_t CreateThisUserToken(const oru::string16_t& user, const oru::string16_t& password,
                                    network::IUserToken** token) override;

 private:
  TokenProvider() = default;
  ~TokenProvider() override = default;
};

class PasswordCrypt final : public oru::UncountedObjectImpl<network::IPasswordCrypt> {
 public:
  static oru::objptr_t<PasswordCrypt> Create();
  // Mode 1 encrypts, 2 decrypts; another mode 0x80000046, a form that does
  // not decrypt 0x8000005C. The text is changed only on success.
  oru::result_t Crypt(oru::string16_t* password, uint32_t mode) override;
  // Mode 2 only: the legacy form, else what Crypt decrypts.
  oru::result_t LegacyCryptoHelperCryptPassword(oru::string16_t* password, uint32_t mode) override;

  // The legacy form of a plain text (for tests and settings upgrades).
  static std::u16string LegacyForm(const std::u16string& plain);

 private:
  PasswordCrypt() = default;
  ~PasswordCrypt() override = default;
};

class NetworkInfoProvider final
    : public oru::UncountedObjectImpl<network::INetworkInfoProviderEventsSubscription>,
      private win32::INetworkListManagerEvents {
 public:
  // `locator` (not held; may be null) answers the wireless connections.
  static oru::objptr_t<NetworkInfoProvider> Create(oru::IServiceLocator* locator = nullptr);

  // The adapters as the events carry them; empty when the table cannot be
  // read.
  network::NetworkAdapterList Adapters() const;

  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

 private:
  explicit NetworkInfoProvider(oru::IServiceLocator* locator);
  ~NetworkInfoProvider() override;
  win32::HRESULT ConnectivityChanged(win32::DWORD connectivity) override;

  oru::IServiceLocator* m_locator;
  product_platform::EventSinkList m_sinks;
  std::mutex m_mutex;
  win32::NetworkListManager* m_manager = nullptr;
  win32::DWORD m_cookie = 0;
  bool m_advised = false;
  size_t m_subscribers = 0;
};

class NetworkProfileEvents final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<network::INetworkProfileEventsSubscription>> {
 public:
  static oru::objptr_t<NetworkProfileEvents> Create();
  // Hands the profile to every subscriber, on the caller's thread.
  void Fire(const network::NetworkProfileInfo& profile);

 private:
  NetworkProfileEvents() = default;
  ~NetworkProfileEvents() override = default;
};

class HeldNetworkService final : public oru::UncountedObjectImpl<network::IHeldNetworkService> {
 public:
  static oru::objptr_t<HeldNetworkService> Create();

 private:
  HeldNetworkService() = default;
  ~HeldNetworkService() override = default;
};

// Registers all of them with the locator; *profiles (may be null) gets the
// profile events for firing.
oru::result_t RegisterNetworkHostServices(ServiceLocator& locator,
                                          oru::objptr_t<NetworkProfileEvents>* profiles = nullptr);

}  // namespace oru_host
