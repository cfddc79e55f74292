#include "core/first_start/product_settings_upgrader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/objptr.h"

namespace bl_lib {
namespace {

struct UpgradeCall {
  oru::string16_t path;
  uint32_t kind;
  uint32_t flags;
};

// What the upgrader double saw and answers; one test at a time.
struct UpgraderScript {
  int made = 0;
  bool make = true;
  oru::result_t answer = 0;
  std::vector<UpgradeCall> calls;
  int destroyed = 0;
};
UpgraderScript* g_script = nullptr;

class UpgraderDouble final : public SettingsUpgrader {
 public:
  ~UpgraderDouble() override { ++g_script->destroyed; }
  oru::result_t Upgrade(const oru::string16_t& path, uint32_t kind, uint32_t flags) override {
    g_script->calls.push_back({path, kind, flags});
    return g_script->answer;
  }
};

std::shared_ptr<SettingsUpgrader> MakeDouble(belvok::ObjectRef*) {
  ++g_script->made;
  if (!g_script->make) return nullptr;
  return std::make_shared<UpgraderDouble>();
}

class ProductSettingsUpgraderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script;
    SetSettingsUpgraderMaker(&MakeDouble);
    logic = oru::objptr_t<ProductSettingsUpgrader>(new ProductSettingsUpgrader(setting.context));
    void* raw = nullptr;
    ASSERT_EQ(logic->QueryInterface(IProductSettingsUpgrader::iid, &raw), 0);
    upgrader = oru::objptr_t<IProductSettingsUpgrader>(static_cast<IProductSettingsUpgrader*>(raw));
  }
  void TearDown() override {
    SetSettingsUpgraderMaker(nullptr);
    g_script = nullptr;
  }

  UpgraderScript script;
  product_platform::test::LogicTestSetting setting;
  oru::objptr_t<ProductSettingsUpgrader> logic;
  oru::objptr_t<IProductSettingsUpgrader> upgrader;
};

TEST_F(ProductSettingsUpgraderTest, HandsFileAndModeToAFreshUpgrader) {
  for (const uint32_t mode : {0u, 2u}) {
    EXPECT_EQ(upgrader->Upgrade(u"/data/old.cfg", mode), 0);
  }
  EXPECT_EQ(script.made, 2);
  EXPECT_EQ(script.destroyed, 2);
  ASSERT_EQ(script.calls.size(), 2u);
  EXPECT_EQ(script.calls[0].path, oru::string16_t(u"/data/old.cfg"));
  EXPECT_EQ(script.calls[0].kind, 0u);
  EXPECT_EQ(script.calls[1].kind, 2u);
  EXPECT_EQ(script.calls[1].flags, 0u);
  EXPECT_EQ(setting.CountContaining("Upgrade failed"), 0u);
}

TEST_F(ProductSettingsUpgraderTest, RefusedRequestsMakeNoUpgrader) {
  const struct {
    const char16_t* path;
    uint32_t mode;
  } cases[] = {{u"", 0}, {u"", 2}, {u"/data/old.cfg", 1}, {u"/data/old.cfg", 3}, {u"/data/old.cfg", 0xFFFFFFFF}};
  for (const auto& c : cases) {
    EXPECT_EQ(upgrader->Upgrade(c.path, c.mode), static_cast<oru::result_t>(0x80000046)) << c.mode;
  }
  EXPECT_EQ(script.made, 0);
  EXPECT_EQ(setting.CountContaining("Upgrade failed"), 0u);
}

TEST_F(ProductSettingsUpgraderTest, UpgraderFailureReturnsItsCodeAfterTrace) {
  script.answer = static_cast<oru::result_t>(0x80000055);
  EXPECT_EQ(upgrader->Upgrade(u"/data/old.cfg", 0), static_cast<oru::result_t>(0x80000055));
  EXPECT_EQ(script.destroyed, 1);
  EXPECT_EQ(setting.CountContaining("Upgrade failed"), 1u);
  const std::vector<std::string> lines = setting.Lines(300);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("bl\t[ProductSettingsUpgrader]\tUpgrade failed", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("upgrader_component(37)"), std::string::npos) << lines[0];
}

TEST_F(ProductSettingsUpgraderTest, PositiveUpgraderAnswerIsSuccess) {
  script.answer = 1;
  EXPECT_EQ(upgrader->Upgrade(u"/data/old.cfg", 2), 0);
}

TEST_F(ProductSettingsUpgraderTest, NoUpgraderIsAFailedCheck) {
  script.make = false;
  const oru::result_t made_none = upgrader->Upgrade(u"/data/old.cfg", 0);
  EXPECT_EQ(made_none, static_cast<oru::result_t>(0x80000072));
  SetSettingsUpgraderMaker(nullptr);
  EXPECT_EQ(upgrader->Upgrade(u"/data/old.cfg", 0), made_none);
  EXPECT_EQ(script.made, 1);
  EXPECT_EQ(setting.CountContaining("Upgrade failed"), 2u);
  EXPECT_TRUE(setting.HasLine(300,
                              "bl\t[ProductSettingsUpgrader]\tUpgrade failedCheckFailedException - . At "
                              "tolvan/zad_platform/src/bl_lib/upgrade/core/upgrader_component(35)"));
}

TEST(ProductSettingsUpgraderRegistrationTest, PublishesItsInterfaceOnly) {
  const LogicRegistration& r = kProductSettingsUpgraderRegistration;
  EXPECT_EQ(r.clsid, 0xEDDA2305u);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_EQ(r.optionalInterfaces, nullptr);
  EXPECT_EQ(r.exclusiveInterfaces, nullptr);
  ASSERT_NE(r.publishedInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0x078D9945}));
  EXPECT_NE(r.creator, nullptr);
}

TEST(MonotonicTimeTest, NeverGoesBack) {
  const int64_t first = timeout::Now();
  const int64_t second = timeout::Now();
  EXPECT_GE(first, 0);
  EXPECT_GE(second, first);
}

}  // namespace
}  // namespace bl_lib
