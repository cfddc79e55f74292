#include "settings_upgrade/legacy_settings_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "runtime/module_tracer.h"
#include "settings_upgrade/belvok_framework.h"

namespace bl::upgrade {
namespace {

// A per-user list whose items hold task settings.
class TaskUserList : public cUserSettingsList {
 public:
  uint32_t GetUserSettingsSerId() const override { return cTaskSettings::eIID; }
};

class LegacySettingsOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override { oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&tracer); }
  void TearDown() override { oru::detail::GetModuleTracerHolder().reset(); }

  static cUserSettingsItem* AddUser(cUserSettingsList& list, const char16_t* name, uint32_t serid, uint32_t word) {
    cUserSettingsItem* item = list.users.Append();
    EXPECT_NE(item, nullptr);
    EXPECT_EQ(item->userName.assign_utf16(name), 0);
    if (serid != 0) {
      EXPECT_EQ(item->userSettings.Create(serid), 0);
      if (serid == cTaskSettings::eIID) static_cast<cTaskSettings*>(item->userSettings.get())->word11 = word;
    }
    return item;
  }

  static cProfileEx* AddChild(cProfileEx& parent, const char16_t* name) {
    cProfileExPtr* slot = parent.m_children.m_items.AppendEmpty();
    EXPECT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
    auto* child = static_cast<cProfileEx*>(slot->holder.get());
    EXPECT_EQ(child->sName.assign_utf16(name), 0);
    return child;
  }

  bool ModuleTraced(const std::string& text) const {
    const std::vector<std::string> texts = tracer.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::MemoryTracer tracer{1000};
};

TEST_F(LegacySettingsOperationsTest, UserItemsOfAPerUserList) {
  {
    TaskUserList list;
    cUserSettingsItem* only = AddUser(list, u".DEFAULT", cTaskSettings::eIID, 42);
    const cStringObj empty;
    EXPECT_EQ(GetOrCreateUserItem(list, empty), only);
    cUserSettingsItem* bob = GetOrCreateUserItem(list, cStringObj(u"bob"));
    ASSERT_NE(bob, nullptr);
    ASSERT_EQ(list.users.size(), 2u);
    EXPECT_EQ(TextOf(bob->userName), u"bob");
    ASSERT_TRUE(bob->userSettings);
    EXPECT_NE(bob->userSettings.get(), list.users[0].userSettings.get());
    EXPECT_EQ(static_cast<cTaskSettings*>(bob->userSettings.get())->word11, 42u);
    EXPECT_EQ(GetOrCreateUserItem(list, cStringObj(u"BOB")), &list.users[1]);
    EXPECT_EQ(list.users.size(), 2u);
  }
  {
    TaskUserList list;
    cUserSettingsItem* made = GetOrCreateUserItem(list, cStringObj());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(TextOf(made->userName), u".DEFAULT");
    ASSERT_TRUE(made->userSettings);
    EXPECT_EQ(made->userSettings->GetSerId(), cTaskSettings::eIID);
    EXPECT_EQ(static_cast<cTaskSettings*>(made->userSettings.get())->word11, 1u);
  }
  {
    TaskUserList list;
    AddUser(list, u"", cPolicySettings::eIID, 0);
    EXPECT_EQ(GetOrCreateUserItem(list, cStringObj()), nullptr);
    // An item without settings gets fresh ones.
    cUserSettingsItem* bare = AddUser(list, u"eve", 0, 0);
    EXPECT_EQ(GetOrCreateUserItem(list, cStringObj(u"eve")), bare);
    ASSERT_TRUE(bare->userSettings);
    EXPECT_EQ(bare->userSettings->GetSerId(), cTaskSettings::eIID);
  }
  cUserSettingsItem named;
  EXPECT_TRUE(IsDefaultUserItem(named));
  ASSERT_EQ(named.userName.assign_utf16(u".default"), 0);
  EXPECT_TRUE(IsDefaultUserItem(named));
  ASSERT_EQ(named.userName.assign_utf16(u"x.DEFAULT"), 0);
  EXPECT_FALSE(IsDefaultUserItem(named));
}

TEST_F(LegacySettingsOperationsTest, UrlCategories) {
  struct Case {
    uint32_t category;
    std::vector<uint32_t> before;
    std::vector<uint32_t> after;
  };
  const std::vector<Case> cases = {
      {14, {}, {10, 14, 34}},         {14, {34}, {34, 10, 14}}, {3, {}, {3}},       {1, {}, {1, 39}},
      {2, {}, {2, 22}},               {7, {}, {7, 27}},         {9, {}, {8, 9, 11, 28}},
      {11, {8}, {8, 9, 11, 28}},      {15, {}, {15, 35}},       {10, {}, {10, 14, 34}}, {3, {3}, {3}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> list = c.before;
    MapParCtlUrlCategory(c.category, list);
    EXPECT_EQ(list, c.after) << c.category;
  }
}

TEST_F(LegacySettingsOperationsTest, WholeDaySchedules) {
  cWeeklySchedule schedule;
  for (int i = 0; i < 3; ++i) {
    cScheduleInterval* interval = schedule.days[0].Append();
    ASSERT_NE(interval, nullptr);
    interval->kind = 2;
    interval->start = 100u * i;
  }
  FillWholeDaySchedule(schedule);
  for (const auto& day : schedule.days) {
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0].kind, 1u);
    EXPECT_EQ(day[0].start, 0u);
    EXPECT_EQ(day[0].end, 86400u);
  }
}

TEST_F(LegacySettingsOperationsTest, ProfileSettingsLookups) {
  cProfileEx root;
  ASSERT_EQ(root.sName.assign_utf16(u"Product"), 0);
  EXPECT_EQ(FindParCtlProfileSettings(root), nullptr);
  EXPECT_TRUE(ModuleTraced("bl\tFailed to find \"ParCtl\" profile"));
  cProfileEx* protection = AddChild(root, u"Protection");
  cProfileEx* hips = AddChild(*protection, u"Hips");
  EXPECT_EQ(FindHipsProfileSettings(root), nullptr);
  EXPECT_TRUE(ModuleTraced("bl\tFailed to retrieve \"hips\" profile settings"));
  ASSERT_EQ(hips->m_cfg.settings.Create(cTaskSettings::eIID), 0);
  EXPECT_EQ(FindHipsProfileSettings(root), hips->m_cfg.settings.get());
}

TEST_F(LegacySettingsOperationsTest, GuiFieldsByImportMode) {
  struct Case {
    uint32_t mode;
    bool gui;
    bool password_texts_current;
    bool status_current;
    bool login_current;
  };
  const std::vector<Case> cases = {
      {0, false, true, false, true}, {1, false, false, false, true}, {2, true, true, true, true},
  };
  for (const Case& c : cases) {
    cBLSettings imported;
    cBLSettings current;
    ASSERT_EQ(imported.passwordProtection.passwordHash.assign_utf16(u"old-hash"), 0);
    ASSERT_EQ(current.passwordProtection.passwordHash.assign_utf16(u"new-hash"), 0);
    ASSERT_EQ(imported.passwordProtection.salt.assign_utf16(u"old-salt"), 0);
    ASSERT_EQ(current.passwordProtection.salt.assign_utf16(u"new-salt"), 0);
    imported.passwordProtection.protectedAreas = 1;
    current.passwordProtection.protectedAreas = 2;
    ASSERT_EQ(current.word88.assign_utf16(u"ui"), 0);
    ASSERT_EQ(current.myAccountLogin.assign_utf16(u"me@example"), 0);
    ASSERT_EQ(current.word57.assign_utf16(u"text"), 0);
    current.word91 = 7;
    imported.word91 = 8;
    imported.word37 = 5;
    current.word37 = 6;
    CopyGuiSettingsFields(imported, current, c.gui, c.mode);
    EXPECT_EQ(TextOf(imported.passwordProtection.passwordHash), c.password_texts_current ? u"new-hash" : u"old-hash")
        << c.mode;
    EXPECT_EQ(TextOf(imported.passwordProtection.salt), c.password_texts_current ? u"new-salt" : u"old-salt");
    EXPECT_EQ(imported.passwordProtection.protectedAreas, c.status_current ? 2u : 1u);
    EXPECT_EQ(TextOf(imported.myAccountLogin), c.login_current ? u"me@example" : u"");
    EXPECT_EQ(TextOf(imported.word88), u"ui");
    EXPECT_EQ(imported.word91, c.gui ? 7u : 8u);
    // Mode 1 keeps the imported text after the four words (empty): its word is cleared.
    EXPECT_EQ(imported.word37, c.mode == 1 ? 0u : (c.mode == 2 ? 6u : 5u)) << c.mode;
  }
}

TEST_F(LegacySettingsOperationsTest, NotificationTreesMerge) {
  auto node = [](cVectorObj<cBLNotifySettingsRecord>& list, uint32_t number, uint32_t group, uint32_t tray) {
    cBLNotifySettingsRecord* record = list.Append();
    record->number = number;
    record->group = group;
    record->tray = tray;
    record->sound = tray + 1;
    return record;
  };
  cBLNotifySettings imported;
  cBLNotifySettings current;
  imported.word4 = 11;
  imported.word7 = 17;
  current.word4 = 1;
  node(imported.ids, 5, 1, 50);                     // key 0x10005, in both
  node(imported.ids, 6, 0, 60);                     // only imported: dropped
  node(node(imported.ids, 9, 0, 0)->children, 7, 2, 70);  // nested, key 0x20007
  node(current.ids, 5, 1, 500);
  node(current.ids, 8, 0, 800);                     // only current: kept
  node(current.ids, 7, 2, 700);                     // the imported nested one's key
  node(current.ids, 5, 2, 900);                     // another sub-id
  MergeNotificationSettingsTree(imported, current);
  ASSERT_EQ(imported.ids.size(), 4u);
  EXPECT_EQ(imported.ids[0].tray, 50u);
  EXPECT_EQ(imported.ids[0].sound, 51u);
  EXPECT_EQ(imported.ids[1].number, 8u);
  EXPECT_EQ(imported.ids[1].tray, 800u);
  EXPECT_EQ(imported.ids[2].tray, 70u);
  EXPECT_EQ(imported.ids[3].tray, 900u);
  EXPECT_EQ(imported.word4, 11u);
  EXPECT_EQ(imported.word7, 17u);
}

}  // namespace
}  // namespace bl::upgrade
