// The performance monitor's trace lines: "prod_perf_mon\t[<class::method>] ".
#pragma once

#include "runtime/trace_stream.h"

namespace product::performance {

inline constexpr const char* kPerfmonContext = "prod_perf_mon\t";

#define PERFMON_TRACE(tracer, level, klass, method, writes) \
  ORU_TRACE(tracer, level, << "prod_perf_mon\t[" << klass << method << "] " writes)

}  // namespace product::performance
