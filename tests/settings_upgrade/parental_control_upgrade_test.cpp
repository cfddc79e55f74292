/*
 * Runs the conversions of parental-control and web-toolbar settings from old layouts to the
 * current ones and checks the converted fields, the exceptions and the traces. FillOldUser writes
 * one set of recognisable values into either old user layout, so both conversions can be held to
 * the same numbers. A converter reads the old settings and puts its result into a holder, which
 * the tests also inspect after a refusal. The last test starts from a registry tree instead, where
 * the users listed under a profile gain default settings in the new product.
 */
#include "settings_upgrade/parental_control_upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "belvok_host/settings_registry.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/upg_freg_ctx.h"

namespace bl::upgrade {
namespace {

// Keeps order and duplicates, so a comparison with the result also fixes the order in which a
// conversion writes its numbers.
std::vector<uint32_t> Numbers(const cNumberList& list) {
  std::vector<uint32_t> out;
  for (const cNumber& n : list) out.push_back(n.value);
  return out;
}

class ParentalControlUpgradeTest : public ::testing::Test {
 protected:
  // Messages arrive by two routes: those written through the root land in traces, those written
  // through the module tracer land in tracer. A test has to look in the right one.
  void SetUp() override {
    loaded.root.SetTraceOutput(1000, [this](uint32_t, std::string_view line) { traces.emplace_back(line); });
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&tracer);
  }
  // The holder outlives the fixture while the tracer is a fixture member, so the holder must let
  // go of it before the members are destroyed.
  void TearDown() override { oru::detail::GetModuleTracerHolder().reset(); }

  // The settings object is created from User::eIID and then cast without a check, so User must be
  // the very type that id stands for. The returned pointer belongs to the item's holder. With
  // with_settings false the holder stays empty, which is the broken user the refusal test needs,
  // and the result is null.
  template <class User>
  static User* AddUser(cUserSettingsList& list, const char16_t* name, bool with_settings = true) {
    cUserSettingsItem* item = list.users.Append();
    EXPECT_EQ(item->userName.assign_utf16(name), 0);
    if (!with_settings) return nullptr;
    EXPECT_EQ(item->userSettings.Create(User::eIID), 0);
    return static_cast<User*>(item->userSettings.get());
  }

  // Works for both old user types because they share these member names. The values differ from
  // each other so that a field copied to the wrong place shows up, and the key is marked at bytes
  // 0 and 15 to catch a shortened or reversed copy.
  template <class User>
  static void FillOldUser(User& user) {
    user.value = 3;
    cOldAppRecord* app = user.applications.Append();
    app->appId = 0xDEADBEEF;
    app->key.bytes[0] = 0xAB;
    app->key.bytes[15] = 0xCD;
    EXPECT_EQ(app->name.assign_utf16(u"game.exe"), 0);
    app->last = 9;
    cOldInterval* interval = app->schedule.days[2].Append();
    *interval = cOldInterval{2, 3600, 7200};
    app->limits = cOldLimits{5, 6};
    // Bits 0 and 13 are set, which must come out as the category numbers 1 and 14.
    user.webFilter.categoryMask = 1 | (uint64_t{1} << 13);
    cOldUrlEntry* url = user.webFilter.lists[2].Append();
    url->value = 4;
    EXPECT_EQ(url->text.assign_utf16(u"example.test"), 0);
    url->extra = 8;
    EXPECT_EQ(user.text1.assign_utf16(u"first"), 0);
  }

  bool ModuleTraced(const std::string& text) const {
    const std::vector<std::string> texts = tracer.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // Returns a marker text when nothing is thrown, so a missing exception fails the comparison
  // instead of passing unnoticed.
  template <class Fn>
  static std::string ThrownText(Fn fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<nothing thrown>";
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::MemoryTracer tracer{1000};
  std::vector<std::string> traces;
};

TEST_F(ParentalControlUpgradeTest, MasksCategoriesAndNames) {
  cNumberList list;
  // Bit n becomes the number n + 1, so bits 0 and 63 give 1 and 64. The constant must be 64 bits
  // wide for the shift by 63 to be valid.
  MaskToNumberList(1 | (uint64_t{1} << 63), list);
  EXPECT_EQ(Numbers(list), (std::vector<uint32_t>{1, 64}));
  // The list still holds 1 and 64 here; a zero mask has to empty it, not just add nothing.
  MaskToNumberList(0, list);
  EXPECT_TRUE(Numbers(list).empty());

  cWebFiltering filtering;
  for (const uint32_t n : {1u, 2u, 39u}) filtering.urlCategories.Append()->value = n;
  UpgradeUserUrlCategories(filtering);
  // From 1, 2, 39 the upgrade makes 1, 39, 2, 22: the number 22 is new, 39 is not doubled, and 2
  // now stands behind 39.
  EXPECT_EQ(Numbers(filtering.urlCategories), (std::vector<uint32_t>{1, 39, 2, 22}));

  EXPECT_EQ(GetFileDownloadControlContentCategory(cStringObj(u"%archives%")), 4u);
  EXPECT_EQ(GetFileDownloadControlContentCategory(cStringObj(u"%music%")), 1u);
  EXPECT_EQ(ThrownText([] { GetFileDownloadControlContentCategory(cStringObj(u"%docs%")); }),
            "GetFileDownloadControlContentCategory. Unknown content category's name:%docs%");
  EXPECT_THROW(GetFileDownloadControlContentCategory(cStringObj(u"x")), std::invalid_argument);
}

TEST_F(ParentalControlUpgradeTest, OldLayoutsBecomeTheCurrentSettings) {
  cOldParCtlSettingsA a;
  a.value = 77;
  FillOldUser(*AddUser<cOldParCtlUserSettingsA>(a, u"alice"));
  // Only a download category is set for this user, so his other tables stay empty and show what
  // the conversion does with empty input.
  cOldParCtlUserSettingsA* with_download = AddUser<cOldParCtlUserSettingsA>(a, u"bob");
  cOldDownloadCategory* download = with_download->downloads.Append();
  ASSERT_EQ(download->name.assign_utf16(u"%video%"), 0);
  bv_oru::SerializablePtr out;
  UpgradeParentalControlSettings(a, out);
  ASSERT_TRUE(out);
  // The id has to be confirmed before the cast below, which checks nothing itself.
  ASSERT_EQ(out->GetSerId(), cParCtlSettings::eIID);
  const auto& settings = *static_cast<const cParCtlSettings*>(out.get());
  EXPECT_EQ(settings.value1, 77u);
  ASSERT_EQ(settings.users.size(), 2u);
  EXPECT_EQ(TextOf(settings.users[0].userName), u"alice");
  const auto& user = *static_cast<const cParCtlUserSettings*>(settings.users[0].userSettings.get());
  ASSERT_EQ(user.applications.applications.size(), 1u);
  const cAppRestriction& app = user.applications.applications[0];
  EXPECT_EQ(app.appId, 0xDEADBEEFull);
  EXPECT_EQ(app.key.key.bytes[0], 0xAB);
  EXPECT_EQ(app.key.key.bytes[15], 0xCD);
  EXPECT_EQ(TextOf(app.name), u"game.exe");
  EXPECT_EQ(app.value2, 9u);
  ASSERT_EQ(app.schedule.days[2].intervals.size(), 1u);
  EXPECT_EQ(app.schedule.days[2].intervals[0].start, 3600u);
  EXPECT_EQ(app.schedule.days[2].limits[0], 5u);
  // An old day without intervals stays empty in an application's schedule, unlike the user's own
  // schedule checked further down.
  EXPECT_EQ(app.schedule.days[0].intervals.size(), 0u);
  // The conversion leaves the game restriction off; switching it on is the work of
  // FixParCtlGameSettings.
  EXPECT_EQ(user.applications.gameRestriction, 0u);
  EXPECT_EQ(Numbers(user.webFiltering.urlCategories), (std::vector<uint32_t>{1, 14}));
  // The old lists are an array counted from 0 and the new ones are named from 1, so lists[2]
  // arrives in list3.
  ASSERT_EQ(user.webFiltering.list3.size(), 1u);
  EXPECT_EQ(TextOf(user.webFiltering.list3[0].name), u"example.test");
  EXPECT_EQ(user.webFiltering.list3[0].value4, 8u);
  // Neither this 1 nor the 100 below was set in the old data; they come with the new records.
  EXPECT_EQ(user.webFiltering.list3[0].value5, 1u);
  EXPECT_EQ(user.webFiltering.value5, 100u);
  EXPECT_EQ(TextOf(user.text1), u"first");
  const auto& bob = *static_cast<const cParCtlUserSettings*>(settings.users[1].userSettings.get());
  ASSERT_EQ(bob.fileDownload.categories.size(), 1u);
  EXPECT_EQ(bob.fileDownload.categories[0].category, 2u);
  // The whole-day default of the schedule record stays where the old table is empty.
  ASSERT_EQ(bob.schedule.schedule.days[4].intervals.size(), 1u);
  EXPECT_EQ(bob.schedule.schedule.days[4].intervals[0].end, 86400u);

  cOldParCtlSettingsB b;
  b.value1 = 1;
  b.value2 = 2;
  cOldParCtlUserSettingsB* b_user = AddUser<cOldParCtlUserSettingsB>(b, u"carol");
  FillOldUser(*b_user);
  cContentCategoryEntry* entry = b_user->fileDownload.categories.Append();
  ASSERT_EQ(entry->name.assign_utf16(u"%unknown%"), 0);
  // This layout already stores a category number, so 42 is carried over and the name is not looked
  // up. In the other old layout an unknown name throws.
  entry->category = 42;
  bv_oru::SerializablePtr out_b;
  UpgradeParentalControlSettings(b, out_b);
  const auto& settings_b = *static_cast<const cParCtlSettings*>(out_b.get());
  EXPECT_EQ(settings_b.value2, 2u);
  const auto& carol = *static_cast<const cParCtlUserSettings*>(settings_b.users[0].userSettings.get());
  ASSERT_EQ(carol.fileDownload.categories.size(), 1u);
  EXPECT_EQ(carol.fileDownload.categories[0].category, 42u);
  EXPECT_EQ(carol.applications.applications[0].appId, 0xDEADBEEFull);
}

TEST_F(ParentalControlUpgradeTest, RefusedInputsLeaveTheHolder) {
  bv_oru::SerializablePtr out;
  // An unrelated object is put in first, so an unchanged pointer proves that a refused upgrade did
  // not touch the holder.
  ASSERT_EQ(out.Create(cTaskSettings::eIID), 0);
  const cSerializable* before = out.get();
  cOldParCtlSettingsA missing;
  // A valid user comes first, so the failure happens after one user could have been converted, and
  // still no partial result may reach the holder.
  FillOldUser(*AddUser<cOldParCtlUserSettingsA>(missing, u"alice"));
  AddUser<cOldParCtlUserSettingsA>(missing, u"bob", false);
  EXPECT_EQ(ThrownText([&] { UpgradeParentalControlSettings(missing, out); }),
            "Invalid or empty parental control user settings");
  EXPECT_EQ(out.get(), before);
  cOldParCtlSettingsA unknown_download;
  ASSERT_EQ(AddUser<cOldParCtlUserSettingsA>(unknown_download, u"x")->downloads.Append()->name.assign_utf16(u"%other%"),
            0);
  EXPECT_THROW(UpgradeParentalControlSettings(unknown_download, out), std::invalid_argument);
  EXPECT_EQ(out.get(), before);
  cTaskSettings other;
  EXPECT_EQ(ThrownText([&] { UpgradeParentalControlSettings(other, out); }),
            "Parental Control upgrade has failed: upgrade from settings with serialization id 512 is not supported");
}

// Three cases are told apart: a user with the restriction off gets it switched on with age limit
// 18, the .DEFAULT user is passed over, and a user who already has it on keeps the limit of 12.
TEST_F(ParentalControlUpgradeTest, GameSettingsOfOldVersions) {
  cParCtlSettings settings;
  cParCtlUserSettings* dan = AddUser<cParCtlUserSettings>(settings, u"dan");
  cParCtlUserSettings* system = AddUser<cParCtlUserSettings>(settings, u".DEFAULT");
  cParCtlUserSettings* on = AddUser<cParCtlUserSettings>(settings, u"erin");
  on->applications.gameRestriction = 1;
  on->applications.gameAgeLimit = 12;
  FixParCtlGameSettings(settings);
  EXPECT_EQ(dan->applications.gameRestriction, 1u);
  EXPECT_EQ(dan->applications.gameAgeLimit, 18u);
  EXPECT_TRUE(ModuleTraced("Fixed ParCtl game settings for user dan"));
  EXPECT_EQ(system->applications.gameRestriction, 0u);
  EXPECT_EQ(on->applications.gameAgeLimit, 12u);
  EXPECT_FALSE(ModuleTraced("Fixed ParCtl game settings for user erin"));
}

TEST_F(ParentalControlUpgradeTest, WebToolbarSettings) {
  cOldWebToolbarSettings old;
  cOldWebToolbarUserSettings* user = AddUser<cOldWebToolbarUserSettings>(old, u"frank");
  user->values[0] = 4;
  user->flag = 0xFE;
  user->categoryMask = 6;
  user->last = 3;
  ASSERT_EQ(user->list1.Append()->name.assign_utf16(u"entry"), 0);
  bv_oru::SerializablePtr out;
  UpgradeWebToolbarSettings(old, out);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->GetSerId(), cWebToolbarSettings::eIID);
  const auto& settings = *static_cast<const cWebToolbarSettings*>(out.get());
  const auto& converted = *static_cast<const cWebToolbarUserSettings*>(settings.users[0].userSettings.get());
  EXPECT_EQ(converted.values[0], 4u);
  EXPECT_EQ(converted.flag, 0xFEu);
  // The mask 6 has bits 1 and 2 set, hence the categories 2 and 3.
  EXPECT_EQ(Numbers(converted.categories), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(converted.last, 3u);
  ASSERT_EQ(converted.list1.size(), 1u);
  EXPECT_EQ(TextOf(converted.list1[0].name), u"entry");

  struct Case {
    uint32_t serid;  // 0: no settings
    uint32_t line;
  };
  // The two refusals are told apart by the line value inside the exception: 186 for an empty
  // holder, 187 for settings of another structure. Both are compared as fixed numbers, so the
  // checks must go on reporting them even if their code moves.
  for (const Case& c : {Case{0, 186}, Case{cTaskSettings::eIID, 187}}) {
    cOldWebToolbarSettings bad;
    cUserSettingsItem* item = bad.users.Append();
    if (c.serid != 0) {
      ASSERT_EQ(item->userSettings.Create(c.serid), 0);
    }
    try {
      UpgradeWebToolbarSettings(bad, out);
      ADD_FAILURE();
    } catch (const oru::CheckFailedException& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_STREQ(e.file(), "settings_1_0_0");
    }
  }
}

TEST_F(ParentalControlUpgradeTest, DefaultSettingsForOldUsers) {
  belvok_host::RegistryTree registry;
  ASSERT_EQ(registry.Set("Product\\settings", "SettingsVersion", belvok::reg_type::kText8, {'2', '1'}), 0);
  ASSERT_EQ(registry.CreateKey("Product\\profiles\\ParCtl\\settings\\users\\gina"), 0);
  ASSERT_EQ(registry.CreateKey("Product\\profiles\\ParCtl\\settings\\users\\hank"), 0);
  ASSERT_EQ(registry.CreateKey("Product\\profiles\\WebToolBar\\settings"), 0);
  // The tree is loaded from what Save returns, so every key a test relies on has to be created
  // before this point.
  UpgFregCtx tree;
  ASSERT_EQ(tree.Load(registry.Save()), 0);

  cProfileEx product;
  ASSERT_EQ(product.sName.assign_utf16(u"Product"), 0);
  cProfileExPtr* slot = product.m_children.m_items.AppendEmpty();
  ASSERT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
  auto* parctl = static_cast<cProfileEx*>(slot->holder.get());
  ASSERT_EQ(parctl->sName.assign_utf16(u"ParCtl"), 0);

  // A result of 3 means nothing was done. The tree has no Anti_Spam profile, WebToolBar has no
  // users, and ParCtl is refused until its settings object exists in the new product.
  EXPECT_EQ(CreateUsersDefaultSettings(u"Anti_Spam", &tree, product), 3);
  EXPECT_EQ(CreateUsersDefaultSettings(u"WebToolBar", &tree, product), 3);
  EXPECT_EQ(CreateUsersDefaultSettings(u"ParCtl", &tree, product), 3);  // no settings in the new product
  ASSERT_EQ(parctl->m_cfg.settings.Create(cParCtlSettings::eIID), 0);
  ASSERT_EQ(CreateUsersDefaultSettings(u"ParCtl", &tree, product), 0);
  const auto& settings = *static_cast<const cParCtlSettings*>(parctl->m_cfg.settings.get());
  // Both registry users are added, with gina before hank, which is why index 1 is hank.
  ASSERT_EQ(settings.users.size(), 2u);
  EXPECT_EQ(TextOf(settings.users[1].userName), u"hank");
  EXPECT_EQ(settings.users[1].userSettings->GetSerId(), cParCtlUserSettings::eIID);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "UPGR\tCreating default settings for user gina of profile ParCtl"),
            traces.end());

  // A user item whose settings are of another structure stops the run.
  ASSERT_EQ(parctl->m_cfg.settings.Create(cParCtlSettings::eIID), 0);
  auto& fresh = *static_cast<cParCtlSettings*>(parctl->m_cfg.settings.get());
  // The user gina now has an item before the run, but it holds task settings, and the answer is
  // eUnexpected where a clean run gives 0.
  cUserSettingsItem* odd = fresh.users.Append();
  ASSERT_EQ(odd->userName.assign_utf16(u"gina"), 0);
  ASSERT_EQ(odd->userSettings.Create(cTaskSettings::eIID), 0);
  EXPECT_EQ(CreateUsersDefaultSettings(u"ParCtl", &tree, product), oru::eUnexpected);
}

}  // namespace
}  // namespace bl::upgrade
