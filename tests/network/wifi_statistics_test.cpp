/*
 * Checks how a WlanStatisticsRecord is turned into WiFiStatistics and sent. SendWiFiStatistics
 * runs against a scripted checker and a recording transport, while VpnClientStatus and
 * FillWiFiStatistics are called directly, so their results can be compared without a send.
 * Expected digests are either constants or computed here with OpenSSL from hand-built input, which
 * fixes the exact bytes that go into the hashes. The last test pins the names and order of the
 * descriptor fields.
 */
#include "network/wifi_statistics.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/statistics_transport_doubles.h"

namespace network {
namespace {

std::string Hex(const uint8_t* bytes, size_t count) { return HexText(bytes, count); }

// Hashes with OpenSSL directly, so an expected value does not depend on the code under test. The
// input is a string with its own length, so zero bytes inside it count.
std::string Sha256Hex(const std::string& bytes) {
  uint8_t digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return Hex(digest, 32);
}

// The two identifiers get distinct byte runs, A0 to AF and 00 to 0F, so that a swapped order would
// change the digests. The bssid stays empty, and so do the addresses other than the local IPv4
// one, which is 192.168.1.10.
WlanStatisticsRecord Record() {
  WlanStatisticsRecord record;
  for (uint8_t i = 0; i < 16; ++i) {
    record.machineId[i] = static_cast<uint8_t>(0xA0 + i);
    record.pcId[i] = i;
  }
  record.accessPoint.ssid = oru::string8_t("cafe");
  record.ipv4.localAddr = 0xC0A8010A;
  record.deviceType = 3;
  record.isPowerSupply = true;
  return record;
}

TEST(WiFiStatisticsTest, GoesUnderItsNameAndADeclineBuildsNothing) {
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker(&transport);
  ASSERT_EQ(SendWiFiStatistics(&checker, Record()), 0);
  EXPECT_EQ(checker.Asked(), (std::vector<std::string>{"0xd71ab188"}));
  ASSERT_EQ(transport.SentCount(), 1u);
  const auto sent = transport.Sent().front();
  EXPECT_EQ(sent.descriptor()->serid, 0xD71AB188u);
  const auto* statistics = sent.get<WiFiStatistics>();
  EXPECT_EQ(std::string(statistics->networkDescriptor.ssid.c_str()), "cafe");
  EXPECT_EQ(statistics->deviceType, 3u);
  EXPECT_TRUE(statistics->isPowerSupply);
  // The send must leave no extra reference on the transport behind.
  EXPECT_EQ(transport.RefCount(), 1u);

  // Here, unlike in the settings statistics, a checker answer of 1 is returned as it is. An error
  // is passed on too, and the count stays at the one record sent before.
  checker.SetAnswer("0xd71ab188", 1);
  EXPECT_EQ(SendWiFiStatistics(&checker, Record()), 1);
  checker.SetAnswer("0xd71ab188", static_cast<oru::result_t>(0x80000055));
  EXPECT_EQ(SendWiFiStatistics(&checker, Record()), static_cast<oru::result_t>(0x80000055));
  EXPECT_EQ(transport.SentCount(), 1u);
}

TEST(WiFiStatisticsTest, VpnClientStatusBits) {
  struct Case {
    const char* name;
    bool collected, activated, recommendation, anyway, automatic;
    uint8_t user, general;
    uint32_t status;
  };
  // Without the VPN part the status is 0 whatever the other flags say; with it, 0x001 is set.
  // General action 0 adds 0x200 and action 2 adds 0x040. The recommendation adds that same 0x040,
  // so "suggest with recommendation" stays at 0x041: the bits are combined with or, not summed.
  // The automatic flag alone sets two bits, taking 0x201 to 0x20D. The unknown general action 9
  // adds nothing and is no error.
  const Case cases[] = {
      {"no VPN part", false, true, true, true, true, 1, 1, 0},
      {"all false, Default", true, false, false, false, false, 0, 0, 0x201},
      {"with recommendation", true, false, true, false, false, 0, 0, 0x241},
      {"auto alone", true, false, false, false, true, 0, 0, 0x20D},
      {"suggest", true, false, false, false, false, 0, 2, 0x041},
      {"suggest with recommendation", true, false, true, false, false, 0, 2, 0x041},
      {"start, activated, user start", true, true, false, true, false, 1, 1, 0x127},
      {"ignore both", true, false, false, false, false, 3, 3, 0x091},
      {"unknown general", true, false, false, false, false, 2, 9, 0x001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WlanStatisticsRecord record;
    record.vpnInfoCollected = c.collected;
    record.settingsActivated = c.activated;
    record.shouldUseRecommendation = c.recommendation;
    record.vpnConnectedAnyway = c.anyway;
    record.vpnConnectedAuto = c.automatic;
    record.userAction = c.user;
    record.generalAction = c.general;
    EXPECT_EQ(VpnClientStatus(record), c.status);
  }
}

TEST(WiFiStatisticsTest, DigestsOfAnEmptyBssidAndUnsetAddresses) {
  WlanStatisticsRecord record = Record();
  WiFiStatistics statistics;
  FillWiFiStatistics(record, &statistics);
  const WiFiDescriptor& d = statistics.networkDescriptor;
  // A missing bssid does not leave the digest fields blank: they hold the MD5 and SHA-256 of zero
  // bytes of input.
  EXPECT_EQ(Hex(d.bssidMd5, 16), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(d.bssidSha256, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The identifiers enter the hash as lower-case hex text, machine id first and pc id second, with
  // no separator. The ssid follows as its plain characters.
  const std::string ids = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf000102030405060708090a0b0c0d0e0f";
  EXPECT_EQ(Hex(d.machineIdPcIdWithBssid, 32), Sha256Hex(ids));
  EXPECT_EQ(Hex(d.machineIdPcIdWithSsid, 32), Sha256Hex(ids + "cafe"));
  EXPECT_EQ(Hex(statistics.networkConfig.ipv4Config.gateway, 32),
            "df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119");
  // Addresses are hashed as raw bytes, not as text, with the high byte first: 0xC0A8010A becomes
  // C0 A8 01 0A. An unset address is hashed too, as 4 zero bytes for IPv4 and 16 for IPv6.
  EXPECT_EQ(Hex(statistics.networkConfig.ipv4Config.localAddr, 32), Sha256Hex(std::string("\xC0\xA8\x01\x0A", 4)));
  EXPECT_EQ(Hex(statistics.networkConfig.ipv6Config.gateway, 32), Sha256Hex(std::string(16, '\0')));

  // The bssid is hashed as hex text with two digits per byte, so 00 1A FF gives "001aff" and the
  // leading zero byte is not lost. In the combined digest it comes after the ssid.
  for (const uint8_t b : {0x00, 0x1a, 0xff}) record.accessPoint.bssid.push_back(b);
  for (int i = 0; i < 3; ++i) record.availableNetworks.push_back(record.accessPoint);
  WiFiStatistics with_bssid;
  FillWiFiStatistics(record, &with_bssid);
  EXPECT_EQ(Hex(with_bssid.networkDescriptor.machineIdPcIdWithSsidAndBssid, 32), Sha256Hex(ids + "cafe001aff"));
  EXPECT_EQ(Hex(with_bssid.networkDescriptor.bssidSha256, 32), Sha256Hex("001aff"));
  EXPECT_EQ(with_bssid.availableNetworks.size(), 3u);
}

TEST(WiFiStatisticsTest, TheDescriptorsNameTheFieldsInOrder) {
  struct Case {
    const oru::SerObjDescriptor* descriptor;
    std::vector<std::string> names;
  };
  // The names are compared as ordered lists, so a field that is moved, added or renamed fails here
  // just as a dropped one does.
  const Case cases[] = {
      {oru::SerObjDescriptorImpl<WiFiStatisticsBase>::GetDescriptor(),
       {"networkDescriptor", "networkConfig", "timeStart", "timeEnd", "deviceType", "isPowerSupply", "vpnClientStatus",
        "availableNetworks", "usersHomeNetwork"}},
      {oru::SerObjDescriptorImpl<WiFiDescriptor>::GetDescriptor(),
       {"ssid", "bssidMd5", "bssidSha256", "machineIdPcIdWithSsid", "machineIdPcIdWithBssid",
        "machineIdPcIdWithSsidAndBssid", "authAlgorithms", "cipherAlgorithms", "signalQuality", "wifiCapabilities"}},
      {oru::SerObjDescriptorImpl<NetworkConfig>::GetDescriptor(),
       {"ipv4Config", "ipv6Config", "osBasedCategory", "productBasedCategory", "productBasedSecurity", "hasDnsName",
        "captivePortal"}},
      {oru::SerObjDescriptorImpl<Ipv6NetworkConfig>::GetDescriptor(),
       {"gateway", "networkPrefixLength", "dhcp", "dns1", "dns2", "localAddr"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const oru::SerFieldDescriptor* f = c.descriptor->fields; !f->is_end(); ++f) names.emplace_back(f->name);
    EXPECT_EQ(names, c.names) << c.descriptor->name;
  }
  // The outer descriptor holds a single entry before its end marker; the nine field names are
  // found in the descriptor of WiFiStatisticsBase instead.
  const oru::SerObjDescriptor* top = oru::SerObjDescriptorImpl<WiFiStatistics>::GetDescriptor();
  EXPECT_STREQ(top->name, "WiFiStatistics");
  EXPECT_EQ(top->fields[0].type, 0x246DE600u);
  EXPECT_EQ(top->fields[0].flags, 0x20040080u);
  EXPECT_TRUE(top->fields[1].is_end());
}

}  // namespace
}  // namespace network
