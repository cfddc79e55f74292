// Where failures leave the module. Every operation the host or another
// component calls, every object construction, logic creation, asynchronous
// task and thread body ends in a catch-all that turns whatever was thrown into
// a result code and one level-300 trace line:
//
//   return oru::CallAtBoundary(tracer, "ctx: ", [&] { ...; return 0; });
//
// Also the checks that throw the framework's exceptions; they take explicit
// file and line constants because callers fix them.
#pragma once

#include <cstdint>
#include <utility>

#include "runtime/iobject.h"
#include "runtime/trace_stream.h"

namespace oru {

struct IServiceLocator;

// Call only inside a catch block: rethrows what is in flight and classifies
// it. Never throws. A null tracer or context traces nothing / counts as "".
result_t ManageException(ITracer* tracer, const char* context) noexcept;
// The same with the locator's tracer; a null or tracer-less locator gives the
// untraced form.
result_t ManageExceptionWithLocator(IServiceLocator* locator, const char* context) noexcept;

template <class F>
result_t CallAtBoundary(ITracer* tracer, const char* context, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return ManageException(tracer, context);
  }
}

template <class F>
result_t CallAtBoundaryWithLocator(IServiceLocator* locator, const char* context, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return ManageExceptionWithLocator(locator, context);
  }
}

// Throws CheckFailedException(file, line) when the condition is false.
void Check(bool condition, const char* file, uint32_t line);
// Throws CheckResultFailedException(file, line, result) for a failure code.
void CheckResult(result_t result, const char* file, uint32_t line);
// Reports instead of throwing: traces the failed-result line at level 300 and
// gives the code back.
result_t TraceIfFailed(ITracer* tracer, result_t result, const detail::CheckLocation& location) noexcept;

}  // namespace oru
