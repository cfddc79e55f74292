#include "agreements/settings_upgrader.h"

#include <gtest/gtest.h>

#include "doubles/agreements_fixture.h"
#include "runtime/result.h"

namespace licensing::agreements {
namespace {

using oru::test::AgreementsFixture;
using oru::test::UpgradeSourceDouble;
using oru::test::UpgradeTargetDouble;

class AgreementsSettingsUpgraderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(oru::CreateLocatorObject(&host.locator, &upgrader), 0); }
  void TearDown() override { upgrader->Release(); }

  AgreementsFixture host;
  SettingsUpgrader* upgrader = nullptr;
  UpgradeSourceDouble previous, source;
  UpgradeTargetDouble target;
};

TEST_F(AgreementsSettingsUpgraderTest, TheManagersSettingsGoFromTheSourceToTheTargetUnchanged) {
  AgreementsManagerSettings settings = host.built_in;
  const oru::SerObjDescriptor* descriptor = oru::SerObjDescriptorImpl<AgreementsManagerSettings>::GetDescriptor();
  source.Put(u"AgreementsManager", &settings, descriptor);
  EXPECT_EQ(upgrader->Upgrade(0, &previous, &source, &target), 0);
  EXPECT_EQ(source.asked, (std::vector<std::u16string>{u"AgreementsManager"}));
  EXPECT_TRUE(previous.asked.empty());
  ASSERT_EQ(target.written.count(u"AgreementsManager"), 1u);
  EXPECT_EQ(target.written[u"AgreementsManager"].first, &settings);
  EXPECT_EQ(target.written[u"AgreementsManager"].second, descriptor);
  EXPECT_EQ(host.LinesWith("licensing::agreements::SettingsUpgrader::Upgrade").size(), 1u);
}

TEST_F(AgreementsSettingsUpgraderTest, ASourceWithoutTheSettingsFailsAndTheTargetIsUntouched) {
  const struct {
    oru::result_t failure;
    const char* text;
  } cases[] = {{0, "Failed to get settings for AgreementsManager (0x80010102"},
               {oru::MakeResult(0x80000063), "Failed to get settings for AgreementsManager (0x80000063"}};
  for (const auto& c : cases) {
    UpgradeSourceDouble empty;
    if (c.failure < 0) empty.FailGet(c.failure);
    const oru::result_t expected = c.failure < 0 ? c.failure : oru::MakeResult(0x80010102);
    EXPECT_EQ(upgrader->Upgrade(0, &previous, &empty, &target), expected);
    EXPECT_TRUE(target.written.empty());
    EXPECT_EQ(host.LinesWith(c.text).size(), 1u) << c.text;
  }
}

}  // namespace
}  // namespace licensing::agreements
