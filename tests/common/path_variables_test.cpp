#include "common/path_variables.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "doubles/fake_environment.h"
#include "doubles/fake_service_context.h"
#include "runtime/text_conversion.h"

namespace {

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

class PathVariablesTest : public ::testing::Test {
 protected:
  PathVariablesTest() : context(&env) {
    env.SetVariable(u"Data", u"C:\\ProgramData\\Vant\\Data");
    env.SetVariable(u"UpdateConfig", u"C:\\ProgramData\\Vant\\Data\\updcfg.xml");
    env.SetVariable(u"Empty", u"");
    env.SetVariable(u"Grüße", u"C:\\Grüße");
  }

  oru::test::FakeEnvironment env;
  oru::test::FakeServiceContext context;
};

TEST_F(PathVariablesTest, PathsExpandOrComeOutEmpty) {
  const struct {
    const char* text;
    const char16_t* expected;
  } cases[] = {
      {"%Data%", u"C:\\ProgramData\\Vant\\Data"},
      {"%Data%\\Updater", u"C:\\ProgramData\\Vant\\Data\\Updater"},
      {"%Grüße%", u"C:\\Grüße"},  // UTF-8 in, 16-bit out
      {"plain", u"plain"},
      {"%Unknown%", u""},  // left as written
      {"%Empty%", u""},
      {"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str(PathVariables::ExpandPath(context, c.text)), c.expected);
    const oru::string16_t wide = oru::text::Cast<oru::string16_t>(c.text);
    oru::string16_t out(u"old");
    PathVariables::ExpandText(context, &out, wide.c_str());
    EXPECT_EQ(Str(out), c.expected);
  }
}

TEST_F(PathVariablesTest, AFailedOrMissingEnvironmentGivesTheEmptyText) {
  env.FailExpansion(static_cast<oru::result_t>(0x8000004B));
  EXPECT_TRUE(PathVariables::ExpandPath(context, "%Data%").empty());
  oru::string16_t out(u"old");
  PathVariables::ExpandText(context, &out, u"%UpdateConfig%");
  EXPECT_TRUE(out.empty());

  oru::test::FakeServiceContext without_environment;
  EXPECT_TRUE(PathVariables::ExpandPath(without_environment, "%Data%").empty());
}

TEST_F(PathVariablesTest, TextThatIsNotUtf8IsRefused) {
  EXPECT_THROW(PathVariables::ExpandPath(context, "%Data%\xff"), std::bad_cast);
  EXPECT_TRUE(env.Asked().empty()) << "nothing reaches the environment";
}

}  // namespace
