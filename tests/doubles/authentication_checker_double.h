// The authentication checker (0x474BE67E) for tests: CheckPermission records
// the token and the action it was asked with and gives the answer set for
// it; slot 4 is not used. The test owns the double; Release never deletes it.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/object_impl.h"
#include "security/public/authentication.h"

namespace oru::test {

class AuthenticationCheckerDouble final
    : public UncountedObjectImpl<halcor_common::authentication::IAuthenticationChecker> {
 public:
  using Token = halcor_common::authentication::IAuthenticationToken;

  explicit AuthenticationCheckerDouble(result_t answer = 1) : m_answer(answer) {}

  result_t CheckPermission(Token* token, uint32_t action) override {
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back(token, action);
    return m_answer;
  }
  result_t CheckPermissionAndReport(Token*, uint32_t) override { return static_cast<result_t>(0x80000043); }

  void SetAnswer(result_t answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
  }
  // (token, action) of every CheckPermission, in order.
  std::vector<std::pair<Token*, uint32_t>> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  result_t m_answer;
  std::vector<std::pair<Token*, uint32_t>> m_calls;
};

}  // namespace oru::test
