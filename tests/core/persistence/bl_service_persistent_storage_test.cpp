#include "core/persistence/bl_service_persistent_storage.h"

#include <gtest/gtest.h>

#include <string>

#include "core/persistence/feature_usage_storage.h"
#include "doubles/failing_vfs.h"
#include "doubles/service_storage_host.h"
#include "runtime/exception.h"

namespace bl_storage {
namespace {

std::string Text(const oru::string8_t& text) { return std::string(text.data(), text.size()); }
oru::string8_t S(const std::string& text) { return oru::string8_t(text.data(), static_cast<uint32_t>(text.size())); }

TEST(KeyNameTest, EveryByteIsTwoLowerCaseDigitsBothWays) {
  struct Case {
    std::string key;
    std::string name;
  };
  const Case cases[] = {
      {"ab", "6162"},       {"", ""},         {std::string("\0", 1), "00"},
      {"\x05\xC3", "05c3"}, {"\x80\xFF", "80ff"}, {"\x0F\x10 Z", "0f10205a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(EncodeKeyName(S(c.key))), c.name);
    oru::string8_t key("x");
    ASSERT_TRUE(DecodeKeyName(c.name.c_str(), &key));
    EXPECT_EQ(Text(key), c.key);
  }
}

TEST(KeyNameTest, NamesNoKeyGivesFailAndLeaveTheKeyAlone) {
  for (const char* name : {"6", "616", "6A", "zz", "61 2", "-1"}) {
    SCOPED_TRACE(name);
    oru::string8_t key("kept");
    EXPECT_FALSE(DecodeKeyName(name, &key));
    EXPECT_EQ(Text(key), "kept");
  }
}

TEST(BlServicePersistentStorageTest, WritesUnderBLRootAndReadsBack) {
  oru::test::TempFolder folder;
  oru::test::ServiceStorageHost host(folder);
  auto tracer = oru::GetInterfaceChecked<oru::ITracer>(host.locator());
  BlServicePersistentStorage<FeatureUsageSettingsItem> store(host.locator(), tracer.get(), "Store");
  EXPECT_TRUE(host.Node({"BLRoot", "Store"}));

  FeatureUsageSettingsItem item{S("n"), S("v")};
  EXPECT_TRUE(store.Write(S("key"), item));
  auto content = host.Node({"BLRoot", "Store", "6b6579", "Content"});
  ASSERT_TRUE(content);
  oru::variant_t value;
  EXPECT_EQ(content->GetValue("Value", &value, 0), 0);

  FeatureUsageSettingsItem read;
  ASSERT_TRUE(store.Read(S("key"), read));
  EXPECT_EQ(Text(read.Name), "n");
  EXPECT_EQ(Text(read.Value), "v");

  // Removing takes the content; the key's own node stays.
  store.Remove(S("key"));
  EXPECT_FALSE(store.Read(S("key"), read));
  EXPECT_TRUE(host.Node({"BLRoot", "Store", "6b6579"}));
  store.Remove(S("missing"));
}

TEST(BlServicePersistentStorageTest, UndecodableContentThrowsAndLeavesTheRecord) {
  oru::test::TempFolder folder;
  oru::test::ServiceStorageHost host(folder);
  auto tracer = oru::GetInterfaceChecked<oru::ITracer>(host.locator());
  BlServicePersistentStorage<FeatureUsageStatisticsActions> store(host.locator(), tracer.get(), "Store");
  FeatureUsageStatisticsActions record;
  record.name = S("f");
  record.actions.push_back(S("a"));
  ASSERT_TRUE(store.Write(S("k"), record));
  auto content = host.Node({"BLRoot", "Store", "6b", "Content"});
  ASSERT_TRUE(content);
  oru::blob_t garbage;
  garbage.push_back(0xFF);
  ASSERT_EQ(content->SetValue("Value", oru::variant_t(garbage), 0), 0);

  FeatureUsageStatisticsActions read;
  read.name = S("kept");
  EXPECT_THROW(store.Read(S("k"), read), oru::SystemException);
  EXPECT_EQ(Text(read.name), "kept");
}

// A record's write cut off at any of its writes (a disk that filled up)
// leaves the record whole or nothing of it: no key node without its content.
TEST(BlServicePersistentStorageTest, ARecordWriteRefusedAtAnyWriteLeavesNoPartOfIt) {
  oru::test::TempFolder folder;
  oru::test::FailingVfs vfs;
  oru::test::ServiceStorageHost host(folder);
  auto tracer = oru::GetInterfaceChecked<oru::ITracer>(host.locator());
  BlServicePersistentStorage<FeatureUsageSettingsItem> store(host.locator(), tracer.get(), "Store");
  const FeatureUsageSettingsItem item{S("n"), S("v")};
  vfs.FailFromWrite(0);
  ASSERT_TRUE(store.Write(S("measured"), item));
  const size_t writes = vfs.Writes();
  ASSERT_GT(writes, 0u);
  for (size_t from = 1; from <= writes; ++from) {
    SCOPED_TRACE("refused from write " + std::to_string(from) + " of " + std::to_string(writes));
    vfs.FailFromWrite(from);
    EXPECT_ANY_THROW(store.Write(S("key"), item));
    vfs.FailFromWrite(0);
    EXPECT_FALSE(host.Node({"BLRoot", "Store", "6b6579"}));
  }
  ASSERT_TRUE(store.Write(S("key"), item));
  FeatureUsageSettingsItem read;
  ASSERT_TRUE(store.Read(S("key"), read));
  EXPECT_EQ(Text(read.Value), "v");
}

}  // namespace
}  // namespace bl_storage
