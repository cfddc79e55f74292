/*
 * Checks VpnClientCapability, which hands on the region list of IRegionsInfo and reads and writes
 * the recommended-settings flag through the settings store. RegionsListDouble scripts the list or
 * its failure, and the store counts writes and can be made to fail on reading or on writing. The
 * fixture registers both before it creates the capability. Each test changes the doubles and calls
 * again on the same object, so it also shows that the answers follow the current state.
 */
#include "vpn/vpn_client_capability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/object_impl.h"
#include "vpn/vpn_client_sources.h"

namespace vpn {
namespace {

class RegionsListDouble final : public oru::UncountedObjectImpl<IRegionsInfo> {
 public:
  oru::result_t SetUserSelectedRegion(const oru::string8_t&) override { return oru::eNotImplemented; }
  oru::result_t GetUserSelectedAllowableRegion(oru::string8_t*) override { return oru::eNotImplemented; }
  oru::result_t GetRegions(RegionList* regions) override {
    if (answer < 0) return answer;
    // Every entry gets the flag 1, which the region test expects to find unchanged in the list
    // handed on.
    for (const char* name : names) regions->push_back(RegionEntry{oru::string8_t(name), 1});
    return oru::sOk;
  }
  std::vector<const char*> names;
  oru::result_t answer = oru::sOk;

 protected:
  void DeleteThis() override {}
};

class VpnClientCapabilityTest : public ::testing::Test {
 protected:
  VpnClientCapabilityTest() {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IRegionsInfo::iid, &regions);
    locator.Provide(IServiceManager::iid, &store);
    EXPECT_EQ(oru::CreateLocatorObject(&locator, &capability), 0);
  }
  ~VpnClientCapabilityTest() override { capability->Release(); }

  // Collects the names as plain strings. The output starts with a stale entry, so a call that
  // appended without clearing would return it in front of the regions.
  std::vector<std::string> Available() {
    oru::vector_t<oru::string8_t> out;
    out.push_back(oru::string8_t("stale"));
    EXPECT_EQ(capability->GetAvailableRegions(&out), 0);
    std::vector<std::string> names;
    for (const oru::string8_t& name : out) names.emplace_back(name.c_str(), name.size());
    return names;
  }

  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeServiceLocator locator;
  RegionsListDouble regions;
  test::VpnSettingsStore store;
  VpnClientCapability* capability = nullptr;
};

TEST_F(VpnClientCapabilityTest, AnswersUnderBothIds) {
  for (const oru::iid_t iid : {0x3FD6FDDAu, 0x7CEC533Au}) {
    // The smart pointer takes the reference that QueryInterface returns and gives it back at the
    // end of each turn.
    oru::objptr_t<oru::IObject> answer;
    EXPECT_EQ(capability->QueryInterface(iid, answer.put_void()), 0) << iid;
  }
}

TEST_F(VpnClientCapabilityTest, TheRegionsHeldAreHandedOnInOrder) {
  regions.names = {"fr", "de"};
  EXPECT_EQ(Available(), (std::vector<std::string>{"fr", "de"}));
  RegionList list;
  bool all = false;
  EXPECT_EQ(capability->GetRegionsInfo(&list, &all), 0);
  EXPECT_TRUE(all);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].flag, 1);
  regions.names.clear();
  all = false;
  // The list still holds the two earlier entries here, so finding it empty shows that it was
  // cleared. The flag was set to false beforehand and is left alone when there are no regions.
  EXPECT_EQ(capability->GetRegionsInfo(&list, &all), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(all) << "no list held: the flag stays";
  regions.answer = static_cast<oru::result_t>(0x80000005);
  // A failure of the region source comes back with its own code from both getters.
  EXPECT_EQ(capability->GetRegionsInfo(&list, &all), static_cast<oru::result_t>(0x80000005));
  oru::vector_t<oru::string8_t> out;
  EXPECT_EQ(capability->GetAvailableRegions(&out), static_cast<oru::result_t>(0x80000005));
}

TEST_F(VpnClientCapabilityTest, TheRecommendedSettingsAreWrittenOnlyWhenTheyChange) {
  store.stored.useRecommendedSettings = true;
  // Answers 0 while the stored flag is true and 1 once it is false, so both answers are successes
  // and differ only in value.
  EXPECT_EQ(capability->CheckRecommendedSettings(), 0);
  EXPECT_EQ(capability->SetupRecommendedSettings(true), 0);
  // The stored value was true already, so asking for true reads the settings but writes nothing.
  EXPECT_EQ(store.writes, 0u);
  EXPECT_EQ(capability->SetupRecommendedSettings(false), 0);
  EXPECT_EQ(store.writes, 1u);
  EXPECT_FALSE(store.stored.useRecommendedSettings);
  EXPECT_EQ(capability->CheckRecommendedSettings(), 1);
  store.set_failure = static_cast<oru::result_t>(0x80000005);
  // The stored flag is false by now, so true is a real change and reaches the write that fails.
  EXPECT_EQ(capability->SetupRecommendedSettings(true), static_cast<oru::result_t>(0x80000005));
}

TEST_F(VpnClientCapabilityTest, ASettingsFailureNamesTheServiceAndAnswersItsCode) {
  constexpr oru::result_t kRefused = static_cast<oru::result_t>(0x80000055);
  const struct {
    bool reading;  // else the store fails
    const char* text;
  } cases[] = {{true, "\"Can't get service settings\" 'bl.VpnClientLogic'"},
               {false, "\"Can't set service settings\" 'bl.VpnClientLogic'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Drops the lines of the case before, so the text must come from this one.
    tracer.ClearRecords();
    // One of the two steps fails in each case: the read when reading is true, otherwise the write.
    store.failure = c.reading ? kRefused : oru::sOk;
    store.set_failure = c.reading ? oru::sOk : kRefused;
    // Set back to true so that asking for false is a change; without one the write, and its
    // failure, would not happen.
    store.stored.useRecommendedSettings = true;
    EXPECT_EQ(capability->SetupRecommendedSettings(false), kRefused);
    const std::vector<std::string> texts = tracer.Texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.find(c.text) != std::string::npos; }));
    // Neither failure may alter the stored value: a failed read stops before the write, and a
    // failed write stores nothing.
    EXPECT_TRUE(store.stored.useRecommendedSettings);
  }
}

}  // namespace
}  // namespace vpn
