#include "settings_upgrade/upg_profile_ctx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "belvok_host/root_services.h"
#include "belvok_host/settings_registry.h"
#include "doubles/loaded_belvok_root.h"
#include "settings_upgrade/upg_freg_ctx.h"

namespace bl::upgrade {
namespace {

namespace rt = belvok::reg_type;
using belvok_host::RegistryTree;

constexpr oru::result_t kNotImplemented = oru::eNotImplemented;

class UpgProfileCtxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(product.sName.assign_utf16(u"Product"), 0);
    product.m_cfg.level = 1;
    cProfileEx* a = AddChild(product, u"A");
    AddChild(product, u"B");
    AddChild(*a, u"C");
  }

  static cProfileEx* AddChild(cProfileEx& parent, const char16_t* name) {
    cProfileExPtr* slot = parent.m_children.m_items.AppendEmpty();
    EXPECT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
    auto* child = static_cast<cProfileEx*>(slot->holder.get());
    EXPECT_EQ(child->sName.assign_utf16(name), 0);
    return child;
  }

  static cProfileEx* Child(cProfileEx& parent, uint32_t i) {
    return static_cast<cProfileEx*>(parent.m_children.m_items[i].holder.get());
  }

  // An old installation's tree always has its settings key.
  std::unique_ptr<UpgFregCtx> OldTree(RegistryTree& tree) {
    EXPECT_EQ(tree.CreateKey("Product\\settings"), 0);
    auto ctx = std::make_unique<UpgFregCtx>();
    EXPECT_EQ(ctx->Load(tree.Save()), 0);
    return ctx;
  }

  oru::test::LoadedBelvokRoot loaded;
  cProfileEx product;
};

TEST_F(UpgProfileCtxTest, ShowsTheProfileAsATree) {
  UpgProfileCtx ctx;
  ASSERT_EQ(ctx.Load(&product), 0);
  ASSERT_EQ(ctx.SelectNode(u"Product"), 0);
  ValueRecord value;
  ASSERT_EQ(ctx.GetNodeValue(&value, u"LEVEL"), 0);
  EXPECT_EQ(value.data, &product.m_cfg.level);
  EXPECT_EQ(value.type, rt::kUInt32);
  ASSERT_EQ(ctx.SelectNode(u"Product/profiles/A/profiles/C"), 0);
  EXPECT_EQ(ctx.selected_path(), u"Product\\profiles\\A\\profiles\\C");
  ASSERT_EQ(ctx.GetNodeValue(&value, u"enabled"), 0);
  EXPECT_EQ(value.data, &Child(*Child(product, 0), 0)->m_cfg.enabled);
  EXPECT_EQ(ctx.SelectNode(u"profiles/B/profiles"), oru::eNotFound);
  ASSERT_EQ(ctx.SelectNode(u"Product/runas"), 0);
  ASSERT_EQ(ctx.GetNodeValue(&value, u"userName"), 0);
  EXPECT_EQ(value.data, &product.m_cfg.runas.userName);

  // A null pointer field: a node of its declared type, nothing below it.
  ASSERT_EQ(ctx.SelectNode(u"Product/settings"), 0);
  ChildNameList names;
  ASSERT_EQ(ctx.GetChildNames(&names), 0);
  EXPECT_TRUE(names.empty());
  cSerializable* copy = nullptr;
  EXPECT_EQ(ctx.ReadNodeObject(&copy, cTaskSettings::eIID), oru::eUnexpected);

  uint8_t version = 0;
  ProfileNameSet profiles;
  EXPECT_EQ(ctx.GetSettingsVersion(&version), kNotImplemented);
  EXPECT_EQ(ctx.GetRootValue(&value, "x"), kNotImplemented);
  EXPECT_EQ(ctx.DeleteNodeValue(u"x"), kNotImplemented);
  EXPECT_EQ(ctx.ExportNode(nullptr), kNotImplemented);
  EXPECT_EQ(ctx.AddChildNode(u"x"), kNotImplemented);
  EXPECT_EQ(ctx.DeleteChildNode("x"), kNotImplemented);
  EXPECT_EQ(ctx.GetProfileNames(&profiles), kNotImplemented);
  EXPECT_EQ(ctx.MoveNode(u"a", u"b"), kNotImplemented);
  const uint32_t level = product.m_cfg.level;
  EXPECT_EQ(ctx.ApplyRules(nullptr), 0);
  EXPECT_EQ(product.m_cfg.level, level);
}

// A structure whose fields are all kinds a value may be written into.
struct FieldKinds {
  uint8_t flag = 0;
  uint8_t byte = 0;
  uint16_t half = 0;
  uint32_t word = 0;
  uint64_t wide = 0;
  const char* text8 = nullptr;
  uint32_t guarded = 0;
  uint32_t odd_size = 0;
};

TEST_F(UpgProfileCtxTest, WritesValuesIntoTheFields) {
  // The schedule part is described here as a structure of every kind of field.
  auto* kinds = reinterpret_cast<FieldKinds*>(&product.m_cfg.schedule.half4a);
  static_assert(sizeof(FieldKinds) <= sizeof(cProfileInfo) - 32);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(kinds) % alignof(FieldKinds), 0u);
  const auto base = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(kinds) -
                                          reinterpret_cast<uint8_t*>(&product.m_cfg.schedule));
  auto at = [&](const void* field) {
    return base + static_cast<uint32_t>(static_cast<const uint8_t*>(field) - reinterpret_cast<uint8_t*>(kinds));
  };
  const std::vector<oru::SerFieldDescriptor> records = {
      oru::SerField(0x26, "flag", 0, at(&kinds->flag), 1),
      oru::SerField(0x02, "byte", 0, at(&kinds->byte), 1),
      oru::SerField(0x03, "half", 0, at(&kinds->half), 2),
      oru::SerField(0x04, "word", 0, at(&kinds->word), 4),
      oru::SerField(0x05, "wide", 0, at(&kinds->wide), 8),
      oru::SerField(0x09, "text8", 0, at(&kinds->text8), sizeof(void*)),
      oru::SerField(0x0A, "text16", 0, at(&kinds->text8), sizeof(void*)),
      oru::SerField(0x04, "guarded", 0x100, at(&kinds->guarded), 4),
      oru::SerField(0x30, "odd_size", 0, at(&kinds->odd_size), 3),
      oru::SerEndField()};
  belvok_host::RootServicesOf(loaded.root)->AddFieldRecords(cProfileInfo::eIID, records.data());
  UpgProfileCtx ctx;
  ASSERT_EQ(ctx.Load(&product), 0);

  const uint64_t number = 0x0102030405060708;
  cStringObj string_obj(u"from obj");
  const oru::string16_t oru_string(u"from oru");
  const char text8[] = "eight";
  const char16_t text16[] = u"sixteen";
  struct Case {
    const char* node;
    const char16_t* field;
    ValueRecord record;
    oru::result_t expected;
  };
  const std::vector<Case> cases = {
      {"schedule", u"flag", {&number, rt::kBytes, 8, 0}, 0},
      {"schedule", u"byte", {&number, rt::kUInt64, 8, 0}, 0},
      {"schedule", u"half", {&number, rt::kUInt64, 8, 0}, 0},
      {"schedule", u"word", {&number, rt::kUInt64, 8, 0}, 0},
      {"schedule", u"wide", {&number, rt::kUInt64, 8, 0}, 0},
      {"schedule", u"text8", {text8, rt::kText8, 5, 0}, oru::eNotSupported},
      {"schedule", u"text16", {text16, rt::kText16, 14, 0}, oru::eNotSupported},
      {"runas", u"userName", {&number, 0x43, 8, 0}, oru::eNotSupported},
      {"schedule", u"guarded", {&number, rt::kUInt32, 4, 0}, oru::eNotSupported},
      {"schedule", u"odd_size", {&number, rt::kBytes, 3, 0}, oru::eNotSupported},
      {"schedule", u"word", {&number, rt::kUInt32, 2, 0}, oru::eInvalidArgument},
      {"schedule", u"missing", {&number, rt::kUInt32, 4, 0}, oru::eNotFound},
      {"runas", u"userName", {text8, rt::kText8, 5, 0}, 0},
      {"runas", u"password", {text16, rt::kText16, 14, 0}, 0},
      {"runas", u"userName", {&string_obj, rt::kStringObj, 0, 0}, 0},
      {"runas", u"userName", {&oru_string, rt::kOruString, 0, 0}, oru::eNotSupported},
      {"extension", u"text1", {text8, rt::kText8, 5, 0}, 0},
      {"extension", u"text2", {text16, rt::kText16, 14, 0}, 0},
      {"extension", u"text1", {&string_obj, rt::kStringObj, 0, 0}, 0},
      {"extension", u"text2", {&oru_string, rt::kOruString, 0, 0}, 0},
      {"extension", u"text2", {&number, rt::kUInt32, 4, 0}, oru::eNotSupported},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ctx.SelectNode((u"Product/" + ToWide(c.node)).c_str()), 0) << c.node;
    EXPECT_EQ(ctx.SetNodeValue(c.record, c.field), c.expected) << c.node << " " << ToNarrow(c.field);
  }
  EXPECT_EQ(kinds->flag, 0x08);
  EXPECT_EQ(kinds->byte, 0x08);
  EXPECT_EQ(kinds->half, 0x0708);
  EXPECT_EQ(kinds->word, 0x05060708u);
  EXPECT_EQ(kinds->wide, number);
  EXPECT_EQ(kinds->guarded, 0u);
  EXPECT_EQ(TextOf(product.m_cfg.runas.userName), u"from obj");
  EXPECT_EQ(TextOf(product.m_cfg.runas.password), u"sixteen");
  EXPECT_EQ(product.m_cfg.extension.text1.view(), u"from obj");
  EXPECT_EQ(product.m_cfg.extension.text2.view(), u"from oru");
}

TEST_F(UpgProfileCtxTest, ImportFillsTheLiveStructures) {
  RegistryTree old;
  ASSERT_EQ(old.SetUInt32("Product", "level", 3), 0);
  ASSERT_EQ(old.SetText("Product\\runas", "userName", u"old user"), 0);
  ASSERT_EQ(old.SetUInt32("Product\\profiles\\A", "enabled", 1), 0);
  ASSERT_EQ(old.SetUInt32("Product\\list\\items\\0000", "value", 10), 0);
  ASSERT_EQ(old.SetUInt32("Product\\list\\items\\0001", "value", 11), 0);
  ASSERT_EQ(old.SetUInt32("Product\\list\\items\\0003", "value", 13), 0);
  ASSERT_EQ(old.SetUInt32("Product\\settings", "word11", 7), 0);
  const auto source = OldTree(old);
  UpgProfileCtx ctx;
  ASSERT_EQ(ctx.Load(&product), 0);
  ASSERT_EQ(source->SelectNode(u"Product"), 0);
  ASSERT_EQ(ctx.SelectNode(u"Product"), 0);
  ASSERT_EQ(ctx.ImportNode(source.get()), 0);
  EXPECT_EQ(product.m_cfg.level, 3u);
  EXPECT_EQ(TextOf(product.m_cfg.runas.userName), u"old user");
  EXPECT_EQ(Child(product, 0)->m_cfg.enabled, 1u);
  ASSERT_EQ(product.m_cfg.list.items.size(), 3u);
  EXPECT_EQ(product.m_cfg.list.items[0].value, 10u);
  EXPECT_EQ(product.m_cfg.list.items[1].value, 11u);
  EXPECT_EQ(product.m_cfg.list.items[2].value, 0u);
  // The settings pointer was null: nothing is read for it.
  EXPECT_FALSE(product.m_cfg.settings);
}

TEST_F(UpgProfileCtxTest, VectorImportReplacesTheElementsAndBalancesTheHeap) {
  RegistryTree old;
  ASSERT_EQ(old.SetText("Product\\list\\items\\0000", "text", u"first"), 0);
  ASSERT_EQ(old.SetText("Product\\list\\items\\0001", "text", u"second"), 0);
  const auto source = OldTree(old);
  UpgProfileCtx ctx;
  ASSERT_EQ(ctx.Load(&product), 0);
  ASSERT_EQ(source->SelectNode(u"Product/list/items"), 0);
  ASSERT_EQ(ctx.SelectNode(u"Product/list/items"), 0);
  ASSERT_EQ(ctx.ImportNode(source.get()), 0);
  const size_t live = loaded.root.Heap().LiveBlocks();
  ASSERT_EQ(ctx.ImportNode(source.get()), 0);
  EXPECT_EQ(loaded.root.Heap().LiveBlocks(), live);
  ASSERT_EQ(product.m_cfg.list.items.size(), 2u);
  EXPECT_EQ(TextOf(product.m_cfg.list.items[1].text), u"second");

  BelvokArray copy;
  ASSERT_EQ(ctx.ReadChildObjects(&copy, cProfileListItem::eIID, false), 0);
  ASSERT_EQ(copy.used, 2 * sizeof(cProfileListItem));
  EXPECT_EQ(TextOf(reinterpret_cast<cProfileListItem*>(copy.data)[0].text), u"first");
  ReleaseArray(&copy, cProfileListItem::eIID, false);
  EXPECT_EQ(ctx.ReadChildObjects(&copy, cProfileListItem::eIID, true), oru::MakeResult(0x8000005A));
}

TEST_F(UpgProfileCtxTest, AVectorKeptFromImportsIsSkipped) {
  cProfileItemList list;
  const auto offset = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(&list.items) - reinterpret_cast<uint8_t*>(&list));
  const std::vector<oru::SerFieldDescriptor> records = {
      oru::SerField(cProfileListItem::eIID, "items", 0x120, offset, sizeof list.items), oru::SerEndField()};
  belvok_host::RootServicesOf(loaded.root)->AddFieldRecords(cProfileItemList::eIID, records.data());
  RegistryTree old;
  ASSERT_EQ(old.SetUInt32("Product\\list\\items\\0000", "value", 10), 0);
  const auto source = OldTree(old);
  UpgProfileCtx ctx;
  ASSERT_EQ(ctx.Load(&product), 0);
  ASSERT_EQ(source->SelectNode(u"Product"), 0);
  ASSERT_EQ(ctx.SelectNode(u"Product"), 0);
  ASSERT_EQ(ctx.ImportNode(source.get()), 0);
  EXPECT_TRUE(product.m_cfg.list.items.empty());
  ASSERT_EQ(ctx.SelectNode(u"Product/list/items"), 0);
  EXPECT_EQ(ctx.ImportNode(source.get()), oru::eNotSupported);
}

}  // namespace
}  // namespace bl::upgrade
