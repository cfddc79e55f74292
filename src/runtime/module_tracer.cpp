#include "runtime/module_tracer.h"

namespace oru::detail {

objptr_t<ITracer>& GetModuleTracerHolder() {
  static objptr_t<ITracer> holder;
  return holder;
}

}  // namespace oru::detail
