#include "settings_upgrade/settings_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "belvok_host/profile_table.h"
#include "belvok_host/settings_registry.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/module_tracer.h"
#include "settings_upgrade/public/scan_settings.h"
#include "settings_upgrade/recording_tree.h"
#include "settings_upgrade/upg_freg_ctx.h"

namespace bl::upgrade {
namespace {

using belvok_host::RegistryTree;
namespace rt = belvok::reg_type;

std::vector<uint8_t> Text8(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class SettingsUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loaded.root.SetHostLocator(&locator);
    loaded.root.SetTraceOutput(1000, [this](uint32_t, std::string_view line) { traces.emplace_back(line); });
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&tracer);
    EXPECT_EQ(product.sName.assign_utf16(u"Product"), 0);
  }
  void TearDown() override { oru::detail::GetModuleTracerHolder().reset(); }

  static cProfileEx* AddChild(cProfileEx& parent, const char16_t* name) {
    cProfileExPtr* slot = parent.m_children.m_items.AppendEmpty();
    EXPECT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
    auto* child = static_cast<cProfileEx*>(slot->holder.get());
    EXPECT_EQ(child->sName.assign_utf16(name), 0);
    return child;
  }

  static cScanSettings* GiveScanSettings(cProfileEx& profile, uint32_t first_word) {
    EXPECT_EQ(profile.m_cfg.settings.Create(cScanSettings::eIID), 0);
    auto* scan = static_cast<cScanSettings*>(profile.m_cfg.settings.get());
    uint32_t* words[] = {&scan->word1, &scan->word2, &scan->word3, &scan->word4, &scan->word5,
                         &scan->word6, &scan->word7, &scan->word8, &scan->word9};
    for (uint32_t i = 0; i < 9; ++i) *words[i] = first_word + i;
    scan->word11 = 77;
    return scan;
  }

  bool Traced(const std::string& text) const {
    return std::find(traces.begin(), traces.end(), text) != traces.end();
  }
  bool ModuleTraced(const std::string& text) const {
    const std::vector<std::string> texts = tracer.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  void AddTask(const std::string& name) {
    belvok_host::TaskProfile profile;
    profile.name = name;
    loaded.root.Profiles().Add(profile);
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  oru::test::MemoryTracer tracer{1000};
  std::vector<std::string> traces;
  cProfileEx product;
};

TEST_F(SettingsUtilsTest, ProfileConfigurationsFollowTheNameSet) {
  cProfileEx* a = AddChild(product, u"A");
  a->m_cfg.level = 4;
  a->m_cfg.enabled = 0;
  a->m_cfg.schedule.word3 = 9;
  cProfileEx* b = AddChild(product, u"B");
  cProfileEx* b1 = AddChild(*b, u"B1");
  b1->m_cfg.level = 5;
  cProfileEx* missing = AddChild(product, u"Missing");
  static_cast<void>(missing);
  for (const char* name : {"Product", "A", "B", "B1"}) AddTask(name);

  ApplyProfileConfig(loaded.root.TaskManagerObject().Ref(), product, {u"A", u"B1", u"Missing"});
  const auto stored_a = loaded.root.Profiles().Find("A");
  ASSERT_TRUE(stored_a.has_value());
  EXPECT_EQ(stored_a->level, 4u);
  EXPECT_FALSE(stored_a->enabled);
  EXPECT_EQ(stored_a->schedule.info.word3, 9u);
  EXPECT_TRUE(ModuleTraced("Ignoring belvok config for profile B"));
  EXPECT_EQ(loaded.root.Profiles().Find("B1")->level, 0u);  // below a skipped child
  EXPECT_TRUE(ModuleTraced("Failed to set profile cfg for 'Missing', err = 0x8000004c"));
  EXPECT_EQ(loaded.root.TaskManagerObject().CallCount(3), 3u);

  // A failing call is traced and the walk goes on.
  loaded.root.Profiles().FailOperation("Product", belvok_host::ProfileOp::kWriteSchedule, oru::MakeResult(0x8000ABCD));
  ApplyProfileConfig(loaded.root.TaskManagerObject().Ref(), product, {u"A"});
  EXPECT_TRUE(ModuleTraced("Failed to set profile cfg for 'Product', err = 0x8000abcd"));
  EXPECT_EQ(loaded.root.TaskManagerObject().CallCount(3), 5u);
}

TEST_F(SettingsUtilsTest, SchedulesOfEveryProfile) {
  cProfileEx* b = AddChild(product, u"B");
  cProfileEx* b1 = AddChild(*b, u"B1");
  b1->m_cfg.schedule.word3 = 11;
  for (const char* name : {"Product", "B1"}) AddTask(name);
  ApplyScheduleSettings(loaded.root.TaskManagerObject().Ref(), product);
  EXPECT_EQ(loaded.root.TaskManagerObject().CallCount(3), 3u);
  EXPECT_EQ(loaded.root.Profiles().Find("B1")->schedule.info.word3, 11u);
  EXPECT_TRUE(ModuleTraced("bl\tFailed to set schedule settings for 'B', err = 0x8000004c"));
}

TEST_F(SettingsUtilsTest, ServiceSettingsThroughTheServiceManager) {
  SetOruServicesSettings({});
  const std::vector<std::string> without = tracer.Texts();
  EXPECT_TRUE(std::any_of(without.begin(), without.end(), [](const std::string& line) {
    return line.rfind("bl\tFailed to get service manager 0x", 0) == 0;
  }));
  EXPECT_TRUE(ModuleTraced("bl\tSetOruServicesSettings start 0"));
  EXPECT_FALSE(ModuleTraced("bl\tSetOruServicesSettings end"));

  const oru::objptr_t<oru_host::ServiceLocator> host = oru_host::ServiceLocator::Create();
  locator.Provide(IServiceManager::iid, static_cast<oru::IObject*>(static_cast<IServiceManager*>(host.get())));
  tracer.ClearRecords();
  SetOruServicesSettings({});
  EXPECT_EQ(tracer.Texts(),
            (std::vector<std::string>{"bl\tSetOruServicesSettings start 0", "bl\tSetOruServicesSettings end"}));

  tracer.ClearRecords();
  ServiceSettingsList items;
  items.push_back(ServiceSettingsItem{oru::string16_t(u"unknown.service"), {}});
  SetOruServicesSettings(items);
  EXPECT_TRUE(ModuleTraced("bl\tFailed to set settings for unknown.service, 0x80000046"));
  EXPECT_TRUE(ModuleTraced("bl\tSetOruServicesSettings end"));
  host->Clear();
}

TEST_F(SettingsUtilsTest, ForUnchangedObjectsPlaceholders) {
  RegistryTree old;
  ASSERT_EQ(old.Set("Product\\settings", "SettingsVersion", rt::kText8, Text8("21.2")), 0);
  const std::string p = "Product\\profiles\\";
  ASSERT_EQ(old.SetText(p + "Scan_My", "type", u"ods"), 0);
  ASSERT_EQ(old.SetUInt32(p + "Scan_My\\settings\\ForUnchangedObjects", "a", 1), 0);
  ASSERT_EQ(old.SetText(p + "Scan_Kept", "type", u"ods"), 0);
  ASSERT_EQ(old.SetUInt32(p + "Scan_Kept\\settings\\ForUnchangedObjects", "a", 1), 0);
  ASSERT_EQ(old.SetText(p + "Scan_Without", "type", u"ods"), 0);
  ASSERT_EQ(old.SetUInt32(p + "Scan_Without\\settings", "a", 1), 0);
  ASSERT_EQ(old.SetText(p + "Scan_Gone", "type", u"ods"), 0);
  ASSERT_EQ(old.SetUInt32(p + "Scan_Gone\\settings\\ForUnchangedObjects", "a", 1), 0);
  ASSERT_EQ(old.SetUInt32(p + "Protection\\profiles\\File_Monitoring\\settings\\ForUnchangedObjects", "a", 1), 0);
  auto tree = std::make_shared<UpgFregCtx>();
  ASSERT_EQ(tree->Load(old.Save()), 0);

  cScanSettings* my = GiveScanSettings(*AddChild(product, u"Scan_My"), 10);
  cScanSettings* kept = GiveScanSettings(*AddChild(product, u"Scan_Kept"), 20);
  ASSERT_EQ(kept->forUnchangedObjects.Create(cForUnchangedObjects::eIID), 0);
  const cSerializable* kept_structure = kept->forUnchangedObjects.get();
  cScanSettings* without = GiveScanSettings(*AddChild(product, u"Scan_Without"), 30);
  cProfileEx* protection = AddChild(product, u"Protection");
  cScanSettings* monitor = GiveScanSettings(*AddChild(*protection, u"File_Monitoring"), 40);

  ASSERT_EQ(CreateForUnchangedObjectsPlaceholders(tree.get(), &product), 0);
  ASSERT_TRUE(my->forUnchangedObjects);
  const auto* made = static_cast<const cForUnchangedObjects*>(my->forUnchangedObjects.get());
  EXPECT_EQ(made->word1, 10u);
  EXPECT_EQ(made->word9, 18u);
  EXPECT_TRUE(Traced("UPGR\tCreated placeholder for unchanged settings for Scan_My"));
  EXPECT_EQ(kept->forUnchangedObjects.get(), kept_structure);
  EXPECT_EQ(static_cast<const cForUnchangedObjects*>(kept_structure)->word1, 0u);
  EXPECT_FALSE(without->forUnchangedObjects);
  ASSERT_TRUE(monitor->forUnchangedObjects);
  EXPECT_EQ(static_cast<const cForUnchangedObjects*>(monitor->forUnchangedObjects.get())->word5, 44u);
  EXPECT_TRUE(Traced("UPGR\tFound for unchanged settings for Scan_Gone"));
  EXPECT_TRUE(Traced("UPGR\tNo profile in current settings"));

  // A selection that fails otherwise than "not found" ends the run there.
  test::RecordingTree failing;
  failing.profiles_by_type = {u"Product\\profiles\\A", u"Product\\profiles\\B"};
  failing.select_answer = oru::eInvalidArgument;
  EXPECT_EQ(CreateForUnchangedObjectsPlaceholders(&failing, &product), oru::eInvalidArgument);
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"FindProfilesByType", "SelectNode Product/profiles/A/settings/ForUnchangedObjects"}));
  EXPECT_TRUE(Traced("UPGR\tFailed to find ForUnchangedObjects for Product/profiles/A : 0x80000046"));
}

}  // namespace
}  // namespace bl::upgrade
