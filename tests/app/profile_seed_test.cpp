/*
 * Seeds profile tables that are empty or partly filled, then looks at names, order and contents.
 * Profiles already present keep their place, spelling and settings, and the missing ones are
 * appended after them.
 */
#include "profile_seed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ztr_app {
namespace {

TEST(ProfileSeedTest, UpdaterRunsOnTheAutomaticSchedule) {
  belvok_host::ProfileTable profiles;
  SeedProfiles(profiles);
  const auto updater = profiles.Find("Updater");
  ASSERT_TRUE(updater.has_value());
  EXPECT_EQ(updater->schedule.info.scheduleMode, 2u);
  EXPECT_EQ(updater->type, "Updater");
  EXPECT_EQ(profiles.Names(), (std::vector<std::string>{"Updater", "Product", "Protection"}));
  EXPECT_EQ(profiles.Find("Product")->children, (std::vector<std::string>{"Protection", "Updater"}));
  EXPECT_EQ(profiles.Find("Protection")->type, "Protection");
}

TEST(ProfileSeedTest, AProfileAlreadyThereIsKept) {
  belvok_host::ProfileTable profiles;
  belvok_host::TaskProfile manual{.name = "updater"};
  manual.schedule.info.scheduleMode = 0;
  profiles.Add(std::move(manual));
  SeedProfiles(profiles);
  // The stored name is "updater", yet the lookup for "Updater" finds it: names match without
  // regard to case, so no second entry is added. Mode 0 survives where seeding would have set 2.
  EXPECT_EQ(profiles.Find("Updater")->schedule.info.scheduleMode, 0u);
  EXPECT_EQ(profiles.Names(), (std::vector<std::string>{"updater", "Product", "Protection"}));
}

TEST(ProfileSeedTest, EachProfileIsSeededOnlyWhereMissing) {
  belvok_host::ProfileTable profiles;
  belvok_host::TaskProfile protection{.name = "Protection"};
  protection.enabled = false;
  profiles.Add(std::move(protection));
  belvok_host::TaskProfile product{.name = "PRODUCT"};
  profiles.Add(std::move(product));
  SeedProfiles(profiles);
  EXPECT_EQ(profiles.Names(), (std::vector<std::string>{"Protection", "PRODUCT", "Updater"}));
  EXPECT_FALSE(profiles.Find("Protection")->enabled);
  // An existing profile is not merged with the seeded one, so PRODUCT does not gain the children
  // Protection and Updater.
  EXPECT_TRUE(profiles.Find("Product")->children.empty());
}

}  // namespace
}  // namespace ztr_app
