/*
 * Checks the paths that Layout builds below the DataFolder variable, which it reads through the
 * environment found in the service locator. Lookup and expansion both happen in the constructor,
 * so a Layout that exists has a usable root, and a failure surfaces as an exception.
 */
#include "ipm/layout.h"

#include <gtest/gtest.h>

#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace ipm {
namespace {

TEST(LayoutTest, FixedNamesBelowTheDataFolder) {
  struct Case {
    const char16_t* data_folder;
    const char16_t* root;
  };
  // A backslash is put in only where the folder does not already end in a backslash or slash. An
  // empty folder gets none, which leaves the relative path "ipm".
  for (const Case& c : {Case{u"C:\\ProgramData\\X", u"C:\\ProgramData\\X\\ipm"}, Case{u"C:\\Data\\", u"C:\\Data\\ipm"},
                        Case{u"C:\\Data/", u"C:\\Data/ipm"}, Case{u"", u"ipm"}}) {
    oru::test::FakeEnvironment environment;
    environment.SetVariable(u"DataFolder", c.data_folder);
    oru::test::FakeServiceLocator locator;
    locator.Provide(IEnvironment::iid, &environment);
    const Layout layout(&locator);
    EXPECT_EQ(layout.GetRoot().view(), c.root);
  }
  oru::test::FakeEnvironment environment;
  environment.SetVariable(u"DataFolder", u"C:\\ProgramData\\X");
  oru::test::FakeServiceLocator locator;
  locator.Provide(IEnvironment::iid, &environment);
  const Layout layout(&locator);
  EXPECT_EQ(layout.GetCabPath().view(), u"C:\\ProgramData\\X\\ipm\\ipm.cab");
  EXPECT_EQ(layout.GetDefaultFolder().view(), u"C:\\ProgramData\\X\\ipm\\default");
  EXPECT_EQ(layout.GetCustomFolder().view(), u"C:\\ProgramData\\X\\ipm\\custom");
  // An empty name adds no trailing separator.
  EXPECT_EQ(Layout::Join(oru::string16_t(u"a"), u"").view(), u"a");
}

TEST(LayoutTest, FailuresCarryTheirCode) {
  oru::test::FakeServiceLocator locator;
  // The code passed on must be the locator's own.
  locator.SetMissingResult(oru::MakeResult(0x80000001));
  try {
    const Layout layout(&locator);
    FAIL() << "made without an environment";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80000001));
  }
  oru::test::FakeEnvironment environment;
  environment.FailExpansion(oru::MakeResult(0x80000077));
  // With the environment now found, only the expansion can fail.
  locator.Provide(IEnvironment::iid, &environment);
  try {
    const Layout layout(&locator);
    FAIL() << "made without an expansion";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80000077));
  }
}

}  // namespace
}  // namespace ipm
