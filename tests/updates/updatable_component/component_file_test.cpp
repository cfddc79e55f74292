// A data file of an updater component kept current: "tfucfg.xms" of the
// component DRUCFG, in the host's folder-backed component storages, packed
// as the host's packer packs it, updated through the host updater's driver.
#include "updates/updatable_component/updatable_component.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "doubles/logic_test_core.h"
#include "doubles/temp_folder.h"
#include "oru_host/simulations/component_storages.h"
#include "oru_host/storage/packed_storage.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace product_platform::updatable_component {
namespace {

using product_platform::test::LogicTestSetting;

const oru::string16_t kFile(u"tfucfg.xms");
const oru::string16_t kComponent(u"DRUCFG");

// Keeps what it was given to apply; its parse fails on demand.
class TextHandler final : public IUpdatableDataHandler<std::string> {
 public:
  void LoadComponentData(std::string& data, oru::IIO* stream) override {
    char chunk[256];
    // Collects the stream in pieces of up to 256 bytes; a read of 0 bytes or a negative result
    // ends the loop. Only the bytes reported as read are appended, as the chunk has no terminator.
    for (uint32_t read = 0; stream->Read(chunk, sizeof chunk, &read) >= 0 && read > 0;) data.append(chunk, read);
    // Stands for a parse error. It is thrown after the text has been filled in, so the component
    // must discard data that was partly loaded.
    if (data == "unreadable") throw oru::CheckFailedException("handler", 1);
  }
  void ApplyComponentData(const std::string& data, bool from_updater) override {
    // Applied takes the same lock and returns a copy, so a test can read the list while another
    // thread applies.
    std::lock_guard lock(m_mutex);
    m_applied.emplace_back(data, from_updater);
  }
  std::vector<std::pair<std::string, bool>> Applied() const {
    std::lock_guard lock(m_mutex);
    return m_applied;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, bool>> m_applied;
};

// Builds the notice a sink receives: the text is what the "was not modified in" trace quotes, and
// the paths decide whether the component's file is concerned.
updater::UpdateInformation Update(const char16_t* text, std::vector<const char16_t*> changed) {
  updater::UpdateInformation update;
  update.text = oru::string16_t(text);
  for (const char16_t* path : changed) {
    updater::ChangedFile file;
    file.path = oru::string16_t(path);
    update.changed_files.push_back(file);
  }
  return update;
}

class ComponentFileTest : public ::testing::Test {
 protected:
  ComponentFileTest() {
    setting.locator.Provide(IPackedIOFactory::iid, packer.get());
    // One object serves all three interfaces; each cast selects the base that matches the id it is
    // provided under.
    setting.locator.Provide(updater::IUpdatableComponentRegistry::iid,
                            static_cast<updater::IUpdatableComponentRegistry*>(storages.get()));
    setting.locator.Provide(updater::IComponentLocation::iid, static_cast<updater::IComponentLocation*>(storages.get()));
    setting.locator.Provide(updater::IComponentStorageFactory::iid,
                            static_cast<updater::IComponentStorageFactory*>(storages.get()));
  }

  // A folder holding the packed file (or, with `content` null, none).
  oru::objptr_t<updater::IComponentStorage> Storage(const std::string& name, const char* content) {
    // The folder name decides the role: "DRUCFG" under the bases folder is the installed location,
    // other names such as "u1" serve as update sources.
    const std::string folder = bases.File(name);
    std::filesystem::create_directories(folder);
    // Null content writes no file but does not remove one left by an earlier call with the same
    // name. The temporary stream closes at once, so the storage opened below sees the full
    // content.
    if (content != nullptr) std::ofstream(folder + "/tfucfg.xms", std::ios::binary) << oru_host::PackContent(content);
    // A neighbour file, so a storage without tfucfg.xms is still not empty.
    std::ofstream(folder + "/other.xms", std::ios::binary) << oru_host::PackContent("other");
    return oru_host::OpenFolderStorage(bases.Wide(name), nullptr);
  }
  oru::objptr_t<UpdatableComponent<std::string>> Make() {
    // The component calls the handler through this pointer later on, so it must not outlive the
    // fixture; the tests keep it in locals.
    return MakeUpdatableComponent<std::string>(&setting.locator, kFile, kComponent, &handler);
  }

  // Declared first because the storages are created from its path; it is also destroyed last,
  // after everything that uses the folder.
  oru::test::TempFolder bases;
  LogicTestSetting setting;
  oru::objptr_t<IPackedIOFactory> packer = oru_host::CreatePackedIOFactory();
  oru::objptr_t<oru_host::ComponentStorages> storages = oru_host::ComponentStorages::Create(bases.Wide());
  TextHandler handler;
};

TEST_F(ComponentFileTest, RegistersItsSinkUnderTheLocationUntilItGoes) {
  const std::u16string location = bases.Wide() + u"/DRUCFG";
  auto component = Make();
  // This copy holds on to the sink after the registry has dropped it, which lets the calls at the
  // end reach a sink whose component is gone.
  const auto sinks = storages->Sinks(location);
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_NE(static_cast<void*>(sinks[0].get()), static_cast<void*>(component.get())) << "the sink, not the component";
  component.reset();
  EXPECT_TRUE(storages->Sinks(location).empty());
  // A call that still reaches the sink reaches nothing.
  const auto storage = Storage("u1", "new");
  const updater::UpdateInformation update = Update(u"u1", {u"DRUCFG/tfucfg.xms"});
  // With the component gone, both steps answer 0 although the update names the file and the
  // storage has it; the handler sees nothing.
  EXPECT_EQ(sinks[0]->UpdateComponent(storage.get(), &update), 0);
  EXPECT_EQ(sinks[0]->ApplyUpdatedData(storage.get(), &update), 0);
  EXPECT_TRUE(handler.Applied().empty());
}

// The false in the applied pair marks data from the installed copy; data that came through an
// update carries true.
TEST_F(ComponentFileTest, TheInstalledCopyIsAppliedAsNotFromTheUpdater) {
  Storage("DRUCFG", "installed");
  auto component = Make();
  EXPECT_EQ(component->LoadCurrentState(), 0);
  EXPECT_EQ(handler.Applied(), (std::vector<std::pair<std::string, bool>>{{"installed", false}}));
  EXPECT_EQ(setting.CountLine("Load current state of tfucfg.xms"), 1u);
  // Without the file: the loader's failure, the older data kept by the owner.
  std::filesystem::remove(bases.File("DRUCFG/tfucfg.xms"));
  // The loader's exception does not escape LoadCurrentState but comes back as a result code, and
  // the handler is not called, so its list still has one entry.
  EXPECT_EQ(component->LoadCurrentState(), static_cast<oru::result_t>(0x80000072));
  EXPECT_EQ(handler.Applied().size(), 1u);
}

TEST_F(ComponentFileTest, AnUpdateIsLoadedThenAppliedOnceThroughTheDriver) {
  auto component = Make();
  const auto storage = Storage("u1", "first");
  // Not named among the changed files: one trace, nothing else.
  const updater::UpdateInformation other = Update(u"bases 1", {u"DRUCFG/other.xms"});
  // One pair for each registered sink, holding the results of its load and apply steps. An update
  // that does not concern the file is a success in both, not a failure for lack of loaded data.
  EXPECT_EQ(storages->PlayUpdate(storage.get(), other),
            (std::vector<std::pair<oru::result_t, oru::result_t>>{{0, 0}}));
  // Exactly one trace for the two steps together, so only one of them reports the skip.
  EXPECT_EQ(setting.CountContaining(" was not modified in "), 1u);
  EXPECT_EQ(setting.CountLine("tfucfg.xms was not modified in bases 1"), 1u);
  EXPECT_EQ(setting.CountContaining("Applying updated data.."), 0u);
  EXPECT_TRUE(handler.Applied().empty());

  // Any path that holds the name names it.
  const updater::UpdateInformation named = Update(u"bases 2", {u"x", u"C:\\Bases\\DRUCFG\\tfucfg.xms.new"});
  EXPECT_EQ(storages->PlayUpdate(storage.get(), named),
            (std::vector<std::pair<oru::result_t, oru::result_t>>{{0, 0}}));
  EXPECT_EQ(handler.Applied(), (std::vector<std::pair<std::string, bool>>{{"first", true}}));
  EXPECT_EQ(setting.CountLine("UpdateComponent event handler called for tfucfg.xms"), 1u);
  EXPECT_EQ(setting.CountLine("Applying updated data.."), 1u);
}

// UpdateComponent only stores what it parsed and ApplyUpdatedData hands it over and clears it. A
// second good load replaces the first, so "first" never reaches the handler.
TEST_F(ComponentFileTest, OnlyTheLatestLoadIsAppliedAndOnlyOnce) {
  auto component = Make();
  const updater::UpdateInformation update = Update(u"u", {u"tfucfg.xms"});
  const auto first = Storage("u1", "first");
  const auto second = Storage("u2", "second");
  const auto missing = Storage("u3", nullptr);
  const auto unreadable = Storage("u4", "unreadable");
  EXPECT_EQ(component->UpdateComponent(first.get(), &update), 0);
  EXPECT_EQ(component->UpdateComponent(second.get(), &update), 0);
  // A file the update lacks, or that does not parse: 1, the loaded data kept.
  EXPECT_EQ(component->UpdateComponent(missing.get(), &update), oru::sFalse);
  EXPECT_EQ(component->UpdateComponent(unreadable.get(), &update), oru::sFalse);
  // No storage is passed: applying works from the data already loaded and does not open the file
  // again.
  EXPECT_EQ(component->ApplyUpdatedData(nullptr, &update), 0);
  EXPECT_EQ(handler.Applied(), (std::vector<std::pair<std::string, bool>>{{"second", true}}));
  // Nothing pending any more.
  EXPECT_EQ(component->ApplyUpdatedData(nullptr, &update), static_cast<oru::result_t>(0x80000072));
  EXPECT_EQ(handler.Applied().size(), 1u);
}

// Construction needs the location and then the registration. Failing either must throw with the
// host's own code and leave no sink behind; the two codes differ so that a mixed-up one would
// show.
TEST_F(ComponentFileTest, AFailedConstructionRegistersNothing) {
  const struct {
    oru_host::ComponentStorageOp op;
    oru::result_t rc;
  } cases[] = {
      {oru_host::ComponentStorageOp::kGetLocation, static_cast<oru::result_t>(0x8000004C)},
      {oru_host::ComponentStorageOp::kRegister, static_cast<oru::result_t>(0x80000063)},
  };
  for (const auto& c : cases) {
    storages->FailOperation(c.op, c.rc);
    try {
      Make();
      // Reached only if Make did not throw. ADD_FAILURE records it without leaving the test, so
      // the next case still runs.
      ADD_FAILURE() << "constructed";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), c.rc);
    }
    // A result of 0 lifts the failure, so that the next case fails in its own operation only.
    storages->FailOperation(c.op, 0);
    EXPECT_TRUE(storages->Sinks(bases.Wide() + u"/DRUCFG").empty());
  }
}

// A storage whose listing the test sets; items open from a real folder.
class ListedStorage final : public oru::UncountedObjectImpl<updater::IComponentStorage> {
 public:
  // Only the pointers are kept, so the names must outlive the storage; the tests pass string
  // literals. The listing is independent of the real folder and may repeat names or name files
  // that do not exist.
  ListedStorage(std::vector<const char16_t*> names, oru::objptr_t<updater::IComponentStorage> files)
      : m_names(std::move(names)), m_files(std::move(files)) {}
  oru::result_t OpenItem(const oru::string16_t& path, uint32_t flags, oru::IIO** stream) override {
    // Recorded before forwarding, so an attempt that fails to open is noted too.
    opened.emplace_back(path.c_str(), path.size());
    return m_files->OpenItem(path, flags, stream);
  }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t GetItems(const oru::string16_t& directory, oru::vector_t<updater::ComponentStorageItem>* items) override {
    // Notes which directory was asked for, then returns the same names whatever it was.
    listed.emplace_back(directory.c_str(), directory.size());
    for (const char16_t* name : m_names) {
      updater::ComponentStorageItem item;
      item.name = oru::string16_t(name);
      items->push_back(item);
    }
    return oru::sOk;
  }
  std::vector<std::u16string> opened;
  std::vector<std::u16string> listed;

 protected:
  // Instances live on the test's stack, so nothing may be freed here.
  void DeleteThis() override {}

 private:
  std::vector<const char16_t*> m_names;
  oru::objptr_t<updater::IComponentStorage> m_files;
};

TEST_F(ComponentFileTest, TheLoaderOpensTheFirstItemOfTheExactNameByItsRootPath) {
  const auto files = Storage("u1", "content");
  const std::string p = "product_platform::updatable_component::BaseFileLoader::OpenFileFromStorage";
  {
    // The wanted name is listed twice to show that the search stops at the first match: one open
    // in all, and no "Item:" trace for the third entry.
    ListedStorage storage({u"a.xms", u"tfucfg.xms", u"tfucfg.xms"}, files);
    BaseFileLoader loader(&setting.locator, kComponent);
    const oru::objptr_t<oru::IIO> stream = loader.LoadFromStorage(&storage, kFile);
    ASSERT_TRUE(stream);
    // The listing asks for the root as an empty path, while the item is opened with a leading
    // slash.
    EXPECT_EQ(storage.listed, std::vector<std::u16string>{u""});
    EXPECT_EQ(storage.opened, std::vector<std::u16string>{u"/tfucfg.xms"});
    // Both the order and the exact text matter here. The last line comes from the unpacking step,
    // which follows the reading and carries no function prefix.
    EXPECT_EQ(setting.Lines(700), (std::vector<std::string>{
                                      p + " directory = , filename = tfucfg.xms",
                                      p + " GetItems: found 3 items",
                                      p + "Item: a.xms",
                                      p + "Item: tfucfg.xms",
                                      p + " Start reading for item: tfucfg.xms",
                                      p + " Read is ended for item: tfucfg.xms",
                                      "Unpack is ended for item tfucfg.xms",
                                  }));
  }
  // Names are compared exactly; an empty listing finds nothing either.
  for (const std::vector<const char16_t*>& names :
       {std::vector<const char16_t*>{u"TFUCFG.XMS"}, std::vector<const char16_t*>{}}) {
    ListedStorage storage(names, files);
    BaseFileLoader loader(&setting.locator, kComponent);
    // Calling the inner step directly leaves unpacking out of it. A name that is not listed is a
    // failed check, a different exception from the one that carries a host result, and nothing is
    // opened even though the folder does hold tfucfg.xms.
    EXPECT_THROW(loader.OpenFileFromStorage(&storage, kFile), oru::CheckFailedException);
    EXPECT_TRUE(storage.opened.empty());
  }
}

TEST_F(ComponentFileTest, TheLoaderThrowsTheHostsFailureCode) {
  // A good installed copy is present, so the failures in the loop can come only from the operation
  // made to fail.
  Storage("DRUCFG", "installed");
  const struct {
    oru_host::ComponentStorageOp op;
    oru::result_t rc;
  } cases[] = {
      {oru_host::ComponentStorageOp::kGetLocation, static_cast<oru::result_t>(0x80000046)},
      {oru_host::ComponentStorageOp::kOpenStorage, static_cast<oru::result_t>(0x8000004C)},
  };
  for (const auto& c : cases) {
    storages->FailOperation(c.op, c.rc);
    BaseFileLoader loader(&setting.locator, kComponent);
    try {
      // Load asks for the location, opens the storage there, and then finds and unpacks the file;
      // the two cases stop it at the first and second of these.
      loader.Load(kFile);
      ADD_FAILURE() << "loaded";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), c.rc);
    }
    storages->FailOperation(c.op, 0);
  }
  // Content the packer does not take.
  std::ofstream(bases.File("DRUCFG/tfucfg.xms"), std::ios::binary) << "not packed";
  BaseFileLoader loader(&setting.locator, kComponent);
  EXPECT_THROW(loader.Load(kFile), oru::CheckResultFailedException);
  setting.locator.Provide(IPackedIOFactory::iid, nullptr);
  EXPECT_THROW(loader.Load(kFile), oru::CheckResultFailedException);
}

}  // namespace
}  // namespace product_platform::updatable_component
