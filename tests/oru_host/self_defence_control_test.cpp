/*
 * Sets up the host's self-defence control, asks it questions and reads back what it recorded. The
 * first test reaches one object two ways, as the registered interface through the locator and as
 * the host object, so that what is set through one shows through the other. The rest create the
 * host object directly. Path answers are 0 for protected, positive for not protected and an error
 * for a missing path, and the path checks that expect 0 first set availability to 0.
 */
#include "oru_host/security/self_defence_control.h"

#include <gtest/gtest.h>

#include "runtime/interface_helpers.h"

namespace oru_host {
namespace {

TEST(SelfDefenceControlTest, NotAvailableUnlessConfigured) {
  auto locator = CreateMinimalLocator();
  oru::objptr_t<SelfDefenceControlHost> held;
  ASSERT_EQ(RegisterSelfDefenceControl(*locator, &held), 0);
  ISelfDefenceControl* raw = nullptr;
  ASSERT_EQ(oru::GetInterface(locator.get(), &raw), 0);
  oru::objptr_t<ISelfDefenceControl> control(raw);
  EXPECT_EQ(control->IsAvailable(), kSelfDefenceNotAvailable);
  held->SetProtectedPaths({u"C:\\Program Files\\ztr"});
  // The path lies under the folder just set, yet the answer is positive because availability has
  // not been set to 0 at this point.
  EXPECT_GT(control->IsFileProtected(u"C:\\Program Files\\ztr\\bl.so"), 0) << "nothing protects it";
  EXPECT_EQ(control->RegisterInvisibleProcess(0x4000), 0);
  EXPECT_EQ(control->RegisterInvisibleProcess(0x4004), 0);
  EXPECT_EQ(held->InvisibleProcesses(), (std::vector<uint32_t>{0x4000, 0x4004}));
  held->SetAvailability(0);
  EXPECT_EQ(control->IsAvailable(), 0);
  locator->Clear();
}

TEST(SelfDefenceControlTest, ProtectedFilesAndFolders) {
  const auto control = SelfDefenceControlHost::Create();
  control->SetAvailability(0);
  control->SetProtectedPaths({u"C:\\Program Files\\ztr\\", u"/var/lib/ztr/settings.db"});
  struct Case {
    const char16_t* path;
    oru::result_t expected;
  };
  // A folder covers itself and what lies below it, with letter case and slash direction ignored. A
  // match has to end at a separator: ztr-other and settings.db-journal merely begin like a
  // protected path and give 1.
  for (const Case c : {Case{u"C:\\Program Files\\ztr", 0}, Case{u"c:/program files/ZTR/bin/ztrui.exe", 0},
                       Case{u"C:\\Program Files\\ztr-other\\x", 1}, Case{u"C:\\Program Files", 1},
                       Case{u"/var/lib/ztr/settings.db", 0}, Case{u"/var/lib/ztr/settings.db-journal", 1},
                       Case{u"", oru::eInvalidArgument}}) {
    EXPECT_EQ(control->IsFileProtected(c.path), c.expected) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
  }
  EXPECT_EQ(control->IsFileProtected(nullptr), oru::eInvalidArgument);
}

TEST(SelfDefenceControlTest, ProcessProtectionIsRecordedOrRefusedOnDemand) {
  const auto control = SelfDefenceControlHost::Create();
  const uint32_t pids[] = {0x4000, 0x4004};
  EXPECT_EQ(control->SetProcessesProtection(pids, 2, true), 0);
  // The count of 1 takes in just 0x4000, so 0x4004 stays protected.
  EXPECT_EQ(control->SetProcessesProtection(pids, 1, false), 0);
  EXPECT_EQ(control->ProtectedProcesses(), (std::vector<uint32_t>{0x4004}));
  control->SetProtectionAnswer(static_cast<oru::result_t>(0x80000005));
  EXPECT_EQ(control->SetProcessesProtection(pids, 1, true), static_cast<oru::result_t>(0x80000005));
  // A refused call leaves the recorded list as it was.
  EXPECT_EQ(control->ProtectedProcesses(), (std::vector<uint32_t>{0x4004}));
  EXPECT_EQ(control->SetProcessesProtection(nullptr, 1, true), oru::eInvalidArgument);
}

TEST(SelfDefenceControlTest, SettingsReloadsAreRecordedAndAnsweredAsSet) {
  const auto control = SelfDefenceControlHost::Create();
  bool reloaded = false;
  EXPECT_EQ(control->ReloadProtectionSettings(false, &reloaded), 0);
  EXPECT_TRUE(reloaded);
  control->SetReloadAnswer(static_cast<oru::result_t>(0x80000005), true);
  reloaded = false;
  EXPECT_EQ(control->ReloadProtectionSettings(true, &reloaded), static_cast<oru::result_t>(0x80000005));
  EXPECT_FALSE(reloaded) << "a failed reload leaves the answer";
  control->SetReloadAnswer(0, false);
  reloaded = true;
  EXPECT_EQ(control->ReloadProtectionSettings(false, &reloaded), 0);
  EXPECT_FALSE(reloaded);
  EXPECT_EQ(control->ReloadProtectionSettings(false, nullptr), oru::eInvalidArgument);
  // The failed reload is recorded too, while the call with a null result pointer is not: four
  // calls leave three entries.
  EXPECT_EQ(control->Reloads(), (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace oru_host
