// Failures on demand for the identity and facts calls of this layer, so that
// tests reach every error path of their callers. A call is named by its
// Windows name ("LookupAccountNameW"); an injected failure makes it fail with
// the given error as if Windows had refused, before it changes anything.
//
// Threading: every call is thread-safe; injections are process-wide.
#pragma once

#include <cstdint>

#include "win32/system/last_error.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// `count` for a failure that never runs out.
inline constexpr uint32_t kFailEveryCall = 0xFFFFFFFF;

// The next `count` calls of `call`, on any thread, fail with `error`. A new
// injection for the same call replaces the old one; count 0 withdraws it.
void InjectCallFailure(const char* call, DWORD error, uint32_t count = 1) noexcept;
// The same after `skip` further calls of `call` succeed: a failure midway.
void InjectCallFailureAfter(const char* call, DWORD error, uint32_t skip, uint32_t count = 1) noexcept;
void ClearCallFailures() noexcept;

// For the layer's own calls: consumes one injected failure of `call`. True
// with *error set when the call must fail.
bool TakeCallFailure(const char* call, DWORD* error) noexcept;

// TakeCallFailure that also sets the last error: `if (FailOnDemand("X")) return kFalse;`
inline bool FailOnDemand(const char* call) noexcept {
  DWORD error = 0;
  if (!TakeCallFailure(call, &error)) return false;
  SetLastError(error);
  return true;
}

// Injects on construction, withdraws that call's injection on destruction.
class ScopedCallFailure {
 public:
  ScopedCallFailure(const char* call, DWORD error, uint32_t count = kFailEveryCall) noexcept : m_call(call) {
    InjectCallFailure(call, error, count);
  }
  ~ScopedCallFailure() { InjectCallFailure(m_call, 0, 0); }
  ScopedCallFailure(const ScopedCallFailure&) = delete;
  ScopedCallFailure& operator=(const ScopedCallFailure&) = delete;

 private:
  const char* m_call;
};

}  // namespace win32

#pragma GCC visibility pop
