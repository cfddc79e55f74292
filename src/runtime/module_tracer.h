// The module-wide tracer: the host's tracer while the business-logic core
// runs, null before and after. The exported GetTracer reads it; the core
// assigns it at start and empties it when destroyed.
#pragma once

#include "runtime/iobject.h"
#include "runtime/objptr.h"

namespace oru::detail {

objptr_t<ITracer>& GetModuleTracerHolder();

}  // namespace oru::detail
