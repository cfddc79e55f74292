#include "settings_upgrade/upg_freg_ctx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "belvok_host/registry_objects.h"
#include "belvok_host/settings_registry.h"
#include "doubles/loaded_belvok_root.h"
#include "settings_upgrade/memory_io.h"

namespace bl::upgrade {
namespace {

using belvok_host::RegistryTree;
namespace rt = belvok::reg_type;

std::vector<uint8_t> Text8(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class UpgFregCtxTest : public ::testing::Test {
 protected:
  // Product with settings and two profile levels; "Other\\profiles\\X" lies
  // outside Product's mirror.
  static RegistryTree Sample() {
    RegistryTree tree;
    EXPECT_EQ(tree.Set("Product\\settings", "SettingsVersion", rt::kText8, Text8("21.3")), 0);
    EXPECT_EQ(tree.SetUInt32("Product\\settings", "level", 2), 0);
    EXPECT_EQ(tree.Set("Product\\settings", "empty", rt::kBytes, {}), 0);
    EXPECT_EQ(tree.CreateKey("Product\\a\\profiles\\Y"), 0);
    EXPECT_EQ(tree.SetUInt32("Product\\profiles\\Protection\\profiles\\X", "enabled", 1), 0);
    EXPECT_EQ(tree.SetUInt32("Product\\profiles\\Protection\\settings", "enabled", 1), 0);
    EXPECT_EQ(tree.Set("", "rootempty", rt::kBytes, {}), 0);
    EXPECT_EQ(tree.SetUInt32("", "rootvalue", 5), 0);
    return tree;
  }

  std::unique_ptr<UpgFregCtx> LoadTree(const RegistryTree& tree, oru::result_t expected = 0) {
    auto ctx = std::make_unique<UpgFregCtx>();
    EXPECT_EQ(ctx->Load(tree.Save()), expected);
    return ctx;
  }

  oru::test::LoadedBelvokRoot loaded;
};

TEST_F(UpgFregCtxTest, SettingsVersionFromEitherSettingsKey) {
  struct Case {
    const char* key;
    std::vector<uint8_t> text;
    uint32_t type;
    uint32_t version;
  };
  auto text16 = [](std::u16string_view text) {
    std::vector<uint8_t> bytes(text.size() * 2);
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
  };
  const std::vector<Case> cases = {
      {"Protection\\settings", Text8("21.3"), rt::kText8, 213},
      {"Product\\settings", Text8("18.0"), rt::kText8, 18},
      {"Product\\settings", Text8("20.5"), rt::kText8, 20},
      {"Product\\settings", text16(u"21.0"), rt::kText16, 21},
      {"Product\\settings", text16(u"21.2"), rt::kText16, 212},
      {"Product\\settings", Text8("abc"), rt::kText8, 0},
      {"Product\\settings", Text8("99999999999.1"), rt::kText8, 0},
      {"Product\\settings", Text8(""), rt::kText8, 0},
  };
  for (const Case& c : cases) {
    RegistryTree tree;
    ASSERT_EQ(tree.CreateKey("Product"), 0);
    ASSERT_EQ(tree.Set(c.key, "SettingsVersion", c.type, c.text), 0);
    const auto ctx = LoadTree(tree);
    EXPECT_EQ(ctx->settings_version(), c.version) << c.key << " " << std::string(c.text.begin(), c.text.end());
  }
  RegistryTree none;
  ASSERT_EQ(none.SetUInt32("Product\\settings", "other", 1), 0);
  EXPECT_EQ(LoadTree(none)->settings_version(), 0u);

  RegistryTree no_settings;
  ASSERT_EQ(no_settings.CreateKey("Product\\profiles"), 0);
  LoadTree(no_settings, belvok::kRegistryNotFound);
  RegistryTree no_product;
  ASSERT_EQ(no_product.CreateKey("Protection\\settings"), 0);
  LoadTree(no_product, belvok::kRegistryNotFound);
}

TEST_F(UpgFregCtxTest, SelectionAndValues) {
  const RegistryTree sample = Sample();
  const auto ctx = LoadTree(sample);
  ASSERT_EQ(ctx->SelectNode(u"Product"), 0);
  EXPECT_EQ(ctx->selected_path(), u"Product");
  ASSERT_EQ(ctx->SelectNode(u"profiles/X"), 0);
  EXPECT_EQ(ctx->selected_path(), u"Product\\profiles\\Protection\\profiles\\X");
  ASSERT_EQ(ctx->SelectNode(u"profiles/Y"), 0);
  EXPECT_EQ(ctx->selected_path(), u"Product\\a\\profiles\\Y");
  EXPECT_EQ(ctx->SelectNode(u"Product/missing"), oru::eNotFound);
  ValueRecord value;
  EXPECT_EQ(ctx->GetNodeValue(&value, u"level"), oru::eNotFound);
  EXPECT_EQ(ctx->SelectNode(std::u16string(256, u'a').c_str()), oru::eInvalidArgument);

  ASSERT_EQ(ctx->SelectNode(u"Product\\settings"), 0);
  ASSERT_EQ(ctx->GetNodeValue(&value, u"Level"), 0);
  EXPECT_EQ(value.type, rt::kUInt32);
  ASSERT_EQ(value.size, 4u);
  EXPECT_EQ(*static_cast<const uint32_t*>(value.data), 2u);
  EXPECT_EQ(ctx->GetNodeValue(&value, u"empty"), oru::eUnexpected);
  EXPECT_EQ(ctx->GetRootValue(&value, "rootempty"), oru::eUnspecified);
  ASSERT_EQ(ctx->GetRootValue(&value, "rootvalue"), 0);
  EXPECT_EQ(*static_cast<const uint32_t*>(value.data), 5u);

  cStringObj text(u"hello");
  ASSERT_EQ(ctx->SetNodeValue(ValueRecord{&text, rt::kStringObj, 0, 0}, u"greeting"), 0);
  ASSERT_EQ(ctx->GetNodeValue(&value, u"greeting"), 0);
  EXPECT_EQ(value.type, rt::kText16);
  EXPECT_EQ(value.size, 10u);
  EXPECT_EQ(std::memcmp(value.data, u"hello", 10), 0);
  const char eight[] = "x";
  EXPECT_EQ(ctx->SetNodeValue(ValueRecord{eight, rt::kText8, 1, 0}, u"eight"), oru::eNotImplemented);
  EXPECT_EQ(ctx->SetNodeValue(ValueRecord{nullptr, rt::kUInt32, 4, 0}, u"null"), oru::eInvalidArgument);

  ASSERT_EQ(ctx->DeleteNodeValue(u"greeting"), 0);
  EXPECT_EQ(ctx->GetNodeValue(&value, u"greeting"), oru::eNotFound);
}

TEST_F(UpgFregCtxTest, ChildrenCopiesAndMoves) {
  const RegistryTree sample = Sample();
  const auto ctx = LoadTree(sample);
  EXPECT_EQ(ctx->CopyNode(u"Product\\settings", u"Product\\a"), oru::MakeResult(0x800000D1));
  EXPECT_EQ(ctx->CopyNode(u"Product\\settings", u"Product\\nope\\b"), oru::eNotFound);
  EXPECT_EQ(ctx->CopyNode(u"Product\\nope", u"Product\\b"), oru::eNotFound);

  // A key the registry has but the mirror lacks: the mirror child comes
  // without its content.
  RegistryTree* tree = belvok_host::RegistryTreeOf(ctx->registry());
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->SetUInt32("Product\\a\\hidden", "v", 1), 0);
  ASSERT_EQ(ctx->SelectNode(u"Product\\a"), 0);
  EXPECT_EQ(ctx->AddChildNode(u"profiles"), oru::MakeResult(0x800000D1));
  ASSERT_EQ(ctx->AddChildNode(u"hidden"), 0);
  ASSERT_EQ(ctx->SelectNode(u"Product\\a\\hidden"), 0);
  ValueRecord value;
  EXPECT_EQ(ctx->GetNodeValue(&value, u"v"), oru::eNotFound);

  ASSERT_EQ(ctx->MoveNode(u"Product\\profiles\\Protection", u"Product\\a\\profiles\\Protection"), 0);
  EXPECT_EQ(ctx->selected_path(), u"Product\\profiles");
  EXPECT_EQ(ctx->FindNodeByPath(u"Product\\profiles\\Protection"), nullptr);
  ASSERT_EQ(ctx->SelectNode(u"Product\\a\\profiles\\Protection\\settings"), 0);
  ASSERT_EQ(ctx->GetNodeValue(&value, u"enabled"), 0);

  ProfileNameSet names;
  ASSERT_EQ(ctx->GetProfileNames(&names), 0);
  EXPECT_EQ(names, (ProfileNameSet{u"X", u"Y", u"Protection"}));
  ChildNameList children;
  ASSERT_EQ(ctx->SelectNode(u"Product\\a\\profiles"), 0);
  ASSERT_EQ(ctx->GetChildNames(&children), 0);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(TextOf(children[1]), u"Protection");
}

TEST_F(UpgFregCtxTest, ImportReplacesTheSelectedBranch) {
  const RegistryTree sample = Sample();
  const auto source = LoadTree(sample);
  RegistryTree defaults;
  ASSERT_EQ(defaults.SetUInt32("Product\\settings", "level", 9), 0);
  ASSERT_EQ(defaults.SetUInt32("Product\\settings", "default", 4), 0);
  const auto target = LoadTree(defaults);
  ASSERT_EQ(source->SelectNode(u"Product\\settings"), 0);
  ASSERT_EQ(target->SelectNode(u"Product\\settings"), 0);
  ASSERT_EQ(target->ImportNode(source.get()), 0);
  ValueRecord value;
  ASSERT_EQ(target->GetNodeValue(&value, u"level"), 0);
  EXPECT_EQ(*static_cast<const uint32_t*>(value.data), 2u);
  ASSERT_EQ(target->GetNodeValue(&value, u"default"), 0);
  EXPECT_EQ(*static_cast<const uint32_t*>(value.data), 4u);
  ASSERT_EQ(target->GetNodeValue(&value, u"SettingsVersion"), 0);
  EXPECT_EQ(belvok_host::OpenRegistryObjectCount(), 2u);
}

TEST_F(UpgFregCtxTest, StructuresWrittenAndReadAtChildKeys) {
  RegistryTree sample = Sample();
  ASSERT_EQ(sample.Set("Product\\bad", "level", rt::kText8, Text8("not a number")), 0);
  const auto ctx = LoadTree(sample);
  ASSERT_EQ(ctx->SelectNode(u"Product\\profiles"), 0);
  cProfileConfig config;
  config.level = 4;
  ASSERT_EQ(config.runas.userName.assign_utf16(u"user"), 0);
  ASSERT_EQ(config.list.items.Append()->text.assign_utf16(u"item"), 0);
  ASSERT_EQ(config.settings.Create(cTaskSettings::eIID), 0);
  static_cast<cTaskSettings*>(config.settings.get())->word11 = 9;
  ASSERT_EQ(ctx->WriteChildObject(&config, cProfileConfig::eIID, u"Written"), 0);
  ASSERT_EQ(ctx->WriteChildObject(&config, cProfileConfig::eIID, u"Second"), 0);

  // The mirror knows what was written.
  ASSERT_EQ(ctx->SelectNode(u"Product\\profiles\\Written\\runas"), 0);
  ValueRecord value;
  ASSERT_EQ(ctx->GetNodeValue(&value, u"userName"), 0);

  ASSERT_EQ(ctx->SelectNode(u"Product\\profiles\\Written"), 0);
  cSerializable* read = nullptr;
  ASSERT_EQ(ctx->ReadNodeObject(&read, cProfileConfig::eIID), 0);
  ASSERT_NE(read, nullptr);
  const auto* copy = static_cast<const cProfileConfig*>(read);
  EXPECT_EQ(copy->level, 4u);
  EXPECT_EQ(TextOf(copy->runas.userName), u"user");
  ASSERT_EQ(copy->list.items.size(), 1u);
  EXPECT_EQ(TextOf(copy->list.items[0].text), u"item");
  ASSERT_TRUE(copy->settings);
  EXPECT_EQ(static_cast<const cTaskSettings*>(copy->settings.get())->word11, 9u);
  EXPECT_EQ(DestroyStructure(read), 0);

  // One structure per child, in place and as pointers; what the array held
  // goes first.
  ASSERT_EQ(ctx->SelectNode(u"Product\\profiles"), 0);
  for (const bool pointers : {false, true}) {
    BelvokArray array;
    ASSERT_EQ(ctx->ReadChildObjects(&array, cProfileConfig::eIID, pointers), 0);
    const size_t live = loaded.root.Heap().LiveBlocks();
    ASSERT_EQ(ctx->ReadChildObjects(&array, cProfileConfig::eIID, pointers), 0);
    EXPECT_EQ(loaded.root.Heap().LiveBlocks(), live);
    const uint32_t size = pointers ? sizeof(void*) : sizeof(cProfileConfig);
    ASSERT_EQ(array.used, 3 * size);
    const auto* last = pointers ? *reinterpret_cast<cProfileConfig**>(array.data + 2 * size)
                                : reinterpret_cast<cProfileConfig*>(array.data + 2 * size);
    EXPECT_EQ(last->level, 4u);
    ReleaseArray(&array, cProfileConfig::eIID, pointers);
  }

  ASSERT_EQ(ctx->DeleteChildNode("written"), 0);
  EXPECT_EQ(ctx->FindNodeByPath(u"Product\\profiles\\Written"), nullptr);
  EXPECT_EQ(ctx->DeleteChildNode("written"), belvok::kRegistryNotFound);

  // A value whose type is not its field's is refused, not reinterpreted.
  ASSERT_EQ(ctx->SelectNode(u"Product\\bad"), 0);
  cProfileConfig target;
  cSerializable* into = &target;
  EXPECT_EQ(ctx->ReadNodeObject(&into, cProfileConfig::eIID), oru::MakeResult(0x8000005C));
  EXPECT_EQ(target.level, 0u);
}

TEST(MemoryIoTest, GrowsSeeksAndRefusesHugeSizes) {
  oru::objptr_t<oru::IIO> io;
  ASSERT_EQ(CreateMemoryIo({1, 2, 3}, &io), 0);
  uint64_t position = 0;
  ASSERT_EQ(io->Seek(oru::IIO::kFromStart, 5, &position), 0);
  uint32_t written = 0;
  ASSERT_EQ(io->Write("ab", 2, &written), 0);
  EXPECT_EQ(written, 2u);
  uint64_t size = 0;
  ASSERT_EQ(io->GetSize(&size), 0);
  EXPECT_EQ(size, 7u);
  ASSERT_EQ(io->Seek(oru::IIO::kFromCurrent, -100, &position), 0);
  EXPECT_EQ(position, 0u);
  uint8_t buffer[16] = {};
  uint32_t read = 0;
  ASSERT_EQ(io->Read(buffer, sizeof buffer, &read), 0);
  ASSERT_EQ(read, 7u);
  EXPECT_EQ(std::memcmp(buffer, "\x01\x02\x03\x00\x00" "ab", 7), 0);
  ASSERT_EQ(io->Read(buffer, sizeof buffer, &read), 0);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(io->SetSize(uint64_t{1} << 32), oru::eOutOfMemory);
  void* raw = nullptr;
  ASSERT_EQ(io->QueryInterface(0, &raw), 0);
  static_cast<oru::IObject*>(raw)->Release();
}

}  // namespace
}  // namespace bl::upgrade
