/*
 * Checks how actions and settings are kept per feature, mostly through a table of cases that each
 * run against a fresh Subject, which joins a host with one component. Actions are appended and
 * later erased from the front within a size budget, while settings are replaced by name. The nodes
 * of the tree are named by the hex digits of the feature's bytes, so listing features means
 * decoding node names. Cases compare the host's count of value writes before and after a call to
 * tell a rewrite from a call that wrote nothing. The remaining tests cover persistence, object
 * lifetime and a missing service storage.
 */
#include "core/persistence/feature_usage_storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doubles/service_storage_host.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_object_count.h"

namespace bl_storage {
namespace {

using oru::test::ServiceStorageHost;
using oru::test::TempFolder;

// Goes by the stored length, not by a terminator, so keys of arbitrary bytes come through whole.
std::string Text(const oru::string8_t& text) { return std::string(text.data(), text.size()); }
oru::string8_t S(const std::string& text) { return oru::string8_t(text.data(), static_cast<uint32_t>(text.size())); }

std::vector<std::string> Texts(const oru::vector_t<oru::string8_t>& texts) {
  std::vector<std::string> out;
  for (const oru::string8_t& text : texts) out.push_back(Text(text));
  return out;
}

// Keeps the stored order, which the replacement case depends on.
std::vector<std::pair<std::string, std::string>> Items(const FeatureUsageStatisticsSettings& settings) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const FeatureUsageSettingsItem& item : settings.settings) out.emplace_back(Text(item.Name), Text(item.Value));
  return out;
}

FeatureUsageSettingsItem Item(const std::string& name, const std::string& value) { return {S(name), S(value)}; }

// A component made as its class factory makes it, over a host of its own.
struct Subject {
  // On failure the pointer stays null, and the destructor and the test both check for that.
  explicit Subject(const TempFolder& folder) : host(folder) {
    EXPECT_EQ(oru::CreateLocatorObject(host.locator(), &storage), 0);
  }
  // The body runs before the members are destroyed, so the component is released while its host
  // still exists.
  ~Subject() {
    if (storage != nullptr) storage->Release();
  }
  // Calls written with the arrow go through the interface; the cases reach the host and its
  // counters as plain members.
  IFeatureUsageStorage* operator->() const { return storage; }

  ServiceStorageHost host;
  FeatureUsageStorage* storage = nullptr;
};

struct Case {
  const char* name;
  // Returns nothing because a failed ASSERT leaves the function with a bare return; it ends that
  // case and the loop goes on to the next.
  std::function<void(Subject&)> run;
};

const Case kCases[] = {
    {"AddStatisticsForANewFeatureMakesItsNodesAndGivesTheActionsSize",
     [](Subject& s) {
       uint32_t total = 0;
       s->AddStatistics(S("f"), S("abc"), &total);
       // The total is the size of the action texts alone: 3 for "abc", then 3 + 2 = 5 with "de".
       // The feature's name is not counted.
       EXPECT_EQ(total, 3u);
       // The node name is the key in hex: "f" is the byte 0x66.
       EXPECT_TRUE(s.host.Node({"BLRoot", "FeatureUsageStatistics", "66", "Content"}));
       s->AddStatistics(S("f"), S("de"), &total);
       EXPECT_EQ(total, 5u);
       EXPECT_EQ(s->GetStatisticsSize(S("f")), 5u);
       FeatureUsageStatisticsActions actions;
       ASSERT_TRUE(s->GetStatistics(S("f"), &actions));
       EXPECT_EQ(Text(actions.name), "f");
       EXPECT_EQ(Texts(actions.actions), (std::vector<std::string>{"abc", "de"}));
     }},
    {"RemoveSentStatisticsUnderTheFirstActionsSizeErasesNothingButRewrites",
     [](Subject& s) {
       uint32_t total = 0;
       s->AddStatistics(S("f"), S("abc"), &total);
       s->AddStatistics(S("f"), S("de"), &total);
       // Taken after both additions, so the difference below belongs to the removal alone.
       const uint32_t writes = s.host.value_writes();
       uint32_t remaining = 0;
       // A budget of 2 is less than the 3 of "abc", so nothing goes and 5 remain, yet the record
       // is still written once.
       s->RemoveSentStatistics(S("f"), 2, &remaining);
       EXPECT_EQ(remaining, 5u);
       EXPECT_EQ(s.host.value_writes(), writes + 1);
       FeatureUsageStatisticsActions actions;
       ASSERT_TRUE(s->GetStatistics(S("f"), &actions));
       EXPECT_EQ(Texts(actions.actions), (std::vector<std::string>{"abc", "de"}));
     }},
    {"RemoveSentStatisticsErasesTheLeadingActionsWithinTheBudget",
     [](Subject& s) {
       uint32_t total = 0;
       for (const char* action : {"ab", "cd", "efg", "h"}) s->AddStatistics(S("f"), S(action), &total);
       uint32_t remaining = 0;
       // 2 + 2 fit, 3 more would not: "h" stays behind "efg" although it fits.
       s->RemoveSentStatistics(S("f"), 6, &remaining);
       // The four actions hold 2 + 2 + 3 + 1 = 8; erasing the first two leaves 4.
       EXPECT_EQ(remaining, 4u);
       FeatureUsageStatisticsActions actions;
       ASSERT_TRUE(s->GetStatistics(S("f"), &actions));
       EXPECT_EQ(Texts(actions.actions), (std::vector<std::string>{"efg", "h"}));
       // A budget larger than what is left empties the list and does not underflow: the remainder
       // is 0.
       s->RemoveSentStatistics(S("f"), 100, &remaining);
       EXPECT_EQ(remaining, 0u);
       EXPECT_EQ(s->GetStatisticsSize(S("f")), 0u);
     }},
    {"RemoveSentStatisticsOfAMissingFeatureChangesNothing",
     [](Subject& s) {
       uint32_t remaining = 77;
       s->RemoveSentStatistics(S("none"), 10, &remaining);
       // Without a record the output is not touched, so a caller must set it beforehand. The size
       // of a missing feature is 0, the same as that of an emptied one.
       EXPECT_EQ(remaining, 77u);
       EXPECT_EQ(s.host.value_writes(), 0u);
       EXPECT_EQ(s->GetStatisticsSize(S("none")), 0u);
     }},
    {"SetSettingTwiceWithOneNameKeepsTheSecondValue",
     [](Subject& s) {
       EXPECT_EQ(s->SetSetting(S("f"), Item("n", "1")), 0);
       EXPECT_EQ(s->SetSetting(S("f"), Item("m", "x")), 0);
       EXPECT_EQ(s->SetSetting(S("f"), Item("n", "2")), 0);
       FeatureUsageStatisticsSettings settings;
       ASSERT_TRUE(s->GetSettings(S("f"), &settings));
       EXPECT_EQ(Text(settings.name), "f");
       // The second "n" takes the place of the first instead of going to the end, so "m" stays
       // second.
       EXPECT_EQ(Items(settings), (std::vector<std::pair<std::string, std::string>>{{"n", "2"}, {"m", "x"}}));
     }},
    {"RemoveSettingOfAnAbsentNameIsFalseAndWritesNothing",
     [](Subject& s) {
       EXPECT_FALSE(s->RemoveSetting(S("f"), S("n")));  // no record at all
       EXPECT_EQ(s->SetSetting(S("f"), Item("n", "1")), 0);
       const uint32_t writes = s.host.value_writes();
       EXPECT_FALSE(s->RemoveSetting(S("f"), S("other")));
       EXPECT_EQ(s.host.value_writes(), writes);
       EXPECT_TRUE(s->RemoveSetting(S("f"), S("n")));
       EXPECT_EQ(s.host.value_writes(), writes + 1);
       FeatureUsageStatisticsSettings settings;
       // Removing the last setting leaves a record with an empty list: the read still succeeds,
       // unlike for a feature that has no record.
       ASSERT_TRUE(s->GetSettings(S("f"), &settings));
       EXPECT_TRUE(settings.settings.size() == 0);
     }},
    {"ListKeysReturnsKeysOfAnyBytesUnchanged",
     [](Subject& s) {
       uint32_t total = 0;
       // 0xC3 opens a two-byte UTF-8 sequence that never follows, so this key is not valid text
       // and would suffer in any text conversion.
       s->AddStatistics(S("\x05\xC3"), S("x"), &total);
       s->AddStatistics(S("ab"), S("y"), &total);
       auto store = s.host.Node({"BLRoot", "FeatureUsageStatistics"});
       ASSERT_TRUE(store);
       // Two lower-case digits stand for each byte, the high half first: 0x05 gives "05" and "ab"
       // gives "6162".
       EXPECT_EQ(ServiceStorageHost::ChildNames(store.get()), (std::vector<std::string>{"05c3", "6162"}));
       oru::vector_t<oru::string8_t> features;
       ASSERT_TRUE(s->GetStatisticsFeatures(&features));
       EXPECT_EQ(Texts(features), (std::vector<std::string>{"ab", "\x05\xC3"}));  // last node first
     }},
    {"ListKeysListsKeysLongerThanANameBufferOf255",
     [](Subject& s) {
       // The key itself is under 255, but its node name takes 200 * 2 = 400 characters.
       const std::string key(200, 'k');
       uint32_t total = 0;
       s->AddStatistics(S(key), S("v"), &total);
       oru::vector_t<oru::string8_t> features;
       ASSERT_TRUE(s->GetStatisticsFeatures(&features));
       EXPECT_EQ(Texts(features), (std::vector<std::string>{key}));
     }},
    {"ListKeysSkipsNodesNoKeyNamesAndIsFalseWhenEmpty",
     [](Subject& s) {
       oru::vector_t<oru::string8_t> features;
       // A listing clears its output even when it returns false, in contrast to GetStatistics and
       // GetSettings, which leave theirs alone.
       features.push_back(S("stale"));
       EXPECT_FALSE(s->GetStatisticsFeatures(&features));
       EXPECT_TRUE(features.size() == 0);
       auto store = s.host.Node({"BLRoot", "FeatureUsageStatistics"});
       ASSERT_TRUE(store);
       // None of these can come from a key: "zz" has no hex digits, "616" has an odd length, and
       // "6A" uses an upper-case digit where keys are written in lower case.
       for (const char* name : {"zz", "616", "6A"}) {
         oru::objptr_t<oru::IStorage> child;
         ASSERT_EQ(store->CreateChild(name, child.put()), 0);
       }
       // Three children exist, but the answer depends on decoded keys and not on the number of
       // nodes.
       EXPECT_FALSE(s->GetStatisticsFeatures(&features));
       uint32_t total = 0;
       s->AddStatistics(S("k"), S("v"), &total);
       ASSERT_TRUE(s->GetStatisticsFeatures(&features));
       EXPECT_EQ(Texts(features), (std::vector<std::string>{"k"}));
     }},
    {"RemoveFeatureDropsBothRecords",
     [](Subject& s) {
       uint32_t total = 0;
       s->AddStatistics(S("f"), S("abc"), &total);
       EXPECT_EQ(s->SetSetting(S("f"), Item("n", "1")), 0);
       s->AddStatistics(S("g"), S("z"), &total);
       s->RemoveFeature(S("f"));
       FeatureUsageStatisticsActions actions;
       EXPECT_FALSE(s->GetStatistics(S("f"), &actions));
       FeatureUsageStatisticsSettings settings;
       EXPECT_FALSE(s->GetSettings(S("f"), &settings));
       // The neighbour keeps its one byte, so the removal is limited to the named feature.
       EXPECT_EQ(s->GetStatisticsSize(S("g")), 1u);
       s->RemoveFeature(S("never"));  // no error
     }},
    {"AFailedReadLeavesTheOutputAlone",
     [](Subject& s) {
       FeatureUsageStatisticsActions actions;
       actions.name = S("kept");
       EXPECT_FALSE(s->GetStatistics(S("f"), &actions));
       EXPECT_EQ(Text(actions.name), "kept");
       FeatureUsageStatisticsSettings settings;
       settings.settings.push_back(Item("a", "b"));
       EXPECT_FALSE(s->GetSettings(S("f"), &settings));
       EXPECT_EQ(Items(settings).size(), 1u);
     }},
};

TEST(FeatureUsageStorageTest, Behaviours) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case keeps the write counts and the node lists independent of
    // the order of the table.
    TempFolder folder;
    Subject subject(folder);
    ASSERT_NE(subject.storage, nullptr);
    c.run(subject);
  }
}

TEST(FeatureUsageStorageTest, RecordsOutliveTheComponentAndItsHost) {
  TempFolder folder;
  {
    Subject first(folder);
    uint32_t total = 0;
    first->AddStatistics(S("f"), S("abc"), &total);
    EXPECT_EQ(first->SetSetting(S("f"), Item("n", "1")), 0);
  }
  // The first component and its host are gone by now, so the 3 bytes and the setting can come only
  // from the folder.
  Subject second(folder);
  EXPECT_EQ(second->GetStatisticsSize(S("f")), 3u);
  FeatureUsageStatisticsSettings settings;
  ASSERT_TRUE(second->GetSettings(S("f"), &settings));
  EXPECT_EQ(Items(settings), (std::vector<std::pair<std::string, std::string>>{{"n", "1"}}));
}

TEST(FeatureUsageStorageTest, AnswersItsInterfaceAndCountsWhileAlive) {
  TempFolder folder;
  // Taken before the host is made; both the host and the component are gone when the count is
  // compared again.
  const int32_t before = oru::GetModuleObjectCount();
  {
    Subject subject(folder);
    ASSERT_NE(subject.storage, nullptr);
    EXPECT_GT(oru::GetModuleObjectCount(), before);
    void* out = nullptr;
    ASSERT_EQ(subject.storage->QueryInterface(0x8F0D2A22, &out), 0);
    EXPECT_EQ(out, static_cast<IFeatureUsageStorage*>(subject.storage));
    subject.storage->Release();
    out = reinterpret_cast<void*>(1);
    // This is the id the bundle storage answers to. The refusal adds no reference, so the
    // destructor's Release is the last one.
    EXPECT_EQ(subject.storage->QueryInterface(0x261FE434, &out), static_cast<oru::result_t>(0x80000001));
  }
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
}

TEST(FeatureUsageStorageTest, WithoutAServiceStorageConstructionFails) {
  TempFolder folder;
  ServiceStorageHost host(folder);
  // A locator that answers everything but the service storage.
  struct Without : oru::UncountedObjectImpl<oru::IServiceLocator> {
    explicit Without(oru::IServiceLocator* inner) : inner(inner) {}
    oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) override {
      // Refuses this one interface and passes the rest on, so the failure below has a single
      // cause.
      if (iid == oru::IStorage::iid) return static_cast<oru::result_t>(0x80000001);
      return inner->GetInterface(iid, clsid, out);
    }
    // The object lives on the stack and must not be deleted through its interface.
    void DeleteThis() override {}
    oru::IServiceLocator* inner;
  } without(host.locator());
  FeatureUsageStorage* storage = nullptr;
  // The locator's own result reaches the caller, and the output stays null.
  EXPECT_EQ(oru::CreateLocatorObject(&without, &storage), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(storage, nullptr);
}

}  // namespace
}  // namespace bl_storage
