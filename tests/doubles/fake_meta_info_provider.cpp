#include "doubles/fake_meta_info_provider.h"

#include <gtest/gtest.h>

namespace oru::test {

DescriptorTable::DescriptorTable() {
  for (const SerDescriptorPublication* p = FirstPublishedDescriptor(); p != nullptr; p = p->next()) {
    if (p->descriptor() != nullptr) m_descriptors[p->descriptor()->serid] = p->descriptor();
  }
}

DescriptorTable::DescriptorTable(std::initializer_list<const SerObjDescriptor*> descriptors) {
  for (const SerObjDescriptor* d : descriptors) m_descriptors[d->serid] = d;
}

result_t DescriptorTable::Find(types::serid_t serid, const SerObjDescriptor** out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.push_back(serid);
  if (out == nullptr) return static_cast<result_t>(0x80000046);
  const auto it = m_descriptors.find(serid);
  if (it == m_descriptors.end()) return m_missing;
  *out = it->second;
  return 0;
}

void DescriptorTable::Add(const SerObjDescriptor* descriptor) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_descriptors[descriptor->serid] = descriptor;
}

void DescriptorTable::Remove(types::serid_t serid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_descriptors.erase(serid);
}

void DescriptorTable::SetMissingResult(result_t result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_missing = result;
}

std::vector<types::serid_t> DescriptorTable::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

size_t DescriptorTable::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_descriptors.size();
}

result_t FakeMetaInfoFallback::Reserved3() {
  ADD_FAILURE() << "IMetaInfoFallback slot 3 called";
  return static_cast<result_t>(0x80000043);
}

}  // namespace oru::test
