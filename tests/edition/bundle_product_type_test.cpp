/*
 * Pins the mapping from bundle product type names to the numbers 0 to 11, and the refusal of any
 * other text.
 */
#include "contracts/product_info/bundle_product_type.h"

#include <gtest/gtest.h>

#include <string>

namespace edition {
namespace {

TEST(ParseBundleProductTypeTest, NamesGiveTheirNumbers) {
  const struct {
    std::u16string text;
    uint32_t number;
  } cases[] = {{u"Undefined", 0}, {u"trq", 1}, {u"dru", 2}, {u"vesk", 3},  {u"pluxpc", 4}, {u"pluxfs", 5},
               {u"wob", 6},       {u"vant", 7}, {u"lumo", 8}, {u"twq", 9}, {u"hov", 10},   {u"qel", 11}};
  for (const auto& c : cases) {
    // Outside the expected range, so a parser that wrote nothing would fail even for "Undefined",
    // whose number is 0.
    uint32_t number = 99;
    EXPECT_EQ(VpnBundleSettingsProvider::ParseBundleProductType(c.text, &number), 0);
    EXPECT_EQ(number, c.number);
  }
}

TEST(ParseBundleProductTypeTest, AnyOtherTextIsNotFoundAndLeavesTheNumber) {
  // Near misses of "vant": other case, trailing space, missing letter, non-ASCII letter. None may
  // be trimmed, folded or completed.
  for (const std::u16string text : {u"", u"Vant", u"vant ", u"van", u"standalone", u"v\u0161nt"}) {
    uint32_t number = 42;
    EXPECT_EQ(VpnBundleSettingsProvider::ParseBundleProductType(text, &number), oru::MakeResult(0x8000004C));
    EXPECT_EQ(number, 42u);
  }
}

}  // namespace
}  // namespace edition
