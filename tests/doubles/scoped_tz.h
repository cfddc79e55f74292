// Sets `TZ` (and calls tzset) for a test's scope, then restores it. A POSIX
// rule such as "CET-1CEST,M3.5.0,M10.5.0/3" needs no time-zone database.
// Not thread-safe: use it while no other thread reads the time zone.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

namespace win32::test {

class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    if (const char* old = getenv("TZ"); old != nullptr) {
      m_had_value = true;
      m_old_value = old;
    }
    setenv("TZ", value, 1);
    tzset();
  }
  ~ScopedTz() {
    if (m_had_value) {
      setenv("TZ", m_old_value.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  bool m_had_value = false;
  std::string m_old_value;
};

}  // namespace win32::test
