// The framework functions that the module's strings, buffers and date-time
// values call: printf-style formatting, text conversion, string assignment,
// text search and the current UTC and local time. Each is
// resolved through the current root's ResolveFunction on first use and kept;
// two first uses at once both resolve and store the same pointer.
// Thread-safe.
#pragma once

#include "runtime/belvok_abi.h"

namespace bv_oru {

// Null without a root, or when the root cannot resolve the function (a
// failed resolution is not kept, so it is asked again next time).
belvok::PrintfFunction GetPrintfFunction() noexcept;
belvok::ConvertFunction GetConvertFunction() noexcept;
belvok::AssignStringFunction GetAssignStringFunction() noexcept;
belvok::FindTextFunction GetFindTextFunction() noexcept;
belvok::DateTimeFunction GetUtcDateTimeFunction() noexcept;
belvok::DateTimeFunction GetLocalDateTimeFunction() noexcept;

// Forgets what was resolved: what one root gave means nothing to the next.
void ForgetRootFunctions() noexcept;

}  // namespace bv_oru
