#include "core/components/additional_data_registry.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/module_object_count.h"

namespace bl_lib {
namespace {

// An item that records its Fill calls and answers a chosen code; the test
// owns it, so its count can be read after the registry let go.
class ItemDouble : public oru::UncountedObjectImpl<IAdditionalDataItem> {
 public:
  explicit ItemDouble(oru::result_t answer = 0) : m_answer(answer) {}
  oru::result_t Fill(void* target) override {
    targets.push_back(target);
    if (during_fill) during_fill();
    return m_answer;
  }
  uint32_t Refs() const { return RefCount(); }

  std::vector<void*> targets;
  std::function<void()> during_fill;

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t m_answer;
};

class AdditionalDataRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    ASSERT_EQ(oru::CreateLocatorObject(&m_locator, &m_registry), 0);
  }
  void TearDown() override {
    if (m_registry != nullptr) m_registry->Release();
    EXPECT_EQ(m_allocator.LiveBlocks(), 0u);
  }
  // Items outlive the registry: the fixture drops it first.
  ItemDouble& Item(oru::result_t answer = 0) { return m_items.emplace_back(answer); }
  void Drop() {
    m_registry->Release();
    m_registry = nullptr;
  }
  IAdditionalDataProvider* provider() { return m_registry; }
  IAdditionalDataRegistrar* registrar() { return m_registry; }

  std::deque<ItemDouble> m_items;
  oru::test::FakeServiceLocator m_locator;
  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_tracer;
  AdditionalDataRegistry* m_registry = nullptr;
};

TEST_F(AdditionalDataRegistryTest, ARequestGoesToTheItemOfItsIdAndReturnsItsResult) {
  ItemDouble& first = Item(0);
  ItemDouble& failing = Item(static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(registrar()->RegisterItem(0x224BA655, &first), 0);
  EXPECT_EQ(registrar()->RegisterItem(7, &failing), 0);
  EXPECT_EQ(first.Refs(), 2u);
  int structure = 0;
  EXPECT_EQ(provider()->GetAdditionalData(0x224BA655, &structure), 0);
  ASSERT_EQ(first.targets.size(), 1u);
  EXPECT_EQ(first.targets[0], &structure);
  EXPECT_EQ(provider()->GetAdditionalData(7, &structure), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(failing.targets.size(), 1u);
  // The request's own reference is gone again.
  EXPECT_EQ(first.Refs(), 2u);
  const std::vector<std::string> expected = {
      "RegisterItem, serid_t: 575383125",
      "RegisterItem, serid_t: 7",
      "Additional data for id: 0x224ba655 required.",
      "Additional data for id: 0x00000007 required.",
  };
  EXPECT_EQ(m_tracer.Texts(), expected);
  for (const auto& line : m_tracer.Lines()) EXPECT_EQ(line.level, 700u);
  Drop();
  // Destruction releases every item.
  EXPECT_EQ(first.Refs(), 1u);
  EXPECT_EQ(failing.Refs(), 1u);
}

TEST_F(AdditionalDataRegistryTest, AnIdWithoutAnItemIsNotFound) {
  ItemDouble& item = Item();
  ASSERT_EQ(registrar()->RegisterItem(0x224BA655, &item), 0);
  EXPECT_EQ(provider()->GetAdditionalData(0x0490077B, nullptr), static_cast<oru::result_t>(0x8000004C));
  EXPECT_TRUE(item.targets.empty());
  const std::vector<std::string> texts = m_tracer.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "Additional data for id: 0x0490077b required.");
  EXPECT_EQ(texts[2], "Provider {76547963} not found");
  Drop();
}

TEST_F(AdditionalDataRegistryTest, ASecondRegistrationReplacesAndReleasesTheFirst) {
  ItemDouble& first = Item();
  ItemDouble& second = Item();
  ASSERT_EQ(registrar()->RegisterItem(5, &first), 0);
  ASSERT_EQ(registrar()->RegisterItem(5, &second), 0);
  EXPECT_EQ(first.Refs(), 1u);
  EXPECT_EQ(second.Refs(), 2u);
  EXPECT_EQ(provider()->GetAdditionalData(5, nullptr), 0);
  EXPECT_TRUE(first.targets.empty());
  EXPECT_EQ(second.targets.size(), 1u);
  // The same item again keeps one reference.
  ASSERT_EQ(registrar()->RegisterItem(5, &second), 0);
  EXPECT_EQ(second.Refs(), 2u);
  Drop();
  EXPECT_EQ(second.Refs(), 1u);
}

TEST_F(AdditionalDataRegistryTest, UnregisteringReleasesAndAnUnknownIdChangesNothing) {
  ItemDouble& a = Item();
  ItemDouble& b = Item();
  ItemDouble& c = Item();
  ASSERT_EQ(registrar()->RegisterItem(1, &a), 0);
  ASSERT_EQ(registrar()->RegisterItem(2, &b), 0);
  ASSERT_EQ(registrar()->RegisterItem(3, &c), 0);
  EXPECT_EQ(registrar()->UnregisterItem(99), 0);
  EXPECT_EQ(registrar()->UnregisterItem(2), 0);
  EXPECT_EQ(b.Refs(), 1u);
  EXPECT_EQ(provider()->GetAdditionalData(2, nullptr), static_cast<oru::result_t>(0x8000004C));
  const oru::types::serid_t ids[] = {3, 42, 1};
  EXPECT_EQ(registrar()->UnregisterItems(ids, ids + 3), 0);
  EXPECT_EQ(a.Refs(), 1u);
  EXPECT_EQ(c.Refs(), 1u);
  EXPECT_EQ(registrar()->UnregisterItems(ids, ids), 0);
  std::vector<std::string> texts = m_tracer.Texts();
  texts.erase(texts.begin(), texts.begin() + 3);
  const std::vector<std::string> expected = {
      "UnregisterItem, serid_t: 99",
      "UnregisterItem, serid_t: 2",
      "Additional data for id: 0x00000002 required.",
      "Provider {2} not found",
      "UnregisterItems, id: 3",
      "UnregisterItems, id: 42",
      "UnregisterItems, id: 1",
  };
  EXPECT_EQ(texts, expected);
}

TEST_F(AdditionalDataRegistryTest, AnItemMayRegisterAndUnregisterFromInsideFill) {
  ItemDouble& inner = Item();
  ItemDouble& outer = Item();
  outer.during_fill = [&] {
    EXPECT_EQ(registrar()->RegisterItem(9, &inner), 0);
    // Removing itself while the request runs: the request's reference
    // keeps it alive.
    EXPECT_EQ(registrar()->UnregisterItem(8), 0);
    EXPECT_EQ(outer.Refs(), 2u);
  };
  ASSERT_EQ(registrar()->RegisterItem(8, &outer), 0);
  EXPECT_EQ(provider()->GetAdditionalData(8, nullptr), 0);
  EXPECT_EQ(outer.Refs(), 1u);
  EXPECT_EQ(provider()->GetAdditionalData(9, nullptr), 0);
  EXPECT_EQ(inner.targets.size(), 1u);
  Drop();
  EXPECT_EQ(inner.Refs(), 1u);
}

TEST_F(AdditionalDataRegistryTest, AnswersItsInterfacesAndRefusesOthers) {
  struct Case {
    oru::iid_t iid;
    void* expected;
  };
  const Case cases[] = {
      {0, static_cast<IAdditionalDataProvider*>(m_registry)},
      {0x9D19ED4C, static_cast<IAdditionalDataProvider*>(m_registry)},
      {0xAA4F6306, static_cast<IAdditionalDataRegistrar*>(m_registry)},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    ASSERT_EQ(m_registry->QueryInterface(c.iid, &out), 0) << std::hex << c.iid;
    EXPECT_EQ(out, c.expected);
    static_cast<oru::IObject*>(out)->Release();
  }
  // Both parts answer an unknown id alike: 0x80000001 and a cleared out.
  for (oru::IObject* const part : {static_cast<oru::IObject*>(provider()), static_cast<oru::IObject*>(registrar())}) {
    void* out = part;
    EXPECT_EQ(part->QueryInterface(0x12345678, &out), static_cast<oru::result_t>(0x80000001));
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_GT(oru::GetModuleObjectCount(), 0);
}

}  // namespace
}  // namespace bl_lib
