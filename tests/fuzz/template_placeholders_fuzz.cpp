// Texts with parameter placeholders ("<Name>", either bracket also as
// "&lt;" / "&gt;"), as localized texts and content carry them, expanded over
// a resolver whose values hold placeholders and replacement patterns of
// their own: a text without a bracket comes back as it was.
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/input_traces.h"
#include "ipm/template_param_resolver.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace {

class Resolver final : public oru::UncountedObjectImpl<ipm::IParameterResolver> {
 public:
  oru::result_t Resolve(const oru::string16_t& name, oru::string16_t& value) override {
    const auto found = m_values.find(std::u16string(name.c_str(), name.size()));
    if (found == m_values.end()) return oru::eNotFound;
    value = oru::string16_t(found->second.c_str());
    return 0;
  }

 protected:
  void DeleteThis() override {}

 private:
  const std::map<std::u16string, std::u16string> m_values = {
      {u"ProductName", u"Vant"}, {u"A", u"<A>"}, {u"login", u"u$&$$$'$`$1"}, {u"Lt", u"&lt;ProductName&gt;"},
      {u"Empty", u""},
  };
};

struct Setting {
  Setting() {
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(ipm::IParameterResolver::iid, &resolver);
  }
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  Resolver resolver;
};

}  // namespace

ZTR_FUZZ_TARGET(template_placeholders) {
  static Setting setting;
  const ztr_fuzz::InputTraces traces(setting.tracer);
  std::u16string wide;
  for (size_t i = 0; i < size; ++i) wide.push_back(static_cast<char16_t>(data[i]));
  const oru::string16_t text(wide.data(), static_cast<uint32_t>(wide.size()));

  const oru::objptr_t<ipm::TemplateParamResolver> resolver = ipm::TemplateParamResolver::Create(&setting.locator);
  // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string
  // form for an overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
  resolver->AddParameter(oru::string16_t(u"Custom"), [](const oru::string16_t& name) {
    std::u16string marked(u"<");
    marked.append(name.c_str(), name.size());
    marked += u'>';
    return oru::string16_t(marked.c_str());
  });
  resolver->AddValueFilter(oru::string16_t(u"productname"), [](const oru::string16_t& value) {
    return oru::string16_t((std::u16string(value.c_str(), value.size()) + u"$0").c_str());
  });
  oru::string16_t expanded(u"stale");
  if (resolver->Expand(text, expanded) != 0) std::abort();
  const std::u16string_view in(text.c_str(), text.size());
  const std::u16string_view out(expanded.c_str(), expanded.size());
  if (in.find(u'<') == std::u16string_view::npos && in.find(u'&') == std::u16string_view::npos && in != out) {
    std::abort();
  }
  oru::string16_t value;
  (void)resolver->Resolve(text, value);
  return 0;
}
