#include "settings_upgrade/oru_settings_holder_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/loaded_belvok_root.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/exception.h"
#include "settings_upgrade/memory_io.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {
namespace {

class HolderHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loaded.root.SetTraceOutput(1000, [this](uint32_t, std::string_view line) { traces.emplace_back(line); });
  }

  oru::objptr_t<oru::IStorage> Document(const std::string& text) {
    oru::objptr_t<oru::IIO> io;
    EXPECT_EQ(CreateMemoryIo(std::vector<uint8_t>(text.begin(), text.end()), &io), 0);
    oru::objptr_t<oru::IStorage> root;
    EXPECT_EQ(oru_host::OpenXmlDocument(io.get(), root.put()), 0);
    return root;
  }

  static cProfileEx* AddChild(cProfileEx& parent, const char16_t* name) {
    cProfileExPtr* slot = parent.m_children.m_items.AppendEmpty();
    EXPECT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
    auto* child = static_cast<cProfileEx*>(slot->holder.get());
    EXPECT_EQ(child->sName.assign_utf16(name), 0);
    return child;
  }

  bool Traced(const std::string& text) const {
    for (const std::string& line : traces) {
      if (line == text) return true;
    }
    return false;
  }

  oru::test::LoadedBelvokRoot loaded;
  std::vector<std::string> traces;
};

TEST_F(HolderHelpersTest, RemovesEveryMatchingDataNode) {
  const auto storage = Document(
      "<p><a name=\"app_ctrl.application_investigator.ApplicationInvestigator\"><data/></a>"
      "<b name=\"APP_CTRL.APPLICATION_INVESTIGATOR.APPLICATIONINVESTIGATOR\"><data/></b>"
      "<c name=\"other\"><data/></c></p>");
  ASSERT_EQ(RemovePersistentStorageNode(storage.get(), u"app_ctrl.application_investigator.ApplicationInvestigator"),
            0);
  const bool expected_data[] = {false, false, true};
  for (uint32_t i = 0; i < 3; ++i) {
    oru::objptr_t<oru::IStorage> child;
    oru::objptr_t<oru::IStorage> data;
    ASSERT_EQ(storage->GetChild(i, child.put()), 0);
    EXPECT_EQ(child->OpenChild("data", data.put()) == 0, expected_data[i]) << i;
  }
  const auto without_name = Document("<p><a><data/></a></p>");
  EXPECT_NE(RemovePersistentStorageNode(without_name.get(), u"x"), 0);
  // The storage hands this name out as bytes, not as a text.
  const auto bytes_name = Document("<p><a name=\"blob:00\"><data/></a></p>");
  EXPECT_THROW(RemovePersistentStorageNode(bytes_name.get(), u"x"), oru::CheckFailedException);
}

TEST_F(HolderHelpersTest, FindsItselfThenChildrenThenTheirSubtrees) {
  cProfileEx product;
  ASSERT_EQ(product.sName.assign_utf16(u"Product"), 0);
  cProfileEx* first = AddChild(product, u"First");
  cProfileEx* deep = AddChild(*first, u"Target");
  cProfileEx* second = AddChild(product, u"Target");
  EXPECT_EQ(FindProfile(product, "product", true), &product);
  EXPECT_EQ(FindProfile(product, "Product", false), nullptr);
  EXPECT_EQ(FindProfile(product, "Target", true), second);
  EXPECT_EQ(FindProfile(*first, "Target", true), deep);
  EXPECT_EQ(FindProfile(product, "", false), first);
  EXPECT_EQ(FindProfile(product, "None", true), nullptr);
}

TEST_F(HolderHelpersTest, HolderLookUpAndAllowLists) {
  cProfileEx product;
  ASSERT_EQ(product.sName.assign_utf16(u"Product"), 0);
  ServiceSettingsList items;
  EXPECT_EQ(ReadOruSettingsHolder(product, u"OruServicesSettings", &items), 1);
  cProfileEx* holder_profile = AddChild(product, u"OruServicesSettings");
  EXPECT_EQ(ReadOruSettingsHolder(product, u"OruServicesSettings", &items), oru::eNotFound);
  ASSERT_EQ(holder_profile->m_cfg.settings.Create(cTaskSettings::eIID), 0);
  EXPECT_EQ(ReadOruSettingsHolder(product, u"OruServicesSettings", &items), oru::eInvalidType);

  ServiceSettingsList read;
  read.push_back(ServiceSettingsItem{oru::string16_t(u"plugins.virtual_keyboard_facade"), {}});
  read.push_back(ServiceSettingsItem{oru::string16_t(u"Plugins.Virtual_Keyboard_Facade"), {}});
  ServiceSettingsList kept;
  KeepAllowedServiceSettings(read, &kept);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(Traced("UPGR\tService settings added: plugins.virtual_keyboard_facade"));
  EXPECT_TRUE(Traced("UPGR\tService settings ignored: Plugins.Virtual_Keyboard_Facade"));

  EXPECT_FALSE(IsServicePersistentSettingsKept(u"HBX-agent", true));
  EXPECT_TRUE(Traced("UPGR\tPersistent settings ignored: HBX-agent"));
  EXPECT_TRUE(IsServicePersistentSettingsKept(u"HBX-agent", false));
  EXPECT_TRUE(Traced("UPGR\tPersistent settings added: HBX-agent"));
  EXPECT_FALSE(IsServicePersistentSettingsKept(u"other", false));

  // A holder of another type ends the collection with the framework's code.
  ServiceSettingsList services;
  ServiceSettingsList persistent;
  EXPECT_THROW(CollectServiceSettings(product, &services, &persistent, false), UpgradeException);
}

}  // namespace
}  // namespace bl::upgrade
