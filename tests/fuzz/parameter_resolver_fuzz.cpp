// Parameter names as in-product content and localized texts name them, one
// a line, resolved by the product's parameter resolver (not started, as at
// the beginning of a run) through both of its interfaces, then the whole
// input expanded as a template over it. A name's ASCII letter case never
// changes what it resolves to.
#include <cstdlib>
#include <string>
#include <string_view>

#include "doubles/custom_build_info_double.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/vant_param_resolver_doubles.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/input_traces.h"
#include "ipm/template_param_resolver.h"
#include "ipm/vant_param_resolver.h"
#include "runtime/result.h"

namespace ipm {
namespace {

using test::ProductInfoDouble;
using test::DeviceInfoDouble;
using test::HotfixDouble;
using test::LoginDouble;
using test::ServiceIdDouble;
using test::DependedOnDouble;

// The resolver under test with what it depends on, built once and kept for the whole run. Member
// order matters: environment comes before setting, whose initializer takes its address, and the
// three resolver pointers come last, so they are destroyed before the doubles registered for them.
struct Product {
  Product() {
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.core.Provide(0xE2E06DE0, &storage);
    setting.core.Provide(IProductInformationProvider::iid, &product_info);
    setting.core.Provide(0xA3FCB77F, &controller);
    setting.core.Provide(0xC15E91CF, &policy);
    setting.core.Provide(hbx::facade::IDeviceInfoProvider::iid, &device);
    setting.core.Provide(edition::ICustomBuildInfoProvider::iid, &build_info);
    setting.core.Provide(0x13BDB951, &state);
    setting.core.Provide(IProductHotfix::iid, &hotfix);
    setting.core.Provide(hbx::IMyAccountInfoProvider::iid, &login);
    setting.core.Provide(hbx::IHbxServiceIdProvider::iid, &service_id);
    environment.SetVariable(u"ProductName", u"Vant Product");
    environment.SetVariable(u"Localization", u"de-DE");
    build_info.SetApplicationId(1234);
    product_platform::ILogic* made = nullptr;
    kVantParamResolverRegistration.creator(&made, setting.context);
    logic = oru::objptr_t<VantParamResolver>(static_cast<VantParamResolver*>(made));
    // Runs only after every Provide call on setting.core above, so that the doubles are in place
    // when the resolver looks its services up.
    logic->AcquireDependencies();
    void* raw = nullptr;
    if (logic->QueryInterface(IParameterResolver::iid, &raw) != 0) std::abort();
    checked = oru::objptr_t<IParameterResolver>(static_cast<IParameterResolver*>(raw));
    if (logic->QueryInterface(IRawParameterResolver::iid, &raw) != 0) std::abort();
    bare = oru::objptr_t<IRawParameterResolver>(static_cast<IRawParameterResolver*>(raw));
    // The resolver is itself offered through the locator, because the template resolver made for
    // each input is given only this locator to work with.
    setting.locator.Provide(IParameterResolver::iid, checked.get());
  }

  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  // Never fired: the resolver stays before its start, where "token" answers at once.
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IDelayedStartupEvents::iid}};
  DependedOnDouble<0xE2E06DE0> storage;
  ProductInfoDouble product_info;
  DependedOnDouble<0xA3FCB77F> controller;
  DependedOnDouble<0xC15E91CF> policy;
  DeviceInfoDouble device;
  oru::test::CustomBuildInfoDouble build_info;
  DependedOnDouble<0x13BDB951> state;
  HotfixDouble hotfix;
  LoginDouble login;
  ServiceIdDouble service_id;
  oru::objptr_t<VantParamResolver> logic;
  oru::objptr_t<IParameterResolver> checked;
  oru::objptr_t<IRawParameterResolver> bare;
};

// Each byte becomes one code unit from 0 to 255, with no UTF-8 decoding. The step through uint8_t
// prevents sign extension: where char is signed, byte 0xE9 would otherwise become 0xFFE9 instead
// of 0x00E9.
std::u16string Wide(std::string_view text) {
  std::u16string wide;
  for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
  return wide;
}

oru::string16_t Oru(const std::u16string& text) { return oru::string16_t(text.data(), static_cast<uint32_t>(text.size())); }

// Only a to z change, so 'k' (0x6B) becomes 'K' (0x4B) while a unit such as 0xE9 stays as it is.
// The text is taken by value, which leaves the caller's name unchanged.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  return text;
}

}  // namespace
}  // namespace ipm

ZTR_FUZZ_TARGET(parameter_resolver) {
  using namespace ipm;
  static Product product;
  const ztr_fuzz::InputTraces traces(product.setting.tracer, &product.environment);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::u16string name = Wide(rest.substr(0, end));
    // Without a newline, end is npos and end + 1 would wrap to 0, so the loop would never finish;
    // the rest is dropped instead. "A\n\nB" gives the names "A", "" and "B", and a final newline
    // adds no empty name.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Both spellings start from the same text, so the comparison below also holds when a failed
    // call leaves its value untouched, and catches a failure that alters just one of them.
    oru::string16_t value(u"kept");
    const oru::result_t rc = product.checked->Resolve(Oru(name), value);
    oru::string16_t upper_value(u"kept");
    if (product.checked->Resolve(Oru(Upper(name)), upper_value) != rc) std::abort();
    if (std::u16string_view(value.c_str(), value.size()) != std::u16string_view(upper_value.c_str(), upper_value.size())) {
      std::abort();
    }
    oru::string16_t raw;
    (void)product.bare->Resolve(Oru(name), raw);
  }
  const oru::objptr_t<TemplateParamResolver> templates = TemplateParamResolver::Create(&product.setting.locator);
  oru::string16_t expanded;
  // Expansion must return 0 for any input, whatever names its placeholders hold. Here the newlines
  // are part of the text.
  if (templates->Expand(Oru(Wide(input)), expanded) != 0) std::abort();
  return 0;
}
