#include "belvok_host/profile_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/result.h"

namespace belvok_host {
namespace {

TEST(ProfileTableTest, KeepsProfilesInOrderAndFindsThemIgnoringAsciiCase) {
  ProfileTable table;
  table.Add({.name = "Protection", .components = "av"});
  table.Add({.name = "Updater", .enabled = false});
  table.Add({.name = "PROTECTION", .components = "core", .run_state = 3});  // replaces in place
  EXPECT_EQ(table.Names(), (std::vector<std::string>{"PROTECTION", "Updater"}));

  const auto found = table.Find("protection");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->components, "core");
  EXPECT_EQ(found->run_state, 3u);
  EXPECT_FALSE(table.Find("Protectio"));
  EXPECT_FALSE(table.Find("Prötection"));

  EXPECT_TRUE(table.SetEnabled("updater", true));
  EXPECT_TRUE(table.Find("Updater")->enabled);
  EXPECT_TRUE(table.SetRunState("Updater", 3));
  EXPECT_FALSE(table.SetRunState("Other", 3));
  EXPECT_TRUE(table.Remove("UPDATER"));
  EXPECT_FALSE(table.Remove("Updater"));
  EXPECT_EQ(table.Names(), (std::vector<std::string>{"PROTECTION"}));
}

TEST(ProfileTableTest, FailuresAreSetAndEndedOnDemand) {
  ProfileTable table;
  table.Add({.name = "Protection"});
  EXPECT_TRUE(table.FailOperation("Protection", ProfileOp::kGetInfo, oru::eAccessDenied));
  EXPECT_EQ(table.Find("Protection")->failures.at(ProfileOp::kGetInfo), oru::eAccessDenied);
  EXPECT_TRUE(table.FailOperation("Protection", ProfileOp::kGetInfo, 0));
  EXPECT_TRUE(table.Find("Protection")->failures.empty());
  EXPECT_FALSE(table.FailOperation("Other", ProfileOp::kOpen, oru::eAccessDenied));

  table.FailNames(oru::eUnexpected);
  EXPECT_EQ(table.NamesFailure(), oru::eUnexpected);
  table.Clear();
  EXPECT_EQ(table.NamesFailure(), 0);
  EXPECT_TRUE(table.Names().empty());
}

TEST(ProfileTableTest, SameProfileNameComparesAsciiLettersOnly) {
  EXPECT_TRUE(SameProfileName("Scan_Objects$1", "SCAN_OBJECTS$1"));
  EXPECT_FALSE(SameProfileName("a", "ab"));
  EXPECT_FALSE(SameProfileName("\xC3\xA4", "\xC3\x84"));
  EXPECT_TRUE(SameProfileName("", ""));
}

}  // namespace
}  // namespace belvok_host
