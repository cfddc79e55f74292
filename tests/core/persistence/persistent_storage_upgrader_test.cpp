#include "core/persistence/persistent_storage_upgrader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/storage_tree_double.h"
#include "doubles/temp_folder.h"
#include "module/public/module_entry.h"
#include "oru_host/storage/service_storage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/registry/sqlite_registry.h"

namespace bl {
namespace {

using oru::objptr_t;
using oru::variant_t;
using oru::test::StorageSetDouble;
using oru::test::StorageTreeNode;
using testing::ElementsAre;

constexpr oru::clsid_t kServiceStorage = 0x84F1C407;

class UpgraderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    oru::IObjectFactory* factory = nullptr;
    ASSERT_EQ(oruGetObjectFactory(&locator, kPersistentStorageUpgraderClassId, &factory), oru::sOk);
    ASSERT_EQ(factory->CreateInstance(&locator, IPersistentStorageUpgrader::iid, upgrader.put_void()), oru::sOk);
    factory->Release();
    ASSERT_TRUE(upgrader);
    old_set.Give(kServiceStorage, &source);
    new_set.Give(kServiceStorage, &target);
  }
  void TearDown() override {
    upgrader.reset();
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
  }

  std::vector<std::string> Texts(uint32_t level) const {
    std::vector<std::string> texts;
    for (const auto& line : tracer.Lines())
      if (line.level == level) texts.push_back(line.text);
    return texts;
  }

  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  StorageTreeNode source{"84F1C407"};
  StorageTreeNode target{"84F1C407"};
  StorageSetDouble old_set;
  StorageSetDouble new_set;
  objptr_t<IPersistentStorageUpgrader> upgrader;
};

TEST_F(UpgraderTest, ChildrenDepthFirstThenValuesThenTheUnnamedText) {
  StorageTreeNode& a = source.Add("A");
  a.Add("B").Put("b", variant_t(uint32_t{2}));
  a.Put("a", variant_t(oru::string8_t("in A")));
  source.Put("x", variant_t(uint32_t{7}));
  source.Put("y", variant_t(oru::string16_t(u"why")));
  source.Put("", variant_t(oru::string8_t("unnamed text")));

  EXPECT_EQ(upgrader->Upgrade(&old_set, &new_set), oru::sOk);

  // The unnamed value is listed with the others too, so it is written in
  // its place and then once more as the node's text.
  EXPECT_THAT(target.Journal(), ElementsAre("create A", "create A/B", "set A/B/b", "set A/a", "set x", "set y",
                                            "set (unnamed)", "set (unnamed)"));
  ASSERT_NE(target.Child("A"), nullptr);
  ASSERT_NE(target.Child("A")->Child("B"), nullptr);
  EXPECT_EQ(target.Child("A")->Child("B")->Value("b"), variant_t(uint32_t{2}));
  EXPECT_EQ(target.Value("y"), variant_t(oru::string16_t(u"why")));
  EXPECT_EQ(target.Value(""), variant_t(oru::string8_t("unnamed text")));
  EXPECT_THAT(Texts(700), ElementsAre("Start upgrade - persistent data storage", "Old bl storage found",
                                      "Old storage propagated"));
  EXPECT_TRUE(Texts(300).empty());
  EXPECT_THAT(old_set.Asked(), ElementsAre(kServiceStorage));
  EXPECT_THAT(new_set.Asked(), ElementsAre(kServiceStorage));
  EXPECT_TRUE(source.Journal().empty());
}

TEST_F(UpgraderTest, ExistingTargetChildIsOpenedAndKeepsItsValues) {
  source.Add("A").Put("copied", variant_t(uint32_t{1}));
  target.Add("A").Put("kept", variant_t(uint32_t{9}));

  EXPECT_EQ(upgrader->Upgrade(&old_set, &new_set), oru::sOk);

  EXPECT_THAT(target.Journal(), ElementsAre("open A", "set A/copied"));
  EXPECT_THAT(target.Child("A")->ValueNames(), ElementsAre("kept", "copied"));
  EXPECT_EQ(target.Child("A")->Value("kept"), variant_t(uint32_t{9}));
  EXPECT_THAT(target.ChildNames(), ElementsAre("A"));
}

TEST_F(UpgraderTest, UnnamedValueIsCopiedOnlyAsNonEmptyText) {
  struct Case {
    const char* what;
    bool present;
    variant_t value;
  };
  const Case cases[] = {
      {"empty text", true, variant_t(oru::string8_t(""))},
      {"missing", false, variant_t()},
      {"not a text", true, variant_t(uint32_t{5})},
  };
  for (const Case& c : cases) {
    StorageTreeNode from{"84F1C407"};
    StorageTreeNode to{"84F1C407"};
    from.Put("x", variant_t(uint32_t{1}));
    if (c.present) from.Put("", c.value);
    EXPECT_EQ(CopyStorageTree(&from, &to), oru::sOk) << c.what;
    // A value listed under the empty name is a value like any other; only
    // the text read of the unnamed value is conditional.
    std::vector<std::string> expected{"set x"};
    if (c.present) expected.push_back("set (unnamed)");
    EXPECT_EQ(to.Journal(), expected) << c.what;
  }
  StorageTreeNode empty{"e"};
  StorageTreeNode to{"e"};
  EXPECT_EQ(CopyStorageTree(&empty, &to), oru::sOk);
  EXPECT_TRUE(to.Journal().empty());
}

TEST_F(UpgraderTest, MissingNewNodeIsTracedAndSuccess) {
  source.Put("x", variant_t(uint32_t{7}));
  StorageSetDouble no_node;
  EXPECT_EQ(upgrader->Upgrade(&old_set, &no_node), oru::sOk);
  EXPECT_THAT(Texts(700), ElementsAre("Start upgrade - persistent data storage"));
  EXPECT_THAT(Texts(300), ElementsAre("Can't find new bl storage"));
  EXPECT_TRUE(old_set.Asked().empty());
}

TEST_F(UpgraderTest, MissingOldNodeIsSuccessWithTheStartTraceAlone) {
  StorageSetDouble no_node;
  EXPECT_EQ(upgrader->Upgrade(&no_node, &new_set), oru::sOk);
  std::vector<std::string> all;
  for (const auto& line : tracer.Lines()) all.push_back(line.text);
  EXPECT_THAT(all, ElementsAre("Start upgrade - persistent data storage"));
  EXPECT_TRUE(target.Journal().empty());
}

TEST_F(UpgraderTest, NullSetsCountAsSetsWithoutTheNode) {
  EXPECT_EQ(upgrader->Upgrade(&old_set, nullptr), oru::sOk);
  EXPECT_EQ(upgrader->Upgrade(nullptr, &new_set), oru::sOk);
  EXPECT_TRUE(target.Journal().empty());
}

TEST_F(UpgraderTest, FailingCopyIsTracedAndReturnedWithWhatWasCopiedKept) {
  source.Add("A").Put("a", variant_t(uint32_t{1}));
  source.Put("x", variant_t(uint32_t{7}));
  source.Put("y", variant_t(uint32_t{8}));
  target.FailSlot(12, oru::MakeResult(0x80000008));
  StorageTreeNode& made = target.Add("A");
  static_cast<void>(made);
  target.ClearJournal();

  EXPECT_EQ(upgrader->Upgrade(&old_set, &new_set), oru::MakeResult(0x80000008));

  // The child's own write went through; the first failing write stopped it.
  EXPECT_THAT(target.Journal(), ElementsAre("open A", "set A/a"));
  EXPECT_EQ(target.Value("x"), variant_t());
  bool check = false;
  for (const auto& text : Texts(300)) {
    check = check || (text.find("persistent_storage") != std::string::npos && text.find("57") != std::string::npos);
  }
  EXPECT_TRUE(check);
  EXPECT_THAT(Texts(700), ElementsAre("Start upgrade - persistent data storage", "Old bl storage found"));
}

TEST_F(UpgraderTest, SourceFailuresEndTheCopyWithTheirCode) {
  struct Case {
    uint32_t slot;
    bool on_child;
  };
  for (const Case c : {Case{8, false}, Case{5, false}, Case{7, true}, Case{9, false}, Case{10, false},
                       Case{11, false}, Case{8, true}}) {
    StorageTreeNode from{"s"};
    StorageTreeNode to{"t"};
    StorageTreeNode& child = from.Add("A");
    child.Put("c", variant_t(uint32_t{1}));
    from.Put("x", variant_t(uint32_t{1}));
    (c.on_child ? child : from).FailSlot(c.slot, oru::MakeResult(0x80000021));
    EXPECT_EQ(CopyStorageTree(&from, &to), oru::MakeResult(0x80000021)) << "slot " << c.slot;
    EXPECT_EQ(to.Value("x"), variant_t()) << "slot " << c.slot;
  }
}

TEST_F(UpgraderTest, ChildOpenerCreatesOnlyForTheNotFoundCodes) {
  struct Case {
    uint32_t open_failure;
    bool creates;
  };
  for (const Case c : {Case{0x80010103, true}, Case{0x8000004C, true}, Case{0x80010102, true},
                       Case{0x80000066, false}}) {
    StorageTreeNode from{"s"};
    StorageTreeNode to{"t"};
    from.Add("A");
    to.FailSlot(6, oru::MakeResult(c.open_failure));
    const oru::result_t rc = CopyStorageTree(&from, &to);
    if (c.creates) {
      EXPECT_EQ(rc, oru::sOk) << std::hex << c.open_failure;
      EXPECT_THAT(to.Journal(), ElementsAre("create A")) << std::hex << c.open_failure;
    } else {
      EXPECT_EQ(rc, oru::MakeResult(c.open_failure));
      EXPECT_TRUE(to.Journal().empty());
    }
  }
}

TEST_F(UpgraderTest, AnswersItsOwnIdsOnly) {
  objptr_t<oru::IObject> same;
  EXPECT_EQ(upgrader->QueryInterface(0, same.put_void()), oru::sOk);
  EXPECT_TRUE(same);
  objptr_t<oru::IObject> none;
  EXPECT_EQ(upgrader->QueryInterface(0x12345678, none.put_void()), oru::MakeResult(0x80000001));
  EXPECT_FALSE(none);
}

// The host's storage sets of two installations over one registry database.
TEST(UpgraderOverTheHostTest, OldInstallationsTreeArrivesInTheNewOne) {
  oru::test::TempFolder folder;
  auto registry = win32::SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(registry);
  const auto key = [&](const std::u16string& path) {
    win32::SqliteRegistry::KeyId id = 0;
    EXPECT_EQ(registry->CreateKey(win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine), path, &id),
              0u);
    return id;
  };
  {
    auto writer = oru_host::StorageSet::Create(registry, key(u"Software\\Old"), true);
    objptr_t<oru::IStorage> node;
    ASSERT_EQ(static_cast<oru::IStorageSet*>(writer.get())->GetStorage(kServiceStorage, node.put()), oru::sOk);
    objptr_t<oru::IStorage> a;
    ASSERT_EQ(node->CreateChild("A", a.put()), oru::sOk);
    objptr_t<oru::IStorage> b;
    ASSERT_EQ(a->CreateChild("B", b.put()), oru::sOk);
    ASSERT_EQ(b->SetValue("deep", variant_t(uint32_t{3}), 0), oru::sOk);
    ASSERT_EQ(node->SetValue("x", variant_t(oru::string16_t(u"text")), 0), oru::sOk);
    ASSERT_EQ(node->SetValue("", variant_t(oru::string8_t("default")), 0), oru::sOk);
  }
  auto old_set = oru_host::StorageSet::Create(registry, key(u"Software\\Old"), false);
  auto new_set = oru_host::StorageSet::Create(registry, key(u"Software\\New"), true);

  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  locator.Provide(oru::IAllocator::iid, &allocator);
  locator.Provide(oru::ITracer::iid, &tracer);
  PersistentStorageUpgrader* upgrader = nullptr;
  ASSERT_EQ(oru::CreateLocatorObject(&locator, &upgrader), oru::sOk);
  EXPECT_EQ(upgrader->Upgrade(old_set.get(), new_set.get()), oru::sOk);
  upgrader->Release();

  objptr_t<oru::IStorage> node;
  ASSERT_EQ(static_cast<oru::IStorageSet*>(new_set.get())->GetStorage(kServiceStorage, node.put()), oru::sOk);
  objptr_t<oru::IStorage> a;
  ASSERT_EQ(node->OpenChild("A", a.put()), oru::sOk);
  objptr_t<oru::IStorage> b;
  ASSERT_EQ(a->OpenChild("B", b.put()), oru::sOk);
  variant_t value;
  EXPECT_EQ(b->GetValue("deep", &value, 0), oru::sOk);
  EXPECT_EQ(value, variant_t(uint32_t{3}));
  EXPECT_EQ(node->GetValue("x", &value, 0), oru::sOk);
  EXPECT_EQ(value, variant_t(oru::string16_t(u"text")));
  oru::string8_t text;
  variant_t into = variant_t::reference(&text);
  EXPECT_EQ(node->GetValue("", &into, 0), oru::sOk);
  EXPECT_EQ(std::string(text.data(), text.size()), "default");
  EXPECT_EQ(tracer.Lines().size(), 3u);
}

}  // namespace
}  // namespace bl
