/*
 * Checks how the migration settings in an array are merged into its first content. Settings builds
 * contents with chosen values, the decorator works on them in place, and ExpectSettings reads the
 * same contents back. The remaining tests fix the conditions under which the first content must
 * stay as it was.
 */
#include "ipm/decorators/migration_settings_decorator.h"

#include <gtest/gtest.h>

#include "doubles/ipm_content_doubles.h"

namespace ipm {
namespace {

class MigrationSettingsDecoratorTest : public ::testing::Test, protected test::ContentChainFixture {
 protected:
  oru::objptr_t<IContent> Settings(test::RawContentDouble& raw, const char* product, bool delaySet, uint32_t delay) {
    MigrationSettings settings;
    settings.contentId = "00000000-0000-0000-0000-000000000001";
    settings.advertizeProductType = product;
    settings.isDelaySet = delaySet;
    settings.wobAutomaticMigrationDelayInSec = delay;
    return Make(raw, settings);
  }

  // structure is kept in a local while s points into it. A failed ASSERT_NE ends this helper but
  // not the test that called it.
  static void ExpectSettings(IContent* content, const char* product, bool delaySet, uint32_t delay) {
    const auto structure = StructureOf(content);
    const MigrationSettings* s = structure.get<MigrationSettings>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->advertizeProductType.c_str()), product);
    EXPECT_EQ(s->isDelaySet, delaySet);
    EXPECT_EQ(s->wobAutomaticMigrationDelayInSec, delay);
  }

  MigrationSettingsDecorator decorator{&locator};
  test::RawContentDouble raw_1, raw_2, raw_3;
};

// The first content has no values of its own and takes X, 1 and 600 from the second. Y comes later
// and is not used, and the second and third contents keep what they had.
TEST_F(MigrationSettingsDecoratorTest, TheFirstContentTakesTheFirstGivenValues) {
  const auto first = Settings(raw_1, "", false, 0);
  const auto second = Settings(raw_2, "X", true, 600);
  const auto third = Settings(raw_3, "Y", false, 0);
  oru::objptr_t<IContentArray> array = Array({first, second, third});
  ASSERT_EQ(decorator.DecorateArray(serids::kMigrationSettings, array), 0);
  ExpectSettings(first.get(), "X", true, 600);
  ExpectSettings(second.get(), "X", true, 600);
  ExpectSettings(third.get(), "Y", false, 0);
  EXPECT_EQ(CountLines(700,
                       "MigrationSettingsDecorator\tResult migration settings: \nadvertizeProductType: X, isDelaySet: 1, "
                       "wobAutomaticMigrationDelayInSec: 600"),
            1u);
}

TEST_F(MigrationSettingsDecoratorTest, NothingIsMergedOutsideAnArrayOfSeveralSettings) {
  struct Case {
    const char* name;
    oru::types::serid_t serid;
    bool single_call;
    bool one_content;
  };
  // Each row breaks one condition: a second content to take values from, the right type id, or the
  // call for an array.
  const Case cases[] = {
      {"one content", serids::kMigrationSettings, false, true},
      {"another type", serids::kSecurityNews, false, false},
      {"a single content", serids::kMigrationSettings, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first = Settings(raw_1, "", false, 0);
    const auto second = Settings(raw_2, "X", true, 600);
    if (c.single_call) {
      ASSERT_EQ(decorator.Decorate(c.serid, first.get()), 0);
    } else {
      oru::objptr_t<IContentArray> array = c.one_content ? Array({first}) : Array({first, second});
      ASSERT_EQ(decorator.DecorateArray(c.serid, array), 0);
    }
    ExpectSettings(first.get(), "", false, 0);
  }
  // No trace line at all, so these calls end without reporting a merge.
  EXPECT_EQ(tracer.Lines().size(), 0u);
}

TEST_F(MigrationSettingsDecoratorTest, AContentOfAnotherTypeLeavesTheFirstUnchanged) {
  const auto first = Settings(raw_1, "", false, 0);
  SecurityNews news;
  news.contentId = "00000000-0000-0000-0000-000000000002";
  // The array is announced as migration settings but holds a SecurityNews. The call still
  // succeeds, with one line at level 300 and no change to the first content.
  oru::objptr_t<IContentArray> array = Array({first, Make(raw_2, news)});
  ASSERT_EQ(decorator.DecorateArray(serids::kMigrationSettings, array), 0);
  ExpectSettings(first.get(), "", false, 0);
  EXPECT_EQ(CountLevel(300, "MigrationSettingsDecorator"), 1u);
}

}  // namespace
}  // namespace ipm
