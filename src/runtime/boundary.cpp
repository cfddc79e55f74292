/*
 * Turns exceptions into result codes at the module's edge, and failure codes or false conditions
 * into exceptions within it. The locator form finds a tracer and then hands over to
 * ManageException, which rethrows the exception in flight, writes a trace line where the exception
 * can be described, and picks the code to return.
 */
#include "runtime/boundary.h"

#include <new>
#include <stdexcept>

#include "runtime/exception.h"
#include "runtime/exception_trace.h"
#include "runtime/interface_helpers.h"
#include "runtime/text_conversion.h"

namespace oru {
namespace detail {

// Conversion may itself throw, for instance when memory runs out, so both ways of failing end in
// the same fixed text and nothing leaves this noexcept function.
void WriteException(TraceStream& stream, const Exception& e) noexcept {
  try {
    const string16_t display = GetExceptionDisplayText(e);
    string8_t narrow;
    if (text::detail::ConvertUtf16ToMultiByte(display.begin(), display.end(), narrow) < 0) {
      stream << kExceptionTextConversionError;
      return;
    }
    stream << narrow;
  } catch (...) {
    stream << kExceptionTextConversionError;
  }
}

}  // namespace detail

namespace {
constexpr uint32_t kFailureLevel = 300;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

result_t ManageException(ITracer* tracer, const char* context) noexcept {
  const char* ctx = OrEmpty(context);
  try {
    // Needs an exception being handled, otherwise the program terminates. The first matching
    // handler wins, so bad_alloc and length_error must stay ahead of std::exception, their base.
    throw;
  } catch (const ResultCodeException& e) {
    ORU_TRACE(tracer, kFailureLevel, << ctx << e);
    // A result of 0 would read as success to the caller, so it is replaced by a failure code.
    return e.result() != 0 ? e.result() : static_cast<result_t>(0x80000040);
  } catch (const Exception& e) {
    ORU_TRACE(tracer, kFailureLevel, << ctx << e);
    return static_cast<result_t>(0x80000072);
  } catch (const std::bad_alloc& e) {
    ORU_TRACE(tracer, kFailureLevel, << ctx << e.what());
    return static_cast<result_t>(0x80000041);
  } catch (const std::length_error& e) {
    ORU_TRACE(tracer, kFailureLevel, << ctx << e.what());
    return static_cast<result_t>(0x80000041);
  } catch (const std::exception& e) {
    ORU_TRACE(tracer, kFailureLevel, << ctx << e.what());
    return static_cast<result_t>(0x80000072);
  } catch (...) {
    // The thrown object has no known type here, so there is no text to trace.
    return static_cast<result_t>(0x80000072);
  }
}

result_t ManageExceptionWithLocator(IServiceLocator* locator, const char* context) noexcept {
  ITracer* tracer = nullptr;
  // A failed lookup may not leave a usable pointer, so it is reset before the holder takes it.
  if (locator != nullptr && GetInterface<ITracer>(locator, &tracer) < 0) tracer = nullptr;
  objptr_t<ITracer> hold(tracer);
  return ManageException(tracer, context);
}

void Check(bool condition, const char* file, uint32_t line) {
  if (!condition) throw CheckFailedException(file, line);
}

void CheckResult(result_t result, const char* file, uint32_t line) {
  if (result < 0) throw CheckResultFailedException(file, line, result);
}

result_t TraceIfFailed(ITracer* tracer, result_t result, const detail::CheckLocation& location) noexcept {
  if (result < 0) detail::TraceFailedResult(tracer, location, result);
  return result;
}

}  // namespace oru
