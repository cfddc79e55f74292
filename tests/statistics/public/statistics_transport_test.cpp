/*
 * Checks that structure ids turn into lowercase hexadecimal names without leading zeros, and that
 * names turn back into ids either by parsing or, for other ASCII text, by CRC-32.
 */
#include "core/public/statistics_transport.h"

#include <string>

#include <gtest/gtest.h>

namespace statistics {
namespace {

// Cuts each unit down to one char, which keeps ASCII intact and is enough for these names.
std::string Narrow(const oru::string16_t& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

TEST(StatisticsNameTest, NamesAndIdsOfNames) {
  EXPECT_EQ(Narrow(StructureName(0x664C7D47)), "0x664c7d47");
  EXPECT_EQ(Narrow(StructureName(0x1A)), "0x1a");
  EXPECT_EQ(Narrow(StructureName(0)), "0x0");

  const struct {
    std::u16string name;
    uint32_t id;
  } cases[] = {
      {u"0x1A", 0x1A},
      {u"0X664c7d47", 0x664C7D47},
      {u"LicenseNotification", 0xFD49709E},
      {u"0x", 0xC041DD02},    // too short for the hexadecimal form: its CRC-32
      {u"0x1G", 0xA568CDD4},  // not hexadecimal: its CRC-32
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(StructureIdOfName(c.name.data(), static_cast<uint32_t>(c.name.size())), c.id);
  }

  // The last character is U+00E9, above the ASCII limit of 0x7F, so an exception is expected
  // instead of an id.
  const std::u16string wide = u"Stat\u00e9";
  try {
    StructureIdOfName(wide.data(), static_cast<uint32_t>(wide.size()));
    FAIL() << "no exception";
  } catch (const oru::InvalidArgumentException& e) {
    EXPECT_EQ(e.message(), oru::string16_t(u"No ASCII symbols in range is allowed"));
  }
}

}  // namespace
}  // namespace statistics
