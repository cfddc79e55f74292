// An agreements manager for tests: answers the lists, facts and fact infos
// it is given, fails chosen operations with a chosen code, and records every
// fact registered. Not part of the module object count; the test owns it and
// Release never deletes it. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/agreements_manager.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace oru::test {

class ScriptedAgreementsManager : public UncountedObjectImpl<licensing::agreements::IAgreementsManager> {
 public:
  using Agreement = licensing::agreements::AgreementDefinition;
  using Fact = licensing::agreements::AcceptanceFact;
  using FactInfo = licensing::agreements::AcceptanceFactInfo;

  // Slots that can be made to fail.
  enum Operation { kGetAgreements = 3, kGetAuxiliary = 4, kRegister = 5, kGetFact = 7, kGetAllFacts = 9, kGetInfos = 10 };

  result_t GetAgreements(types::vector_t<Agreement>* out) override { return Answer(kGetAgreements, agreements, out); }
  result_t GetAuxiliaryAgreements(types::vector_t<Agreement>* out) override {
    return Answer(kGetAuxiliary, auxiliary, out);
  }
  result_t RegisterAcceptanceFact(const Fact& fact) override {
    std::lock_guard lock(m_mutex);
    if (const result_t rc = Failure(kRegister); rc < 0) return rc;
    registered.push_back(fact);
    return sOk;
  }
  result_t RegisterAcceptanceFacts(const types::vector_t<Fact>&) override { return eNotImplemented; }
  result_t GetAcceptanceFact(const string8_t& id, Fact* out) override {
    std::lock_guard lock(m_mutex);
    if (const result_t rc = Failure(kGetFact); rc < 0) return rc;
    for (const Fact& fact : facts) {
      if (fact.agreementId.view() == id.view()) {
        *out = fact;
        return sOk;
      }
    }
    return eNotFound;
  }
  result_t GetAcceptanceFactInfo(const Agreement&, Fact*) override { return eNotImplemented; }
  result_t GetAllAcceptanceFacts(types::vector_t<Fact>* out) override { return Answer(kGetAllFacts, facts, out); }
  result_t GetAllAcceptanceFactInfos(types::vector_t<FactInfo>* out) override { return Answer(kGetInfos, infos, out); }

  // The n-th call (1: the next) of `operation` answers `code`; 0 for every
  // call from now.
  void Fail(Operation operation, result_t code, uint32_t nth = 0) {
    std::lock_guard lock(m_mutex);
    m_failures[operation] = {code, nth};
  }
  std::vector<Fact> Registered() const {
    std::lock_guard lock(m_mutex);
    return registered;
  }

  std::vector<Agreement> agreements;
  std::vector<Agreement> auxiliary;
  std::vector<Fact> facts;
  std::vector<FactInfo> infos;

 protected:
  void DeleteThis() override {}

 private:
  template <class T>
  result_t Answer(Operation operation, const std::vector<T>& list, types::vector_t<T>* out) {
    std::lock_guard lock(m_mutex);
    if (const result_t rc = Failure(operation); rc < 0) return rc;
    out->clear();
    for (const T& item : list) out->push_back(item);
    return sOk;
  }
  result_t Failure(Operation operation) {
    const auto found = m_failures.find(operation);
    if (found == m_failures.end()) return sOk;
    auto& [code, nth] = found->second;
    if (nth == 0) return code;
    if (--nth == 0) {
      const result_t failing = code;
      m_failures.erase(found);
      return failing;
    }
    return sOk;
  }

  mutable std::mutex m_mutex;
  std::map<Operation, std::pair<result_t, uint32_t>> m_failures;
  std::vector<Fact> registered;
};

}  // namespace oru::test
