#include "oru_host/network/dnx_certificate_service.h"
#include "oru_host/framework/call_records.h"

#include <utility>

namespace oru_host {

oru::objptr_t<DnxCertificateServiceHost> DnxCertificateServiceHost::Create() {
  return oru::objptr_t<DnxCertificateServiceHost>(new DnxCertificateServiceHost());
}

oru::result_t DnxCertificateServiceHost::CheckById(const oru::string8_t& host, const oru::string8_t& address,
                                                   uint16_t port, const uint8_t* id, DnxCertificateAnswer* answer) {
  std::lock_guard lock(m_mutex);
  Call call{3, std::string(host.c_str()), std::string(address.c_str()), port, {}, {}};
  if (id != nullptr) call.id.assign(id, id + 20);
  if (::oru_host::KeepsCallRecords()) m_calls.push_back(std::move(call));
  return Reply(m_by_id, answer);
}

oru::result_t DnxCertificateServiceHost::CheckByRawData(const oru::string8_t& host, const oru::string8_t& address,
                                                        uint16_t port, const CertificateChainBytes& chain,
                                                        DnxCertificateAnswer* answer) {
  std::lock_guard lock(m_mutex);
  Call call{4, std::string(host.c_str()), std::string(address.c_str()), port, {}, {}};
  for (const auto& certificate : chain) call.chain.emplace_back(certificate.begin(), certificate.end());
  if (::oru_host::KeepsCallRecords()) m_calls.push_back(std::move(call));
  return Reply(m_by_raw, answer);
}

oru::result_t DnxCertificateServiceHost::GetServiceState() {
  std::lock_guard lock(m_mutex);
  ++m_state_queries;
  return m_state;
}

void DnxCertificateServiceHost::Script(bool by_id, std::vector<Answer> answers) {
  std::lock_guard lock(m_mutex);
  (by_id ? m_by_id : m_by_raw) = std::deque<Answer>(answers.begin(), answers.end());
}

void DnxCertificateServiceHost::SetServiceState(oru::result_t state) {
  std::lock_guard lock(m_mutex);
  m_state = state;
}

std::vector<DnxCertificateServiceHost::Call> DnxCertificateServiceHost::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

uint32_t DnxCertificateServiceHost::StateQueries() const {
  std::lock_guard lock(m_mutex);
  return m_state_queries;
}

oru::result_t DnxCertificateServiceHost::Reply(std::deque<Answer>& script, DnxCertificateAnswer* answer) {
  Answer next;
  if (!script.empty()) {
    next = script.front();
    if (script.size() > 1) script.pop_front();
  }
  if (answer != nullptr) {
    answer->status = next.status;
    answer->code = next.code;
  }
  return next.rc;
}

}  // namespace oru_host
