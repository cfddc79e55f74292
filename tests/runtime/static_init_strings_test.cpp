#include "runtime/static_init_strings.h"

#include <gtest/gtest.h>

namespace oru {
namespace {

TEST(StaticInitStringsTest, UpdaterParameterNamesInOrder) {
  const char16_t* const expected[] = {u"componentid", u"os",       u"osold",    u"lang",          u"app",
                                      u"appname",     u"arch",     u"sysarch",  u"instrset",      u"target",
                                      u"applicationid", u"build",  u"generic",  u"updater",       u"location",
                                      u"dnx",         u"packageid", u"rcnmode", u"patch"};
  static_assert(std::size(expected) == updater_parameters::kCount);
  for (uint32_t i = 0; i < updater_parameters::kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(updater_parameters::kNames[i], expected[i]);
  }
  EXPECT_EQ(updater_parameters::kNames[updater_parameters::kRcnMode], u"rcnmode");
}

TEST(StaticInitStringsTest, NotificationKindsAndProviderName) {
  EXPECT_EQ(notification_kinds::kVpnConnection, "VpnConnection");
  EXPECT_EQ(notification_kinds::kInsecureWiFi, "InsecureWiFi");
  EXPECT_EQ(notification_kinds::kRateUs, "RateUs");
  EXPECT_EQ(kCryptoPrimitiveProviderName, u"Microsoft Primitive Provider");
}

}  // namespace
}  // namespace oru
