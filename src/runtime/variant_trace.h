// The text form of a variant in a trace message. A reference tag writes its
// referenced value as the direct tag would; a tag that names no alternative
// writes nothing. Never fails.
#pragma once

#include "runtime/trace_stream.h"
#include "runtime/variant.h"

namespace oru::detail {

TraceStream& operator<<(TraceStream& s, const variant_t& value) noexcept;

}  // namespace oru::detail
