// An in-memory double of the host's report database (IReportDb) with the
// host's codes (0x800000C2 before InitDB, 0x800000C5 for what is missing,
// 0x80000044 with the size needed for a short buffer). Scripts: a value
// (kind 1) that grows by one byte before each of the next `grow_reads` reads
// into a buffer, and a code any slot answers instead. Not part of the module object
// count; the test owns it. Thread-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace oru::test {

class ReportDbDouble : public UncountedObjectImpl<bl_lib::IReportDb> {
 public:
  static constexpr result_t kNotInitialized = static_cast<result_t>(0x800000C2);
  static constexpr result_t kNotFound = static_cast<result_t>(0x800000C5);
  static constexpr result_t kBufferTooSmall = static_cast<result_t>(0x80000044);
  static constexpr uint32_t kValueKind = 1;

  result_t InitDB(const char* name, uint32_t) override {
    std::lock_guard lock(m_mutex);
    if (const result_t rc = Enter(3); rc != 0) return rc;
    m_opened.insert(name);
    return sOk;
  }
  result_t Reserved4() override { return eNotImplemented; }
  result_t WriteObjectData(uint64_t object_id, const void* buffer, uint32_t size, uint32_t kind) override {
    std::lock_guard lock(m_mutex);
    if (const result_t rc = Enter(5); rc != 0) return rc;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    m_data[{object_id, kind}] = std::vector<uint8_t>(bytes, bytes + size);
    return sOk;
  }
  result_t ReadObjectData(uint64_t object_id, void* buffer, uint32_t buffer_size, uint32_t* size,
                          uint32_t kind) override {
    std::lock_guard lock(m_mutex);
    if (const result_t rc = Enter(6); rc != 0) return rc;
    const auto it = m_data.find({object_id, kind});
    if (it == m_data.end()) return kNotFound;
    if (buffer != nullptr && kind == kValueKind && grow_reads > 0) {
      --grow_reads;
      it->second.push_back(0x2A);
    }
    *size = static_cast<uint32_t>(it->second.size());
    if (buffer == nullptr) return sOk;
    if (buffer_size < it->second.size()) return kBufferTooSmall;
    if (!it->second.empty()) std::memcpy(buffer, it->second.data(), it->second.size());
    return sOk;
  }
  result_t Reserved7() override { return eNotImplemented; }
  result_t Reserved8() override { return eNotImplemented; }
  result_t Reserved9() override { return eNotImplemented; }
  result_t Reserved10() override { return eNotImplemented; }
  result_t FindObject(const char* name, uint32_t, uint32_t, const void* key, uint32_t key_size, uint32_t create,
                      uint32_t, uint64_t* object_id) override {
    std::lock_guard lock(m_mutex);
    if (const result_t rc = Enter(11); rc != 0) return rc;
    if (m_opened.count(name) == 0) return kNotInitialized;
    const auto* bytes = static_cast<const uint8_t*>(key);
    const std::pair<std::string, std::vector<uint8_t>> id{name, std::vector<uint8_t>(bytes, bytes + key_size)};
    const auto it = m_objects.find(id);
    if (it != m_objects.end()) {
      *object_id = it->second;
      return sOk;
    }
    if (create == 0) return kNotFound;
    *object_id = m_objects[id] = ++m_last_id;
    return sOk;
  }
  result_t GetObjectCount(const char* name, uint64_t* count, uint32_t, uint32_t) override {
    std::lock_guard lock(m_mutex);
    if (const result_t rc = Enter(12); rc != 0) return rc;
    *count = 0;
    for (const auto& entry : m_objects) *count += entry.first.first == name ? 1 : 0;
    return sOk;
  }
  result_t SetSettingA(const char*, uint32_t value) override { return Setting(13, value); }
  result_t SetSettingB(const char*, uint32_t value) override { return Setting(14, value); }
  result_t Reserved15() override { return eNotImplemented; }
  result_t Reserved16() override { return eNotImplemented; }
  result_t SetSettingC(const char*, uint32_t low, uint32_t high) override {
    return Setting(17, (static_cast<uint64_t>(high) << 32) | low);
  }

  // Slot `slot` answers `code` while it is not 0.
  void FailSlot(uint32_t slot, result_t code) {
    std::lock_guard lock(m_mutex);
    m_failures[slot] = code;
  }
  // Every settings call in order: (slot, value).
  std::vector<std::pair<uint32_t, uint64_t>> Settings() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
  }
  uint32_t Calls(uint32_t slot) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_calls.find(slot);
    return it != m_calls.end() ? it->second : 0;
  }

  int grow_reads = 0;

 protected:
  void DeleteThis() override {}

 private:
  result_t Enter(uint32_t slot) {
    ++m_calls[slot];
    const auto it = m_failures.find(slot);
    return it != m_failures.end() ? it->second : sOk;
  }
  result_t Setting(uint32_t slot, uint64_t value) {
    std::lock_guard lock(m_mutex);
    if (const result_t rc = Enter(slot); rc != 0) return rc;
    m_settings.emplace_back(slot, value);
    return sOk;
  }

  mutable std::mutex m_mutex;
  std::set<std::string> m_opened;
  std::map<std::pair<std::string, std::vector<uint8_t>>, uint64_t> m_objects;
  std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>> m_data;
  std::map<uint32_t, result_t> m_failures;
  std::map<uint32_t, uint32_t> m_calls;
  std::vector<std::pair<uint32_t, uint64_t>> m_settings;
  uint64_t m_last_id = 0;
};

}  // namespace oru::test
