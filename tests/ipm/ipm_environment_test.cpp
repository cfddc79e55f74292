/*
 * Checks how the object made by CreateIpmEnvironment works out a locale, expands text holding
 * environment variables and stores a service locator, and checks FormatIpmLocale by itself. The
 * fixture puts fakes for tracing, allocation and environment variables into one fake locator, and
 * Make builds the object under test from it. Tests then change those fakes, sometimes after the
 * object exists, and compare result codes, outputs and trace lines. Many outputs start with a
 * marker value, so a call that leaves them untouched can be told from one that writes.
 */
#include "ipm/ipm_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "oru_host/framework/culture_converter.h"
#include "oru_host/framework/object_factory_registry.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace ipm {
namespace {

using oru::result_t;

class IpmEnvironmentTest : public ::testing::Test {
 protected:
  // The culture converter is created with the fixture but not registered here, so a test decides
  // for itself whether the host class is available.
  IpmEnvironmentTest() {
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(oru::IObjectFactoryRegistry::iid, static_cast<oru::IObjectFactoryRegistry*>(registry.get()));
    environment.SetVariable(u"Localization", u"pt-BR");
  }
  // A destructor body runs before the members are destroyed, so the class is unregistered while
  // the registry and the converter both still exist.
  ~IpmEnvironmentTest() override { registry->RegisterHostClass(kCultureConverterClassId, nullptr); }

  oru::objptr_t<IIpmEnvironment> Make() {
    oru::objptr_t<IIpmEnvironment> made;
    // EXPECT and not ASSERT, because gtest's fatal checks can't be used in a function that returns
    // a value. After a failure the caller goes on with whatever pointer came back.
    EXPECT_EQ(CreateIpmEnvironment(&locator, made.put()), 0);
    return made;
  }

  std::vector<std::string> Lines(uint32_t level) const {
    std::vector<std::string> lines;
    for (const auto& line : tracer.Lines()) {
      if (line.level == level) lines.push_back(line.text);
    }
    return lines;
  }

  // Declared first so that it is read before the other members are built. The check at the end of
  // the locale test compares against this value.
  const int32_t start_count = oru::GetModuleObjectCount();
  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeEnvironment environment;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<oru_host::ObjectFactoryRegistry> registry = oru_host::ObjectFactoryRegistry::Create(&locator, nullptr);
  oru::objptr_t<oru_host::CultureConverterFactory> converter = oru_host::CultureConverterFactory::Create();
};

TEST_F(IpmEnvironmentTest, LocaleThroughTheCultureConverter) {
  struct Case {
    const char* name;
    bool with_converter;
    const char* converter_name;
    result_t parse_failure;
    bool with_environment;
    result_t result;
    const char* locale;
    const char* rebranding;
    uint32_t trace_level;
    const char* trace;
  };
  // In the "converter" row pt-BR parses to culture 42, whose name is set to "sr", and "Latn" is
  // joined to it, giving "sr-Latn"; "ab" becomes the rebranding code.
  const Case cases[] = {
      {"no converter", false, "", 0, true, 0, "pt-BR", "kept", 500,
       "bl\tpt-BR will be used as localization (culture converter is not available)"},
      {"converter", true, "sr", 0, true, 0, "sr-Latn", "ab", 0, nullptr},
      {"empty name", true, "", 0, true, oru::eUnexpected, "before", "kept", 0, nullptr},
      {"parse fails", true, "sr", oru::eInvalidArgument, true, oru::eInvalidArgument, "before", "kept", 300,
       "bl\tCan not determine IPM locale, err =  0x80000046"},
      {"no environment", true, "sr", 0, false, oru::MakeResult(0x8000006B), "before", "kept", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace check compares the whole list of lines at a level, so lines left by an earlier
    // case would make it fail.
    tracer.ClearRecords();
    registry->RegisterHostClass(kCultureConverterClassId, c.with_converter ? converter.get() : nullptr);
    converter->SetCulture("pt-BR", CultureInfo{42, oru::string8_t("Latn"), oru::string8_t("ab")});
    converter->SetName(42, c.converter_name);
    converter->FailParse(c.parse_failure);
    locator.Provide(IEnvironment::iid, c.with_environment ? &environment : nullptr);
    const auto ipm_environment = Make();
    // Two markers, because the fields change separately: without a converter the locale is
    // overwritten while the rebranding code stays "kept".
    IpmLocale locale{oru::string8_t("before"), oru::string8_t("kept")};
    EXPECT_EQ(ipm_environment->GetLocale(&locale), c.result);
    EXPECT_EQ(std::string(locale.locale.c_str()), c.locale);
    EXPECT_EQ(std::string(locale.rebrandingCode.c_str()), c.rebranding);
    // A null trace means the lines are not compared, not that none are expected.
    if (c.trace != nullptr) {
      EXPECT_EQ(Lines(c.trace_level), std::vector<std::string>{c.trace});
    }
  }
  EXPECT_EQ(oru::GetModuleObjectCount(), start_count);
}

TEST_F(IpmEnvironmentTest, TheProductLocaleGoesToTheConverterAsItExpands) {
  registry->RegisterHostClass(kCultureConverterClassId, converter.get());
  environment.SetVariable(u"Localization", u"%Localization%");  // left as written
  IpmLocale locale;
  ASSERT_EQ(Make()->GetLocale(&locale), 0);
  ASSERT_FALSE(converter->Calls().empty());
  EXPECT_EQ(converter->Calls()[0].tag, "%Localization%");
  EXPECT_EQ(std::string(locale.locale.c_str()), "%Localization%");

  // The host's own conversion gives a product locale back unchanged.
  environment.SetVariable(u"Localization", u"de-AT");
  ASSERT_EQ(Make()->GetLocale(&locale), 0);
  EXPECT_EQ(std::string(locale.locale.c_str()), "de-AT");
  // The same locale object served the first call, so this also covers what that call left in it.
  EXPECT_TRUE(locale.rebrandingCode.empty());
}

TEST_F(IpmEnvironmentTest, Expansion) {
  environment.SetVariable(u"Trailing", u"42 ");
  environment.SetVariable(u"Leading", u"  42");
  environment.SetVariable(u"Word", u"x42");
  const auto ipm_environment = Make();
  struct Case {
    const char* text;
    result_t result;
    uint32_t value;
  };
  // Leading blanks are accepted and trailing ones are not: "  42" gives 42, while "42 " is
  // refused. The marker 7 shows that a refused text leaves the output alone.
  for (const Case& c : {Case{"%Trailing%", oru::eUnexpected, 7}, Case{"%Leading%", 0, 42},
                        Case{"%Word%", oru::eUnexpected, 7}, Case{"", oru::eUnexpected, 7}}) {
    uint32_t value = 7;
    EXPECT_EQ(ipm_environment->ExpandNarrowAsUInt(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  oru::string8_t narrow;
  ASSERT_EQ(ipm_environment->ExpandNarrow("[%Leading%]", &narrow), 0);
  EXPECT_EQ(std::string(narrow.c_str()), "[  42]");
  // The byte 0xFF can't occur in valid UTF-8, so this covers narrow input that can't be converted.
  EXPECT_EQ(ipm_environment->ExpandNarrow("\xFF", &narrow), oru::eInvalidArgument);
  oru::string16_t wide;
  ASSERT_EQ(ipm_environment->ExpandNarrowToWide("%Localization%", &wide), 0);
  EXPECT_EQ(wide.view(), u"pt-BR");
  environment.FailExpansion(oru::MakeResult(0x80000077));
  EXPECT_EQ(ipm_environment->ExpandText(u"%Leading%", &wide), oru::MakeResult(0x80000077));
  // The service goes away after the object was made and the next call notices, so it has to be
  // looked up at call time.
  locator.Provide(IEnvironment::iid, nullptr);
  EXPECT_EQ(ipm_environment->ExpandText(u"%Leading%", &wide), oru::MakeResult(0x8000006B));
}

TEST_F(IpmEnvironmentTest, StoredLocatorAndInterfaces) {
  oru::test::FakeServiceLocator other;  // outlives the environment that stores it
  const auto ipm_environment = Make();
  oru::IServiceLocator* stored = nullptr;
  EXPECT_EQ(ipm_environment->GetServiceLocator(&stored), oru::MakeResult(0x8000006B));
  EXPECT_EQ(ipm_environment->GetServiceLocator(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(ipm_environment->SetServiceLocator(nullptr), oru::eInvalidArgument);
  ASSERT_EQ(ipm_environment->SetServiceLocator(&other), 0);
  ASSERT_EQ(ipm_environment->GetServiceLocator(&stored), 0);
  EXPECT_EQ(stored, &other);
  // GetServiceLocator hands the caller a reference of its own, which has to be given back.
  stored->Release();

  // Starts non-null so that the check below proves a failed query clears the output.
  void* out = &other;
  EXPECT_EQ(ipm_environment->QueryInterface(0x12345678, &out), oru::eNoInterface);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(ipm_environment->QueryInterface(0, &out), 0);
  EXPECT_EQ(out, ipm_environment.get());
  static_cast<oru::IObject*>(out)->Release();

  // Without an allocator nothing is made.
  oru::test::FakeServiceLocator bare;
  oru::objptr_t<IIpmEnvironment> none;
  EXPECT_LT(CreateIpmEnvironment(&bare, none.put()), 0);
  EXPECT_FALSE(none);
}

TEST(FormatIpmLocaleTest, Table) {
  struct Case {
    const char* locale;
    const char* second;
    bool with_second;
    const char16_t* text;
  };
  // The parts are joined with a hyphen when both are non-empty and the second is asked for; an
  // empty locale gives empty text even with "Latn" present.
  for (const Case& c : {Case{"", "Latn", true, u""}, Case{"sr", "Latn", true, u"sr-Latn"},
                        Case{"sr", "Latn", false, u"sr"}, Case{"sr", "", true, u"sr"}, Case{"sr", "", false, u"sr"}}) {
    // The old text shows that the output is replaced, not appended to, even when the result is
    // empty.
    oru::string16_t out(u"old");
    FormatIpmLocale(&out, IpmLocale{oru::string8_t(c.locale), oru::string8_t(c.second)}, c.with_second);
    EXPECT_EQ(out.view(), c.text) << c.locale << "/" << c.second << "/" << c.with_second;
  }
}

}  // namespace
}  // namespace ipm
