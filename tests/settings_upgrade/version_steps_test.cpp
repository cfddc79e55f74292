#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "belvok_host/registry_objects.h"
#include "belvok_host/settings_registry.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/exception.h"
#include "settings_upgrade/settings_upgrader_base.h"
#include "settings_upgrade/settings_utils.h"
#include "settings_upgrade/upg_freg_ctx.h"
#include "settings_upgrade/version_to_version_upgrader.h"
#include "settings_upgrade/recording_tree.h"

namespace bl::upgrade {
namespace {

using belvok_host::RegistryTree;
using test::RecordingTree;
namespace rt = belvok::reg_type;

std::vector<uint8_t> Text8(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class TestUpgrader final : public SettingsUpgraderBase {
 public:
  TestUpgrader() : SettingsUpgraderBase(nullptr) {}
  const char16_t* GetDefaultsVersion(uint32_t version) override {
    if (version == 17) return u"17.0.0.611";
    if (version == 18) return u"18.0.0.404";
    throw oru::CheckFailedException("settings_upgrader", 107);
  }
  void UpgradeVersionDependent(std::shared_ptr<ISettingsTree>&, std::shared_ptr<ISettingsTree>&) override {}
  void UpgradeVersionIndependent(cProfileEx&, IProductConfig*, uint32_t, uint32_t, const std::u16string&,
                                 uint32_t) override {}
};

class VersionStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.SetVariable(u"Data", oru::test::Widen(data.path()));
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(oru::IXmlStorageFactory2::iid, xml.get());
    loaded.root.SetHostLocator(&locator);
    loaded.root.SetTraceOutput(1000, [this](uint32_t level, std::string_view line) {
      traces.emplace_back(line);
      levels.push_back(level);
    });
  }

  bool Traced(const std::string& text, uint32_t* level = nullptr) const {
    for (size_t i = 0; i < traces.size(); ++i) {
      if (traces[i] == text) {
        if (level != nullptr) *level = levels[i];
        return true;
      }
    }
    return false;
  }

  static RegistryTree Settings(const std::string& version, bool with_profiles = true) {
    RegistryTree tree;
    EXPECT_EQ(tree.Set("Product\\settings", "SettingsVersion", rt::kText8, Text8(version)), 0);
    if (with_profiles) {
      EXPECT_EQ(tree.SetUInt32("Product\\profiles\\Hips", "level", 2), 0);
      EXPECT_EQ(tree.SetUInt32("Product\\profiles\\Hips", "x", 2), 0);
      EXPECT_EQ(tree.SetUInt32("Product\\profiles\\Foo", "a", 1), 0);
    }
    return tree;
  }

  std::shared_ptr<UpgFregCtx> Tree(const RegistryTree& registry) {
    auto tree = std::make_shared<UpgFregCtx>();
    EXPECT_EQ(tree->Load(registry.Save()), 0);
    return tree;
  }

  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(data.File(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  static RegistryTree RegistryOf(const std::shared_ptr<ISettingsTree>& tree) {
    auto* freg = dynamic_cast<UpgFregCtx*>(tree.get());
    RegistryTree copy;
    if (freg != nullptr) {
      const std::vector<uint8_t> saved = belvok_host::RegistryTreeOf(freg->registry())->Save();
      EXPECT_EQ(copy.Load(saved.data(), saved.size()), 0);
    }
    return copy;
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  oru::test::FakeEnvironment environment;
  oru::objptr_t<oru_host::XmlStorageFactory> xml = oru_host::XmlStorageFactory::Create();
  oru::test::TempFolder data;
  std::vector<std::string> traces;
  std::vector<uint32_t> levels;
  TestUpgrader upgrader;
};

TEST_F(VersionStepsTest, SameTreeRoadRunsBothStepsOnOneObject) {
  const std::shared_ptr<ISettingsTree> source = Tree(Settings("18.0"));
  const std::shared_ptr<ISettingsTree> result = upgrader.UpgradeToVersion(19, source, true);
  EXPECT_EQ(result.get(), source.get());
  uint32_t level = 99;
  EXPECT_TRUE(Traced("UPGR\tDefaultVersionToVersionUpgrader: upgrading from 18 to 18.", &level));
  EXPECT_EQ(level, 0u);
  EXPECT_TRUE(Traced("UPGR\tDefaultVersionToVersionUpgrader: upgrading from 18 to 19."));
  // The rules pruned the one tree.
  const RegistryTree after = RegistryOf(result);
  std::shared_ptr<belvok_host::RegistryNode> node;
  EXPECT_NE(after.Open(after.Root(), "Product\\profiles\\Foo", false, &node), 0);
  ASSERT_EQ(after.Open(after.Root(), "Product\\profiles\\Hips", false, &node), 0);
  ASSERT_EQ(node->values.size(), 1u);
  EXPECT_EQ(node->values[0].name, "level");
}

TEST_F(VersionStepsTest, DefaultsRoads) {
  const RegistryTree defaults17 = Settings("17.0");
  WriteFile("17.0.0.611.cfg", defaults17.Save());
  const std::shared_ptr<ISettingsTree> source = Tree(Settings("16.0"));
  const std::shared_ptr<ISettingsTree> result = upgrader.UpgradeToVersion(17, source, false);
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result.get(), source.get());
  EXPECT_TRUE(RegistryTree::Equal(*RegistryOf(result).Root(), *defaults17.Root()));
  EXPECT_TRUE(std::none_of(traces.begin(), traces.end(), [](const std::string& line) {
    return line.find("DefaultVersionToVersionUpgrader") != std::string::npos;
  }));

  // No defaults file for 18: nothing is written.
  const RegistryTree old17 = Settings("17.0");
  const std::shared_ptr<ISettingsTree> old = Tree(old17);
  try {
    static_cast<void>(upgrader.UpgradeToVersion(18, old, false));
    ADD_FAILURE();
  } catch (const UpgradeException& e) {
    EXPECT_EQ(e.line(), 84u);
    EXPECT_STREQ(e.file(), kUpgraderBaseFile);
    EXPECT_EQ(std::u16string(e.message().data(), e.message().size()), u"Loading defaults for version 18");
  }
  EXPECT_TRUE(RegistryTree::Equal(*RegistryOf(old).Root(), *old17.Root()));

  // With the 18 defaults the cross step carries the old tree into them.
  RegistryTree defaults18 = Settings("18.0", false);
  ASSERT_EQ(defaults18.SetUInt32("Product\\profiles\\Hips", "level", 7), 0);
  ASSERT_EQ(defaults18.SetUInt32("Product\\profiles\\Hips", "fresh", 1), 0);
  WriteFile("18.0.0.404.cfg", defaults18.Save());
  const std::shared_ptr<ISettingsTree> upgraded = upgrader.UpgradeToVersion(18, Tree(Settings("17.0")), false);
  EXPECT_TRUE(Traced("UPGR\tDefaultVersionToVersionUpgrader: upgrading from 17 to 18."));
  const RegistryTree after = RegistryOf(upgraded);
  std::shared_ptr<belvok_host::RegistryNode> hips;
  ASSERT_EQ(after.Open(after.Root(), "Product\\profiles\\Hips", false, &hips), 0);
  ASSERT_NE(hips->Value("level"), nullptr);
  EXPECT_EQ(hips->Value("level")->data, (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_NE(hips->Value("fresh"), nullptr);
  EXPECT_EQ(hips->Value("x"), nullptr);

  EXPECT_THROW(static_cast<void>(upgrader.UpgradeToVersion(19, source, false)), oru::CheckFailedException);
}

TEST_F(VersionStepsTest, StepFailuresNameTheirLines) {
  struct Case {
    uint32_t from;
    uint32_t to;
    uint32_t line;
    std::u16string message;
  };
  const std::vector<Case> cases = {{18, 19, 61, u"Upgrading from 18 to 19"}, {19, 19, 72, u"Upgrading from 19 to 19"}};
  for (const Case& c : cases) {
    traces.clear();
    const std::shared_ptr<ISettingsTree> source = Tree(Settings("18.0", false));
    const std::shared_ptr<ISettingsTree> destination = Tree(Settings("19.0"));
    try {
      upgrader.RunVersionStep(c.from, c.to, source, c.from == c.to ? source : destination);
      ADD_FAILURE();
    } catch (const UpgradeException& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(static_cast<uint32_t>(e.result()), 0x8000004Cu);
      EXPECT_EQ(std::u16string(e.message().data(), e.message().size()), c.message);
    }
    EXPECT_TRUE(Traced("UPGR\tRule failed, err: 0x8000004c, file: zad_platform/include/upgrade/version_to_version_base, "
                       "line: 87"));
  }
}

TEST_F(VersionStepsTest, OneTreePairsAndTheFinalStep) {
  RecordingTree tree;
  SettingsTreePair pair(&tree, &tree);
  EXPECT_EQ(pair.MoveProfilesToDestination(), 3);
  EXPECT_EQ(pair.CopySourceIntoDestination(), 3);
  EXPECT_TRUE(tree.calls.empty());

  auto current = std::make_shared<RecordingTree>();
  auto old = std::make_shared<RecordingTree>();
  upgrader.RunVersionStep(213, 213, current, current);
  EXPECT_EQ(current->calls,
            (std::vector<std::string>{"SelectNode Product", "ApplyRules", "SelectNode Product/profiles",
                                      "SelectNode Product"}));
  EXPECT_EQ(upgrader.UpgradeToVersion213(old, current), 0);
  EXPECT_TRUE(Traced("UPGR\tDefaultVersionToVersionUpgrader: upgrading from 212 to 213."));
  EXPECT_EQ(std::count(old->calls.begin(), old->calls.end(), "MoveProfilesToTemplate"), 1);
  EXPECT_EQ(std::count(current->calls.begin(), current->calls.end(), "ImportNode"), 1);
}

TEST_F(VersionStepsTest, LoadingFromFiles) {
  const RegistryTree registry = Settings("21.2");
  const std::vector<uint8_t> blob = registry.Save();
  ASSERT_GE(blob.size(), 4u);
  ASSERT_EQ(std::string(blob.begin(), blob.begin() + 4), "MVsw");
  std::string hex;
  for (const uint8_t byte : blob) {
    static const char kDigits[] = "0123456789abcdef";
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  const std::string document = "<settings><belvokSettings data=\"blob:" + hex + "\"/></settings>";
  WriteFile("direct.cfg", blob);
  WriteFile("document.cfg", std::vector<uint8_t>(document.begin(), document.end()));
  for (const char* name : {"direct.cfg", "document.cfg"}) {
    std::shared_ptr<ISettingsTree> tree;
    ASSERT_EQ(LoadFromFile(cStringObj(oru::test::Widen(data.File(name)).c_str()), &tree), 0) << name;
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(RegistryTree::Equal(*RegistryOf(tree).Root(), *registry.Root())) << name;
  }

  WriteFile("18.0.0.404.cfg", blob);
  std::shared_ptr<ISettingsTree> defaults;
  ASSERT_EQ(LoadDefaultConfig(&defaults, u"18.0.0.404"), 0);
  EXPECT_TRUE(RegistryTree::Equal(*RegistryOf(defaults).Root(), *registry.Root()));

  // Refused: the caller's tree stays.
  WriteFile("short.cfg", {'M', 'V', 's'});
  std::vector<uint8_t> huge(kMaxSettingsFileSize + 1, 'M');
  WriteFile("huge.cfg", huge);
  const std::shared_ptr<ISettingsTree> kept = defaults;
  for (const char* name : {"short.cfg", "huge.cfg", "missing.cfg"}) {
    EXPECT_ANY_THROW(LoadFromFile(cStringObj(oru::test::Widen(data.File(name)).c_str()), &defaults)) << name;
    EXPECT_EQ(defaults, kept) << name;
  }
  std::shared_ptr<ISettingsTree> none;
  EXPECT_LT(LoadFromBlob(Text8("MVsw-bad"), &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const std::string& line) {
    return line.rfind("UPGR\tLoadFromBlob failed, err: 0x", 0) == 0;
  }));
  EXPECT_EQ(LoadFromProfile(nullptr, &none), oru::eInvalidArgument);
  EXPECT_TRUE(Traced("UPGR\tLoadFromProfile failed, err: 0x80000046"));
}

TEST_F(VersionStepsTest, BackupProfiles) {
  RegistryTree registry = Settings("21.2");
  for (const char* name : {"Backup$x", "xBackup$", "Backup$"}) {
    ASSERT_EQ(registry.CreateKey(std::string("Product\\profiles\\") + name), 0);
  }
  auto tree = Tree(registry);
  ChildNameList names;
  ASSERT_EQ(FindBackupProfiles(&names, tree.get()), 0);
  std::vector<std::string> found;
  for (const cStringObj& name : names) found.push_back(ToNarrow(TextOf(name)));
  EXPECT_EQ(found, (std::vector<std::string>{"Backup$x", "Backup$"}));
  uint32_t level = 99;
  EXPECT_TRUE(Traced("UPGR\tBackup profile for migrate Backup$x found", &level));
  EXPECT_EQ(level, 0u);
  EXPECT_FALSE(Traced("UPGR\tBackup profile for migrate xBackup$ found"));

  auto bare = Tree(Settings("21.2", false));
  EXPECT_EQ(FindBackupProfiles(&names, bare.get()), oru::eNotFound);
}

}  // namespace
}  // namespace bl::upgrade
