/*
 * Checks two decisions about the product an edition is installed on: whether a base type is recent
 * enough, and whether a product type name is supported, with or without full integration. Both
 * tests are tables of inputs and expected answers.
 */
#include "edition/base_product_support.h"

#include <gtest/gtest.h>

#include <string>

namespace edition {
namespace {

// The rows sit on the boundaries: Dru is refused at 17 and accepted from 18, Lumo starts at 1,
// while Vant and Twq2 are refused even at 50.
TEST(BaseProductSupportTest, EachBaseTypeNeedsItsVersion) {
  const struct {
    mv_product::id type;
    uint16_t major;
    bool supported;
  } cases[] = {{mv_product::id::Dru, 17, false},  {mv_product::id::Dru, 18, true},  {mv_product::id::Dru, 30, true},
               {mv_product::id::Lumo, 0, false},  {mv_product::id::Lumo, 1, true},  {mv_product::id::Vant, 50, false},
               {mv_product::id::Twq2, 50, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsSupportedBaseVersion(c.type, c.major), c.supported)
        << static_cast<uint32_t>(c.type) << " " << c.major;
  }
}

// An availability of exactly "0" makes any name supported but without full integration: hov gains
// support, dru loses integration. "00" has no such effect, and "Dru" shows that names are
// case-sensitive.
TEST(BaseProductSupportTest, TheTypeTableDecidesUnlessTheBaseSaysTheEditionIsAvailable) {
  const struct {
    std::u16string name;
    std::u16string available;
    bool supported;
    bool full;
  } cases[] = {
      {u"dru", u"", true, true},      {u"vesk", u"", true, true},     {u"lumo", u"1", true, true},
      {u"trq", u"", true, false},     {u"wob", u"", true, false},     {u"pluxpc", u"", false, false},
      {u"vant", u"", false, false},   {u"hov", u"", false, false},    {u"Dru", u"", false, false},
      {u"hov", u"0", true, false},    {u"dru", u"0", true, false},    {u"nonsense", u"0", true, false},
      {u"hov", u"00", false, false},
  };
  for (const auto& c : cases) {
    const ProductTypeSupport support = SupportOfProductType(c.name, c.available);
    EXPECT_EQ(support.supported, c.supported) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(support.fullIntegration, c.full) << std::string(c.name.begin(), c.name.end());
  }
}

}  // namespace
}  // namespace edition
