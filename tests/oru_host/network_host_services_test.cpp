#include "oru_host/network_host_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/identity_fixture.h"
#include "doubles/temp_folder.h"
#include "win32/dpapi.h"
#include "win32/handles.h"
#include "win32/network_list.h"
#include "win32/token.h"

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
  oru::result_t OnNewConnection(const void*) override { return 0; }
  oru::result_t OnConnectionConnectedStateChanged(const void*) override { return 0; }
  oru::result_t OnConnectionPhysicalAddressArrived(const void*) override { return 0; }
  oru::result_t OnConnectionPhysicalAddressChanged(const void*) override { return 0; }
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

}  // namespace
}  // namespace oru_host
