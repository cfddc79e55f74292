// The failed-check trace of the agreements service's calls: level 300 with
// the service's source, the line and the failing expression.
#pragma once

#include "runtime/boundary.h"
#include "runtime/trace_stream.h"

namespace agreements {

inline constexpr const char* kAgreementsServiceSource = "zad_platform/src/bl_lib/agreements_service";

// Traces a failure of `result` and gives it back.
inline oru::result_t TraceIfFailedCall(oru::ITracer* tracer, oru::result_t result, uint32_t line,
                                       const char* expression) noexcept {
  return oru::TraceIfFailed(
      tracer, result,
      oru::detail::CheckLocation{kAgreementsServiceSource, static_cast<int32_t>(line), expression,
                                 "ORU_SUCCEEDED(_result)"});
}

}  // namespace agreements
