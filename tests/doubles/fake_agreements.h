// An agreements::IAgreements for tests: the acceptance query answers a set
// code per agreement name (0x80000046 for a name not set), records every
// name asked and then runs the hook set for it, outside its lock. The other operations answer 0x80000043. Not part of the module
// object count; the test owns it and Release never deletes it. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/agreements.h"
#include "runtime/object_impl.h"

namespace oru::test {

class FakeAgreements : public UncountedObjectImpl<agreements::IAgreements> {
 public:
  result_t RestoreAcceptanceFacts() override { return kNotImplemented; }
  result_t SaveAcceptanceFact(const agreements::AcceptanceFact&) override { return kNotImplemented; }
  result_t GetAgreementsInfo(types::vector_t<agreements::AgreementInfo>&) override { return kNotImplemented; }
  result_t SetAgreementAcceptance(const string8_t&, bool) override { return kNotImplemented; }
  result_t FindAgreementFile(const string16_t&, const string16_t&, const string8_t&, const string16_t&,
                             string16_t&) override {
    return kNotImplemented;
  }
  result_t IsAccepted(const string8_t& name) override {
    result_t answer = kInvalidArgument;
    std::function<void()> hook;
    {
      std::lock_guard lock(m_mutex);
      m_asked.emplace_back(name.c_str(), name.size());
      const auto found = m_answers.find(m_asked.back());
      if (found != m_answers.end()) answer = found->second;
      hook = std::exchange(m_on_asked, nullptr);
    }
    if (hook) hook();
    return answer;
  }
  // Runs once, after the next query made its answer (a change that lands
  // while the asker holds an answer).
  void OnNextQuery(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_on_asked = std::move(hook);
  }
  result_t IsAgreementAvailable(const string8_t&) override { return kNotImplemented; }

  void SetAnswer(const std::string& name, result_t answer) {
    std::lock_guard lock(m_mutex);
    m_answers[name] = answer;
  }
  std::vector<std::string> Asked() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }
  using UncountedObjectImpl<agreements::IAgreements>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  static constexpr result_t kNotImplemented = static_cast<result_t>(0x80000043);
  static constexpr result_t kInvalidArgument = static_cast<result_t>(0x80000046);

  mutable std::mutex m_mutex;
  std::map<std::string, result_t> m_answers;
  std::vector<std::string> m_asked;
  std::function<void()> m_on_asked;
};

}  // namespace oru::test
