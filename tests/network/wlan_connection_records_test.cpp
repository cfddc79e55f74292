/*
 * Exercises WlanConnectionRecords, which holds one statistics record per ssid while connected and,
 * apart from the records, the home network marks. Update stores or refreshes a record,
 * OnVpnConnected sets flags on what is stored, and Disconnect and TakeAll hand records out and
 * remove them.
 */
#include "network/wlan_connection_records.h"

#include <gtest/gtest.h>

namespace network {
namespace {

// The gateway serves as a tag that tells which record came back.
WlanStatisticsRecord Record(uint64_t connection_start, uint32_t gateway) {
  WlanStatisticsRecord record;
  record.connectionStart = connection_start;
  record.ipv4.gateway = gateway;
  return record;
}

TEST(WlanConnectionRecordsTest, AFreshRecordKeepsTheConnectionStartAndTheVpnFlags) {
  WlanConnectionRecords records;
  records.Update(u"cafe", Record(100, 1));
  records.OnVpnConnected(2);
  // The new record replaces the stored one (gateway 2), but the earlier start of 100 and both VPN
  // flags are carried over.
  records.Update(u"cafe", Record(200, 2));  // reputation or access point changed

  const WlanStatisticsRecord* stored = records.Find(u"cafe");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->ipv4.gateway, 2u);
  EXPECT_EQ(stored->connectionStart, 100u);
  EXPECT_TRUE(stored->vpnConnectedAnyway);
  EXPECT_TRUE(stored->vpnConnectedAuto);
  EXPECT_EQ(records.size(), 1u);
}

TEST(WlanConnectionRecordsTest, TheVpnModeDecidesTheAutomaticFlag) {
  struct Case {
    uint32_t first_mode;
    uint32_t second_mode;
    bool automatic;
  };
  // Mode 2 sets the automatic flag, and a later mode 1 does not clear it, so the order does not
  // matter.
  const Case cases[] = {{1, 1, false}, {2, 1, true}, {1, 2, true}, {0, 0, false}};
  for (const Case& c : cases) {
    WlanConnectionRecords records;
    records.Update(u"home", Record(1, 0));
    records.OnVpnConnected(c.first_mode);
    records.OnVpnConnected(c.second_mode);
    EXPECT_TRUE(records.Find(u"home")->vpnConnectedAnyway);
    EXPECT_EQ(records.Find(u"home")->vpnConnectedAuto, c.automatic) << c.first_mode << " " << c.second_mode;
  }
}

TEST(WlanConnectionRecordsTest, ADisconnectionConsumesTheHomeNetworkMark) {
  WlanConnectionRecords records;
  EXPECT_FALSE(records.Disconnect(u"flat").has_value());  // never connected: nothing to send

  // A mark can be set before any record exists. Setting it again returns false because it is
  // already there.
  EXPECT_TRUE(records.MarkHomeNetwork(u"flat"));
  EXPECT_FALSE(records.MarkHomeNetwork(u"flat"));
  records.Update(u"flat", Record(5, 7));
  auto first = records.Disconnect(u"flat");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->usersHomeNetwork);
  EXPECT_EQ(first->ipv4.gateway, 7u);
  EXPECT_EQ(records.Find(u"flat"), nullptr);

  // The first disconnection used up the mark, so the same ssid comes back without it.
  records.Update(u"flat", Record(6, 8));
  auto second = records.Disconnect(u"flat");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->usersHomeNetwork);
}

TEST(WlanConnectionRecordsTest, StopTakesEveryRecordInSsidOrderAndKeepsTheMarks) {
  WlanConnectionRecords records;
  records.Update(u"b", Record(1, 2));
  records.Update(u"a", Record(1, 1));
  records.Update(u"\u00e9", Record(1, 4));
  records.Update(u"B", Record(1, 0));
  records.MarkHomeNetwork(u"a");

  const auto all = records.TakeAll();
  ASSERT_EQ(all.size(), 4u);
  // The order is by character code, not by alphabet or insertion: 0x42, 0x61, 0x62, 0xE9.
  const uint32_t order[] = {0, 1, 2, 4};  // "B" < "a" < "b" < U+00E9
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].ipv4.gateway, order[i]) << i;
    EXPECT_FALSE(all[i].usersHomeNetwork);
  }
  EXPECT_EQ(records.size(), 0u);

  // TakeAll neither applied the mark of "a" nor removed it, so the next disconnection still finds
  // it.
  records.Update(u"a", Record(2, 1));
  EXPECT_TRUE(records.Disconnect(u"a")->usersHomeNetwork);
}

}  // namespace
}  // namespace network
