// The shared libraries the build makes for tests (tests/fixtures/), found in
// the build's fixtures/ folder beside bin/.
#pragma once

#include <string>

namespace oru::test {

// The build's fixture folder ("<build>/fixtures").
std::string FixtureFolder();
// The fixture `name` in it ("product_info.so").
std::string FixturePath(const std::string& name);
// Whether this build made its fixtures: false only while the build has no
// rule for them, never because one fixture is missing.
bool FixturesBuilt();

}  // namespace oru::test

// Skips a test that needs the fixture libraries while the build makes none.
#define ZTR_REQUIRE_FIXTURES()                                                 \
  do {                                                                         \
    if (!::oru::test::FixturesBuilt()) GTEST_SKIP() << "no fixtures built";    \
  } while (false)
