// The product facts as the module composes them: the locale tag that the
// VPN service requests carry is read by the product's own grammar.
#include <gtest/gtest.h>

#include <string>

#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "edition/product_info_provider.h"
#include "runtime/result.h"
#include "product/production_logics.h"

namespace edition {
namespace {

TEST(ProductFactsTest, TheVpnServiceGetsTheLocaleTagsParts) {
  // The locale tag is split by the product's own grammar, as the product wires it.
  bl_lib::WireProductionMakers();
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::ILogic* made = nullptr;
  kProductInfoProviderRegistration.creator(&made, setting.context);
  ASSERT_NE(made, nullptr);
  void* raw = nullptr;
  ASSERT_EQ(made->QueryInterface(IVpnServiceInfoProvider::iid, &raw), 0);
  auto* service = static_cast<IVpnServiceInfoProvider*>(raw);

  const struct {
    std::u16string tag;
    std::string language;
    std::string country;
  } cases[] = {
      {u"de-DE", "de", "DE"},
      {u"en", "en", ""},
      {u"zh-Hant-TW", "zh", "TW"},
      {u"es-419", "es", "419"},
      {u"fr-CA-x1", "fr", "CA"},
      {u"English", "English", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    environment.SetVariable(u"Localization", c.tag);
    VpnServiceInfo record;
    EXPECT_EQ(service->GetVpnServiceInfo(&record), oru::sOk);
    EXPECT_EQ(std::string(record.customerLanguage.view()), c.language);
    EXPECT_EQ(std::string(record.customerCountry.view()), c.country);
  }
  service->Release();
  made->Release();
}

}  // namespace
}  // namespace edition
