/*
 * Checks the helpers that expand environment variables in a text, convert the result to a number
 * or to UTF-8, and fall back to a default. They take the environment either from a service context
 * or from a holder, which may be a service helper or a logic context. A missing environment means
 * the default for the first kind and an exception for the second. The fake environment leaves
 * unknown variables as written, and the helpers recognise that by a leading percent sign.
 */
#include "common/environment_variables.h"

#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "core/framework/logic_context.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_context.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"

namespace environment {
namespace {

std::u16string Str(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }

class EnvironmentVariablesTest : public ::testing::Test {
 protected:
  // The variables cover the edges of the number conversion: an empty value, digits followed by
  // letters, letters alone, and one more than 32 bits can hold. The umlaut in Name is for the
  // narrow conversion.
  EnvironmentVariablesTest() : context(&env) {
    env.SetVariable(u"ProductVersion", u"21.3.10.391");
    env.SetVariable(u"Empty", u"");
    env.SetVariable(u"Count", u"12abc");
    env.SetVariable(u"Letters", u"abc");
    env.SetVariable(u"Big", u"4294967296");
    env.SetVariable(u"Name", u"Grüße");
  }

  oru::test::FakeEnvironment env;
  oru::test::FakeServiceContext context;
};

// An expansion that is empty or begins with '%' counts as failed. The test looks at the first
// character, so "%X%tail" gives the default as a whole and its tail is lost.
TEST_F(EnvironmentVariablesTest, ExpandStringGivesTheExpansionOrTheDefault) {
  const struct {
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {u"%ProductVersion%", u"21.3.10.391"},
      {u"v%ProductVersion%", u"v21.3.10.391"},
      {u"%X%", u"default"},       // left as written
      {u"%Empty%", u"default"},   // an empty expansion
      {u"%X%tail", u"default"},   // begins with '%'
      {u"plain", u"plain"},
  };
  for (const auto& c : cases) {
    oru::string16_t out(u"old");
    ExpandString(context, &out, c.text, u"default");
    EXPECT_EQ(Str(out), c.expected);
  }
}

TEST_F(EnvironmentVariablesTest, AFailedExpansionOrNoEnvironmentGivesTheDefault) {
  env.FailExpansion(static_cast<oru::result_t>(0x8000004B));
  oru::string16_t out;
  ExpandString(context, &out, u"%ProductVersion%", u"default");
  EXPECT_EQ(Str(out), u"default");
  // A null default is allowed and gives an empty text, which also replaces the "default" left by
  // the call before.
  ExpandString(context, &out, u"%ProductVersion%", nullptr);
  EXPECT_EQ(Str(out), u"");

  // This context offers no environment, and the default is used without an exception.
  oru::test::FakeServiceContext without_environment;
  ExpandString(without_environment, &out, u"%ProductVersion%", u"none");
  EXPECT_EQ(Str(out), u"none");
}

TEST_F(EnvironmentVariablesTest, ExpandVariableWrapsTheNameInPercentSigns) {
  oru::string16_t out;
  ExpandVariable(context, &out, oru::string16_t(u"ProductVersion"), u"default");
  EXPECT_EQ(Str(out), u"21.3.10.391");
  ExpandVariable(context, &out, oru::string16_t(u"Unknown"), u"default");
  EXPECT_EQ(Str(out), u"default");
  EXPECT_EQ(env.Asked().back(), u"%Unknown%");
}

TEST_F(EnvironmentVariablesTest, GetVariableAsUInt) {
  const struct {
    const char16_t* name;
    uint32_t expected;
  } cases[] = {
      {u"Count", 12},           // leading digits count
      {u"Letters", 0},          // no digits: 0, not the default
      {u"Empty", 55},           // an empty expansion: the default
      {u"Unknown", 55},         // not expanded: the default
      {u"Big", 4294967295u},    // overflow
  };
  for (const auto& c : cases) {
    // The name is narrowed character by character for the message, which works because the names
    // are ASCII.
    EXPECT_EQ(GetVariableAsUInt(context, oru::string16_t(c.name), 55), c.expected)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
  // A failed expansion gives the default, unlike a value without digits, which gives 0.
  env.FailExpansion(static_cast<oru::result_t>(0x80000041));
  EXPECT_EQ(GetVariableAsUInt(context, oru::string16_t(u"Count"), 55), 55u);
}

TEST_F(EnvironmentVariablesTest, GetVariableAsUIntByName) {
  EXPECT_EQ(GetVariableAsUIntByName(context, "Count", 55), 12u);
  EXPECT_EQ(GetVariableAsUIntByName(context, "Unknown", 55), 55u);
  // The name ends in the first byte of a two-byte UTF-8 sequence, so it can't be converted, and
  // that is thrown instead of answered with the default.
  EXPECT_THROW(GetVariableAsUIntByName(context, "Bad\xC3", 55), std::bad_cast);
}

TEST_F(EnvironmentVariablesTest, ExpandNarrowStringConvertsBothWays) {
  oru::string8_t out;
  ExpandNarrowString(context, &out, "%Name%", "default");
  // The literal is split because a hex escape takes as many hex digits as follow, and the e would
  // become part of it. The same goes for the f in the default below.
  EXPECT_EQ(std::string(out.c_str(), out.size()), "Gr\xC3\xBC\xC3\x9F" "e");
  ExpandNarrowString(context, &out, "%Unknown%", "D\xC3\xA9" "faut");
  EXPECT_EQ(std::string(out.c_str(), out.size()), "D\xC3\xA9" "faut");
  EXPECT_THROW(ExpandNarrowString(context, &out, "%Name%\xFF", "default"), std::bad_cast);
  // The variable would expand, so the default is converted even when it isn't needed, and a
  // malformed one throws.
  EXPECT_THROW(ExpandNarrowString(context, &out, "%Name%", "\xFF"), std::bad_cast);
}

// Both kinds of holder: the services of a locator-made object and a logic's
// creation context.
TEST_F(EnvironmentVariablesTest, ExpansionThroughAHolderGivesTheExpansionOrTheDefault) {
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  locator.Provide(oru::IAllocator::iid, &allocator);
  locator.Provide(oru::ITracer::iid, &tracer);
  locator.Provide(IEnvironment::iid, &env);
  const oru::CompositeServiceStrategyHelper services(&locator);
  product_platform::LogicContext* logic_context =
      product_platform::LogicContext::Create(nullptr, &locator, nullptr, nullptr);

  const struct {
    const char16_t* text;
    const char16_t* expanded;  // by ExpandStdWStringFromHolder
  } cases[] = {
      {u"%ProductVersion%", u"21.3.10.391"},
      {u"plain text", u"plain text"},  // answered unchanged
      {u"%X%", u""},                   // unknown: answered as written
      {u"%X%tail", u""},               // begins with '%'
      {u"%Empty%", u""},               // an empty expansion
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Str(oru::string16_t(c.text)).size());
    oru::string16_t out(u"old");
    // The text is delivered twice, as the return value and in the output, and both are checked.
    EXPECT_EQ(Str(ExpandStdWStringFromHolder(services, &out, c.text)), c.expanded);
    EXPECT_EQ(Str(out), c.expanded);
    oru::string16_t other(u"old");
    EXPECT_EQ(Str(ExpandStdWStringFromHolder(*logic_context, &other, c.text)), c.expanded);
    // ExpandStringFromHolder differs in one point: where the other function gives an empty text,
    // it gives the default, so "%X%" becomes "dflt".
    const std::u16string with_default = *c.expanded != u'\0' ? c.expanded : u"dflt";
    EXPECT_EQ(Str(ExpandStringFromHolder(services, c.text, oru::string16_t(u"dflt"))), with_default);
  }
  env.FailExpansion(oru::eUnexpected);
  oru::string16_t out(u"old");
  // Even a text without variables goes through the environment, so a failure there empties it.
  EXPECT_EQ(Str(ExpandStdWStringFromHolder(services, &out, u"plain")), u"");
  EXPECT_EQ(Str(ExpandStringFromHolder(services, u"plain", oru::string16_t(u"dflt"))), u"dflt");

  locator.Provide(IEnvironment::iid, nullptr);
  EXPECT_THROW(GetEnvironmentFromHolder(services), oru::GetInterfaceException);
  // The context was created, and used, while the environment was still provided. That it throws
  // now shows that the environment is looked up at the time of the call.
  EXPECT_THROW(ExpandStdWStringFromHolder(*logic_context, &out, u"plain"), oru::GetInterfaceException);
  // Gives back the reference from Create while the locator and the allocator, locals of this test,
  // still exist.
  logic_context->Release();
}

// A minus sign negates modulo 2^32, so -5 gives 4294967296 - 5 = 4294967291. Digits beyond 32 bits
// give the largest value whatever the sign, which is why -4294967296 is not 0. Leading white space
// is skipped, but a blank between sign and digits ends the number, and null reads like an empty
// text.
TEST(ParseUnsignedDecimalTest, ReadsAsAThirtyTwoBitWcstoul) {
  const struct {
    const char16_t* text;
    uint32_t expected;
  } cases[] = {
      {u"0", 0},
      {u"42", 42},
      {u"  \t\n17x", 17},
      {u"+8", 8},
      {u"-1", 4294967295u},
      {u"-5", 4294967291u},
      {u"4294967295", 4294967295u},
      {u"4294967296", 4294967295u},
      {u"99999999999999999999999", 4294967295u},
      {u"-4294967296", 4294967295u},
      {u"x1", 0},
      {u"- 1", 0},
      {u"", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseUnsignedDecimal(c.text), c.expected);
  }
}

}  // namespace
}  // namespace environment
