#include "statistics/public/locale_parts_provider.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/result.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/product_localizer_double.h"
#include "runtime/exception.h"

namespace vant::utils {
namespace {

std::string S(const oru::string8_t& text) { return std::string(text.c_str(), text.size()); }

class LocalePartsProviderTest : public ::testing::Test {
 protected:
  LocalePartsProviderTest() { locator.Provide(IEnvironment::iid, &environment); }

  std::pair<std::string, std::string> Parts() {
    LocalePartsProvider provider;
    provider.Parse(&locator);
    oru::string8_t localization, customization;
    provider.GetLocalization(&localization, &customization);
    return {S(localization), S(customization)};
  }

  oru::test::FakeEnvironment environment;
  oru::test::ProductLocalizerDouble localizer;
  oru::test::FakeServiceLocator locator;
};

TEST_F(LocalePartsProviderTest, TagsSplitIntoLocalizationAndCustomization) {
  const struct {
    const char* tag;
    const char* localization;
    const char* customization;
  } cases[] = {
      {"en-US", "en-US", ""},          {"zh-Hant-TW", "zh-Hant-TW", ""}, {"es-419", "es-419", ""},
      {"de-DE-custom1", "de-DE", "custom1"}, {"EN-us", "EN-us", ""},     {"en-custom", "en-custom", ""},
      {"en", "en", ""},                {"sr-Latn", "sr-Latn", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    environment.SetVariable(u"Localization", std::u16string(c.tag, c.tag + std::char_traits<char>::length(c.tag)));
    EXPECT_EQ(Parts(), (std::pair<std::string, std::string>{c.localization, c.customization}));
  }
}

TEST_F(LocalePartsProviderTest, SplitLocalizationFillsTheFourGroupsOrClearsThem) {
  oru::string8_t language("x"), script("x"), region("x"), customization("x");
  EXPECT_TRUE(common::SplitLocalization(oru::string8_t("zh-Hant-TW-abc1"), &language, &script, &region, &customization));
  EXPECT_EQ(S(language), "zh");
  EXPECT_EQ(S(script), "Hant");
  EXPECT_EQ(S(region), "TW");
  EXPECT_EQ(S(customization), "abc1");
  EXPECT_FALSE(common::SplitLocalization(oru::string8_t("de-DE-"), &language, &script, &region, &customization));
  EXPECT_TRUE(language.empty() && script.empty() && region.empty() && customization.empty());
}

TEST_F(LocalePartsProviderTest, TheLocaleManagerComesFirst) {
  environment.SetVariable(u"Localization", u"en-US");
  localizer.SetLocale("de-DE-custom1");
  locator.Provide(0xB89061A1, &localizer);
  EXPECT_EQ(Parts(), (std::pair<std::string, std::string>{"de-DE", "custom1"}));
  EXPECT_TRUE(environment.Asked().empty()) << "the environment is not asked";
}

TEST_F(LocalePartsProviderTest, AnEmptyTagAMissingLocatorAndAFailedExpansionThrow) {
  environment.SetVariable(u"Localization", u"");
  environment.SetVariable(u"Localization", u"");
  LocalePartsProvider provider;
  localizer.SetLocale("");
  locator.Provide(0xB89061A1, &localizer);
  EXPECT_THROW(provider.Parse(&locator), oru::CheckFailedException);
  EXPECT_THROW(provider.Parse(nullptr), oru::CheckFailedException);
  locator.Provide(0xB89061A1, nullptr);
  environment.FailExpansion(static_cast<oru::result_t>(0x80000040));
  try {
    provider.Parse(&locator);
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000040));
  }
}

}  // namespace
}  // namespace vant::utils
