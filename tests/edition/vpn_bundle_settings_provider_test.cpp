/*
 * Builds the bundle settings provider through its registration record and checks where it takes
 * the product type from. The product-started event sets off the work: a type in the bundle storage
 * is kept, otherwise a value in the persistent storage is used, and failing that the base
 * product's name is translated. The result is written to the bundle storage, where
 * GetBundleProductType finds it afterwards. Tests therefore set the doubles' fields before calling
 * Started. The upgrade tests need no start and pass two storage sets straight to Upgrade.
 */
#include "edition/vpn_bundle_settings_provider.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/storage_tree_double.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/variant.h"

namespace edition {
namespace {

using bl_lib::IProductStartedEvents;

// Bundle storage with one value, absent until a write succeeds or a test sets held. Reading an
// absent value returns false and leaves the output untouched.
class BundleStorageDouble final : public oru::UncountedObjectImpl<IBundleStandaloneStorage> {
 public:
  void Reserved3() override {}
  bool GetInstallationType(uint32_t* type) override {
    if (!held) return false;
    *type = value;
    return true;
  }
  bool SetInstallationType(uint32_t type) override {
    // Recorded before the refusal, so a test can count attempts that stored nothing.
    writes.push_back(type);
    if (refuse_writes) return false;
    held = true;
    value = type;
    return true;
  }

  bool held = false;
  uint32_t value = 0;
  bool refuse_writes = false;
  std::vector<uint32_t> writes;

 protected:
  void DeleteThis() override {}
};

// Answers with a failure until a test sets both answer and name. Failed calls are counted too, so
// asked at 0 proves that the base product was not consulted.
class BaseTypeDouble final : public oru::UncountedObjectImpl<IBaseProductType> {
 public:
  oru::result_t GetBaseProductType(oru::string8_t& type) override {
    ++asked;
    if (oru::Failed(answer)) return answer;
    type = oru::string8_t(name.c_str());
    return oru::sOk;
  }

  oru::result_t answer = oru::eNotFound;
  std::string name;
  int asked = 0;

 protected:
  void DeleteThis() override {}
};

class PersistentValueDouble final : public oru::UncountedObjectImpl<bl::IPersistentValue> {
 public:
  void Lock() override {}
  bool TryLock() override { return true; }
  void Unlock() override {}
  oru::result_t Set(const oru::variant_t& v) override {
    value = v;
    return oru::sOk;
  }
  const oru::variant_t& Get() override { return value; }

  oru::variant_t value;

 protected:
  void DeleteThis() override {}
};

// Answers the default for every key, or the value given for "BundleProductType".
class PersistentStorageDouble final : public oru::UncountedObjectImpl<bl::IPersistentStorage> {
 public:
  void Lock() override {}
  bool TryLock() override { return true; }
  void Unlock() override {}
  bl::IPersistentValue* GetValue(const std::string& node, const std::string& name, const oru::variant_t& default_value,
                                 bool) override {
    // Node and name are joined by one backslash, so an empty node gives a key that begins with the
    // backslash.
    asked.push_back(node + "\\" + name);
    // Each call refills the same value object, so a pointer from an earlier call shows the latest
    // answer.
    bundle.value = has_bundle ? oru::variant_t(bundle_value) : default_value;
    return &bundle;
  }
  bl::IPersistentStructure* GetStructure(const std::string&, const std::string&, const oru::anydescrptr_holder_t<>&,
                                         bool) override {
    return nullptr;
  }

  bool has_bundle = false;
  uint32_t bundle_value = 0;
  std::vector<std::string> asked;
  PersistentValueDouble bundle;

 protected:
  void DeleteThis() override {}
};

class BundleSettingsTest : public ::testing::Test {
 protected:
  // The doubles are handed over by address and are already built when this body runs. The logic
  // comes from the registration's creator, so the record itself is tested along with the class.
  BundleSettingsTest() {
    setting.core.Provide(bl::IPersistentStorage::iid, &persistent);
    setting.core.Provide(IBaseProductType::iid, &base);
    setting.locator.Provide(IBundleStandaloneStorage::iid, &bundle);
    product_platform::ILogic* made = nullptr;
    kVpnBundleSettingsProviderRegistration.creator(&made, setting.context);
    logic = made;
    logic->AcquireDependencies();
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IVpnBundleProvider::iid, &raw), 0);
    // Cast before the next query, which reuses raw.
    provider = static_cast<IVpnBundleProvider*>(raw);
    EXPECT_EQ(logic->QueryInterface(IPersistentStorageUpgrader::iid, &raw), 0);
    upgrader = static_cast<IPersistentStorageUpgrader*>(raw);
  }
  // Gives back the two references from QueryInterface and then the one from the creator. This body
  // runs before the members are destroyed, so the doubles still exist when the logic lets go of
  // them.
  ~BundleSettingsTest() override {
    provider->Release();
    upgrader->Release();
    logic->Release();
  }

  // Tests may fire this more than once; each start goes through the search for the type again.
  void Started() {
    product_platform::FireEvent(bus[IProductStartedEvents::iid], &IProductStartedEvents::OnProductStarted, true);
  }
  // Takes lines of exactly this level, in the order traced, so a test can compare the full
  // sequence.
  std::vector<std::string> Lines(uint32_t level) const {
    std::vector<std::string> lines;
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == level) lines.push_back(line.text);
    }
    return lines;
  }
  bool Traced(uint32_t level, const std::string& text) const {
    for (const std::string& line : Lines(level)) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  product_platform::test::LogicTestSetting setting;
  // Built on the setting's locator, so it has to be declared after setting.
  product_platform::test::EventBus bus{setting.locator, {IProductStartedEvents::iid}};
  PersistentStorageDouble persistent;
  BaseTypeDouble base;
  BundleStorageDouble bundle;
  product_platform::ILogic* logic = nullptr;
  IVpnBundleProvider* provider = nullptr;
  IPersistentStorageUpgrader* upgrader = nullptr;
};

// Only the beginnings of the id lists are compared, so entries that follow these do not fail the
// test.
TEST_F(BundleSettingsTest, TheRecordNeedsTheStorageAndTheBaseTypeAndWaitsForTheStart) {
  const product_platform::LogicRegistration& r = kVpnBundleSettingsProviderRegistration;
  EXPECT_EQ(r.clsid, 0x061AD947u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xE2E06DE0, 0xF0279324}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x9F594A22, 0x2D08D87C}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xCDFA4100}));
}

// The storage double is already in the locator, but the provider does not use it until the start
// event. The 5 shows that a failed call leaves the output alone.
TEST_F(BundleSettingsTest, BeforeTheStartThereIsNoBundleStorage) {
  int32_t type = 5;
  EXPECT_LT(provider->GetBundleProductType(&type), 0);
  EXPECT_EQ(type, 5);
}

// A failed answer and the name "standalone" both give 0, while a name without a number gives
// 0xFFFFFFFF and a trace line. Read back through the signed output, 0xFFFFFFFF becomes -1, hence
// the cast in the comparison.
TEST_F(BundleSettingsTest, AnUnknownTypeIsTakenFromTheBaseProduct) {
  const struct {
    oru::result_t answer;
    std::string name;
    uint32_t written;
  } cases[] = {{oru::eNotFound, "", 0},  {oru::sOk, "dru", 1},   {oru::sOk, "trq", 2},
               {oru::sOk, "vesk", 8},    {oru::sOk, "wob", 65},  {oru::sOk, "lumo", 81},
               {oru::sOk, "hov", 0xFFFFFFFF}, {oru::sOk, "standalone", 0}, {oru::sOk, "nonsense", 0xFFFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the type written by the case before would count as known and be kept, and the
    // base product would not be asked.
    bundle.held = false;
    bundle.writes.clear();
    base.answer = c.answer;
    base.name = c.name;
    Started();
    EXPECT_EQ(bundle.writes, std::vector<uint32_t>{c.written});
    int32_t type = 0;
    EXPECT_EQ(provider->GetBundleProductType(&type), 0);
    EXPECT_EQ(type, static_cast<int32_t>(c.written));
  }
  EXPECT_TRUE(Traced(300, "Unknown bundleProductType: hov"));
  EXPECT_TRUE(Traced(300, "Unknown bundleProductType: nonsense"));
  EXPECT_EQ(persistent.asked.front(), "\\BundleProductType");
}

TEST_F(BundleSettingsTest, AKnownTypeIsKept) {
  bundle.held = true;
  bundle.value = 65;
  Started();
  EXPECT_TRUE(bundle.writes.empty());
  EXPECT_EQ(base.asked, 0);
  EXPECT_TRUE(Traced(700, "ReadBundle value:65"));
  EXPECT_TRUE(Traced(700, "BundleProductType is 65"));
}

// The bundle storage is empty here, so its read fails first; the 8 from the persistent storage is
// then copied over, and the base product's name is not needed.
TEST_F(BundleSettingsTest, TheTypeAnEarlierInstallationLeftIsWrittenWithoutAskingTheBaseProduct) {
  persistent.has_bundle = true;
  persistent.bundle_value = 8;
  Started();
  EXPECT_EQ(bundle.writes, std::vector<uint32_t>{8});
  EXPECT_EQ(base.asked, 0);
  EXPECT_TRUE(Traced(700, "ReadBundle error"));
  EXPECT_TRUE(Traced(700, "WriteBundleToSettings value:8"));
}

// The base product fails too, so the refused value is 0. GetBundleProductType still returns
// success but gives -1, which shows that the refused 0 was not remembered.
TEST_F(BundleSettingsTest, ARefusedWriteIsTracedAndNotRetried) {
  bundle.refuse_writes = true;
  Started();
  EXPECT_EQ(bundle.writes.size(), 1u);
  EXPECT_TRUE(Traced(700, "WriteBundleToSettings error"));
  int32_t type = 0;
  EXPECT_EQ(provider->GetBundleProductType(&type), 0);
  EXPECT_EQ(type, -1);
}

// The target has its storage but no child nodes, so those found after the upgrade were made by it.
// The trace is compared as a whole, so an extra line at level 700 would fail the test.
TEST_F(BundleSettingsTest, UpgradeCopiesTheBundleNodeWhenBothInstallationsHaveIt) {
  oru::test::StorageTreeNode source{"old"};
  oru::test::StorageTreeNode target{"new"};
  source.Add("BundleStandaloneRootNode").Add("BundleInstalationType").Put("Value", oru::variant_t(uint32_t{65}));
  oru::test::StorageSetDouble old_set;
  oru::test::StorageSetDouble new_set;
  old_set.Give(bl_storage::kBundleStandaloneStorageClassId, &source);
  new_set.Give(bl_storage::kBundleStandaloneStorageClassId, &target);
  EXPECT_EQ(upgrader->Upgrade(&old_set, &new_set), 0);
  ASSERT_NE(target.Child("BundleStandaloneRootNode"), nullptr);
  ASSERT_NE(target.Child("BundleStandaloneRootNode")->Child("BundleInstalationType"), nullptr);
  EXPECT_EQ(Lines(700), (std::vector<std::string>{
                            "bl\t[VpnBundleSettingsProvider]\tStart bundle storage upgrade",
                            "bl\t[VpnBundleSettingsProvider]\tFound bl.BundleStandaloneStorage in both old and new storage",
                            "bl\t[VpnBundleSettingsProvider]\tBundle storage upgraded"}));
}

// The new set holds no bundle storage at all. Upgrade still returns 0 and stops after its first
// trace line, so a missing side is not an error.
TEST_F(BundleSettingsTest, UpgradeWithTheNodeOnlyInTheOldInstallationCopiesNothing) {
  oru::test::StorageTreeNode source{"old"};
  source.Add("BundleStandaloneRootNode");
  oru::test::StorageSetDouble old_set;
  oru::test::StorageSetDouble new_set;
  old_set.Give(bl_storage::kBundleStandaloneStorageClassId, &source);
  EXPECT_EQ(upgrader->Upgrade(&old_set, &new_set), 0);
  EXPECT_EQ(Lines(700), (std::vector<std::string>{"bl\t[VpnBundleSettingsProvider]\tStart bundle storage upgrade"}));
}

}  // namespace
}  // namespace edition
