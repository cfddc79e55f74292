// The locale tag the host component is asked in: language, script and
// region of a well-formed tag, the variant dropped; any other text unchanged.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace ipm {

// Traced at 700 "Locale was: <tag> became: <result>" when a tracer is given.
oru::string16_t NormalizeLocale(const oru::string16_t& tag, oru::ITracer* tracer);

}  // namespace ipm
