// The filters of an in-product message or an updatable setting, one
// "name=value" a line, matched against this installation as the content
// code matches them: every product filter is reached by its name, and a
// value it cannot read fails the filter, never the caller.
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/lifecycle/product_state.h"
#include "doubles/custom_build_info_double.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/input_traces.h"
#include "ipm/filter_environment.h"
#include "ipm/ipm_environment.h"
#include "ipm/public/filter_matching.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace {

// Reports "BasesOutOfDate" as the one state that is set; every other name is answered with success
// and false.
class ProductState final : public oru::UncountedObjectImpl<bl_lib::IProductStateInfo> {
 public:
  oru::result_t GetStates(bl_lib::StateList&) override { return oru::eNotImplemented; }
  oru::result_t HasState(const char* name, bool* has) override {
    *has = std::string_view(name) == "BasesOutOfDate";
    return 0;
  }

 protected:
  // Empty because the object is a member of Installation and must not be freed on its own.
  void DeleteThis() override {}
};

// Answers only the locale query with data. The text expansions return eNotImplemented, so a filter
// that relies on them meets a failing environment.
class IpmEnvironment final : public oru::UncountedObjectImpl<ipm::IIpmEnvironment> {
 public:
  oru::result_t SetServiceLocator(oru::IServiceLocator*) override { return 0; }
  oru::result_t GetServiceLocator(oru::IServiceLocator**) override { return oru::eNotImplemented; }
  oru::result_t ExpandText(const char16_t*, oru::string16_t*) override { return oru::eNotImplemented; }
  oru::result_t ExpandNarrowToWide(const char*, oru::string16_t*) override { return oru::eNotImplemented; }
  oru::result_t ExpandNarrow(const char*, oru::string8_t*) override { return oru::eNotImplemented; }
  oru::result_t ExpandNarrowAsUInt(const char*, uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetLocale(ipm::IpmLocale* locale) override {
    locale->locale = oru::string8_t("ru-RU");
    locale->rebrandingCode = oru::string8_t("ACME");
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

// The fixed installation that filters are matched against. The locator is given the addresses of
// sibling members, so the struct has to stay where it was built and outlive every filter
// environment made from it.
struct Installation {
  Installation() {
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(edition::ICustomBuildInfoProvider::iid, &build_info);
    locator.Provide(ipm::IIpmEnvironment::iid, &ipm_environment);
    environment.SetVariable(u"Localization", u"en-US");
    environment.SetVariable(u"ProductType", u"vant");
    build_info.SetApplicationId(1234);
  }
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  oru::test::FakeEnvironment environment;
  oru::test::CustomBuildInfoDouble build_info;
  IpmEnvironment ipm_environment;
  ProductState state;
};

// Maps each byte to the code unit of the same value. The step through uint8_t prevents sign
// extension: where char is signed, byte 0xE9 would otherwise become 0xFFE9 instead of 0x00E9.
std::u16string Wide(std::string_view text) {
  std::u16string wide;
  for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
  return wide;
}

}  // namespace

ZTR_FUZZ_TARGET(ipm_filters) {
  // Built on the first input and shared by all later ones; the traces object below clears what
  // each input recorded in the tracer and the environment.
  static Installation installation;
  const ztr_fuzz::InputTraces traces(installation.tracer, &installation.environment);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ipm::filtering::FilterList filters;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may have no newline. Then end is npos, and end + 1 would wrap to 0, remove
    // nothing and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Splits at the first '=' only: "a=b=c" gives name "a" and value "b=c". A line without '=' is
    // all name with an empty value, and an empty line still adds a filter with an empty name.
    const size_t equals = line.find('=');
    const std::u16string value = Wide(equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1));
    filters.emplace_back(Wide(line.substr(0, equals)), oru::string16_t(value.data(), static_cast<uint32_t>(value.size())));
  }
  const auto environment = ipm::filtering::BuildFilterEnvironment(&installation.locator, &installation.state);
  // A false result is accepted as it is, since arbitrary input may well not match; only a pass
  // gives something to verify.
  const bool all = ipm::filtering::MatchFilters(*environment, filters);
  // Every filter of a passing list passes alone.
  if (all) {
    for (const auto& filter : filters) {
      if (!ipm::filtering::MatchFilters(*environment, ipm::filtering::FilterList{filter})) std::abort();
    }
  }
  return 0;
}
