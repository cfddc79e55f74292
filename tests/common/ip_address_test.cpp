/*
 * Checks ParseIpAddress by handing it one text after another and reading back the IpAddress it
 * fills. IPv4 results are compared as one number with the first part in the highest byte, IPv6
 * results byte by byte in network order. Refused texts share one output object, which must come
 * out unchanged.
 */
#include "common/ip_address.h"

#include <gtest/gtest.h>

namespace zad_common {
namespace {

TEST(IpAddressTest, Ipv4InOneOrFourParts) {
  struct Case {
    const char* text;
    bool parses;
    uint32_t value;
  };
  // Parts follow C number prefixes: in 0x0A.010.2.3 the hex part is 10 and the octal part 8, hence
  // 0x0A080203. A lone number is the whole address: 167838211 is 0x0A010203. 08 is refused because
  // 8 is no octal digit.
  for (const Case c : {Case{"10.1.2.3", true, 0x0A010203}, Case{"0x0A.010.2.3", true, 0x0A080203},
                       Case{"167838211", true, 0x0A010203}, Case{"0xFFFFFFFF", true, 0xFFFFFFFF},
                       Case{"10.1.2", false, 0}, Case{"10.1.2.256", false, 0}, Case{"1.2.3.4.5", false, 0},
                       Case{"08.1.1.1", false, 0}, Case{"site.test", false, 0}, Case{"", false, 0}}) {
    IpAddress address;
    EXPECT_EQ(ParseIpAddress(c.text, &address), c.parses) << c.text;
    if (c.parses) {
      EXPECT_EQ(address.family, 4u) << c.text;
      EXPECT_EQ(address.v4, c.value) << c.text;
    }
  }
}

TEST(IpAddressTest, Ipv6WithAnOptionalZone) {
  IpAddress address;
  ASSERT_TRUE(ParseIpAddress("fe80::1", &address));
  EXPECT_EQ(address.family, 6u);
  EXPECT_EQ(address.v6[0], 0xFE);
  EXPECT_EQ(address.v6[1], 0x80);
  EXPECT_EQ(address.v6[15], 0x01);
  ASSERT_TRUE(ParseIpAddress("fe80::1%12", &address));
  EXPECT_EQ(address.zone, "12");
  ASSERT_TRUE(ParseIpAddress("::ffff:10.1.2.3", &address));
  // The dotted tail fills the last four bytes, 12 to 15, so its first part lands at index 12.
  EXPECT_EQ(address.v6[12], 10);
  IpAddress untouched;
  // No successful parse gives 9, so finding it again at the end shows that none of the refused
  // texts wrote the family.
  untouched.family = 9;
  EXPECT_FALSE(ParseIpAddress("fe80::1%0123456789abcdef", &untouched));  // 16-character zone
  EXPECT_FALSE(ParseIpAddress("fe80::1%", &untouched));
  EXPECT_FALSE(ParseIpAddress("fe80:::1", &untouched));
  for (const char* bad : {"1::2::3", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "12345::", "::1:", ":1::", "::g"}) {
    EXPECT_FALSE(ParseIpAddress(bad, &untouched)) << bad;
  }
  for (const char* good : {"::", "1:2:3:4:5:6:7:8", "1::", "::ffff:1.2.3.4", "2001:db8::8a2e:370:7334"}) {
    EXPECT_TRUE(ParseIpAddress(good, &address)) << good;
  }
  EXPECT_EQ(untouched.family, 9u);
}

}  // namespace
}  // namespace zad_common
