// Writes an exception into the trace stream: the display text of its chain.
#pragma once

#include "runtime/exception.h"
#include "runtime/trace_stream.h"

namespace oru::detail {

inline constexpr const char* kExceptionTextConversionError = "<Exception display text conversion error>";

// The chain's display text in the code page; a text that does not convert is
// written as kExceptionTextConversionError.
void WriteException(TraceStream& stream, const Exception& e) noexcept;

inline TraceStream& operator<<(TraceStream& s, const Exception& e) noexcept {
  WriteException(s, e);
  return s;
}

}  // namespace oru::detail
