// Throttles the Windows logons the permission check tries for a login:
// after five failed logons of one login within 60 seconds, no logon of that
// login is tried for the next 60 seconds. Logins compare without regard to
// ASCII case, as account names do. Time is the platform clock's.
//
// Threading: any thread; one lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "runtime/basic_string.h"

namespace halcor_common::authentication {

class LogonThrottle {
 public:
  static constexpr uint32_t kMaxFailures = 5;
  static constexpr uint64_t kWindowMs = 60'000;
  static constexpr uint64_t kBlockMs = 60'000;

  // Whether a logon of `login` may be tried now.
  bool MayTry(const oru::string16_t& login);
  // A logon of `login` failed now.
  void Failed(const oru::string16_t& login);

 private:
  struct Record {
    std::deque<uint64_t> failures;  // tick counts within the window
    uint64_t blocked_until = 0;
  };

  static std::u16string Key(const oru::string16_t& login);

  std::mutex m_mutex;
  std::map<std::u16string, Record> m_records;
};

}  // namespace halcor_common::authentication
