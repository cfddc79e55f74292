/*
 * Checks that the battery answer comes from a provider found through the service locator, and that
 * a missing locator or provider means not on battery.
 */
#include "platform_utils/working_on_battery.h"

#include <gtest/gtest.h>

#include "doubles/fake_service_locator.h"
#include "doubles/update_doubles.h"

namespace platform_utils {
namespace {

TEST(WorkingOnBatteryTest, TheProvidersPowerSourceOrNotOnBattery) {
  oru::test::FakeServiceLocator locator;
  EXPECT_FALSE(IsWorkingOnBattery(&locator));  // no provider
  EXPECT_FALSE(IsWorkingOnBattery(nullptr));
  updates::test::SystemInfoDouble provider;
  locator.Provide(ISystemInfoProvider::iid, static_cast<ISystemInfoProvider*>(&provider));
  // Registering the provider alone changes nothing; the result follows its current answer.
  EXPECT_FALSE(IsWorkingOnBattery(&locator));
  provider.on_battery_answer = true;
  EXPECT_TRUE(IsWorkingOnBattery(&locator));
}

}  // namespace
}  // namespace platform_utils
