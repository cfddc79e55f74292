/*
 * Checks, mostly from tables of numbers, how WLAN record codes become categories, security
 * verdicts, device types, actions and display texts. The category test passes the result of
 * OsBasedCategory on to ProductBasedCategory, so the two are checked as a chain. RecordDescription
 * is compared with text built from the access point and IP text functions, so their own formats
 * are not fixed here.
 */
#include "network/wlan_record_classification.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "network/network_environment.h"
#include "network/public/configuration.h"
#include "network/public/wlan_network_provider.h"
#include "vpn/public/vpn_client_controller.h"

namespace network {
namespace {

TEST(WlanRecordClassificationTest, CategoriesFollowTheSystemUnlessTheProductKnowsBetter) {
  struct Case {
    uint32_t os;
    uint32_t type;
    uint32_t os_based;
    uint32_t product_based;
  };
  // A product type of 0 keeps the system's category, as in {2, 0, 2, 2}. A known type replaces it:
  // OS 3 with type 2 gives 2. Type 5 gives 0 and does not fall back to the OS category 2.
  const Case cases[] = {
      {1, 0, 1, 1}, {2, 0, 2, 2}, {3, 2, 3, 2}, {7, 0, 0, 0}, {2, 5, 2, 0}, {0, 3, 0, 3},
  };
  for (const Case& c : cases) {
    const uint32_t os_based = OsBasedCategory(c.os);
    EXPECT_EQ(os_based, c.os_based) << c.os;
    EXPECT_EQ(ProductBasedCategory(c.type, os_based), c.product_based) << c.os << " " << c.type;
  }
}

TEST(WlanRecordClassificationTest, TheProductsVerdictWinsOverTheCipher) {
  struct Case {
    uint32_t cipher;
    uint32_t securing;
    uint32_t security;
  };
  // With securing 0 the cipher decides: 2 and 3 give 1, while 0 and 4 give 2. Securing 1 or 2
  // overrides the cipher, and 9 gives 0 although cipher 3 alone would give 1.
  const Case cases[] = {{2, 0, 1}, {3, 0, 1}, {0, 0, 2}, {4, 0, 2}, {3, 2, 2}, {0, 1, 1}, {3, 9, 0}};
  for (const Case& c : cases) EXPECT_EQ(ProductBasedSecurity(c.cipher, c.securing), c.security) << c.cipher;
}

TEST(WlanRecordClassificationTest, ChassisActionsAndTexts) {
  // Pairs of chassis code and expected device type; 2 and 11 lie right next to mapped codes and
  // still give 0.
  const uint32_t chassis[][2] = {{2, 0}, {3, 3}, {7, 3}, {8, 1}, {9, 1}, {10, 1}, {11, 0}, {0, 0}};
  for (const auto& c : chassis) EXPECT_EQ(DeviceTypeOfChassis(c[0]), c[1]) << c[0];
  EXPECT_EQ(RecordAction(2), 2);
  EXPECT_EQ(RecordAction(4), 0);
  EXPECT_EQ(std::string(CategoryText(3)) + CategoryText(0) + CategoryText(4), "WorkUnknownUnknown");
  EXPECT_EQ(std::string(SecurityText(1)) + SecurityText(2) + SecurityText(3), "SecureUnsecureUnknown");
  EXPECT_EQ(std::string(ActionText(0)) + ActionText(1) + ActionText(2) + ActionText(3) + ActionText(4),
            "DefaultStartSuggestIgnoreUnknown");
}

TEST(WlanRecordClassificationTest, TheDescriptionShowsTheVpnPartOnlyWhenCollected) {
  WlanStatisticsRecord record;
  record.isPowerSupply = true;
  record.deviceType = 3;
  record.osBasedCategory = 1;
  record.productBasedCategory = 2;
  record.productBasedSecurity = 2;
  const std::string head = "\n\t" + AccessPointText(record.accessPoint) +
                           "; power supply - yes; has dns name - no; deviceType - 3; category(os) - Public"
                           "; category(product) - Private; security(product) - Unsecure\n\t" +
                           Ipv4ConfigText(record.ipv4) + "\n\t" + Ipv6ConfigText(record.ipv6);
  EXPECT_EQ(RecordDescription(record), head);

  // The additions go onto the same record, so the earlier text must survive as an unchanged
  // prefix, followed by the networks and then the VPN line.
  AccessPointInfo neighbour;
  neighbour.ssid = oru::string8_t("next door");
  record.availableNetworks.push_back(neighbour);
  record.vpnInfoCollected = true;
  record.vpnConnectedAnyway = true;
  record.generalAction = 2;
  record.userAction = 1;
  record.shouldUseRecommendation = true;
  EXPECT_EQ(RecordDescription(record),
            head + "\n\tTop available access points:\n\t\t" + AccessPointText(neighbour) +
                "\n\tVpn:  connected(anyway) - yes; connected(auto) - no; settings activated - no"
                "; general action for insecure networks - Suggest; user action for current network - Start"
                "; should use recommendation for insecure network - yes");
}

TEST(WlanRecordClassificationTest, TheInterfacesTheStatisticsReachCarryTheirIds) {
  EXPECT_EQ(IWlanStatisticsSettings::iid, 0x12FF38C7u);
  EXPECT_EQ(IWlanStatisticsSendSwitch::iid, 0xBB52558Bu);
  EXPECT_EQ(IWlanNetworkInfoProvider::iid, 0xC04DC992u);
  EXPECT_EQ(IWlanNetworkEventsSubscription::iid, 0x449D5B09u);
  EXPECT_EQ(IWlanNetworkEvents::iid, 0xF9CE18B3u);
  EXPECT_EQ(vpn::IVpnClientController::iid, 0xE5957970u);
  // A const object without an initialiser compiles only if its type supplies defaults, and those
  // defaults are what is checked.
  const vpn::VpnClientState state;
  EXPECT_EQ(state.state, vpn::vpn_state::kDisconnected);
  EXPECT_EQ(state.connectionMode, 0u);
}

}  // namespace
}  // namespace network
