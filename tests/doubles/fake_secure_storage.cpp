#include "doubles/fake_secure_storage.h"

#include <utility>

#include "runtime/result.h"

namespace oru::test {

result_t FakeSecureStorage::ReadValue(uint32_t number, types::vector_t<uint8_t>* value) {
  if (value == nullptr) return eInvalidArgument;
  std::lock_guard lock(m_mutex);
  const auto it = m_values.find(number);
  if (it == m_values.end()) return eNotFound;
  value->clear();
  for (uint8_t byte : it->second) value->push_back(byte);
  return sOk;
}

result_t FakeSecureStorage::WriteValue(uint32_t number, const types::vector_t<uint8_t>& value) {
  std::lock_guard lock(m_mutex);
  if (m_write_failure != sOk) return m_write_failure;
  m_values[number] = std::vector<uint8_t>(value.begin(), value.end());
  return sOk;
}

void FakeSecureStorage::FailWrites(result_t result) {
  std::lock_guard lock(m_mutex);
  m_write_failure = result;
}

result_t FakeSecureStorage::RestoreEntries(const types::vector_t<string8_t>& names) {
  std::lock_guard lock(m_mutex);
  ++m_restores;
  m_restored_names.clear();
  for (const string8_t& name : names) m_restored_names.emplace_back(name.view());
  return sOk;
}

result_t FakeSecureStorage::OnPrepareToStop() {
  std::lock_guard lock(m_mutex);
  ++m_prepares;
  return sOk;
}

result_t FakeSecureStorage::Shutdown() {
  std::lock_guard lock(m_mutex);
  ++m_shutdowns;
  return sOk;
}

void FakeSecureStorage::SetValue(uint32_t number, std::vector<uint8_t> value) {
  std::lock_guard lock(m_mutex);
  m_values[number] = std::move(value);
}

std::vector<uint8_t> FakeSecureStorage::Value(uint32_t number) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_values.find(number);
  return it == m_values.end() ? std::vector<uint8_t>() : it->second;
}

uint32_t FakeSecureStorage::RestoreCalls() const {
  std::lock_guard lock(m_mutex);
  return m_restores;
}

uint32_t FakeSecureStorage::PrepareToStopCalls() const {
  std::lock_guard lock(m_mutex);
  return m_prepares;
}

uint32_t FakeSecureStorage::ShutdownCalls() const {
  std::lock_guard lock(m_mutex);
  return m_shutdowns;
}

}  // namespace oru::test

namespace oru::test {
std::vector<std::string> FakeSecureStorage::RestoredNames() const {
  std::lock_guard lock(m_mutex);
  return m_restored_names;
}
}  // namespace oru::test
