/*
 * Asks for the edition's settings upgrader under three host set-ups and expects one only when a
 * bridge with a task manager is registered on the host locator.
 */
#include "product/settings_upgrader_maker.h"

#include <gtest/gtest.h>

#include "doubles/loaded_belvok_root.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/ui_transport/belvok_bridge.h"

namespace bl_lib {
namespace {

TEST(SettingsUpgraderMakerTest, TheUpgraderStandsOnTheBridgesTaskManager) {
  struct Case {
    const char* label;
    bool bridge;
    bool task_manager;
    bool made;
  };
  for (const Case c : {Case{"no bridge", false, false, false}, Case{"no task manager", true, false, false},
                       Case{"both", true, true, true}}) {
    SCOPED_TRACE(c.label);
    oru::test::LoadedBelvokRoot loaded;
    const oru::objptr_t<oru_host::ServiceLocator> locator = oru_host::ServiceLocator::Create();
    loaded.root.SetHostLocator(locator.get());
    if (c.bridge) {
      // Registering without a task manager still answers 0, so the second case has a bridge and
      // lacks only the manager.
      ASSERT_EQ(oru_host::RegisterBelvokBridge(*locator, loaded.root.Object(),
                                               c.task_manager ? loaded.root.TaskManagerObject().Ref() : nullptr),
                0);
    }
    const std::shared_ptr<SettingsUpgrader> upgrader = MakeEditionSettingsUpgrader(nullptr);
    EXPECT_EQ(upgrader != nullptr, c.made);
    if (upgrader) {
      // Reached in the last case only; the call with 1 and 0 must be turned down as an invalid
      // argument.
      EXPECT_EQ(upgrader->Upgrade(oru::string16_t(u"x.cfg"), 1, 0), oru::eInvalidArgument) << "the edition's checks";
    }
    locator->Clear();
  }
}

}  // namespace
}  // namespace bl_lib
