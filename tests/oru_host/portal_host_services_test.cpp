#include "oru_host/network/portal_host_services.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "oru_host/framework/call_records.h"
#include "win32/files/files.h"

namespace oru_host {
namespace {

TEST(RegionOfLocaleVariableTest, TheTwoLettersAfterTheLanguage) {
  const std::pair<const char*, const char*> kCases[] = {
      {"en_GB.UTF-8", "GB"}, {"de_DE", "DE"}, {"fr_CA@euro", "CA"}, {"C", ""}, {"C.UTF-8", ""}, {"en_gb", ""}, {"", ""},
  };
  for (const auto& [value, region] : kCases) EXPECT_EQ(RegionOfLocaleVariable(value), region) << value;
}

TEST(ParseProxyVariableTest, HostAndPort) {
  struct Case {
    const char* value;
    bool parsed;
    const char* host;
    uint16_t port;
  };
  const Case kCases[] = {
      {"http://proxy.example.invalid:3128/", true, "proxy.example.invalid", 3128},
      {"http://user:secret@proxy.example.invalid:8080", true, "proxy.example.invalid", 8080},
      {"proxy.example.invalid", true, "proxy.example.invalid", 80},
      {"", false, "", 0},
      {"http://:8080", false, "", 0},
      {"http://proxy:99999", false, "", 0},
      {"http://proxy:80a", false, "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    std::string host;
    uint16_t port = 0;
    EXPECT_EQ(ParseProxyVariable(c.value, &host, &port), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

class PortalHostServicesTest : public ::testing::Test {
 protected:
  PortalHostServicesTest() {
    PortalHostSources sources;
    sources.variable = [this](const char* name) {
      const auto it = variables.find(name);
      return it != variables.end() ? it->second : std::string();
    };
    sources.first_line = [this](const std::string& path, std::string* line) {
      const auto it = files.find(path);
      if (it == files.end()) return false;
      *line = it->second;
      return true;
    };
    sources.file_system_uuid = [this](const std::string& folder, std::string* uuid) {
      asked_folders.push_back(folder);
      *uuid = "1234-ABCD";
      return true;
    };
    services = PortalHostServices::Create(sources);
  }

  std::map<std::string, std::string> variables;
  std::map<std::string, std::string> files;
  std::vector<std::string> asked_folders;
  oru::objptr_t<PortalHostServices> services;
};

TEST_F(PortalHostServicesTest, TheMachineComponents) {
  files["/etc/machine-id"] = "abc123";
  oru::string8_t out;
  EXPECT_EQ(services->GetMachineComponent(&out), 0);
  EXPECT_STREQ(out.c_str(), "abc123");
  EXPECT_EQ(services->GetBoardComponent(&out), oru::eNotFound);

  win32::ScopedDriveRoot drive(u'C', "/");
  EXPECT_EQ(services->GetDiskComponent(oru::string16_t(u"C:"), &out), 0);
  EXPECT_STREQ(out.c_str(), "1234-ABCD");
  EXPECT_EQ(asked_folders, std::vector<std::string>{"/"});
  EXPECT_EQ(services->GetDiskComponent(oru::string16_t(u"x"), &out), oru::eInvalidArgument);

  services->FailCall("GetMachineComponent", oru::eUnspecified);
  EXPECT_EQ(services->GetMachineComponent(&out), oru::eUnspecified);
  EXPECT_EQ(services->Calls(), (std::vector<std::string>{"GetMachineComponent", "GetBoardComponent",
                                                         "GetDiskComponent C:", "GetDiskComponent x",
                                                         "GetMachineComponent"}));
}

TEST_F(PortalHostServicesTest, TheRegionOfLang) {
  oru::string8_t region;
  EXPECT_EQ(services->GetRegion(&region), oru::eNotFound);
  variables["LANG"] = "en_GB.UTF-8";
  EXPECT_EQ(services->GetRegion(&region), 0);
  EXPECT_STREQ(region.c_str(), "GB");
}

TEST_F(PortalHostServicesTest, TheProxyOfTheEnvironment) {
  hbx::ProxyEntryList none;
  EXPECT_EQ(services->GetProxies(oru::string16_t(u"www.example.com"), 1, 10000, &none), 0);
  EXPECT_TRUE(none.empty());
  variables["all_proxy"] = "http://fallback.example.invalid:1080";
  variables["https_proxy"] = "http://proxy.example.invalid:3128";
  hbx::ProxyEntryList found;
  EXPECT_EQ(services->GetProxies(oru::string16_t(u"www.example.com"), 1, 10000, &found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::u16string(found[0].host.c_str()), u"proxy.example.invalid");
  EXPECT_EQ(found[0].port, 3128);
  EXPECT_EQ(services->Calls().back(), "GetProxies www.example.com 1 10000");
}

// The service keeps no record of what it was asked: a record per proxy lookup
// would grow for as long as it runs.
TEST_F(PortalHostServicesTest, CallsAreRecordedOnlyWhereTheProgramKeepsRecords) {
  oru_host::KeepCallRecords(false);
  hbx::ProxyEntryList none;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(services->GetProxies(oru::string16_t(u"www.example.com"), 1, 10000, &none), 0);
  EXPECT_TRUE(services->Calls().empty());
  oru_host::KeepCallRecords(true);
  EXPECT_EQ(services->GetProxies(oru::string16_t(u"www.example.com"), 1, 10000, &none), 0);
  EXPECT_EQ(services->Calls().size(), 1u);
}

TEST_F(PortalHostServicesTest, TheProxySettingsProvidersRecordDecidesOnceApplied) {
  variables["https_proxy"] = "http://secure.example.invalid:3128";
  variables["http_proxy"] = "http://plain.example.invalid:8080";
  variables["no_proxy"] = "localhost, .internal.test";
  struct Case {
    uint32_t mode;
    bool local;
    const char16_t* url;
    const char16_t* proxy;  // null: none
  };
  const Case cases[] = {
      {0, false, u"www.example.com:80", nullptr},
      {1, false, u"www.example.com:80", u"manual.test"},
      {1, false, u"intranet:80", nullptr},
      {1, true, u"intranet:80", u"manual.test"},
      {3, false, u"www.example.com:80", u"plain.example.invalid"},
      {3, false, u"db.internal.test:443", nullptr},
      {3, false, u"Internal.test:443", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url, c.url + std::char_traits<char16_t>::length(c.url)));
    network_services::ProxySettingsProviderSettings record;
    record.proxyMode = c.mode;
    record.proxyForLocalAddresses = c.local;
    record.manualProxy.host = oru::string16_t(u"manual.test");
    record.manualProxy.port = 3128;
    ASSERT_EQ(services->ApplySettings(record), 0);
    hbx::ProxyEntryList found;
    EXPECT_EQ(services->GetProxies(oru::string16_t(c.url), 1, 30000, &found), 0);
    if (c.proxy == nullptr) {
      EXPECT_TRUE(found.empty());
    } else {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(std::u16string(found[0].host.c_str()), c.proxy);
    }
  }
  // Credentials that worked come back with their proxy.
  hbx::ProxyEntry worked;
  worked.host = oru::string16_t(u"plain.example.invalid");
  worked.port = 8080;
  worked.credentials.userName = oru::string16_t(u"u");
  worked.credentials.password = oru::string16_t(u"p");
  ASSERT_EQ(services->StoreSucceedProxyAuth(network::ProxyTarget{oru::string16_t(u"www.example.com"), 80}, worked), 0);
  hbx::ProxyEntryList found;
  EXPECT_EQ(services->GetProxies(oru::string16_t(u"www.example.com:80"), 1, 30000, &found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::u16string(found[0].credentials.userName.c_str()), u"u");
  EXPECT_EQ(services->InvalidateCache(), 0);
  EXPECT_EQ(services->Calls().back(), "InvalidateCache");
}

TEST_F(PortalHostServicesTest, TheSettingsComponentIsConfiguredBeforeTheFirstAnswer) {
  variables["https_proxy"] = "http://secure.example.invalid:3128";
  std::vector<std::u16string> names;
  bool fill = false;
  const PortalHostServices::ProxySettingsConfigurator configurator =
      [&](const char16_t* name, const oru::anydescrptr_holder_t<>* settings) {
        names.emplace_back(name);
        auto* record = settings->get<network_services::ProxySettingsProviderSettings>();
        if (fill && record != nullptr) {
          record->proxyMode = network_services::kProxyModeNone;
          record->interval1 = 600000;
        }
        return oru::sOk;
      };
  services->SetProxySettingsConfigurator(configurator);
  hbx::ProxyEntryList found;
  EXPECT_EQ(services->GetProxies(oru::string16_t(u"www.example.com"), 1, 30000, &found), 0);
  EXPECT_EQ(found.size(), 1u) << "a record no one filled changes nothing";
  EXPECT_EQ(names, (std::vector<std::u16string>{u"network_services.ProxySettingsProvider"}));
  found.clear();
  EXPECT_EQ(services->GetProxies(oru::string16_t(u"www.example.com"), 1, 30000, &found), 0);
  EXPECT_EQ(names.size(), 1u) << "configured once";

  fill = true;
  services->SetProxySettingsConfigurator(configurator);
  found.clear();
  EXPECT_EQ(services->GetProxies(oru::string16_t(u"www.example.com"), 1, 30000, &found), 0);
  EXPECT_TRUE(found.empty()) << "the provider's record says: no proxy";
  EXPECT_EQ(names.size(), 2u);
}

TEST_F(PortalHostServicesTest, TheCredentialStoreKeepsItsOrder) {
  hbx::StoredCredentialList entries;
  EXPECT_EQ(services->GetAllEntries(&entries), 0);
  EXPECT_TRUE(entries.empty());
  services->AddCredential(5, u"a@x", "t1");
  services->AddCredential(2, u"b@x", "t2");
  EXPECT_EQ(services->GetAllEntries(&entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, 5u);
  EXPECT_STREQ(entries[1].text8.c_str(), "t2");
}

}  // namespace
}  // namespace oru_host
