#include "oru_host/simulations/component_storages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"

namespace oru_host {
namespace {

using oru::test::TempFolder;

std::u16string Text(const oru::string16_t& text) { return std::u16string(text.c_str(), text.size()); }

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string ReadAll(oru::IIO* stream) {
  std::string content;
  char chunk[64];
  for (uint32_t read = 0; stream->Read(chunk, sizeof chunk, &read) >= 0 && read > 0;) content.append(chunk, read);
  return content;
}

class ComponentStoragesTest : public ::testing::Test {
 protected:
  ComponentStoragesTest() {
    std::filesystem::create_directories(bases.File("DRUCFG/sub"));
    std::ofstream(bases.File("DRUCFG/b.xms")) << "bee";
    std::ofstream(bases.File("DRUCFG/a.xms")) << "ay";
    std::ofstream(bases.File("outside.xms")) << "no";
  }
  oru::objptr_t<updater::IComponentStorage> Open(const std::u16string& location, oru::result_t* rc = nullptr) {
    updater::IComponentStorage* raw = nullptr;
    const oru::result_t opened = storages->OpenStorage(oru::string16_t(location.c_str()), 0, &raw);
    if (rc != nullptr) *rc = opened;
    return oru::objptr_t<updater::IComponentStorage>(raw);
  }

  TempFolder bases;
  oru::objptr_t<ComponentStorages> storages = ComponentStorages::Create(bases.Wide());
};

TEST_F(ComponentStoragesTest, AComponentIsAFolderUnderTheBasesFolder) {
  oru::string16_t location;
  ASSERT_EQ(storages->GetLocation(oru::string16_t(u"DRUCFG"), &location), 0);
  EXPECT_EQ(Text(location), bases.Wide() + u"/DRUCFG");
  // Only one plain folder name.
  for (const char16_t* name : {u"", u".", u"..", u"a/b", u"a\\b", u"c:"}) {
    EXPECT_EQ(storages->GetLocation(oru::string16_t(name), &location), oru::eInvalidArgument) << Narrow(name);
  }
  oru::result_t rc = 0;
  EXPECT_FALSE(Open(bases.Wide() + u"/missing", &rc));
  EXPECT_EQ(rc, oru::eNotFound);
  EXPECT_FALSE(Open(bases.Wide() + u"/outside.xms", &rc));
  EXPECT_EQ(rc, oru::eNotFound) << "a file is no storage";
}

TEST_F(ComponentStoragesTest, TheStorageListsItsRootAndOpensOnlyItsOwnItems) {
  const auto storage = Open(bases.Wide() + u"/DRUCFG");
  ASSERT_TRUE(storage);
  oru::vector_t<updater::ComponentStorageItem> items;
  ASSERT_EQ(storage->GetItems(oru::string16_t(), &items), 0);
  std::vector<std::u16string> names;
  for (const auto& item : items) names.push_back(Text(item.name) + (item.folder ? u"/" : u""));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a.xms", u"b.xms", u"sub/"}));
  EXPECT_EQ(items[1].size, 3u);
  EXPECT_EQ(storage->GetItems(oru::string16_t(u"sub"), &items), oru::eNotFound);

  oru::IIO* raw = nullptr;
  ASSERT_EQ(storage->OpenItem(oru::string16_t(u"/b.xms"), 0, &raw), 0);
  const oru::objptr_t<oru::IIO> stream(raw);
  EXPECT_EQ(ReadAll(stream.get()), "bee");
  const struct {
    const char16_t* path;
    oru::result_t rc;
  } refused[] = {
      {u"b.xms", oru::eInvalidArgument},  // not from the root
      {u"/../outside.xms", oru::eInvalidArgument},
      {u"/sub/x", oru::eInvalidArgument},
      {u"/C:x", oru::eInvalidArgument},
      {u"/", oru::eInvalidArgument},
      {u"/missing.xms", oru::windows::ResultFromWin32Error(2)},
  };
  for (const auto& c : refused) {
    raw = reinterpret_cast<oru::IIO*>(1);
    EXPECT_EQ(storage->OpenItem(oru::string16_t(c.path), 0, &raw), c.rc) << Narrow(c.path);
    EXPECT_EQ(raw, nullptr);
  }
}

// Records each call as "<name><slot>" into a shared list.
class SinkDouble final : public oru::UncountedObjectImpl<updater::IUpdatableComponent> {
 public:
  SinkDouble(std::string name, std::vector<std::string>* calls, oru::result_t answer)
      : m_name(std::move(name)), m_calls(calls), m_answer(answer) {}
  oru::result_t UpdateComponent(updater::IComponentStorage*, const updater::UpdateInformation* update) override {
    m_calls->push_back(m_name + "3 " + std::string(update->text.c_str(), update->text.c_str() + update->text.size()));
    return m_answer;
  }
  oru::result_t ApplyUpdatedData(updater::IComponentStorage*, const updater::UpdateInformation*) override {
    m_calls->push_back(m_name + "4");
    return 0;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::string m_name;
  std::vector<std::string>* m_calls;
  oru::result_t m_answer;
};

TEST_F(ComponentStoragesTest, AnUpdateLoadsInEverySinkBeforeAnyApplies) {
  std::vector<std::string> calls;
  SinkDouble a("a", &calls, 0);
  SinkDouble b("b", &calls, oru::sFalse);
  const oru::string16_t location(u"loc");
  ASSERT_EQ(storages->Register(location, &a), 0);
  ASSERT_EQ(storages->Register(oru::string16_t(u"other"), &b), 0);
  updater::UpdateInformation update;
  update.text = oru::string16_t(u"u1");
  EXPECT_EQ(storages->PlayUpdate(nullptr, update),
            (std::vector<std::pair<oru::result_t, oru::result_t>>{{0, 0}, {oru::sFalse, 0}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"a3 u1", "b3 u1", "a4", "b4"}));
  EXPECT_EQ(storages->Sinks(u"loc").size(), 1u);
  EXPECT_EQ(storages->Unregister(location, &b), oru::eNotFound) << "not under that location";
  EXPECT_EQ(storages->Unregister(location, &a), 0);
  EXPECT_EQ(storages->Unregister(location, &a), oru::eNotFound);
  storages->FailOperation(ComponentStorageOp::kUnregister, oru::eUnexpected);
  EXPECT_EQ(storages->Unregister(oru::string16_t(u"other"), &b), oru::eUnexpected);
  storages->FailOperation(ComponentStorageOp::kUnregister, 0);
  EXPECT_EQ(storages->Unregister(oru::string16_t(u"other"), &b), 0);
  EXPECT_EQ(storages->PlayUpdate(nullptr, update).size(), 0u);
}

}  // namespace
}  // namespace oru_host
