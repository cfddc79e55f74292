/*
 * Checks the repairs made to an imported profile tree and the registry lookup for one-time
 * registration data. Most tests build a small tree of cProfileEx nodes with AddChild, run one
 * repair on its root and then read the changed nodes in place. Where a repair needs the host, the
 * loaded root's profile table plays the running product and the environment double supplies
 * variables. The module tracer and the registry live outside the fixture, so TearDown resets both
 * to keep one test's state from reaching the next.
 */
#include "settings_upgrade/profile_fixups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "belvok_host/profile_table.h"
#include "core/lifecycle/product_info.h"
#include "core/public/bl_settings.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "runtime/module_tracer.h"
#include "settings_upgrade/belvok_framework.h"
#include "win32/registry/registry.h"

namespace bl::upgrade {
namespace {

class ProfileFixupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator.Provide(IEnvironment::iid, &environment);
    loaded.root.SetHostLocator(&locator);
    loaded.root.SetTraceOutput(1000, [this](uint32_t, std::string_view line) { traces.emplace_back(line); });
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&tracer);
    EXPECT_EQ(product.sName.assign_utf16(u"Product"), 0);
  }
  void TearDown() override {
    oru::detail::GetModuleTracerHolder().reset();
    win32::ClearRegistry();
  }

  // `flag` sets the enabled flag the clearing walk works on, and `takes_part` sets number2 to 1
  // with number3 at 0. The defaults give a disabled child that does not take part. The parent owns
  // the child, so the returned pointer is borrowed.
  static cProfileEx* AddChild(cProfileEx& parent, const char16_t* name, uint32_t flag = 0, bool takes_part = false) {
    cProfileExPtr* slot = parent.m_children.m_items.AppendEmpty();
    EXPECT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
    auto* child = static_cast<cProfileEx*>(slot->holder.get());
    EXPECT_EQ(child->sName.assign_utf16(name), 0);
    child->m_cfg.enabled = flag;
    child->number2 = takes_part ? 1 : 0;
    child->number3 = 0;
    return child;
  }

  bool Traced(const std::string& text) const { return std::find(traces.begin(), traces.end(), text) != traces.end(); }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  oru::test::FakeEnvironment environment;
  oru::test::MemoryTracer tracer{1000};
  std::vector<std::string> traces;
  cProfileEx product;
};

TEST_F(ProfileFixupsTest, ClearFlagsNoChildJustifies) {
  {
    cProfileEx root;
    cProfileEx* protection = AddChild(root, u"Protection", 1, true);
    // Protection's only child does not take part, so it gives no ground for clearing. The flag
    // stays and the walk reports no change.
    AddChild(*protection, u"Idle", 0, false);
    EXPECT_FALSE(ClearProfileFlagUnlessChildren(root));
    EXPECT_EQ(protection->m_cfg.enabled, 1u);
  }
  {
    cProfileEx root;
    cProfileEx* protection = AddChild(root, u"Protection", 1, true);
    // Here the child takes part and its own flag is off, so nothing justifies Protection's flag
    // any more: it goes from 1 to 0 and the call returns true.
    cProfileEx* part = AddChild(*protection, u"Part", 0, true);
    AddChild(*part, u"Leaf");
    EXPECT_TRUE(ClearProfileFlagUnlessChildren(root));
    EXPECT_EQ(protection->m_cfg.enabled, 0u);
  }
  {
    // A taking-part child that keeps its flag stops its parent's later children.
    cProfileEx root;
    cProfileEx* parent = AddChild(root, u"Other", 1, true);
    cProfileEx* stuck = AddChild(*parent, u"Stuck", 1, true);
    AddChild(*stuck, u"Idle", 0, false);
    cProfileEx* stuck_protection = AddChild(*parent, u"Protection", 1, true);
    AddChild(*stuck_protection, u"Idle");
    cProfileEx* later = AddChild(*parent, u"Later", 1, true);
    AddChild(*later, u"X");
    // Stuck goes from 1 to 0, then Protection keeps its 1 for the same reason as in the first
    // block. That ends the walk over this parent's children, so Later is not reached and the
    // parent keeps its flag. The result is still true because Stuck changed.
    EXPECT_TRUE(ClearProfileFlagUnlessChildren(root));
    EXPECT_EQ(stuck->m_cfg.enabled, 0u);  // not "Protection": cleared, walk goes on
    EXPECT_EQ(stuck_protection->m_cfg.enabled, 1u);
    EXPECT_EQ(later->m_cfg.enabled, 1u);
    EXPECT_EQ(parent->m_cfg.enabled, 1u);
  }
  // A profile without children is left alone, even with its flag set.
  cProfileEx alone;
  alone.m_cfg.enabled = 1;
  EXPECT_FALSE(ClearProfileFlagUnlessChildren(alone));
}

// Whatever word11 held, 0 in one profile and 9 in another, it becomes 1. The cPolicySettings
// profile in between does not stop the walk from reaching its child. The second call returns false
// because there is nothing left to change.
TEST_F(ProfileFixupsTest, TaskSettingsLastMemberBackToDefault) {
  cProfileEx* task = AddChild(product, u"Task");
  ASSERT_EQ(task->m_cfg.settings.Create(cTaskSettings::eIID), 0);
  static_cast<cTaskSettings*>(task->m_cfg.settings.get())->word11 = 0;
  cProfileEx* other = AddChild(product, u"Other");
  ASSERT_EQ(other->m_cfg.settings.Create(cPolicySettings::eIID), 0);
  cProfileEx* nested = AddChild(*other, u"Nested");
  ASSERT_EQ(nested->m_cfg.settings.Create(cBLSettings::eIID), 0);
  // The object is a cBLSettings reached through cTaskSettings, so the repair has to cover that
  // type as well.
  static_cast<cTaskSettings*>(nested->m_cfg.settings.get())->word11 = 9;
  EXPECT_TRUE(RepairProfileTaskSettings(product));
  EXPECT_EQ(static_cast<cTaskSettings*>(task->m_cfg.settings.get())->word11, 1u);
  EXPECT_EQ(static_cast<cTaskSettings*>(nested->m_cfg.settings.get())->word11, 1u);
  EXPECT_FALSE(RepairProfileTaskSettings(product));
}

// Level 1 counts as custom and is left alone, but the walk goes on to the child below it. The
// child's level 2 makes the host write its defaults.
TEST_F(ProfileFixupsTest, NonCustomLevelsGetTheirDefaults) {
  cProfileEx* custom = AddChild(product, u"Custom");
  custom->m_cfg.level = 1;
  cProfileEx* below = AddChild(*custom, u"Below");
  below->m_cfg.level = 2;
  ASSERT_EQ(below->m_cfg.settings.Create(cTaskSettings::eIID), 0);
  product.m_cfg.level = 3;
  belvok_host::TaskProfile task;
  task.name = "Below";
  // Index 2 matches the level of Below. The value 22 is a mark showing that the host's defaults
  // reached the imported settings.
  task.level_defaults[2] = [](cSerializable* settings) { static_cast<cTaskSettings*>(settings)->word11 = 22; };
  loaded.root.Profiles().Add(task);
  ResetNonCustomLevels(product, loaded.root.TaskManagerObject().Ref());
  // The product has level 3 but no settings object. The count of 1, together with the request
  // found for Below, shows that the host is not asked about it.
  EXPECT_EQ(loaded.root.TaskManagerObject().CallCount(10), 1u);
  EXPECT_EQ(loaded.root.Profiles().Find("Below")->level_requests, (std::vector<uint32_t>{2}));
  EXPECT_EQ(static_cast<cTaskSettings*>(below->m_cfg.settings.get())->word11, 22u);
  EXPECT_TRUE(Traced("UPGR\tReset settings to default for profile Below, because level is not custom (2)"));
  EXPECT_FALSE(Traced("UPGR\tReset settings to default for profile Custom, because level is not custom (1)"));
}

// Imported and running settings start out different, 8 and 3 against 7 and 4, so each result shows
// which side a member came from.
TEST_F(ProfileFixupsTest, GuiSettingsFromTheRunningProduct) {
  ASSERT_EQ(product.m_cfg.settings.Create(cBLSettings::eIID), 0);
  auto* imported = static_cast<cBLSettings*>(product.m_cfg.settings.get());
  imported->word91 = 8;
  imported->word71 = 3;
  belvok_host::TaskProfile running;
  running.name = "Product";
  running.settings_reader = [](cSerializable* record) {
    auto* settings = static_cast<cBLSettings*>(record);
    settings->word91 = 7;
    settings->word71 = 4;
    return oru::sOk;
  };
  loaded.root.Profiles().Add(running);
  struct Case {
    const char16_t* controller;
    uint32_t mode;
    uint32_t word91;
    uint32_t word71;
  };
  // word91 follows the variable: "16" and "48" take the running 7, while "15" and the non-number
  // "x" keep the imported 8. word71 follows the mode: 0 keeps 3, while 1 and 2 take 4.
  const std::vector<Case> cases = {{u"16", 0, 7, 3}, {u"15", 0, 8, 3}, {u"x", 1, 8, 4}, {u"48", 2, 7, 4}};
  for (const Case& c : cases) {
    // The call writes into the imported settings, so the starting values are put back before each
    // row.
    imported->word91 = 8;
    imported->word71 = 3;
    environment.SetVariable(u"GuiController", c.controller);
    ASSERT_EQ(ApplyGuiSettings(product, loaded.root.TaskManagerObject().Ref(), c.mode), 0);
    EXPECT_EQ(imported->word91, c.word91) << ToNarrow(c.controller);
    EXPECT_EQ(imported->word71, c.word71) << ToNarrow(c.controller);
  }
  // A failure to read the running product comes back as the result code and is not thrown.
  loaded.root.Profiles().FailOperation("Product", belvok_host::ProfileOp::kReadSchedule, oru::eAccessDenied);
  EXPECT_EQ(ApplyGuiSettings(product, loaded.root.TaskManagerObject().Ref(), 0), oru::eAccessDenied);

  // Settings of a type other than cBLSettings are no error; the call answers 0.
  cProfileEx plain;
  ASSERT_EQ(plain.m_cfg.settings.Create(cTaskSettings::eIID), 0);
  EXPECT_EQ(ApplyGuiSettings(plain, loaded.root.TaskManagerObject().Ref(), 0), 0);
}

TEST_F(ProfileFixupsTest, OneTimeRegistrationValueByPresence) {
  // The key is taken from ProductInfo so that the values are written where the lookup reads them.
  const std::u16string key(platform::ProductInfo::GetInstance().GetDataKey().c_str());
  EXPECT_FALSE(HasOneTimeRegistrationData());
  // Builds UTF-16 registry bytes with a terminator: u"x" takes (1 + 1) * 2 = 4 bytes, of which two
  // are copied and two stay zero from the vector's fill.
  auto text = [](std::u16string_view value) {
    std::vector<win32::BYTE> bytes((value.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), value.data(), value.size() * 2);
    return bytes;
  };
  // Another value under the same key must not count, since the lookup goes by value name.
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, key, u"Other", win32::REG_SZ, text(u"x"));
  EXPECT_FALSE(HasOneTimeRegistrationData());
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, key, u"OneTimeRegistrationSharedSecret", win32::REG_SZ,
                          text(u""));
  EXPECT_FALSE(HasOneTimeRegistrationData());
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, key, u"OneTimeRegistrationSharedSecret", win32::REG_SZ,
                          text(u"s3cr3t"));
  EXPECT_TRUE(HasOneTimeRegistrationData());
  // The registration value must not turn up in any line of the module tracer.
  for (const std::string& line : tracer.Texts()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace bl::upgrade
