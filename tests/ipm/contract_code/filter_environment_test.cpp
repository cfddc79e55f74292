#include "ipm/filter_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "doubles/custom_build_info_double.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/product_localizer_double.h"
#include "doubles/windows10_machine.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "win32/system/clock.h"
#include "win32/system/version.h"

namespace ipm::filtering {
namespace {

constexpr uint64_t kJan2020 = 132223104000000000ull;  // 2020-01-01T00:00:00Z
constexpr uint64_t kHour = 36000000000ull;

class ProductStateDouble final : public oru::UncountedObjectImpl<bl_lib::IProductStateInfo> {
 public:
  oru::result_t GetStates(bl_lib::StateList&) override { return oru::eNotImplemented; }
  oru::result_t HasState(const char* name, bool* has) override {
    asked.push_back(name);
    *has = set.count(name) != 0;
    return 0;
  }
  std::set<std::string> set;
  std::vector<std::string> asked;

 protected:
  void DeleteThis() override {}
};

class IpmEnvironmentDouble final : public oru::UncountedObjectImpl<IIpmEnvironment> {
 public:
  oru::result_t SetServiceLocator(oru::IServiceLocator*) override { return 0; }
  oru::result_t GetServiceLocator(oru::IServiceLocator**) override { return oru::eNotImplemented; }
  oru::result_t ExpandText(const char16_t*, oru::string16_t*) override { return oru::eNotImplemented; }
  oru::result_t ExpandNarrowToWide(const char*, oru::string16_t*) override { return oru::eNotImplemented; }
  oru::result_t ExpandNarrow(const char*, oru::string8_t*) override { return oru::eNotImplemented; }
  oru::result_t ExpandNarrowAsUInt(const char*, uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetLocale(IpmLocale* locale) override {
    if (answer < 0) return answer;
    locale->locale = oru::string8_t("ru-RU");
    locale->rebrandingCode = oru::string8_t(code.c_str());
    return 0;
  }
  std::string code = "ACME";
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

// Sets the user's default locale for the life of the object.
class ScopedLcAll {
 public:
  explicit ScopedLcAll(const char* value) {
    const char* old = std::getenv("LC_ALL");
    if (old != nullptr) m_old = old;
    setenv("LC_ALL", value, 1);
  }
  ~ScopedLcAll() {
    if (m_old) {
      setenv("LC_ALL", m_old->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

 private:
  std::optional<std::string> m_old;
};

void InstallOs(uint32_t major, uint32_t minor, uint32_t build, bool server, uint16_t service_pack = 0) {
  oru::test::ResetSystemInfoCaches();
  win32::RTL_OSVERSIONINFOEXW v{};
  v.dwMajorVersion = major;
  v.dwMinorVersion = minor;
  v.dwBuildNumber = build;
  v.dwPlatformId = 2;
  v.wServicePackMajor = service_pack;
  v.wProductType = server ? 3 : 1;
  win32::SetSystemVersion(v);
}

class FilterEnvironmentTest : public ::testing::Test {
 protected:
  FilterEnvironmentTest() {
    InstallOs(10, 0, 19045, false);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(edition::ICustomBuildInfoProvider::iid, &build_info);
    locator.Provide(IIpmEnvironment::iid, &ipm_environment);
    environment.SetVariable(u"Localization", u"en-US");
    environment.SetVariable(u"ProductType", u"vant");
    build_info.SetApplicationId(1234);
  }
  ~FilterEnvironmentTest() override { oru::test::ResetSystemInfoCaches(); }

  std::unique_ptr<FilterEnvironment> Build() { return BuildFilterEnvironment(&locator, &state); }
  bool Match(const FilterList& list) { return MatchFilters(*Build(), list); }
  bool Match(const char16_t* name, const char16_t* value) { return Match(FilterList{{name, oru::string16_t(value)}}); }
  bool Has(uint32_t level, const std::string& text) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }
  bool HasPrefix(uint32_t level, const std::string& prefix) const {
    for (const auto& line : tracer.Lines()) {
      if (line.level == level && line.text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  ScopedLcAll lc_all{"C.UTF-8"};
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  oru::test::FakeEnvironment environment;
  oru::test::CustomBuildInfoDouble build_info;
  IpmEnvironmentDouble ipm_environment;
  ProductStateDouble state;
};

TEST_F(FilterEnvironmentTest, AnEmptyListAndUnregisteredNamesPass) {
  EXPECT_TRUE(Match(FilterList{}));
  EXPECT_TRUE(Has(700, "No filters"));
  EXPECT_TRUE(Match(FilterList{{u"country", u"xx"}, {u"localization", u"zz"}}));
  EXPECT_TRUE(Has(700, "Filter name not found: country=xx"));
  EXPECT_TRUE(Has(700, "Filter name not found: localization=zz"));
}

TEST_F(FilterEnvironmentTest, TheFirstFailingFilterEndsTheList) {
  EXPECT_FALSE(Match(FilterList{{u"Localization", u"xx*"}, {u"OsBuild", u"xyz"}}));
  EXPECT_TRUE(Has(700, "Filter NOT passed: Localization=xx*"));
  EXPECT_FALSE(HasPrefix(300, "Filter failed OsBuild"));
  EXPECT_FALSE(HasPrefix(700, "Filter NOT passed: OsBuild"));

  EXPECT_FALSE(Match(FilterList{{u"OsBuild", u"xyz"}, {u"Localization", u"xx*"}}));
  std::vector<std::string> texts = tracer.Texts();
  const auto failed = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("Filter failed OsBuild=xyz exception:", 0) == 0;
  });
  ASSERT_NE(failed, texts.end());
  EXPECT_NE(failed->find("Failed to parse ranges: 'xyz'"), std::string::npos);
  ASSERT_NE(failed + 1, texts.end());
  EXPECT_EQ(*(failed + 1), "Filter NOT passed: OsBuild=xyz");
  EXPECT_TRUE(HasPrefix(300, "Filter failed OsBuild=xyz exception:"));
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Filter NOT passed: Localization=xx*"), 1);
  EXPECT_TRUE(Match(FilterList{{u"Localization", u"en*"}, {u"OsBuild", u"19045"}}));
  EXPECT_TRUE(Has(700, "Filter passed: OsBuild=19045"));
}

TEST_F(FilterEnvironmentTest, PrefixesNegateAndEscape) {
  // A value filter that answers whether it got exactly "ru".
  const auto env = Build();
  std::vector<std::u16string> seen;
  env->RegisterFilter(u"Probe", [&](const std::u16string& value) {
    seen.push_back(value);
    return value == u"ru" || value == u"!ru" || value == u"\\ru" || value == u"\\!ru" || value == u"!abc" ||
                   value.empty()
               ? FilterResult::Matched
               : FilterResult::NotMatched;
  });
  const struct {
    const char16_t* value;
    bool passes;
    const char16_t* given;  // null: the filter is not called
  } cases[] = {
      {u"ru", true, u"ru"},        {u"!ru", false, u"ru"},      {u"\\!ru", true, u"!ru"},  {u"\\\\ru", true, u"\\ru"},
      {u"!\\!ru", false, u"\\!ru"}, {u"\\", true, u""},         {u"!!abc", false, u"!abc"}, {u"", false, nullptr},
      {u"!", false, nullptr},      {u"\\x", false, nullptr},
  };
  for (const auto& c : cases) {
    seen.clear();
    EXPECT_EQ(MatchFilters(*env, FilterList{{u"Probe", oru::string16_t(c.value)}}), c.passes)
        << std::u16string(c.value).size();
    if (c.given == nullptr) {
      EXPECT_TRUE(seen.empty());
    } else {
      EXPECT_EQ(seen, std::vector<std::u16string>{c.given});
    }
  }
  EXPECT_TRUE(HasPrefix(300, "Filter failed Probe= exception:"));
  EXPECT_TRUE(HasPrefix(300, "Failed to parse filter 'Probe' with value '\\x'"));
  bool empty_named = false;
  for (const auto& text : tracer.Texts()) empty_named |= text.find("Filter 'Probe' is empty") != std::string::npos;
  EXPECT_TRUE(empty_named);
}

TEST_F(FilterEnvironmentTest, ANegatedFilterOverAMissingVariableDoesNotPass) {
  EXPECT_TRUE(Match(u"ProductType", u"!xyz"));
  environment.SetVariable(u"ProductType", u"%ProductType%");
  EXPECT_FALSE(Match(u"ProductType", u"!xyz"));
  EXPECT_TRUE(HasPrefix(300, "Filter failed ProductType=!xyz exception:"));
}

TEST_F(FilterEnvironmentTest, ProductFiltersReadTheirFacts) {
  oru::test::ProductLocalizerDouble localizer;
  win32::ManualClock clock(kJan2020 + kHour);
  win32::ScopedClockOverride use_clock(clock);
  environment.SetVariable(u"LocalizationList", u"ru-RU;en-US");
  environment.SetVariable(u"ProductVersion", u"21.3.0.0");
  environment.SetVariable(u"PCID", u"ABC-def-123");
  environment.SetVariable(u"PpcsId", u"abc");
  state.set = {"BasesOldGrace"};
  const struct {
    const char16_t* name;
    const char16_t* value;
    bool passes;
  } cases[] = {
      {u"Localization", u"en*", true},
      {u"Localization", u"ru*", false},
      {u"LocalizationList", u"en-US;ru-RU;de-DE", true},
      {u"LocalizationList", u"EN-us;RU-ru", true},
      {u"LocalizationList", u"=en-us;ru-ru", true},
      {u"LocalizationList", u"ru-RU", false},
      {u"LocalizationList", u"=ru-RU;en-US;de-DE", false},
      {u"ProductType", u"vant", true},
      {u"ProductType", u"trq", false},
      {u"OsProductType", u"W;S", true},
      {u"OsProductType", u"w", true},
      {u"OsProductType", u"S", false},
      {u"OsBuild", u"200-", true},
      {u"OsBuild", u"-199", false},
      {u"OsBuild", u"0", false},
      {u"OsVersionMin", u"10.0", true},
      {u"OsVersionMin", u"10.0.19046", false},
      {u"OsVersionMax", u"10.0", false},
      {u"OsVersionMax", u"10.0.19045", true},
      {u"ProductVersionMax", u"21.3", true},
      {u"ProductVersionMin", u"21.3.0.1", false},
      {u"ProductVersionMin", u"21.2.9.9", true},
      {u"ViewDates", u"2020-01-01T00:00:00Z-2020-01-01T00:00:00Z", true},
      {u"ViewDates", u"2019-01-01T00:00:00Z-2020-01-01T00:00:00Z", false},
      {u"ViewDates", u"not a date", false},
      {u"HavePossibilityToUpgrage", u"0", true},
      {u"HavePossibilityToUpgrage", u"1", false},
      {u"HavePossibilityToUpgrage", u"true", false},
      {u"ProductState", u"BasesOutOfDate;UpdateNotAuto", true},
      {u"ProductState", u"UpdateNotAuto", false},
      {u"ProductState", u"SomethingElse", false},
      {u"PCID", u"def-1", true},
      {u"PCID", u"xyz", false},
      {u"PpcsId", u"1-", false},
      {u"ApplicationID", u"1000-2000", true},
      {u"ApplicationID", u"1", false},
      {u"RebrandingCode", u"x;acme", true},
      {u"RebrandingCode", u"x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Match(c.name, c.value), c.passes)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << "=" << std::u16string(c.value).size();
  }
  EXPECT_TRUE(HasPrefix(300, "Filter failed PpcsId=1- exception:"));

  environment.SetVariable(u"Localization", u"ru-RU");
  EXPECT_TRUE(Match(u"Localization", u"ru*"));
  environment.SetVariable(u"Localization", u"en-US");
  // The product locale, when there is one, wins over the variable.
  locator.Provide(edition::IProductLocalizer::iid, &localizer);
  localizer.SetLocale("ru-RU");
  EXPECT_TRUE(Match(u"Localization", u"ru*"));
  EXPECT_FALSE(Match(u"Localization", u"en*"));

  // The widened range lasts 24 hours from its instant.
  clock.SetSystemTime(kJan2020 + 24 * kHour);
  EXPECT_TRUE(Match(u"ViewDates", u"2020-01-01T00:00:00Z-2020-01-01T00:00:00Z"));
  clock.SetSystemTime(kJan2020 + 24 * kHour + 1);
  EXPECT_FALSE(Match(u"ViewDates", u"2020-01-01T00:00:00Z-2020-01-01T00:00:00Z"));

  environment.SetVariable(u"ProductType", u"trqx");
  EXPECT_TRUE(Match(u"ProductType", u"trq"));
  EXPECT_TRUE(Match(u"HavePossibilityToUpgrage", u"0"));
  environment.SetVariable(u"ProductType", u"trq");
  EXPECT_TRUE(Match(u"HavePossibilityToUpgrage", u"1"));
  environment.SetVariable(u"PpcsId", u"42");
  EXPECT_TRUE(Match(u"PpcsId", u"40-50"));
}

TEST_F(FilterEnvironmentTest, VersionsAndTheServerFlagComeFromTheSystem) {
  const struct {
    bool server;
    uint32_t build;
    const char16_t* name;
    const char16_t* value;
    bool passes;
  } cases[] = {
      {true, 17763, u"OsProductType", u"w", false}, {true, 17763, u"OsProductType", u"s", true},
      {false, 200, u"OsBuild", u"200-", true},      {false, 199, u"OsBuild", u"200-", false},
      {false, 199, u"OsBuild", u"-199", true},      {false, 200, u"OsBuild", u"-199", false},
  };
  for (const auto& c : cases) {
    InstallOs(10, 0, c.build, c.server);
    EXPECT_EQ(Match(c.name, c.value), c.passes) << c.build;
  }
  environment.SetVariable(u"ProductVersion", u"21.2.9.9");
  EXPECT_TRUE(Match(u"ProductVersionMax", u"21.3"));
  environment.SetVariable(u"ProductVersion", u"21.3.0.1");
  EXPECT_FALSE(Match(u"ProductVersionMax", u"21.3"));
  InstallOs(10, 0, 1, false, 2);
  EXPECT_TRUE(Match(u"OsVersionMin", u"10.0"));
  EXPECT_TRUE(Match(u"OsVersionMax", u"10.0.1.2"));
  EXPECT_FALSE(Match(u"OsVersionMax", u"10.0.1.1"));
}

TEST_F(FilterEnvironmentTest, MissingServicesFailOnlyTheFiltersThatNeedThem) {
  locator.Provide(IIpmEnvironment::iid, nullptr);
  locator.Provide(edition::ICustomBuildInfoProvider::iid, nullptr);
  const auto env = Build();
  EXPECT_TRUE(Has(500, "Error getting ipm Environment iface"));
  EXPECT_TRUE(Has(500, "Error getting CustomBuildInfo iface"));
  EXPECT_FALSE(MatchFilters(*env, FilterList{{u"RebrandingCode", u"ACME"}}));
  EXPECT_FALSE(MatchFilters(*env, FilterList{{u"ApplicationID", u"-"}}));
  EXPECT_TRUE(HasPrefix(300, "Filter failed RebrandingCode=ACME exception:"));
  EXPECT_TRUE(HasPrefix(300, "Filter failed ApplicationID=- exception:"));
  EXPECT_TRUE(MatchFilters(*env, FilterList{{u"ProductType", u"vant"}}));

  // Without the product state the state filter cannot pass.
  const auto stateless = BuildFilterEnvironment(&locator, nullptr);
  EXPECT_FALSE(MatchFilters(*stateless, FilterList{{u"ProductState", u"BasesOutOfDate"}}));
  EXPECT_FALSE(MatchFilters(*stateless, FilterList{{u"ProductState", u"!BasesOutOfDate"}}));

  locator.Provide(IEnvironment::iid, nullptr);
  EXPECT_THROW(Build(), oru::GetInterfaceException);
}

TEST_F(FilterEnvironmentTest, FailedCallsOfTheServicesDoNotMatch) {
  build_info.Fail(oru::eNotFound);
  ipm_environment.answer = oru::eUnexpected;
  const size_t before = tracer.Lines().size();
  EXPECT_FALSE(Match(u"ApplicationID", u"-"));
  EXPECT_TRUE(Match(u"ApplicationID", u"!-"));
  EXPECT_FALSE(Match(u"RebrandingCode", u"ACME"));
  for (size_t i = before; i < tracer.Lines().size(); ++i) EXPECT_NE(tracer.Lines()[i].level, 300u);
}

TEST_F(FilterEnvironmentTest, ABadUserLocaleFailsTheLocalizationList) {
  environment.SetVariable(u"LocalizationList", u"ru-RU");
  EXPECT_TRUE(Match(u"LocalizationList", u"ru-ru"));
  ScopedLcAll bad("xx_NOWHERE.UTF-8");
  EXPECT_FALSE(Match(u"LocalizationList", u"ru-ru"));
  EXPECT_TRUE(HasPrefix(300, "Filter failed LocalizationList=ru-ru exception:"));
}

}  // namespace
}  // namespace ipm::filtering
