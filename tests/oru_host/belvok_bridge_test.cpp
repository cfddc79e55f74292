/*
 * Checks the bridge that hands a client the root object and the task manager object, both given as
 * plain pointers when it is created or registered. The getters must return those very pointers, so
 * the tests compare addresses and never look inside the objects. A missing object gives an error
 * code and a null output.
 */
#include "oru_host/ui_transport/belvok_bridge.h"

#include <gtest/gtest.h>

#include "runtime/result.h"

namespace oru_host {
namespace {

TEST(BelvokBridgeTest, HandsOutTheRootItWasGiven) {
  belvok::ObjectRef root{};
  auto bridge = BelvokBridge::Create(&root);
  belvok::ObjectRef* out = nullptr;
  EXPECT_EQ(bridge->GetRoot(&out), 0);
  EXPECT_EQ(out, &root);
  EXPECT_EQ(bridge->GetRoot(nullptr), oru::eInvalidArgument);
}

TEST(BelvokBridgeTest, WithoutARootAnswersNotInitialized) {
  auto bridge = BelvokBridge::Create(nullptr);
  // A non-null marker that is never dereferenced: finding null afterwards shows that the failing
  // call cleared the output.
  belvok::ObjectRef* out = reinterpret_cast<belvok::ObjectRef*>(0x1);
  EXPECT_EQ(bridge->GetRoot(&out), static_cast<oru::result_t>(0x8000006B));
  EXPECT_EQ(out, nullptr);
}

TEST(BelvokBridgeTest, RegisteredBridgeAnswersItsIdWhateverTheClassId) {
  belvok::ObjectRef root{};
  auto locator = CreateMinimalLocator(0, [](uint32_t, std::string_view) {});
  ASSERT_EQ(RegisterBelvokBridge(*locator, &root), 0);
  // Zero and an arbitrary class id must both lead to a bridge with the same root.
  for (oru::clsid_t clsid : {0u, 0x28150FCAu}) {
    void* raw = nullptr;
    ASSERT_EQ(locator->GetInterface(IBelvokBridge::iid, clsid, &raw), 0);
    const oru::objptr_t<IBelvokBridge> bridge(static_cast<IBelvokBridge*>(raw));
    belvok::ObjectRef* out = nullptr;
    EXPECT_EQ(bridge->GetRoot(&out), 0);
    EXPECT_EQ(out, &root);
  }
  locator->Clear();
}

}  // namespace
}  // namespace oru_host

namespace oru_host {
namespace {

TEST(BelvokBridgeTest, HandsOutTheTaskManagerObjectItWasGiven) {
  belvok::ObjectRef root{};
  belvok::ObjectRef task_manager{};
  auto locator = CreateMinimalLocator(0, [](uint32_t, std::string_view) {});
  ASSERT_EQ(RegisterBelvokBridge(*locator, &root, &task_manager), 0);
  void* raw = nullptr;
  ASSERT_EQ(locator->GetInterface(IBelvokBridge::iid, 0, &raw), 0);
  const oru::objptr_t<IBelvokBridge> bridge(static_cast<IBelvokBridge*>(raw));
  belvok::ObjectRef* out = nullptr;
  EXPECT_EQ(bridge->GetTaskManagerObject(&out), 0);
  EXPECT_EQ(out, &task_manager);
  EXPECT_EQ(bridge->GetTaskManagerObject(nullptr), oru::eInvalidArgument);
  locator->Clear();

  // Only the root is given here, so the task manager getter fails although the bridge has a root.
  // The output starts as the root's address to show that it gets cleared.
  auto without = BelvokBridge::Create(&root);
  out = &root;
  EXPECT_EQ(without->GetTaskManagerObject(&out), static_cast<oru::result_t>(0x8000006B));
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace oru_host
