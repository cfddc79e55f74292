#include "security/logon_throttle.h"

#include "win32/system/clock.h"

namespace halcor_common::authentication {

std::u16string LogonThrottle::Key(const oru::string16_t& login) {
  std::u16string key(login.data(), login.size());
  for (char16_t& c : key) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return key;
}

bool LogonThrottle::MayTry(const oru::string16_t& login) {
  const uint64_t now = win32::GetTickCount64();
  std::lock_guard lock(m_mutex);
  const auto found = m_records.find(Key(login));
  return found == m_records.end() || now >= found->second.blocked_until;
}

void LogonThrottle::Failed(const oru::string16_t& login) {
  const uint64_t now = win32::GetTickCount64();
  std::lock_guard lock(m_mutex);
  Record& record = m_records[Key(login)];
  while (!record.failures.empty() && now - record.failures.front() >= kWindowMs) record.failures.pop_front();
  record.failures.push_back(now);
  if (record.failures.size() >= kMaxFailures) {
    record.blocked_until = now + kBlockMs;
    record.failures.clear();
  }
}

}  // namespace halcor_common::authentication
