#include "oru_host/network/network_host_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "doubles/fake_dns_server.h"
#include "doubles/identity_fixture.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/network/wlan_sources.h"
#include "win32/security/dpapi.h"
#include "win32/network/ip_helper.h"
#include "win32/processes/handles.h"
#include "win32/network/network_list.h"
#include "win32/security/token.h"
#include "win32/network/winsock.h"

namespace oru_host {
namespace {

std::u16string Text(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

class NetworkHostServicesTest : public win32::test::IdentityFixture {
 protected:
  oru::test::TempFolder folder;
  win32::ScopedDpapiKeyFolder key_folder{folder.path()};
};

TEST_F(NetworkHostServicesTest, PasswordsRoundTripAndTheLegacyFormDecrypts) {
  const auto crypt = PasswordCrypt::Create();
  oru::string16_t password(u"s3cr\u00e9t");
  ASSERT_EQ(crypt->Crypt(&password, network::crypt_mode::kEncrypt), 0);
  EXPECT_NE(Text(password), u"s3cr\u00e9t");
  EXPECT_EQ(Text(password).find(u"s3cr"), std::u16string::npos);
  oru::string16_t stored = password;
  ASSERT_EQ(crypt->Crypt(&password, network::crypt_mode::kDecrypt), 0);
  EXPECT_EQ(Text(password), u"s3cr\u00e9t");
  ASSERT_EQ(crypt->LegacyCryptoHelperCryptPassword(&stored, network::crypt_mode::kDecrypt), 0);
  EXPECT_EQ(Text(stored), u"s3cr\u00e9t");

  oru::string16_t legacy(PasswordCrypt::LegacyForm(u"old").c_str());
  ASSERT_EQ(crypt->LegacyCryptoHelperCryptPassword(&legacy, network::crypt_mode::kDecrypt), 0);
  EXPECT_EQ(Text(legacy), u"old");

  const struct {
    const char* name;
    std::u16string text;
    uint32_t mode;
    oru::result_t expected;
  } refused[] = {
      {"no Base64", u"not*base64", network::crypt_mode::kDecrypt, static_cast<oru::result_t>(0x8000005C)},
      {"no blob", u"AAAA", network::crypt_mode::kDecrypt, static_cast<oru::result_t>(0x8000005C)},
      {"another mode", u"x", 3, oru::eInvalidArgument},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    oru::string16_t text(c.text.c_str());
    EXPECT_EQ(crypt->Crypt(&text, c.mode), c.expected);
    EXPECT_EQ(Text(text), c.text);
  }
  oru::string16_t text(u"x");
  EXPECT_EQ(crypt->LegacyCryptoHelperCryptPassword(&text, network::crypt_mode::kEncrypt), oru::eInvalidArgument);
}

TEST_F(NetworkHostServicesTest, TheResolverHandsOnTheScriptedAnswer) {
  const auto resolver = HostResolver::Create([](const std::u16string& name, std::vector<std::u16string>* out) {
    if (name != u"upd.test") return oru::eFileNotFound;
    out->push_back(u"127.0.0.1");
    out->push_back(u"127.0.0.2");
    return oru::sOk;
  });
  network::AddressList16 addresses;
  ASSERT_EQ(resolver->ResolveHost(oru::string16_t(u"upd.test"), &addresses), 0);
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(Text(addresses[0]), u"127.0.0.1");
  EXPECT_EQ(resolver->ResolveHost(oru::string16_t(u"other.test"), &addresses), oru::eFileNotFound);
  const auto system = HostResolver::Create();
  ASSERT_EQ(system->ResolveHost(oru::string16_t(u"127.0.0.1"), &addresses), 0);
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(Text(addresses[0]), u"127.0.0.1");
}

// The system's resolution asks the name server: its addresses in order, a
// name it does not know as not found, and a lookup it never answers ended
// by a cancel of the caller's blocking calls, as cancelled.
TEST_F(NetworkHostServicesTest, TheSystemResolutionAsksTheNameServerAndACancelEndsIt) {
  oru::test::FakeDnsServer dns;
  dns.Script("upd.ztr.test", {"127.0.0.7", "127.0.0.8"});
  const oru::test::ScopedNameServers servers(dns);
  const auto resolver = HostResolver::Create();
  network::AddressList16 addresses;
  ASSERT_EQ(resolver->ResolveHost(oru::string16_t(u"upd.ztr.test"), &addresses), 0);
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(Text(addresses[0]), u"127.0.0.7");
  EXPECT_EQ(Text(addresses[1]), u"127.0.0.8");
  EXPECT_EQ(resolver->ResolveHost(oru::string16_t(u"other.ztr.test"), &addresses), oru::eFileNotFound);

  dns.SetSilent(true);
  win32::BlockingCallCancel cancel;
  std::future<oru::result_t> resolved = std::async(std::launch::async, [&] {
    const win32::ScopedBlockingCallCancel tied(cancel);
    network::AddressList16 none;
    return resolver->ResolveHost(oru::string16_t(u"upd.ztr.test"), &none);
  });
  dns.AwaitQueries(3);
  cancel.Cancel();
  EXPECT_EQ(resolved.get(), kResolveCancelled);
}

TEST_F(NetworkHostServicesTest, TokensImpersonateThisProcessOrALoggedOnAccount) {
  const auto tokens = TokenProvider::Create();
  oru::objptr_t<network::IUserToken> own;
  ASSERT_EQ(tokens->CreateUserToken(own.put()), 0);
  ASSERT_EQ(own->Impersonate(), 0);
  win32::HANDLE thread_token = nullptr;
  EXPECT_NE(win32::OpenThreadToken(win32::GetCurrentThread(), win32::TOKEN_QUERY, 1, &thread_token), 0);
  win32::CloseHandle(thread_token);
  win32::RevertToSelf();

  oru::objptr_t<network::IUserToken> other;
  EXPECT_LT(tokens->CreateThisUserToken(oru::string16_t(u"nobody"), oru::string16_t(u"wrong"), other.put()), 0);
  EXPECT_FALSE(other);
}

class ConfigurationSink final : public oru::UncountedObjectImpl<network::INetworkInfoProviderEvents> {
 public:
  oru::result_t OnConfigurationChanged(const network::NetworkAdapterList*) override {
    ++changes;
    return 0;
  }
  oru::result_t OnNewConnection(const network::NetworkAdapterInfo*) override { return 0; }
  oru::result_t OnConnectionConnectedStateChanged(const network::NetworkAdapterInfo*) override { return 0; }
  oru::result_t OnConnectionPhysicalAddressArrived(const network::NetworkAdapterInfo*) override { return 0; }
  oru::result_t OnConnectionPhysicalAddressChanged(const network::NetworkAdapterInfo*) override { return 0; }
  oru::result_t OnNetworkAdapterStatusChanged(const network::NetworkAdapterInfo*) override { return 0; }
  std::atomic<int> changes{0};

 protected:
  void DeleteThis() override {}
};

TEST_F(NetworkHostServicesTest, SubscribersHearEachConnectivityChangeAsAConfigurationChange) {
  win32::SetNetworkConnectivity(win32::NLM_CONNECTIVITY_IPV4_LOCALNETWORK);
  const auto provider = NetworkInfoProvider::Create();
  ConfigurationSink sink;
  oru::IObject* as_sink = static_cast<network::INetworkInfoProviderEvents*>(&sink);
  ASSERT_EQ(provider->Subscribe(as_sink), 0);
  win32::SetNetworkConnectivity(win32::NLM_CONNECTIVITY_IPV4_LOCALNETWORK | win32::NLM_CONNECTIVITY_IPV4_INTERNET);
  EXPECT_EQ(sink.changes.load(), 1);
  ASSERT_EQ(provider->Unsubscribe(as_sink), 0);
  EXPECT_EQ(provider->Unsubscribe(as_sink), static_cast<oru::result_t>(0x8000004C));
  win32::SetNetworkConnectivity(win32::NLM_CONNECTIVITY_DISCONNECTED);
  EXPECT_EQ(sink.changes.load(), 1);
  win32::SetNetworkConnectivity(std::nullopt);
}

win32::IpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  win32::IpAddress address;
  address.bytes = {a, b, c, d};
  return address;
}

TEST_F(NetworkHostServicesTest, TheAdaptersCarryTheirAddressesAndAWirelessOneItsSsid) {
  win32::AdapterTableEntry wireless;
  wireless.name = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  wireless.ifType = win32::IF_TYPE_IEEE80211;
  wireless.physicalAddress = {0xAA, 0xBB, 0xCC, 0x01, 0x02, 0x03};
  wireless.unicast = {V4(192, 168, 1, 10)};
  wireless.ipv4Masks = {0xFFFFFF00};
  wireless.gateways = {V4(192, 168, 1, 1)};
  wireless.dns = {V4(8, 8, 8, 8)};
  wireless.dhcpv4 = V4(192, 168, 1, 2);
  win32::AdapterTableEntry idle = wireless;  // wireless without an association
  idle.name = "{11111111-0000-0000-0000-000000000000}";
  win32::AdapterTableEntry wired;
  wired.name = "{22222222-0000-0000-0000-000000000000}";
  win32::SetAdapterTable(std::vector<win32::AdapterTableEntry>{wireless, idle, wired});

  const auto locator = ServiceLocator::Create();
  oru::objptr_t<WlanNetworkSources> sources;
  ASSERT_EQ(RegisterWlanSources(*locator, &sources), 0);
  network::WlanConnectionRecord joined;
  joined.ssidLength = 4;
  std::memcpy(joined.ssid, "cafe", 4);
  joined.adapterData1 = 0x01234567;
  joined.adapterData2 = 0x89AB;
  joined.adapterData3 = 0xCDEF;
  const uint8_t tail[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::memcpy(joined.adapterData4, tail, 8);
  sources->SetConnections(2, {joined});

  const auto provider = NetworkInfoProvider::Create(locator.get());
  const network::NetworkAdapterList adapters = provider->Adapters();
  win32::SetAdapterTable(std::nullopt);
  ASSERT_EQ(adapters.size(), 3u);
  const network::NetworkAdapterInfo& first = adapters[0];
  EXPECT_EQ(Text(first.name), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(first.type, network::adapter_type::kWireless);
  EXPECT_EQ(std::vector<uint8_t>(first.physicalAddress.begin(), first.physicalAddress.end()),
            (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0x01, 0x02, 0x03}));
  ASSERT_EQ(first.connections.size(), 1u);
  const network::NetworkConnectionInfo& cafe = first.connections[0];
  EXPECT_EQ(Text(cafe.name), u"cafe");
  EXPECT_EQ(cafe.state & network::connection_state::kConnected, 1u);
  const auto v4 = [](const network::NetworkAddressEntry& entry) {
    uint32_t value = 0;
    std::memcpy(&value, entry.address.data(), 4);
    return entry.family == network::address_family::kIpv4 ? value : 0u;
  };
  ASSERT_EQ(cafe.defaultAddresses.size(), 1u);
  EXPECT_EQ(v4(cafe.defaultAddresses[0].address), 0xC0A8010Au);
  ASSERT_EQ(cafe.gateways.size(), 1u);
  EXPECT_EQ(v4(cafe.gateways[0]), 0xC0A80101u);
  ASSERT_EQ(cafe.dnsServers.size(), 1u);
  EXPECT_EQ(v4(cafe.dnsServers[0]), 0x08080808u);
  ASSERT_EQ(cafe.dhcpServers.size(), 1u);
  EXPECT_EQ(v4(cafe.dhcpServers[0]), 0xC0A80102u);

  EXPECT_TRUE(adapters[1].connections.empty()) << "no association, no connection";
  EXPECT_EQ(adapters[2].type, network::adapter_type::kEthernet);
  ASSERT_EQ(adapters[2].connections.size(), 1u);
  EXPECT_EQ(adapters[2].connections[0].state, 0u) << "no address";
}

class ProfileSink final : public oru::UncountedObjectImpl<network::INetworkProfileEvents> {
 public:
  oru::result_t OnNetworkProfileChanged(const network::NetworkProfileInfo* profile) override {
    seen.emplace_back(Text(profile->name), profile->category);
    return 0;
  }
  oru::result_t OnNetworkProfileRemoved(const network::NetworkProfileInfo*) override { return 0; }
  std::vector<std::pair<std::u16string, uint32_t>> seen;

 protected:
  void DeleteThis() override {}
};

TEST_F(NetworkHostServicesTest, ProfileEventsReachTheirSubscribersAndTheHeldServiceIsThere) {
  const auto locator = ServiceLocator::Create();
  oru::objptr_t<NetworkProfileEvents> profiles;
  ASSERT_EQ(RegisterNetworkHostServices(*locator, &profiles), 0);
  ASSERT_TRUE(profiles);
  oru::IObject* raw = nullptr;
  ASSERT_EQ(locator->GetInterface(network::INetworkProfileEventsSubscription::iid, 0, reinterpret_cast<void**>(&raw)),
            0);
  const oru::objptr_t<network::INetworkProfileEventsSubscription> subscription(
      static_cast<network::INetworkProfileEventsSubscription*>(raw));
  ProfileSink sink;
  ASSERT_EQ(subscription->Subscribe(static_cast<network::INetworkProfileEvents*>(&sink)), 0);
  profiles->Fire({oru::string16_t(u"home"), 1});
  ASSERT_EQ(subscription->Unsubscribe(static_cast<network::INetworkProfileEvents*>(&sink)), 0);
  profiles->Fire({oru::string16_t(u"later"), 1});
  ASSERT_EQ(sink.seen.size(), 1u);
  EXPECT_EQ(sink.seen[0].first, u"home");
  EXPECT_EQ(sink.seen[0].second, 1u);

  raw = nullptr;
  EXPECT_EQ(locator->GetInterface(network::IHeldNetworkService::iid, 0, reinterpret_cast<void**>(&raw)), 0);
  ASSERT_NE(raw, nullptr);
  raw->Release();
}

}  // namespace
}  // namespace oru_host
