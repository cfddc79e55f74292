// The vocabulary of named filters: one function per name, each reading one
// fact of the installation through its environment at every call and
// handing it to a generic matcher. Names are case-sensitive as written
// (the misspelt "HavePossibilityToUpgrage" included).
#pragma once

namespace ipm::filtering {

class FilterEnvironment;

// Registers the sixteen product filters; run once by the environment's
// construction, after its references are in place.
void RegisterProductFilters(FilterEnvironment& environment);

}  // namespace ipm::filtering
