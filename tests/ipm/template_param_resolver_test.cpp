#include "ipm/template_param_resolver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace ipm {
namespace {

// The parameter resolver: answers from a table, records every name asked.
class ResolverDouble final : public oru::UncountedObjectImpl<IParameterResolver> {
 public:
  oru::result_t Resolve(const oru::string16_t& name, oru::string16_t& value) override {
    const std::u16string key(name.c_str(), name.size());
    asked.push_back(key);
    const auto found = values.find(key);
    if (found == values.end()) return oru::eNotFound;
    value = oru::string16_t(found->second.c_str());
    return 0;
  }
  std::map<std::u16string, std::u16string> values;
  std::vector<std::u16string> asked;

 protected:
  void DeleteThis() override {}
};

class TemplateParamResolverTest : public ::testing::Test {
 protected:
  TemplateParamResolverTest() {
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IParameterResolver::iid, &resolver);
    resolver.values = {{u"ProductName", u"Vant"}, {u"Product-Name", u"Dashed"}, {u"A", u"a1"}, {u"login", u"u$&$$$'$`$1"}};
    instance = TemplateParamResolver::Create(&locator);
  }

  std::u16string Expand(const std::u16string& text) {
    oru::string16_t result(u"stale");
    EXPECT_EQ(instance->Expand(oru::string16_t(text.c_str()), result), 0);
    return std::u16string(result.c_str(), result.size());
  }
  std::pair<oru::result_t, std::u16string> Resolve(const char16_t* name) {
    oru::string16_t value;
    const oru::result_t rc = instance->Resolve(oru::string16_t(name), value);
    return {rc, std::u16string(value.c_str(), value.size())};
  }

  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  ResolverDouble resolver;
  oru::objptr_t<TemplateParamResolver> instance;
};

TEST_F(TemplateParamResolverTest, PlaceholdersInEitherFormAreReplaced) {
  const struct {
    std::u16string text;
    std::u16string expanded;
  } cases[] = {
      {u"<ProductName>", u"Vant"},
      {u"&lt;ProductName&gt;", u"Vant"},
      {u"&LT;ProductName>", u"Vant"},
      {u"<ProductName&GT; and &lt;ProductName>", u"Vant and Vant"},
      {u"x=<Product-Name>", u"x=Dashed"},
      {u"<Product Name>", u"<Product Name>"},
      {u"<>", u"<>"},
      {u"no placeholder", u"no placeholder"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.text), c.expanded) << c.text.size();
}

// Text from outside (a setup's address, a shortcut's texts) may be long:
// it is scanned in one pass, never recursively.
TEST_F(TemplateParamResolverTest, AHundredThousandCharactersAreScannedInOnePass) {
  const std::u16string name(100'000, u'n');
  resolver.values[name] = u"long";
  EXPECT_EQ(Expand(u"<" + name + u">!"), u"long!");
  const std::u16string unclosed = u"<" + name;
  EXPECT_EQ(Expand(unclosed), unclosed);
  const std::u16string brackets(100'000, u'<');
  EXPECT_EQ(Expand(brackets), brackets);
  std::u16string entities;
  while (entities.size() < 100'000) entities += u"&lt;";
  EXPECT_EQ(Expand(entities + u"A&gt;"), entities.substr(4) + u"a1");
}

TEST_F(TemplateParamResolverTest, UnknownNamesBecomeEmpty) {
  EXPECT_EQ(Expand(u"[<Nobody>]"), u"[]");
  EXPECT_TRUE(tracer.Lines().size() == 1 && tracer.Lines()[0].level == 500 &&
              tracer.Lines()[0].text == "Failed to resolve param Nobody");
}

TEST_F(TemplateParamResolverTest, ARepeatedPlaceholderIsResolvedEachTimeAndReplacedAtTheFirst) {
  resolver.asked.clear();
  EXPECT_EQ(Expand(u"<A>x<A>"), u"a1xa1");
  EXPECT_EQ(resolver.asked, (std::vector<std::u16string>{u"A", u"A"}));
}

TEST_F(TemplateParamResolverTest, InsertedTextIsNotExpandedButLaterPlaceholdersInItAre) {
  resolver.values[u"B"] = u"<A>";
  resolver.values[u"C"] = u"<ProductName>";
  EXPECT_EQ(Expand(u"<B>"), u"<A>");
  EXPECT_EQ(Expand(u"<C>,<ProductName>"), u"Vant,Vant");
}

TEST_F(TemplateParamResolverTest, ValuesAreInsertedAsTheyAre) {
  EXPECT_EQ(Expand(u"a<login>b"), u"au$&$$$'$`$1b");
  resolver.values[u"token"] = u"$&";
  EXPECT_EQ(Expand(u"x?t=<token>&y"), u"x?t=$&&y");
}

TEST_F(TemplateParamResolverTest, CustomParametersWinAndTheFirstRegistrationStays) {
  std::vector<std::u16string> names;
  EXPECT_EQ(instance->AddParameter(oru::string16_t(u"ProductName"),
                                   [&](const oru::string16_t& name) {
                                     names.emplace_back(name.c_str(), name.size());
                                     return oru::string16_t(u"Custom");
                                   }),
            0);
  EXPECT_EQ(instance->AddParameter(oru::string16_t(u"productname"),
                                   [](const oru::string16_t&) { return oru::string16_t(u"Second"); }),
            0);
  resolver.asked.clear();
  EXPECT_EQ(Expand(u"<PRODUCTNAME>"), u"Custom");
  EXPECT_EQ(Resolve(u"productName"), (std::pair<oru::result_t, std::u16string>{0, u"Custom"}));
  EXPECT_TRUE(resolver.asked.empty());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"PRODUCTNAME", u"productName"}));
}

TEST_F(TemplateParamResolverTest, ValueFiltersChangeResolveButNotExpand) {
  EXPECT_EQ(instance->AddValueFilter(oru::string16_t(u"a"),
                                     [](const oru::string16_t& v) { return v + oru::string16_t(u"!"); }),
            0);
  EXPECT_EQ(Resolve(u"A"), (std::pair<oru::result_t, std::u16string>{0, u"a1!"}));
  EXPECT_EQ(Expand(u"<A>"), u"a1");
  EXPECT_EQ(Resolve(u"Nobody"), (std::pair<oru::result_t, std::u16string>{oru::eNotFound, u""}));
}

TEST_F(TemplateParamResolverTest, TheInstanceServesBothInterfaces) {
  void* raw = nullptr;
  ASSERT_EQ(instance->QueryInterface(IParameterResolver::iid, &raw), 0);
  auto* as_resolver = static_cast<IParameterResolver*>(raw);
  oru::string16_t value;
  EXPECT_EQ(as_resolver->Resolve(oru::string16_t(u"ProductName"), value), 0);
  EXPECT_EQ(std::u16string(value.c_str()), u"Vant");
  as_resolver->Release();
  EXPECT_EQ(instance->QueryInterface(0x12345678, &raw), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(raw, nullptr);
}

TEST(TemplateParamResolverCreateTest, NoParameterResolverMeansNoInstance) {
  oru::test::FakeServiceLocator locator;
  const int32_t objects = oru::GetModuleObjectCount();
  try {
    TemplateParamResolver::Create(&locator);
    ADD_FAILURE() << "an instance was made";
  } catch (const oru::GetInterfaceException& e) {
    EXPECT_EQ(e.iid(), 0x571E794Du);
  }
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
}

}  // namespace
}  // namespace ipm
