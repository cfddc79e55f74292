// A record of the identity and facts calls this layer answered, for tests
// that check which calls were made and in which order (a profile unloaded
// before its token is closed, a system value read once). Nothing is recorded
// unless a ScopedCallLog lives, so a running service keeps no log.
//
// An entry is the call's Windows name, optionally followed by a blank and
// details that never include secrets: a logon records the user and domain,
// never the password.
//
// Threading: every call is thread-safe; one ScopedCallLog at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

class ScopedCallLog {
 public:
  ScopedCallLog();
  ~ScopedCallLog();
  ScopedCallLog(const ScopedCallLog&) = delete;
  ScopedCallLog& operator=(const ScopedCallLog&) = delete;

  std::vector<std::string> Entries() const;
  // Entries that are exactly `call` or begin with `call` and a blank.
  size_t Count(std::string_view call) const;
  void Clear();
};

// For the layer: records `entry` while a ScopedCallLog lives.
void LogCall(std::string_view entry) noexcept;
bool IsCallLogActive() noexcept;

}  // namespace win32

#pragma GCC visibility pop
