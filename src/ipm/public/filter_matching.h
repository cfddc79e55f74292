// Named filters of an item (an in-product message, an updatable setting)
// matched against this installation. A caller builds an environment over its
// service locator and the product state, matches one or a few filter lists
// and destroys it. Every filter of a list must pass; a name nobody
// registered passes; a filter that cannot be evaluated does not.
//
// Threading: an environment belongs to the thread that built it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/basic_string.h"
#include "runtime/service_locator.h"

namespace bl_lib {
struct IProductStateInfo;
}

namespace ipm::filtering {

class FilterEnvironment;

// {name, value} in the order the item states them; names may repeat. A
// value may begin with '!' (negation) or '\' (escaping a leading '!' or '\').
using FilterList = std::vector<std::pair<std::u16string, oru::string16_t>>;

// Throws oru::GetInterfaceException when the locator has no host
// environment. `state` may be null (the product-state filter then fails).
std::unique_ptr<FilterEnvironment> BuildFilterEnvironment(oru::IServiceLocator* locator,
                                                          bl_lib::IProductStateInfo* state);

bool MatchFilters(const FilterEnvironment& environment, const FilterList& filters);

// The deleter of the environments BuildFilterEnvironment makes.
void DestroyFilterEnvironment(FilterEnvironment* environment) noexcept;

}  // namespace ipm::filtering

template <>
struct std::default_delete<ipm::filtering::FilterEnvironment> {
  void operator()(ipm::filtering::FilterEnvironment* environment) const noexcept {
    ipm::filtering::DestroyFilterEnvironment(environment);
  }
};
