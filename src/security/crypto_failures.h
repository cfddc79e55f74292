// How the crypto facade's code fails: a failed platform call throws
// windows_helpers::WindowsErrorException with the call's status, the text of
// the call and the throw site; a failed consistency check throws
// oru::CheckFailedException. The operations' catch-alls turn both into
// result codes under their context texts.
#pragma once

#include <cstdint>

#include "runtime/exception.h"

// The context of a facade function's traces: the component tag and the
// bracketed qualified name.
#define ZTR_CRYPTO_CONTEXT(name) "crypto_provider\t[halcor_common::crypto_provider::" name "] "

namespace halcor_common::crypto_provider::failures {

[[noreturn]] inline void ThrowWindowsError(uint32_t error, const char* expression, const char* file, uint32_t line) {
  throw windows_helpers::WindowsErrorException(error, expression).SetSourceFile(file).SetSourceLine(line);
}

// Any status but success is a failure.
inline void ThrowIfFailed(int32_t status, const char* expression, const char* file, uint32_t line) {
  if (status != 0) ThrowWindowsError(static_cast<uint32_t>(status), expression, file, line);
}

}  // namespace halcor_common::crypto_provider::failures
