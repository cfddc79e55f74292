#include "updates/reboot_manager.h"

#include <gtest/gtest.h>

#include "doubles/logic_test_core.h"
#include "runtime/objptr.h"

namespace updates {
namespace {

TEST(RebootManagerStandInTest, AFirstStartNotAfterAReboot) {
  product_platform::test::LogicTestSetting setting;
  const oru::objptr_t<RebootManager> logic(new RebootManager(setting.context));
  bool after_reboot = true;
  uint32_t kind = 0;
  logic->GetStartInfo(&after_reboot, &kind);
  EXPECT_FALSE(after_reboot);
  EXPECT_EQ(kind, 3u);
  EXPECT_EQ(logic->GetRebootsSinceInstall(), 0u);
}

TEST(RebootManagerStandInTest, AnswersTheEditionsConfiguration) {
  product_platform::test::LogicTestSetting setting;
  const oru::objptr_t<RebootManager> logic(new RebootManager(setting.context));
  // What the edition's configurator does with the logic it is handed.
  void* raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(IRebootManagerSetup::iid, &raw), 0);
  const oru::objptr_t<IRebootManagerSetup> setup(static_cast<IRebootManagerSetup*>(raw));
  setup->Setup();
  ASSERT_EQ(setup->QueryInterface(IRebootManager::iid, &raw), 0);
  const oru::objptr_t<IRebootManager> manager(static_cast<IRebootManager*>(raw));
  manager->SetRebootPendingKeyName("VANTInstallRebootPending");
  EXPECT_EQ(logic->RebootPendingKeyName(), "VANTInstallRebootPending");
  ASSERT_EQ(logic->QueryInterface(IRebootStartInfo::iid, &raw), 0);
  static_cast<oru::IObject*>(raw)->Release();
  EXPECT_EQ(kRebootManagerRegistration.clsid, 0xA128D98Cu);
}

}  // namespace
}  // namespace updates
