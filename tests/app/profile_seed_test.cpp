#include "profile_seed.h"

#include <gtest/gtest.h>

namespace ztr_app {
namespace {

TEST(ProfileSeedTest, UpdaterRunsOnTheAutomaticSchedule) {
  belvok_host::ProfileTable profiles;
  SeedProfiles(profiles);
  const auto updater = profiles.Find("Updater");
  ASSERT_TRUE(updater.has_value());
  EXPECT_EQ(updater->schedule.info.scheduleMode, 2u);
  EXPECT_EQ(profiles.Names().size(), 1u);
}

TEST(ProfileSeedTest, AProfileAlreadyThereIsKept) {
  belvok_host::ProfileTable profiles;
  belvok_host::TaskProfile manual{.name = "updater"};
  manual.schedule.info.scheduleMode = 0;
  profiles.Add(std::move(manual));
  SeedProfiles(profiles);
  EXPECT_EQ(profiles.Find("Updater")->schedule.info.scheduleMode, 0u);
  EXPECT_EQ(profiles.Names().size(), 1u);
}

}  // namespace
}  // namespace ztr_app
