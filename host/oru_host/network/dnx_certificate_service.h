// The cloud certificate service (0xB23EAF3E, classes 0xE23D42BB and
// 0x2AA8AF81) of the host for tests: every call is recorded, and each answer
// (result code, status and code) comes from the script set for the call, the
// last entry repeating; without a script a check answers 0 with status 2,
// code 0 (unknown). The product's host offers none yet.
//
// Host object: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/certificate_checker.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class DnxCertificateServiceHost final : public oru::UncountedObjectImpl<IDnxCertificateService> {
 public:
  struct Answer {
    oru::result_t rc = 0;
    uint32_t status = 2;
    uint32_t code = 0;
  };
  struct Call {
    uint32_t slot;  // 3 by id, 4 by raw data
    std::string host;
    std::string address;
    uint16_t port;
    std::vector<uint8_t> id;                   // slot 3
    std::vector<std::vector<uint8_t>> chain;   // slot 4
  };

  static oru::objptr_t<DnxCertificateServiceHost> Create();

  oru::result_t CheckById(const oru::string8_t& host, const oru::string8_t& address, uint16_t port, const uint8_t* id,
                          DnxCertificateAnswer* answer) override;
  oru::result_t CheckByRawData(const oru::string8_t& host, const oru::string8_t& address, uint16_t port,
                               const CertificateChainBytes& chain, DnxCertificateAnswer* answer) override;
  oru::result_t GetServiceState() override;

  // The answers of slot 3 (by_id) or slot 4, in order.
  void Script(bool by_id, std::vector<Answer> answers);
  void SetServiceState(oru::result_t state);
  std::vector<Call> Calls() const;
  uint32_t StateQueries() const;
  using oru::UncountedObjectImpl<IDnxCertificateService>::RefCount;

 private:
  DnxCertificateServiceHost() = default;
  ~DnxCertificateServiceHost() override = default;

  oru::result_t Reply(std::deque<Answer>& script, DnxCertificateAnswer* answer);

  mutable std::mutex m_mutex;
  std::deque<Answer> m_by_id;
  std::deque<Answer> m_by_raw;
  oru::result_t m_state = 0;
  uint32_t m_state_queries = 0;
  std::vector<Call> m_calls;
};

}  // namespace oru_host
