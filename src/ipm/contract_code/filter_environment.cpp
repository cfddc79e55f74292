#include "ipm/filter_environment.h"

#include <exception>

#include "ipm/filter_matchers.h"
#include "ipm/product_filters.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"

namespace ipm::filtering {

namespace {

constexpr const char* kSource = "ipm/filter_environment";

oru::string16_t Text16(const std::u16string& text) { return ToUtf16(text); }

// The description the failure trace appends.
oru::string16_t DescribeException(const std::exception& e) {
  if (const auto* own = dynamic_cast<const oru::Exception*>(&e)) return oru::detail::GetExceptionDisplayText(*own);
  return oru::text::MultiByteToUtf16(oru::string8_t(e.what()));
}

}  // namespace

FilterEnvironment::FilterEnvironment(oru::IServiceLocator* locator, bl_lib::IProductStateInfo* state) {
  oru::GetInterface<oru::ITracer>(locator, m_tracer.put());
  m_environment = oru::GetInterfaceChecked<IEnvironment>(locator);
  m_product_state = oru::objptr_t<bl_lib::IProductStateInfo>::share(state);
  oru::GetInterface<edition::IProductLocalizer>(locator, m_locale_provider.put());
  AdditionalInfo::LoadCachedProductInfo(&m_product_info);
  if (oru::GetInterface<edition::ICustomBuildInfoProvider>(locator, m_custom_build_info.put()) < 0) {
    m_custom_build_info.reset();
    ORU_TRACE(m_tracer.get(), 500, << "Error getting CustomBuildInfo iface");
  }
  if (oru::GetInterface<IIpmEnvironment>(locator, m_ipm_environment.put()) < 0) {
    m_ipm_environment.reset();
    ORU_TRACE(m_tracer.get(), 500, << "Error getting ipm Environment iface");
  }
  RegisterProductFilters(*this);
}

void FilterEnvironment::RegisterFilter(const std::u16string& name, FilterFunction function) {
  m_registry[name] = std::move(function);
}

bool FilterEnvironment::MatchFilters(const FilterList& filters) const {
  if (filters.empty()) {
    ORU_TRACE(m_tracer.get(), 700, << "No filters");
    return true;
  }
  for (const auto& filter : filters) {
    const auto& name = filter.first;
    const auto& value = filter.second;
    const auto found = m_registry.find(name);
    if (found == m_registry.end()) {
      ORU_TRACE(m_tracer.get(), 700, << "Filter name not found: " << Text16(name) << "=" << value);
      continue;
    }
    if (!InvokeFilter(found->second, name, ToText(std::u16string_view(value.c_str(), value.size())))) {
      ORU_TRACE(m_tracer.get(), 700, << "Filter NOT passed: " << Text16(name) << "=" << value);
      return false;
    }
    ORU_TRACE(m_tracer.get(), 700, << "Filter passed: " << Text16(name) << "=" << value);
  }
  return true;
}

bool FilterEnvironment::InvokeFilter(const FilterFunction& function, const std::u16string& name,
                                     const std::u16string& value) const {
  try {
    const auto [negate, text] = ParseFilterPrefix(name, value);
    FilterResult result = function(text);
    if (negate && result != FilterResult::Undetermined) {
      result = result == FilterResult::Matched ? FilterResult::NotMatched : FilterResult::Matched;
    }
    return result == FilterResult::Matched;
  } catch (const std::exception& e) {
    ORU_TRACE(m_tracer.get(), 300,
              << "Filter failed " << Text16(name) << "=" << Text16(value) << " exception:" << DescribeException(e));
    return false;
  }
}

std::pair<bool, std::u16string> FilterEnvironment::ParseFilterPrefix(const std::u16string& name,
                                                                   const std::u16string& value) const {
  const auto failed_parse = [&]() {
    return Text16(u"Failed to parse filter '" + name + u"' with value '" + value + u"'");
  };
  if (value.empty()) throw oru::CheckFailedException(kSource, __LINE__, Text16(u"Filter '" + name + u"' is empty"));
  std::u16string text = value;
  bool negate = false;
  if (text.front() == u'!') {
    negate = true;
    text.erase(0, 1);
    if (text.empty()) throw oru::CheckFailedException(kSource, __LINE__, failed_parse());
  }
  if (value.front() == u'\\') {
    text.erase(0, 1);
    if (!text.empty() && text.front() != u'!' && text.front() != u'\\') {
      ORU_TRACE(m_tracer.get(), 300, << failed_parse());
      throw oru::CheckFailedException(kSource, __LINE__);
    }
  }
  return {negate, text};
}

std::unique_ptr<FilterEnvironment> BuildFilterEnvironment(oru::IServiceLocator* locator,
                                                          bl_lib::IProductStateInfo* state) {
  return std::unique_ptr<FilterEnvironment>(new FilterEnvironment(locator, state));
}

bool MatchFilters(const FilterEnvironment& environment, const FilterList& filters) {
  return environment.MatchFilters(filters);
}

void DestroyFilterEnvironment(FilterEnvironment* environment) noexcept { delete environment; }

}  // namespace ipm::filtering
