/*
 * Checks how raw WLAN record bytes become text: SSIDs, adapter ids, BSSIDs and type names. The
 * SSID cases go through a helper that takes the stated length apart from the bytes, so a record
 * can hold more bytes than it claims. Type codes without a name must give an empty string, not
 * null.
 */
#include "network/wlan_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/text_conversion.h"

namespace network {
namespace {

// The terminator is not copied, and the text must fit into record.ssid.
WlanConnectionRecord Record(const char* ssid, uint32_t length) {
  WlanConnectionRecord record;
  record.ssidLength = length;
  std::memcpy(record.ssid, ssid, std::strlen(ssid));
  return record;
}

TEST(WlanRecordsTest, SsidTextDecodesUtf8ElseTheLocaleConversion) {
  EXPECT_TRUE(SsidText(Record("Caf\xC3\xA9", 5)) == oru::string16_t(u"Caf\u00E9"));
  // Only the stated length counts.
  EXPECT_TRUE(SsidText(Record("Airport-Extra", 7)) == oru::string16_t(u"Airport"));

  // A lone E9 byte is not valid UTF-8, so this input takes the fallback, whose result depends on
  // the locale of the test machine.
  const WlanConnectionRecord latin = Record("Caf\xE9", 4);
  oru::string16_t by_locale;
  const char* bytes = reinterpret_cast<const char*>(latin.ssid);
  if (oru::text::Convert(bytes, bytes + 4, by_locale) >= 0) {
    EXPECT_TRUE(SsidText(latin) == by_locale);
  } else {
    // When the locale conversion fails too, a byte becomes the character of the same value: E9
    // turns into U+00E9.
    EXPECT_TRUE(SsidText(latin) == oru::string16_t(u"Caf\u00E9"));
  }
}

TEST(WlanRecordsTest, AdapterAndAccessPointTexts) {
  WlanConnectionRecord record;
  record.adapterData1 = 0x0A1B2C3D;
  record.adapterData2 = 0x4E5F;
  record.adapterData3 = 0x0607;
  const uint8_t tail[8] = {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7};
  std::memcpy(record.adapterData4, tail, 8);
  EXPECT_EQ(std::string(AdapterIdText(record).c_str()), "{0A1B2C3D-4E5F-0607-8091-A2B3C4D5E6F7}");

  const uint8_t bssid[6] = {0x00, 0x1a, 0x2B, 0x03, 0xff, 0x10};
  EXPECT_EQ(std::string(BssidTraceText(bssid, 6).c_str()), "001a2b03ff10");
}

TEST(WlanRecordsTest, TypeAndVerdictNamesAndNothingForOthers) {
  EXPECT_STREQ(NetworkTypeText(network_type::kHome), "Home");
  EXPECT_STREQ(NetworkTypeText(4), "");
  EXPECT_STREQ(SecuringTypeText(securing_type::kUnsecure), "Unsecure");
  EXPECT_STREQ(SecuringTypeText(3), "");
  const WlanNetworkInfo info;
  EXPECT_EQ(info.authAlgorithm, 0xFFFFFFFFu);
  EXPECT_EQ(info.cipherAlgorithm, 0xFFFFFFFFu);
  EXPECT_EQ(info.osBasedCategory, 0u);
}

}  // namespace
}  // namespace network
