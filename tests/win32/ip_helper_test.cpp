#include "win32/network/ip_helper.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace win32 {
namespace {

class IpHelperTest : public ::testing::Test {
 protected:
  IpHelperTest() {
    AdapterTableEntry adapter;
    adapter.name = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    IpAddress v4;
    v4.bytes = {192, 168, 1, 10};
    IpAddress v6;
    v6.v6 = true;
    v6.bytes[0] = 0xfe;
    v6.bytes[1] = 0x80;
    v6.bytes[15] = 1;
    adapter.unicast = {v6, v4};
    adapter.ipv4Masks = {0xFFFFFF00};
    adapter.dns = {v4};
    adapter.dhcpv4 = v4;
    adapter.dnsSuffix = u"lan";
    SetAdapterTable(std::vector<AdapterTableEntry>{adapter});
  }
  ~IpHelperTest() override {
    SetAdapterTable(std::nullopt);
    SetAdaptersAlwaysOverflow(false);
    SetIpAddrTableFailure(0);
  }
};

TEST_F(IpHelperTest, AdaptersComeInOneBlockAfterTheSizeQuery) {
  ULONG size = 0;
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC_VALUE, 0x96, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
  ASSERT_GT(size, sizeof(IP_ADAPTER_ADDRESSES));
  std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
  auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC_VALUE, 0x96, nullptr, adapters, &size), 0u);
  EXPECT_STREQ(adapters->AdapterName, "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  EXPECT_EQ(adapters->Next, nullptr);
  ASSERT_NE(adapters->FirstUnicastAddress, nullptr);
  EXPECT_EQ(adapters->FirstUnicastAddress->Address.lpSockaddr->family, AF_INET6_VALUE);
  ASSERT_NE(adapters->FirstUnicastAddress->Next, nullptr);
  const SOCKADDR_IP* v4 = adapters->FirstUnicastAddress->Next->Address.lpSockaddr;
  EXPECT_EQ(v4->family, AF_INET_VALUE);
  EXPECT_EQ(v4->data[2], 192);
  EXPECT_EQ(v4->data[5], 10);
  ASSERT_NE(adapters->Dhcpv4Server.lpSockaddr, nullptr);
  EXPECT_EQ(adapters->Dhcpv6Server.lpSockaddr, nullptr);
  EXPECT_EQ(std::u16string(adapters->DnsSuffix), u"lan");

  // Only IPv4 asked: the IPv6 address is left out.
  ULONG v4_size = size;
  ASSERT_EQ(GetAdaptersAddresses(AF_INET_VALUE, 0x96, nullptr, adapters, &v4_size), 0u);
  EXPECT_EQ(adapters->FirstUnicastAddress->Address.lpSockaddr->family, AF_INET_VALUE);
  EXPECT_EQ(adapters->FirstUnicastAddress->Next, nullptr);

  SetAdaptersAlwaysOverflow(true);
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC_VALUE, 0x96, nullptr, adapters, &size), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC_VALUE, 0x96, nullptr, adapters, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(IpHelperTest, TheAddressTableAnswers122OnTheSizeQuery) {
  ULONG size = 0;
  ASSERT_EQ(GetIpAddrTable(nullptr, &size, kFalse), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(size, 0u);
  std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  ASSERT_EQ(GetIpAddrTable(table, &size, kFalse), 0u);
  ASSERT_EQ(table->dwNumEntries, 1u);
  const auto* mask = reinterpret_cast<const uint8_t*>(&table->table[0].dwMask);
  EXPECT_EQ(mask[0], 255);
  EXPECT_EQ(mask[3], 0);
  SetIpAddrTableFailure(50);
  EXPECT_EQ(GetIpAddrTable(nullptr, &size, kFalse), 50u);
}

TEST(IpHelperSystemTest, TheSystemTableNamesAdaptersByStableGuidTexts) {
  EXPECT_EQ(AdapterGuidText("wlan0"), AdapterGuidText("wlan0"));
  EXPECT_NE(AdapterGuidText("wlan0"), AdapterGuidText("eth0"));
  EXPECT_EQ(AdapterGuidText("wlan0").size(), 38u);
  // The machine's own table reads without failing, whatever it holds.
  ULONG size = 0;
  const ULONG answer = GetAdaptersAddresses(AF_UNSPEC_VALUE, 0x96, nullptr, nullptr, &size);
  EXPECT_TRUE(answer == ERROR_BUFFER_OVERFLOW || answer == ERROR_NO_DATA) << answer;
}

}  // namespace
}  // namespace win32
