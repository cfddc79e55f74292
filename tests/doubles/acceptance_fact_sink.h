// A sink of the agreements manager's acceptance-fact events for tests:
// records every fact (agreement id and accepted flag) it gets, runs an
// optional action inside the call, and counts its references. Shared logs
// let several sinks write one order of calls. Not part of the module object
// count; the test owns it (Release never deletes). Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/acceptance/acceptance_fact_events.h"
#include "runtime/object_impl.h"

namespace oru::test {

class AcceptanceFactSink : public UncountedObjectImpl<licensing::agreements::IAcceptanceFactChangedEvent> {
  using Base = UncountedObjectImpl<licensing::agreements::IAcceptanceFactChangedEvent>;

 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void Add(std::string line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    std::vector<std::string> Lines() {
      std::lock_guard lock(mutex);
      return lines;
    }
  };

  explicit AcceptanceFactSink(std::string name = "sink", Log* log = nullptr) : m_name(std::move(name)), m_log(log) {}

  result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override {
    std::function<void(const licensing::agreements::AcceptanceFact&)> action;
    {
      std::lock_guard lock(m_mutex);
      m_facts.push_back(Text(fact));
      action = m_action;
    }
    if (m_log != nullptr) m_log->Add(m_name + ":" + Text(fact));
    if (action) action(fact);
    if (m_log != nullptr) m_log->Add(m_name + ":end");
    return 0;
  }

  uint32_t Release() override {
    const uint32_t left = Base::Release();
    if (m_log != nullptr) m_log->Add(m_name + ":release " + std::to_string(left));
    return left;
  }

  // "id=1" or "id=0" per fact, in order.
  std::vector<std::string> Facts() const {
    std::lock_guard lock(m_mutex);
    return m_facts;
  }
  void OnCall(std::function<void(const licensing::agreements::AcceptanceFact&)> action) {
    std::lock_guard lock(m_mutex);
    m_action = std::move(action);
  }
  using Base::RefCount;

  static std::string Text(const licensing::agreements::AcceptanceFact& fact) {
    return std::string(fact.agreementId.c_str(), fact.agreementId.size()) + "=" + (fact.accepted ? "1" : "0");
  }

 protected:
  void DeleteThis() override {}

 private:
  const std::string m_name;
  Log* const m_log;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_facts;
  std::function<void(const licensing::agreements::AcceptanceFact&)> m_action;
};

}  // namespace oru::test
