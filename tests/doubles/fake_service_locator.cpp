#include "doubles/fake_service_locator.h"

namespace oru::test {

result_t FakeServiceLocator::GetInterface(iid_t iid, clsid_t clsid, void** out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.push_back({iid, clsid});
  if (out == nullptr) return static_cast<result_t>(0x80000046);
  *out = nullptr;
  auto it = m_services.find(iid);
  if (it == m_services.end()) return m_missing;
  return it->second->QueryInterface(iid, out);
}

void FakeServiceLocator::Provide(iid_t iid, IObject* object) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (object == nullptr) {
    m_services.erase(iid);
  } else {
    m_services[iid] = object;
  }
}

void FakeServiceLocator::SetMissingResult(result_t result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_missing = result;
}

std::vector<FakeServiceLocator::Request> FakeServiceLocator::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

void FakeServiceLocator::ForgetRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.clear();
  m_requests.shrink_to_fit();
}

}  // namespace oru::test
