// Describes a result code in 16-bit messages: "failed" or "succeeded", the
// code's text and the code itself, e.g.
// "failed, 0x8000004c (Not found) (0x8000004c)".
#pragma once

#include "runtime/iobject.h"
#include "runtime/wide_string_formatter.h"

namespace oru::detail {

// Appends the description unpadded, whatever the formatter's spec; the spec
// is kept, but for its width. Throws what appending throws.
void DescribeResult(WideStringFormatter& formatter, result_t code);

}  // namespace oru::detail
