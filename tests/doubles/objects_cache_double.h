// An objects-cache factory for tests and the cache it makes: entries in
// memory, each expiring at its time to live on the installed clock (the
// manual clock in tests). The factory records the settings of every
// creation and can answer a chosen code instead. Not part of the module
// object count; the test owns both. Thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/logics/small_component_logics.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "win32/system/bytes_less.h"
#include "win32/system/clock.h"

namespace oru::test {

class MemoryObjectsCache final : public UncountedObjectImpl<IObjectsCache> {
 public:
  result_t SetEntries(const Entry* first, const Entry* last) override {
    for (const Entry* e = first; e != last; ++e) {
      if (const result_t rc = Set(e->key.data(), e->key.data() + e->key.size(), e->value.data(),
                                  e->value.data() + e->value.size(), &e->timeToLive);
          rc < 0) {
        return rc;
      }
    }
    return sOk;
  }
  result_t Set(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin, const uint8_t* value_end,
               const int64_t* time_to_live) override {
    std::lock_guard lock(m_mutex);
    if (failure < 0) return failure;
    Record& r = m_records[Key(key_begin, key_end)];
    r.value.assign(value_begin, value_end);
    r.expiry = static_cast<int64_t>(win32::GetClock().SystemTimeAsFileTime()) + *time_to_live;
    return sOk;
  }
  result_t Get(const uint8_t* key_begin, const uint8_t* key_end, types::vector_t<uint8_t>* value,
               int64_t* remaining) override {
    std::lock_guard lock(m_mutex);
    if (failure < 0) return failure;
    const auto found = m_records.find(Key(key_begin, key_end));
    if (found == m_records.end()) return eNotFound;
    value->clear();
    for (const uint8_t b : found->second.value) value->push_back(b);
    const int64_t now = static_cast<int64_t>(win32::GetClock().SystemTimeAsFileTime());
    *remaining = std::max<int64_t>(found->second.expiry - now, 0);
    return sOk;
  }
  result_t Delete(const uint8_t* key_begin, const uint8_t* key_end) override {
    std::lock_guard lock(m_mutex);
    if (failure < 0) return failure;
    return m_records.erase(Key(key_begin, key_end)) != 0 ? sOk : eNotFound;
  }
  result_t GetCount(uint64_t* count) override {
    std::lock_guard lock(m_mutex);
    *count = m_records.size();
    return sOk;
  }

  // Every operation but GetCount answers it while negative.
  result_t failure = 0;

 protected:
  void DeleteThis() override {}

 private:
  struct Record {
    std::vector<uint8_t> value;
    int64_t expiry = 0;
  };
  static std::vector<uint8_t> Key(const uint8_t* begin, const uint8_t* end) { return {begin, end}; }

  std::mutex m_mutex;
  // BytesLess, not std::less: GCC 12 at -O3 warns falsely on the latter's
  // memcmp (-Wstringop-overread).
  std::map<std::vector<uint8_t>, Record, win32::BytesLess> m_records;
};

class ObjectsCacheFactoryDouble final : public UncountedObjectImpl<IReportDbObjectsCacheFactory> {
 public:
  result_t Reserved3() override { return eNotImplemented; }
  result_t CreateObjectsCache(const ReportDbCacheParameters* parameters, IObject** out) override {
    std::lock_guard lock(m_mutex);
    created.push_back(*parameters);
    *out = nullptr;
    if (answer != sOk) return answer;
    cache.AddRef();
    *out = &cache;
    return sOk;
  }

  // Answered instead of a cache when not 0.
  result_t answer = sOk;
  std::vector<ReportDbCacheParameters> created;
  MemoryObjectsCache cache;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

}  // namespace oru::test
