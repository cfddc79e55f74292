#include "network/wifi_network_settings_manager.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/service_manager_double.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/updatable_base.h"

namespace network {
namespace {

using vpn::VpnActionSettings;
using vpn::VpnClientSettings;
namespace action = vpn::vpn_network_action;

// The updatable data base with a settable roll-out threshold.
class UpdatableBaseDouble final : public oru::UncountedObjectImpl<IUpdatableBase, IWifiProtectionUpdatableData> {
 public:
  oru::result_t GetUpdatableData(IWifiProtectionUpdatableData** data) override {
    AddRef();
    *data = this;
    return 0;
  }
  oru::result_t GetSubscription(IUpdatableBaseSubscription**) override { return oru::eNotImplemented; }
  uint32_t GetEnableThresholdValue() override { return threshold; }

  uint32_t threshold = 0;

 protected:
  void DeleteThis() override {}
};

class WifiNetworkSettingsManagerTest : public ::testing::Test {
 protected:
  WifiNetworkSettingsManagerTest() {
    setting.locator.Provide(IServiceManager::iid, &service_manager);
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(IUpdatableBase::iid, static_cast<IUpdatableBase*>(&base));
    service_manager.PutNamed(vpn::kVpnClientLogicServiceName, &stored);
    service_manager.PutModifiable(vpn::kVpnClientLogicClassId, &stored, vpn::kVpnClientSettingsSerId);
    environment.SetVariable(u"PCID", u"{01234567-89ab-cdef-0123-456789abcdef}");
    product_platform::ILogic* made = nullptr;
    kWifiNetworkSettingsManagerRegistration.creator(&made, setting.context);
    logic.attach(made);
    EXPECT_EQ(logic->QueryInterface(IWifiNetworkActionProvider::iid, provider.put_void()), 0);
    EXPECT_EQ(logic->QueryInterface(IWifiNetworkSettingsEditor::iid, editor.put_void()), 0);
  }

  WifiActionDecision Decide(const WlanNetworkInfo& network) {
    WifiActionDecision decision;
    decision.action = 0xFF;
    provider->GetNetworkAction(network, &decision);
    return decision;
  }

  product_platform::test::LogicTestSetting setting;
  oru::test::ServiceManagerDouble service_manager;
  oru::test::FakeEnvironment environment;
  UpdatableBaseDouble base;
  VpnClientSettings stored;
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<IWifiNetworkActionProvider> provider;
  oru::objptr_t<IWifiNetworkSettingsEditor> editor;
};

WlanNetworkInfo Network(const char16_t* ssid, SecuringType securing, std::vector<uint32_t> flaws = {}) {
  WlanNetworkInfo network;
  network.ssid = ssid;
  network.securingType = securing;
  for (const uint32_t flaw : flaws) network.securityFlaws.push_back(flaw);
  return network;
}

vpn::WifiNetworkVpnSettings Entry(const char16_t* ssid, vpn::VpnNetworkAction act) {
  vpn::WifiNetworkVpnSettings entry;
  entry.network = ssid;
  entry.settings.region = oru::string8_t("de");
  entry.settings.action = act;
  return entry;
}

TEST_F(WifiNetworkSettingsManagerTest, TheActionTableDecidesFromEntryVerdictFlawsAndKinds) {
  struct Case {
    const char* name;
    bool use_recommended;
    vpn::VpnNetworkAction entry;  // 0xFF: no entry
    SecuringType securing;
    std::vector<uint32_t> flaws;
    vpn::VpnNetworkAction general;
    std::vector<uint32_t> kinds;
    uint32_t threshold;
    vpn::VpnNetworkAction expected;
    std::optional<WifiWeakness> weakness;
  };
  const Case cases[] = {
      {"not recommended", false, action::kStartVpn, securing_type::kUnsecure, {10}, action::kStartVpn, {0}, 0,
       action::kIgnore, std::nullopt},
      {"entry on secure", true, action::kStartVpn, securing_type::kSecure, {}, action::kStartVpn, {0}, 0,
       action::kStartVpn, std::nullopt},
      {"entry with flaws", true, action::kSuggestVpn, securing_type::kUnsecure, {10}, action::kStartVpn, {0}, 0,
       action::kSuggestVpn, std::nullopt},
      {"secure without entry", true, 0xFF, securing_type::kSecure, {10}, action::kStartVpn, {0}, 0, action::kIgnore,
       std::nullopt},
      {"secure with Default entry", true, action::kDefault, securing_type::kSecure, {}, action::kStartVpn, {0}, 0,
       action::kIgnore, std::nullopt},
      {"insecure without flaws", true, 0xFF, securing_type::kUnsecure, {}, action::kStartVpn, {0}, 0,
       action::kDefault, std::nullopt},
      {"general Ignore", true, 0xFF, securing_type::kUnsecure, {10}, action::kIgnore, {0}, 0, action::kIgnore,
       std::nullopt},
      {"suggest out of roll-out", true, 0xFF, securing_type::kUnsecure, {10}, action::kSuggestVpn, {0}, 0,
       action::kDefault, wifi_weakness::kNoPassword},
      {"suggest inside roll-out", true, 0xFF, securing_type::kUnsecure, {10}, action::kSuggestVpn, {0}, 0x67452301,
       action::kSuggestVpn, wifi_weakness::kNoPassword},
      {"kinds empty", true, 0xFF, securing_type::kUnsecure, {10, 40}, action::kStartVpn, {}, 0, action::kIgnore,
       std::nullopt},
      {"flaw order decides", true, 0xFF, securing_type::kUnknown, {10, 40}, action::kStartVpn,
       {wifi_weakness::kPopularSsid, wifi_weakness::kNoPassword}, 0, action::kStartVpn, wifi_weakness::kNoPassword},
      {"only popular", true, 0xFF, securing_type::kUnsecure, {10, 40}, action::kStartVpn,
       {wifi_weakness::kPopularSsid}, 0, action::kStartVpn, wifi_weakness::kPopularSsid},
      {"unknown flaw is no password", true, 0xFF, securing_type::kUnsecure, {99}, action::kStartVpn, {0}, 0,
       action::kStartVpn, wifi_weakness::kNoPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stored = VpnClientSettings{};
    stored.useRecommendedSettings = c.use_recommended;
    if (c.entry != 0xFF) stored.wifiNetworks.push_back(Entry(u"cafe", c.entry));
    stored.insecureNetworks.action = c.general;
    stored.insecureNetworks.region = oru::string8_t("nl");
    for (const uint32_t kind : c.kinds) stored.insecureNetworkKinds.push_back(kind);
    base.threshold = c.threshold;
    const WifiActionDecision decision = Decide(Network(u"cafe", c.securing, c.flaws));
    EXPECT_EQ(decision.action, c.expected);
    EXPECT_EQ(decision.weakness, c.weakness);
  }
}

TEST_F(WifiNetworkSettingsManagerTest, AnEntryGivesItsOwnFieldsAndTheGeneralActionItsOwn) {
  stored.wifiNetworks.push_back(Entry(u"home", action::kStartVpn));
  stored.wifiNetworks.back().settings.notify = false;
  stored.wifiNetworks.back().settings.enabled = true;
  stored.insecureNetworks = {oru::string8_t("nl"), true, false, action::kStartVpn};
  stored.insecureNetworkKinds.push_back(wifi_weakness::kNoPassword);

  const WifiActionDecision own = Decide(Network(u"home", securing_type::kSecure));
  EXPECT_EQ(std::string(own.region.c_str()), "de");
  EXPECT_TRUE(own.enabled);
  EXPECT_FALSE(own.notify);

  // The key is case-sensitive: "Home" has no entry.
  const WifiActionDecision general = Decide(Network(u"Home", securing_type::kUnsecure, {10}));
  EXPECT_EQ(std::string(general.region.c_str()), "nl");
  EXPECT_TRUE(general.enabled);
  EXPECT_FALSE(general.notify);
  EXPECT_EQ(general.action, action::kStartVpn);
  EXPECT_EQ(setting.CountContaining("GetInsecureNetworkAction: actionProvided: 1"), 1u);
}

TEST_F(WifiNetworkSettingsManagerTest, AddNetworkKeepsOneEntryPerSsidAndUserDecisionsReplaceEntries) {
  EXPECT_EQ(editor->AddNetwork(Network(u"cafe", securing_type::kUnsecure)), 0);
  EXPECT_EQ(editor->AddNetwork(Network(u"cafe", securing_type::kUnsecure)), 0);
  EXPECT_EQ(editor->AddNetwork(Network(u"Cafe", securing_type::kUnsecure)), 0);
  ASSERT_EQ(stored.wifiNetworks.size(), 2u);
  EXPECT_TRUE(stored.wifiNetworks[0].network == oru::string16_t(u"cafe"));
  EXPECT_TRUE(stored.wifiNetworks[1].network == oru::string16_t(u"Cafe"));
  EXPECT_TRUE(stored.wifiNetworks[0].settings.notify);
  EXPECT_EQ(stored.wifiNetworks[0].settings.action, action::kDefault);
  EXPECT_EQ(setting.CountContaining("WiFi network cafe added to settings"), 1u);
  EXPECT_EQ(service_manager.updated, (std::vector<oru::clsid_t>{0x45671882, 0x45671882, 0x45671882}));

  const VpnActionSettings answer{oru::string8_t("fr"), true, false, action::kStartVpn};
  EXPECT_EQ(editor->ApplyUserDecision({oru::string16_t(u"Cafe")}, answer), 0);
  EXPECT_EQ(stored.wifiNetworks[1].settings.action, action::kStartVpn);
  EXPECT_EQ(std::string(stored.wifiNetworks[1].settings.region.c_str()), "fr");
  EXPECT_EQ(stored.wifiNetworks[0].settings.action, action::kDefault);
  EXPECT_EQ(setting.CountContaining("Settings for [Cafe] are modified according to the user decision"), 1u);
  EXPECT_EQ(editor->ApplyUserDecision({oru::string16_t(u"elsewhere")}, answer), 0);
  EXPECT_EQ(stored.wifiNetworks.size(), 2u);
}

TEST_F(WifiNetworkSettingsManagerTest, ServiceManagerFailuresReachTheCaller) {
  service_manager.failure = static_cast<oru::result_t>(0x80000055);
  EXPECT_THROW(Decide(Network(u"cafe", securing_type::kUnsecure)), app_core::helpers::NamedObjectError);
  EXPECT_EQ(editor->AddNetwork(Network(u"cafe", securing_type::kUnsecure)), static_cast<oru::result_t>(0x80000055));

  setting.locator.Provide(IServiceManager::iid, nullptr);
  VpnClientSettings read;
  EXPECT_THROW(ReadWifiProtectionSettings(setting.context->locator(), &read), oru::CheckResultFailedException);
  EXPECT_LT(editor->AddNetwork(Network(u"cafe", securing_type::kUnsecure)), 0);
}

TEST_F(WifiNetworkSettingsManagerTest, TheRollOutComparesTheThresholdWithTheMachineNumber) {
  oru::IServiceLocator* locator = setting.context->locator();
  base.threshold = 0x67452300;
  EXPECT_FALSE(IsWifiRecommendationEnabled(locator, &setting.tracer));
  base.threshold = 0x67452301;
  EXPECT_TRUE(IsWifiRecommendationEnabled(locator, &setting.tracer));
  base.threshold = 0xFFFFFFFF;
  environment.SetVariable(u"PCID", u"{0123}");
  EXPECT_FALSE(IsWifiRecommendationEnabled(locator, &setting.tracer));
  environment.SetVariable(u"PCID", u"{01234567-89ab-cdef-0123-456789abcdef}");
  setting.locator.Provide(IUpdatableBase::iid, nullptr);
  EXPECT_FALSE(IsWifiRecommendationEnabled(locator, &setting.tracer));
}

TEST(ParseGuidBytesTest, ReadsHexPairsInTextOrder) {
  const std::array<uint8_t, 16> bytes = ParseGuidBytes(u"{01234567-89ab-cdef-0123-456789abcdef}");
  const std::array<uint8_t, 16> expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(ParseGuidBytes(u"0123456789abcdef0123456789abcdef7"), expected);

  struct Case {
    const char16_t* text;
    const char* message;
  };
  const Case failures[] = {
      {u"0123456789abcdef0123456789abcde", "Invalid GUID. Not enough hexes"},
      {u"", "Invalid GUID. Not enough hexes"},
      {u"0123456789abcdef0123456789abcdef01", "Invalid GUID. Too much hexes"},
  };
  for (const Case& c : failures) {
    try {
      ParseGuidBytes(c.text);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(WifiTextsTest, NamesOfActionsAndWeaknesses) {
  EXPECT_STREQ(VpnNetworkActionText(2), "SuggestVpn");
  EXPECT_STREQ(VpnNetworkActionText(4), "");
  EXPECT_STREQ(WifiWeaknessText(2), "PopularSSID");
  EXPECT_STREQ(WifiWeaknessText(5), "");
}

}  // namespace
}  // namespace network
