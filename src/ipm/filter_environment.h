// The environment named filters are evaluated against: the registry of
// filter functions by name (ordinal, case-sensitive) and the references the
// filters read the installation's facts from. Built by
// BuildFilterEnvironment; the registry is complete when it returns.
//
// Threading: one thread; no locks (the interfaces it calls lock themselves).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "common/additional_info.h"
#include "contracts/product_info/custom_build_info.h"
#include "contracts/product_info/product_locale.h"
#include "core/lifecycle/product_state.h"
#include "ipm/ipm_environment.h"
#include "ipm/public/filter_matching.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace ipm::filtering {

enum class FilterResult : uint32_t { NotMatched = 0, Matched = 1, Undetermined = 2 };

// Gets the value text without its negation mark and escape; may throw.
using FilterFunction = std::function<FilterResult(const std::u16string& value)>;

using CachedProductInfo = AdditionalInfo::OsProductInfo;

class FilterEnvironment {
 public:
  FilterEnvironment(oru::IServiceLocator* locator, bl_lib::IProductStateInfo* state);
  FilterEnvironment(const FilterEnvironment&) = delete;
  FilterEnvironment& operator=(const FilterEnvironment&) = delete;

  // A second registration under a name replaces the first.
  void RegisterFilter(const std::u16string& name, FilterFunction function);
  bool MatchFilters(const FilterList& filters) const;
  // One filter: false when it does not pass or its evaluation throws a
  // std::exception (traced at 300).
  bool InvokeFilter(const FilterFunction& function, const std::u16string& name, const std::u16string& value) const;
  // {negate, text to match}; oru::CheckFailedException for an empty value,
  // a bare '!' and an escape of anything but '!' or '\'.
  std::pair<bool, std::u16string> ParseFilterPrefix(const std::u16string& name, const std::u16string& value) const;

  // --- what the filters read ---
  IEnvironment& environment() const noexcept { return *m_environment; }
  edition::IProductLocalizer* locale_provider() const noexcept { return m_locale_provider.get(); }
  bl_lib::IProductStateInfo* product_state() const noexcept { return m_product_state.get(); }
  edition::ICustomBuildInfoProvider* custom_build_info() const noexcept { return m_custom_build_info.get(); }
  const CachedProductInfo& product_info() const noexcept { return m_product_info; }
  IIpmEnvironment* ipm_environment() const noexcept { return m_ipm_environment.get(); }
  oru::ITracer* tracer() const noexcept { return m_tracer.get(); }

 private:
  std::map<std::u16string, FilterFunction> m_registry;
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<IEnvironment> m_environment;
  oru::objptr_t<edition::IProductLocalizer> m_locale_provider;
  oru::objptr_t<bl_lib::IProductStateInfo> m_product_state;
  oru::objptr_t<edition::ICustomBuildInfoProvider> m_custom_build_info;
  CachedProductInfo m_product_info{};
  oru::objptr_t<IIpmEnvironment> m_ipm_environment;
};

}  // namespace ipm::filtering
