#include "belvok_host/profile_store.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace belvok_host
