#include "belvok_host/profile_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "doubles/failing_vfs.h"
#include "doubles/temp_folder.h"

namespace belvok_host {
namespace {

TEST(ProfileStoreTest, ProfilesSurviveAReopenedRegistry) {
  oru::test::TempFolder folder;
  {
    const auto registry = win32::SqliteRegistry::Open(folder.path());
    ASSERT_TRUE(registry);
    ProfileTable table;
    TaskProfile product{.name = "Product"};
    product.type = "Product";
    product.children = {"Protection", "Updater"};
    TaskProfile protection{.name = "Protection"};
    protection.type = "Protection";
    protection.enabled = false;
    protection.level = 3;
    protection.schedule.info.scheduleMode = 2;
    table.Add(product);
    table.Add(protection);
    EXPECT_TRUE(ProfileStore(registry, u"Software\\Test").Save(table));
    table.Remove("Protection");
    EXPECT_TRUE(ProfileStore(registry, u"Software\\Test").Save(table)) << "a profile gone is dropped";
    table.Add(protection);
    EXPECT_TRUE(ProfileStore(registry, u"Software\\Test").Save(table));
  }
  const auto registry = win32::SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(registry);
  ProfileTable table;
  TaskProfile seeded{.name = "Protection"};
  seeded.session = 7;
  table.Add(seeded);
  ASSERT_TRUE(ProfileStore(registry, u"Software\\Test").Load(table));
  EXPECT_EQ(table.Names(), (std::vector<std::string>{"Protection", "Product"}));
  const std::optional<TaskProfile> protection = table.Find("Protection");
  ASSERT_TRUE(protection);
  EXPECT_FALSE(protection->enabled);
  EXPECT_EQ(protection->level, 3u);
  EXPECT_EQ(protection->schedule.info.scheduleMode, 2u);
  EXPECT_EQ(protection->session, 7u) << "what is not kept stays as the host made it";
  EXPECT_EQ(table.Find("Product")->children, (std::vector<std::string>{"Protection", "Updater"}));

  ProfileTable empty;
  EXPECT_TRUE(ProfileStore(registry, u"Software\\Other").Load(empty)) << "nothing kept yet";
  EXPECT_TRUE(empty.Names().empty());
}


// What another connection to the same database reads back: what a restart
// after a kill would start from.
std::unique_ptr<ProfileTable> Reloaded(const std::string& folder) {
  auto table = std::make_unique<ProfileTable>();
  const auto registry = win32::SqliteRegistry::Open(folder);
  EXPECT_TRUE(registry);
  if (registry) {
    EXPECT_TRUE(ProfileStore(registry, u"Software\\Test").Load(*table));
  }
  return table;
}

// What a full disk refuses is refused whole: no profile is left in part,
// and the store knows it still holds the previous values, so the next save
// writes the change again.
TEST(ProfileStoreTest, ASaveTheStorageRefusesLeavesEveryProfileAsItWasKept) {
  oru::test::TempFolder folder;
  oru::test::FailingVfs vfs;
  const auto registry = win32::SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(registry);
  ProfileTable table;
  TaskProfile updater{.name = "Updater"};
  updater.type = "Updater";
  updater.schedule.info.scheduleMode = 2;
  TaskProfile protection{.name = "Protection"};
  protection.type = "Protection";
  table.Add(updater);
  table.Add(protection);
  ProfileStore store(registry, u"Software\\Test");
  ASSERT_TRUE(store.Save(table));
  table.Update("Updater", [](TaskProfile& p) { p.schedule.info.scheduleMode = 1; p.enabled = false; });
  table.Update("Protection", [](TaskProfile& p) { p.level = 4; });
  vfs.FailFromWrite(1);
  EXPECT_FALSE(store.Save(table));
  vfs.FailFromWrite(0);
  {
    const std::unique_ptr<ProfileTable> kept = Reloaded(folder.path());
    EXPECT_EQ(kept->Find("Updater")->schedule.info.scheduleMode, 2u);
    EXPECT_TRUE(kept->Find("Updater")->enabled);
    EXPECT_EQ(kept->Find("Protection")->level, 0u);
  }
  EXPECT_TRUE(store.Save(table));
  const std::unique_ptr<ProfileTable> kept = Reloaded(folder.path());
  EXPECT_EQ(kept->Find("Updater")->schedule.info.scheduleMode, 1u);
  EXPECT_FALSE(kept->Find("Updater")->enabled);
  EXPECT_EQ(kept->Find("Protection")->level, 4u);
}

// What an earlier save cut short between its values left: the values
// missing come from the table's profile (the installation's), and the next
// save writes the profile whole.
TEST(ProfileStoreTest, AProfileKeptInPartIsCompletedFromTheTableAndWrittenWhole) {
  oru::test::TempFolder folder;
  const auto registry = win32::SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(registry);
  const auto machine = win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine);
  win32::SqliteRegistry::KeyId key = 0;
  ASSERT_EQ(registry->CreateKey(machine, u"Software\\Test\\TaskProfiles\\Updater", &key), 0u);
  const uint32_t off = 0;
  ASSERT_EQ(registry->SetValue(key, u"Enabled", 4, reinterpret_cast<const win32::BYTE*>(&off), 4), 0u);
  ProfileTable table;
  TaskProfile updater{.name = "Updater"};
  updater.type = "Updater";
  updater.schedule.info.scheduleMode = 2;
  table.Add(updater);
  ProfileStore store(registry, u"Software\\Test");
  ASSERT_TRUE(store.Load(table));
  const std::optional<TaskProfile> loaded = table.Find("Updater");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->enabled) << "what was kept";
  EXPECT_EQ(loaded->type, "Updater") << "what was missing";
  EXPECT_EQ(loaded->schedule.info.scheduleMode, 2u);
  ASSERT_TRUE(store.Save(table));
  win32::SqliteRegistry::Value value;
  for (const char16_t* name : {u"Type", u"Level", u"ScheduleMode", u"Children", u"InitMode"}) {
    EXPECT_EQ(registry->GetValue(key, name, &value), 0u) << "written again";
  }
  ProfileTable fresh;
  ASSERT_TRUE(ProfileStore(registry, u"Software\\Test").Load(fresh));
  EXPECT_EQ(fresh.Find("Updater")->schedule.info.scheduleMode, 2u);
  EXPECT_EQ(fresh.Find("Updater")->type, "Updater");
}

struct KeptChangeCase {
  const char* name;
  std::function<void(ProfileTable&)> change;
  std::function<void(const ProfileTable&)> check;
};

TEST(ProfileStoreTest, AKeptTableIsSavedBeforeEachChangingCallReturns) {
  const KeptChangeCase cases[] = {
      {"Add", [](ProfileTable& t) { t.Add({.name = "ParCtl", .type = "ParCtl"}); },
       [](const ProfileTable& t) { EXPECT_EQ(t.Find("ParCtl")->type, "ParCtl"); }},
      {"Update", [](ProfileTable& t) { t.Update("Protection", [](TaskProfile& p) { p.level = 3; }); },
       [](const ProfileTable& t) { EXPECT_EQ(t.Find("Protection")->level, 3u); }},
      {"SetEnabled", [](ProfileTable& t) { t.SetEnabled("Protection", false); },
       [](const ProfileTable& t) { EXPECT_FALSE(t.Find("Protection")->enabled); }},
      {"InitMode", [](ProfileTable& t) { t.Update("Product", [](TaskProfile& p) { p.product_init_mode = 0; }); },
       [](const ProfileTable& t) { EXPECT_EQ(t.Find("Product")->product_init_mode, 0u); }},
      {"Remove", [](ProfileTable& t) { t.Remove("Protection"); },
       [](const ProfileTable& t) { EXPECT_FALSE(t.Find("Protection")); }},
  };
  for (const KeptChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    oru::test::TempFolder folder;
    const auto registry = win32::SqliteRegistry::Open(folder.path());
    ASSERT_TRUE(registry);
    ProfileTable table;
    table.Add({.name = "Product", .type = "Product", .children = {"Protection"}, .product_init_mode = 0x41});
    table.Add({.name = "Protection", .type = "Protection"});
    ProfileStore store(registry, u"Software\\Test");
    ASSERT_TRUE(store.Save(table));
    EXPECT_EQ(Reloaded(folder.path())->Find("Product")->product_init_mode, 0x41u) << "the installer's init mode";
    store.KeepSaved(table);
    c.change(table);
    c.check(*Reloaded(folder.path()));
    EXPECT_EQ(Reloaded(folder.path())->Find("Product")->children, (std::vector<std::string>{"Protection"}));
  }
}

TEST(ProfileStoreTest, OnlyWhatChangedIsWrittenAndNothingAfterTheKeepingEnds) {
  oru::test::TempFolder folder;
  const auto registry = win32::SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(registry);
  win32::SqliteRegistry::KeyId root = 0;
  ASSERT_EQ(registry->CreateKey(win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine),
                                u"Software\\Test\\TaskProfiles", &root),
            0u);
  std::vector<std::u16string> written;
  std::mutex mutex;
  const uint64_t watch = registry->Watch(root, true, [&](const win32::SqliteRegistry::Change& change) {
    std::lock_guard lock(mutex);
    written.push_back(change.path + u"|" + change.value_name);
  });
  ProfileTable table;
  table.Add({.name = "Product", .type = "Product"});
  table.Add({.name = "Protection", .type = "Protection"});
  ProfileStore store(registry, u"Software\\Test");
  ASSERT_TRUE(store.Load(table));
  ASSERT_TRUE(store.Save(table));
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(written.empty()) << "both written once";
    written.clear();
  }
  store.KeepSaved(table);
  table.SetEnabled("Protection", false);
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(written.empty());
    for (const std::u16string& change : written) {
      EXPECT_NE(change.find(u"Protection"), std::u16string::npos) << "only the changed profile is written";
    }
    written.clear();
  }
  // A read through Update changes nothing kept: nothing is written.
  table.Update("Product", [](TaskProfile& p) { p.run_state = 5; });
  table.Update("Product", [](TaskProfile&) {});
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(written.empty());
  }
  store.StopKeeping();
  table.SetEnabled("Product", false);
  EXPECT_TRUE(Reloaded(folder.path())->Find("Product")->enabled) << "no longer kept";
  EXPECT_FALSE(Reloaded(folder.path())->Find("Protection")->enabled);
  registry->Unwatch(watch);
}

// Changes from several threads at once all reach the registry, one save at
// a time.
TEST(ProfileStoreTest, ChangesFromSeveralThreadsAreAllKept) {
  oru::test::TempFolder folder;
  const auto registry = win32::SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(registry);
  ProfileTable table;
  ProfileStore store(registry, u"Software\\Test");
  std::atomic<int> failed{0};
  store.KeepSaved(table, [&] { ++failed; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&table, i] {
      const std::string name = "Task" + std::to_string(i);
      table.Add({.name = name, .type = "Scan"});
      table.Update(name, [i](TaskProfile& p) { p.level = static_cast<uint32_t>(i + 1); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  store.StopKeeping();
  EXPECT_EQ(failed.load(), 0);
  const std::unique_ptr<ProfileTable> reloaded = Reloaded(folder.path());
  for (int i = 0; i < 4; ++i) {
    const std::optional<TaskProfile> task = reloaded->Find("Task" + std::to_string(i));
    ASSERT_TRUE(task) << i;
    EXPECT_EQ(task->level, static_cast<uint32_t>(i + 1));
  }
}

}  // namespace
}  // namespace belvok_host
