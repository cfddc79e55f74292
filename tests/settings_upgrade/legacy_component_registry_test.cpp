#include "settings_upgrade/legacy_component_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "runtime/module_tracer.h"
#include "settings_upgrade/public/parental_control_settings.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {
namespace {

class LegacyComponentRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loaded.root.SetTraceOutput(1000, [this](uint32_t level, std::string_view line) {
      traces.push_back(std::to_string(level) + " " + std::string(line));
    });
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&tracer);
    EXPECT_EQ(product.sName.assign_utf16(u"Product"), 0);
  }
  void TearDown() override { oru::detail::GetModuleTracerHolder().reset(); }

  cProfileEx* AddProfile(const char16_t* name) {
    cProfileExPtr* slot = product.m_children.m_items.AppendEmpty();
    EXPECT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
    auto* child = static_cast<cProfileEx*>(slot->holder.get());
    EXPECT_EQ(child->sName.assign_utf16(name), 0);
    return child;
  }

  static void FillOldParCtl(cOldParCtlSettingsA& old) {
    cUserSettingsItem* item = old.users.Append();
    EXPECT_EQ(item->userName.assign_utf16(u"kid"), 0);
    EXPECT_EQ(item->userSettings.Create(cOldParCtlUserSettingsA::eIID), 0);
  }

  bool Traced(const std::string& text) const { return std::find(traces.begin(), traces.end(), text) != traces.end(); }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::MemoryTracer tracer{1000};
  std::vector<std::string> traces;
  cProfileEx product;
};

TEST_F(LegacyComponentRegistryTest, NothingHandedIn) {
  LegacyComponentRegistry registry;
  EXPECT_FALSE(registry.HasLegacyComponentSettings(cStringObj(u"ParCtl")));
  registry.RunLegacyComponentUpgrades(product);
  EXPECT_TRUE(Traced("400 UPGR\tExt upgr: ParCtl settings not uploaded"));
  EXPECT_TRUE(Traced("400 UPGR\tExt upgr: WebToolBar settings not uploaded"));
}

TEST_F(LegacyComponentRegistryTest, ParCtlByVersion) {
  for (const uint32_t version : {13u, 14u}) {
    LegacyComponentRegistry registry;
    cOldParCtlSettingsA old;
    FillOldParCtl(old);
    ASSERT_EQ(registry.SetLegacyComponentSettings(cStringObj(u"ParCtl"), &old, version), 0);
    EXPECT_TRUE(registry.HasLegacyComponentSettings(cStringObj(u"ParCtl")));
    cProfileEx* parctl = AddProfile(u"ParCtl");
    registry.RunLegacyComponentUpgrades(product);
    ASSERT_TRUE(parctl->m_cfg.settings);
    ASSERT_EQ(parctl->m_cfg.settings->GetSerId(), cParCtlSettings::eIID);
    const auto& settings = *static_cast<const cParCtlSettings*>(parctl->m_cfg.settings.get());
    ASSERT_EQ(settings.users.size(), 1u);
    const auto& user = *static_cast<const cParCtlUserSettings*>(settings.users[0].userSettings.get());
    EXPECT_EQ(user.applications.gameRestriction, version == 13 ? 1u : 0u) << version;
    product.m_children.m_items.Free();
  }
}

TEST_F(LegacyComponentRegistryTest, FailuresAndSkips) {
  {
    LegacyComponentRegistry registry;
    cOldParCtlSettingsA old;
    FillOldParCtl(old);
    ASSERT_EQ(registry.SetLegacyComponentSettings(cStringObj(u"ParCtl"), &old, 14), 0);
    registry.RunLegacyComponentUpgrades(product);
    EXPECT_TRUE(Traced("400 UPGR\tExt upgr: profile ParCtl not found"));
    EXPECT_TRUE(Traced("400 UPGR\tExt upgr: WebToolBar settings not uploaded"));
  }
  {
    LegacyComponentRegistry registry;
    const cTaskSettings any;
    ASSERT_EQ(registry.SetLegacyComponentSettings(cStringObj(u"Anti_Spam"), &any, 14), 0);
    try {
      registry.RunLegacyComponentUpgrades(product);
      ADD_FAILURE();
    } catch (const UpgradeException& e) {
      EXPECT_EQ(e.result(), oru::eNotSupported);
    }
  }
  {
    // Web-toolbar settings of another layout convert to nothing: skipped.
    LegacyComponentRegistry registry;
    const cTaskSettings other;
    ASSERT_EQ(registry.SetLegacyComponentSettings(cStringObj(u"WebToolBar"), &other, 14), 0);
    cProfileEx* toolbar = AddProfile(u"WebToolBar");
    registry.RunLegacyComponentUpgrades(product);
    EXPECT_FALSE(toolbar->m_cfg.settings);
    EXPECT_TRUE(Traced("400 UPGR\tExt upgr: WebToolBar settings not converted"));
    const std::vector<std::string> texts = tracer.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "bl\tUpgrade WebToolBar settings "), texts.end());
  }
}

// The component's profile is looked for among the product's children before
// their subtrees: a deeper profile of the same name is not the one.
TEST_F(LegacyComponentRegistryTest, TheDirectChildIsFoundBeforeADeeperNamesake) {
  LegacyComponentRegistry registry;
  cOldParCtlSettingsA old;
  FillOldParCtl(old);
  ASSERT_EQ(registry.SetLegacyComponentSettings(cStringObj(u"ParCtl"), &old, 14), 0);
  cProfileEx* protection = AddProfile(u"Protection");
  cProfileExPtr* slot = protection->m_children.m_items.AppendEmpty();
  ASSERT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
  auto* nested = static_cast<cProfileEx*>(slot->holder.get());
  ASSERT_EQ(nested->sName.assign_utf16(u"ParCtl"), 0);
  cProfileEx* direct = AddProfile(u"ParCtl");
  registry.RunLegacyComponentUpgrades(product);
  ASSERT_TRUE(direct->m_cfg.settings);
  EXPECT_EQ(direct->m_cfg.settings->GetSerId(), cParCtlSettings::eIID);
  EXPECT_FALSE(nested->m_cfg.settings);
}

}  // namespace
}  // namespace bl::upgrade
