// A double of the security components' certificate checker (0x75C600BD):
// answers every check with a chosen verdict and result, and records what it
// read of each provider (target, chain and id, with their results). Not part
// of the module object count.
//
// The test owns the double; Release never deletes it. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/certificate_checker.h"
#include "runtime/object_impl.h"

namespace oru::test {

class CertificateCheckerDouble : public UncountedObjectImpl<ICertificateChecker> {
 public:
  struct Check {
    uint32_t slot;  // 3 or 4
    result_t target_result;
    std::string host;
    uint32_t port;
    result_t chain_result;
    std::vector<std::vector<uint8_t>> chain;
    result_t id_result;
    std::vector<uint8_t> id;
  };

  result_t CheckCertificate(ICertificateDataProvider* provider, CertificateCheckResult* result) override {
    return Answer(3, provider, result);
  }
  result_t CheckCertificate2(ICertificateDataProvider* provider, CertificateCheckResult* result) override {
    return Answer(4, provider, result);
  }

  // The verdict of every check: status (0 trusted) and whether it is final.
  void SetVerdict(uint32_t status, bool definitive, result_t result = 0) {
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_definitive = definitive;
    m_result = result;
  }
  std::vector<Check> Checks() const {
    std::lock_guard lock(m_mutex);
    return m_checks;
  }

 protected:
  void DeleteThis() override {}

 private:
  result_t Answer(uint32_t slot, ICertificateDataProvider* provider, CertificateCheckResult* result) {
    Check check{slot, 0, {}, 0, 0, {}, 0, {}};
    CertificateCheckTarget target;
    check.target_result = provider->GetTarget(&target);
    check.host.assign(target.host.data(), target.host.size());
    check.port = target.port;
    CertificateChainBytes chain;
    check.chain_result = provider->GetChain(&chain);
    for (const auto& c : chain) check.chain.emplace_back(c.begin(), c.end());
    uint8_t id[20] = {};
    check.id_result = provider->GetId(id);
    check.id.assign(id, id + 20);
    std::lock_guard lock(m_mutex);
    m_checks.push_back(check);
    result->verdict.status = m_status;
    result->verdict.definitive = m_definitive ? 1 : 0;
    return m_result;
  }

  mutable std::mutex m_mutex;
  uint32_t m_status = 0;
  bool m_definitive = true;
  result_t m_result = 0;
  std::vector<Check> m_checks;
};

}  // namespace oru::test
