#include "network/network_environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "network/public/network_sources.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "win32/network/ip_helper.h"

namespace network {
namespace {

using win32::AdapterTableEntry;
using win32::IpAddress;

class MachineIdDouble final : public oru::UncountedObjectImpl<IMachineIdGuid> {
 public:
  oru::result_t GetMachineId(std::array<uint8_t, 16>& id) override {
    for (uint8_t i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

// Both network sources: scripted lists of connection records.
class NetworkSourcesDouble final : public oru::UncountedObjectImpl<IWlanScanList, IWlanConnections> {
 public:
  oru::result_t GetScanList(oru::vector_t<WlanConnectionRecord>* records) override {
    for (const WlanConnectionRecord& r : scan) records->push_back(r);
    return scan_result;
  }
  oru::result_t GetConnections(uint32_t kind, oru::vector_t<WlanConnectionRecord>* records) override {
    kinds.push_back(kind);
    for (const WlanConnectionRecord& r : connections) records->push_back(r);
    return 0;
  }

  std::vector<WlanConnectionRecord> scan;
  oru::result_t scan_result = 0;
  std::vector<WlanConnectionRecord> connections;
  std::vector<uint32_t> kinds;

 protected:
  void DeleteThis() override {}
};

WlanConnectionRecord Seen(const char* ssid, uint8_t last_bssid_byte, uint32_t quality) {
  WlanConnectionRecord record;
  record.ssidLength = static_cast<uint32_t>(std::strlen(ssid));
  std::memcpy(record.ssid, ssid, record.ssidLength);
  record.bssidLength = 6;
  record.bssid[5] = last_bssid_byte;
  record.signalQuality = quality;
  return record;
}

IpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

IpAddress V6(std::initializer_list<uint16_t> groups) {
  IpAddress address;
  address.v6 = true;
  size_t i = 0;
  for (const uint16_t g : groups) {
    address.bytes[i++] = static_cast<uint8_t>(g >> 8);
    address.bytes[i++] = static_cast<uint8_t>(g & 0xFF);
  }
  return address;
}

Ipv6Bytes Reversed(const IpAddress& address) {
  Ipv6Bytes out{};
  for (size_t i = 0; i < 16; ++i) out[i] = address.bytes[15 - i];
  return out;
}

constexpr const char* kAdapter = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";

class NetworkEnvironmentTest : public ::testing::Test {
 protected:
  NetworkEnvironmentTest() {
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(IMachineIdGuid::iid, &machine);
    locator.Provide(IWlanScanList::iid, static_cast<IWlanScanList*>(&sources));
    locator.Provide(IWlanConnections::iid, static_cast<IWlanConnections*>(&sources));
    environment.SetVariable(u"PCID", u"{01234567-89ab-cdef-0123-456789abcdef}");

    AdapterTableEntry other;
    other.name = "{00000000-0000-0000-0000-000000000001}";
    other.unicast = {V4(10, 0, 0, 2)};
    other.ipv4Masks = {0xFF000000};
    AdapterTableEntry wifi;
    wifi.name = kAdapter;
    wifi.unicast = {V6({0xfe80, 0, 0, 0, 0, 0, 0, 0x10}), V4(192, 168, 1, 10), V4(192, 168, 1, 11)};
    wifi.ipv4Masks = {0xFFFFFF00, 0xFFFF0000};
    wifi.dns = {V4(8, 8, 8, 8), V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x53}), V4(8, 8, 4, 4), V4(1, 1, 1, 1)};
    wifi.gateways = {V4(192, 168, 1, 1)};
    wifi.dhcpv4 = V4(192, 168, 1, 1);
    wifi.dnsSuffix = u"home.example";
    win32::SetAdapterTable(std::vector<AdapterTableEntry>{other, wifi});
  }
  ~NetworkEnvironmentTest() override {
    win32::SetAdapterTable(std::nullopt);
    win32::SetAdaptersAlwaysOverflow(false);
    win32::SetIpAddrTableFailure(0);
  }

  oru::test::MemoryTracer tracer;
  oru::test::FakeEnvironment environment;
  MachineIdDouble machine;
  NetworkSourcesDouble sources;
  oru::test::FakeServiceLocator locator;
};

TEST_F(NetworkEnvironmentTest, CollectsTheAdapterOfTheConnection) {
  AccessPointInfo ap = MakeAccessPointInfo(Seen("cafe", 1, 70));
  sources.scan = {Seen("b", 2, 40)};
  const NetworkEnvironment env = CollectNetworkEnvironment(&locator, oru::string8_t(kAdapter), ap);
  EXPECT_EQ(env.pcId[0], 0x01);
  EXPECT_EQ(env.pcId[7], 0xEF);
  EXPECT_EQ(env.machineId[15], 0xAF);
  EXPECT_EQ(env.ipv4.localAddr, 0xC0A8010Au);
  EXPECT_EQ(Ipv4Text(env.ipv4.localAddr), "192.168.1.10");
  EXPECT_EQ(env.ipv4.subnetMask, 0xFFFFFF00u);
  EXPECT_EQ(env.ipv4.gateway, 0xC0A80101u);
  EXPECT_EQ(env.ipv4.dhcp, 0xC0A80101u);
  EXPECT_EQ(env.ipv4.dns1, 0x08080808u);
  EXPECT_EQ(env.ipv4.dns2, 0x08080404u);  // the third server is not kept
  EXPECT_EQ(env.ipv6.localAddr, Reversed(V6({0xfe80, 0, 0, 0, 0, 0, 0, 0x10})));
  EXPECT_EQ(env.ipv6.dns1, Reversed(V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x53})));
  EXPECT_EQ(env.ipv6.dns2, Ipv6Bytes{});
  EXPECT_EQ(env.ipv6.gateway, Ipv6Bytes{});
  EXPECT_TRUE(env.hasDnsName);
  EXPECT_EQ(std::string(env.accessPoint.ssid.c_str()), "cafe");
  ASSERT_EQ(env.availableNetworks.size(), 1u);
  EXPECT_EQ(Ipv4ConfigText(env.ipv4),
            "Adapter ipv4 config: address: {192.168.1.10} gateway: {192.168.1.1} subnetMask: {255.255.255.0} dhcp: "
            "{192.168.1.1} dns1: {8.8.8.8} dns2: {8.8.4.4}");
  EXPECT_EQ(Ipv6ConfigText(env.ipv6),
            "Adapter ipv6 config: address: {fe80::10} gateway: {unspecified} dhcp: {unspecified} dns1: "
            "{2001:db8::53} dns2: {unspecified}");
}

TEST_F(NetworkEnvironmentTest, AnUnknownAdapterLeavesTheAddressesZeroAndTheRestIsCollected) {
  sources.scan = {Seen("b", 2, 40)};
  const NetworkEnvironment env =
      CollectNetworkEnvironment(&locator, oru::string8_t("{6b29fc40-ca47-1067-b31d-00dd010662da}"),
                                MakeAccessPointInfo(Seen("cafe", 1, 70)));
  EXPECT_EQ(env.ipv4.localAddr, 0u);
  EXPECT_EQ(env.ipv4.dns1, 0u);
  EXPECT_FALSE(env.hasDnsName);
  EXPECT_EQ(env.pcId[0], 0x01);
  EXPECT_EQ(std::string(env.accessPoint.ssid.c_str()), "cafe");
  EXPECT_EQ(env.availableNetworks.size(), 1u);

  // Overflow at every call: after four calls the adapter is not found.
  win32::SetAdaptersAlwaysOverflow(true);
  const uint32_t before = win32::AdaptersAddressesCalls();
  bool ran = false;
  EXPECT_FALSE(FindAdapterAddresses(oru::string8_t(kAdapter), [&ran](const win32::IP_ADAPTER_ADDRESSES&) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(win32::AdaptersAddressesCalls() - before, 4u);
}

TEST_F(NetworkEnvironmentTest, AFailingPcIdStopsTheCollectionAndIsTraced) {
  environment.SetVariable(u"PCID", u"{0123}");
  const NetworkEnvironment env =
      CollectNetworkEnvironment(&locator, oru::string8_t(kAdapter), MakeAccessPointInfo(Seen("cafe", 1, 70)));
  EXPECT_EQ(env.machineId[15], 0);
  EXPECT_EQ(env.ipv4.localAddr, 0u);
  EXPECT_TRUE(env.accessPoint.ssid.empty());
  bool traced = false;
  for (const auto& line : tracer.Lines()) traced |= line.level == 300;
  EXPECT_TRUE(traced);
}

TEST_F(NetworkEnvironmentTest, TheSubnetMaskIsZeroWhenTheTableFails) {
  EXPECT_EQ(GetIpv4SubnetMask(0xC0A8010B), 0xFFFF0000u);
  EXPECT_EQ(GetIpv4SubnetMask(0xC0A8010C), 0u);
  win32::SetIpAddrTableFailure(50);
  EXPECT_EQ(GetIpv4SubnetMask(0xC0A8010B), 0u);
}

TEST_F(NetworkEnvironmentTest, ScanDuplicatesGoOnceAndTheSecondSourceKeepsThemAll) {
  sources.scan = {Seen("cafe", 1, 50), Seen("cafe", 1, 50), Seen("cafe", 2, 60)};
  oru::vector_t<AccessPointInfo> scanned;
  CollectAvailableNetworks(&locator, &scanned);
  ASSERT_EQ(scanned.size(), 2u);
  EXPECT_EQ(scanned[0].signalQuality, 60);

  sources.scan.clear();
  sources.connections = {Seen("cafe", 1, 50), Seen("cafe", 1, 50)};
  oru::vector_t<AccessPointInfo> second;
  CollectAvailableNetworks(&locator, &second);
  EXPECT_EQ(second.size(), 2u);
  EXPECT_EQ(sources.kinds, (std::vector<uint32_t>{3}));

  locator.Provide(IWlanConnections::iid, nullptr);
  oru::vector_t<AccessPointInfo> none;
  EXPECT_THROW(CollectAvailableNetworks(&locator, &none), oru::CheckResultFailedException);
}

TEST_F(NetworkEnvironmentTest, TwelveAccessPointsKeepTheTenStrongest) {
  for (uint8_t i = 0; i < 12; ++i) sources.scan.push_back(Seen("n", i, 10u + i * 7u));
  oru::vector_t<AccessPointInfo> networks;
  CollectAvailableNetworks(&locator, &networks);
  ASSERT_EQ(networks.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(networks[i].signalQuality, 10 + (11 - i) * 7);
}

TEST(AccessPointTest, BitsSsidAndText) {
  WlanNetworkInfo network;
  network.ssid = u"Caf\u00E9";
  network.authAlgorithm = 7;
  network.cipherAlgorithm = 5;
  network.signalQuality = 0x1FF;
  for (const uint8_t b : {0x00, 0x1A, 0xFF}) network.bssid.push_back(b);
  const AccessPointInfo ap = MakeAccessPointInfo(network);
  EXPECT_EQ(ap.cipher, 2u);
  EXPECT_EQ(ap.authentication, 0u);
  EXPECT_EQ(ap.signalQuality, 0xFF);
  EXPECT_EQ(std::string(ap.ssid.c_str()), "Caf\xC3\xA9");
  EXPECT_EQ(AccessPointText(ap),
            "ssid - {Caf\xC3\xA9}; bssid - {00-1a-ff}; authAlgorithm - Unknown; cipherAlgorithm - Wep; "
            "signalQuality - 255");

  const uint32_t auth[] = {1, 2, 4, 8, 16, 32, 64};
  const uint32_t cipher[] = {1, 4, 16, 32, 8, 2, 64};
  for (uint32_t v = 0; v < 7; ++v) {
    EXPECT_EQ(AuthenticationBit(v), auth[v]);
    EXPECT_EQ(CipherBit(v), cipher[v]);
  }
  EXPECT_THROW(ToUtf8(oru::string16_t(u"a\xD800")), oru::CheckResultFailedException);
  EXPECT_EQ(std::string(ToUtf8(oru::string16_t(u"\U0001F600")).c_str()), "\xF0\x9F\x98\x80");
}

TEST(AddressTextTest, Ipv6Forms) {
  struct Case {
    IpAddress address;
    const char* text;
  };
  const Case cases[] = {
      {V6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {V6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {V6({0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0101}), "::ffff:192.168.1.1"},
      {V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {V6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 0}), "2001:db8::1:0:0:0"},
      {V6({0x2001, 0, 1, 0, 0, 0, 0, 2}), "2001:0:1::2"},
      {V6({0, 0, 0, 0, 0, 0, 0x0a00, 0x0001}), "::10.0.0.1"},
      {V6({0xfe80, 0, 0, 0, 0, 0x5efe, 0x0a00, 0x0001}), "fe80::5efe:10.0.0.1"},
      {V6({0, 0, 0, 0, 0xffff, 0, 0x0a00, 0x0001}), "::ffff:0:10.0.0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ipv6Text(Reversed(c.address)), c.text);
}

}  // namespace
}  // namespace network
