/*
 * Drives the installation type storage through its interface over a tree kept in a temporary
 * folder, and looks at that tree through the host to see what was really written. Construction
 * makes the root node; the child node and its "Value" come with the first set that succeeds, and a
 * get reads them back. A second host over the same folder shows what outlives the first one. Make
 * hands out one reference, which has to be released while the host is still there.
 */
#include "core/persistence/bundle_standalone_storage.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/failing_vfs.h"
#include "doubles/service_storage_host.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_object_count.h"

namespace bl_storage {
namespace {

using oru::test::ServiceStorageHost;
using oru::test::TempFolder;

// The caller owns the one reference. A failed creation is recorded without ending the test, so
// callers check the pointer for null themselves.
BundleStandaloneStorage* Make(const ServiceStorageHost& host) {
  BundleStandaloneStorage* storage = nullptr;
  EXPECT_EQ(oru::CreateLocatorObject(host.locator(), &storage), 0);
  return storage;
}

TEST(BundleStandaloneStorageTest, TheInstallationTypeIsAbsentUntilSetAndThenKept) {
  TempFolder folder;
  {
    ServiceStorageHost host(folder);
    IBundleStandaloneStorage* storage = Make(host);
    ASSERT_NE(storage, nullptr);
    // Construction makes the root node only.
    EXPECT_TRUE(host.Node({"BundleStandaloneRootNode"}));
    EXPECT_FALSE(host.Node({"BundleStandaloneRootNode", "BundleInstalationType"}));
    // 77 is a marker: a get that finds nothing returns false and must leave the output as it was.
    uint32_t type = 77;
    EXPECT_FALSE(storage->GetInstallationType(&type));
    EXPECT_EQ(type, 77u);
    EXPECT_TRUE(storage->SetInstallationType(5));
    EXPECT_EQ(host.value_writes(), 1u);
    EXPECT_TRUE(storage->GetInstallationType(&type));
    EXPECT_EQ(type, 5u);
    // The largest uint32_t is an ordinary value here, so it cannot double as a sign for "not set".
    EXPECT_TRUE(storage->SetInstallationType(0xFFFFFFFF));
    EXPECT_TRUE(storage->GetInstallationType(&type));
    EXPECT_EQ(type, 0xFFFFFFFFu);
    storage->Release();
  }
  ServiceStorageHost again(folder);
  IBundleStandaloneStorage* storage = Make(again);
  ASSERT_NE(storage, nullptr);
  uint32_t type = 0;
  EXPECT_TRUE(storage->GetInstallationType(&type));
  EXPECT_EQ(type, 0xFFFFFFFFu);
  auto node = again.Node({"BundleStandaloneRootNode", "BundleInstalationType"});
  ASSERT_TRUE(node);
  oru::variant_t value;
  ASSERT_EQ(node->GetValue("Value", &value, 0), 0);
  // A read that only compared numbers would miss a change of the stored kind, so the tag is
  // compared too.
  EXPECT_EQ(value.tag(), static_cast<uint32_t>(oru::variant_t::kUInt32));
  storage->Release();
}

// Refused at any of its writes (a disk that filled up), the first setting
// leaves no node without its value.
TEST(BundleStandaloneStorageTest, ASettingRefusedAtAnyWriteLeavesNoEmptyNode) {
  TempFolder folder;
  oru::test::FailingVfs vfs;
  ServiceStorageHost host(folder);
  IBundleStandaloneStorage* storage = Make(host);
  ASSERT_NE(storage, nullptr);
  // The writes of the whole setting, counted over a second folder.
  size_t writes = 0;
  {
    TempFolder measured;
    ServiceStorageHost other(measured);
    IBundleStandaloneStorage* counted = Make(other);
    ASSERT_NE(counted, nullptr);
    vfs.FailFromWrite(0);
    // The count has to cover this one setting: a larger number would take the loop below past the
    // last write, where nothing is refused and nothing throws.
    EXPECT_TRUE(counted->SetInstallationType(5));
    writes = vfs.Writes();
    counted->Release();
  }
  ASSERT_GT(writes, 0u);
  // Starts at 1 because 0 means that no write is refused. With three writes the passes refuse from
  // the first, the second and the third.
  for (size_t from = 1; from <= writes; ++from) {
    SCOPED_TRACE("refused from write " + std::to_string(from) + " of " + std::to_string(writes));
    vfs.FailFromWrite(from);
    EXPECT_ANY_THROW(storage->SetInstallationType(5));
    // Each pass must end without the node, or the next one would be changing an existing setting
    // instead of making the first.
    vfs.FailFromWrite(0);
    EXPECT_FALSE(host.Node({"BundleStandaloneRootNode", "BundleInstalationType"}));
  }
  EXPECT_TRUE(storage->SetInstallationType(5));
  uint32_t type = 0;
  EXPECT_TRUE(storage->GetInstallationType(&type));
  EXPECT_EQ(type, 5u);
  storage->Release();
}

TEST(BundleStandaloneStorageTest, AStoredValueOfAnotherTypeIsNotANumber) {
  TempFolder folder;
  ServiceStorageHost host(folder);
  IBundleStandaloneStorage* storage = Make(host);
  ASSERT_NE(storage, nullptr);
  auto root = host.Node({"BundleStandaloneRootNode"});
  oru::objptr_t<oru::IStorage> node;
  ASSERT_EQ(root->CreateChild("BundleInstalationType", node.put()), 0);
  // Written past the component, which itself stores a number; the get has to look at the tag
  // before it takes the value.
  ASSERT_EQ(node->SetValue("Value", oru::variant_t(oru::string8_t("text")), 0), 0);
  uint32_t type = 77;
  EXPECT_FALSE(storage->GetInstallationType(&type));
  storage->Release();
}

TEST(BundleStandaloneStorageTest, AnswersItsInterfaceAndCountsWhileAlive) {
  TempFolder folder;
  ServiceStorageHost host(folder);
  const int32_t before = oru::GetModuleObjectCount();
  BundleStandaloneStorage* storage = Make(host);
  ASSERT_NE(storage, nullptr);
  EXPECT_GT(oru::GetModuleObjectCount(), before);
  void* out = nullptr;
  ASSERT_EQ(storage->QueryInterface(0x261FE434, &out), 0);
  EXPECT_EQ(out, static_cast<IBundleStandaloneStorage*>(storage));
  // Gives back the reference that the successful query added. The refused query below adds none,
  // so one more Release ends the object.
  storage->Release();
  EXPECT_EQ(storage->QueryInterface(0x8F0D2A22, &out), static_cast<oru::result_t>(0x80000001));
  storage->Release();
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
}

}  // namespace
}  // namespace bl_storage
