// An ordered map of at most a given number of entries, each with the time of
// its last use (milliseconds of the monotonic tick count). Room is made only
// when a new key is stored into a full map: every entry unused for longer
// than the expiry goes, and when none has, the least recently used one (the
// first in key order among equals). A lookup returns an entry whatever its
// age. Not synchronised: its owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "runtime/datetime.h"
#include "runtime/exception.h"

namespace limited_map {

inline constexpr const char* kLimitedMapSource = "tolvan/include/zad_platform/common/limited_map";

// Milliseconds since boot; a failing clock throws
// oru::CheckResultFailedException (line 41).
inline uint64_t NowMs() {
  uint64_t ticks = 0;
  const oru::result_t rc = oru::win32::GetTickCount64(ticks);
  if (rc < 0) throw oru::CheckResultFailedException(kLimitedMapSource, 41, rc);
  return ticks / 10000;
}

template <class Key, class Value>
class LimitedMap {
 public:
  LimitedMap(size_t capacity, uint64_t expiry_ms) : m_capacity(capacity), m_expiry_ms(expiry_ms) {}

  // The entry of `key` with its time of use set to now; null when absent.
  const Value* Find(const Key& key) {
    auto found = m_entries.find(key);
    if (found == m_entries.end()) return nullptr;
    found->second.last_use = NowMs();
    return &found->second.value;
  }

  // Replaces the entry of `key`, or adds it after making room.
  void Store(const Key& key, Value value) {
    const uint64_t now = NowMs();
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
      found->second.value = std::move(value);
      found->second.last_use = now;
      return;
    }
    if (m_entries.size() >= m_capacity) MakeRoom(now);
    m_entries.emplace(key, Entry{std::move(value), now});
  }

  size_t size() const noexcept { return m_entries.size(); }
  bool contains(const Key& key) const { return m_entries.count(key) != 0; }

 private:
  struct Entry {
    Value value;
    uint64_t last_use;
  };

  void MakeRoom(uint64_t now) {
    bool removed = false;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      if (now > it->second.last_use && now - it->second.last_use > m_expiry_ms) {
        it = m_entries.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    if (removed || m_entries.empty()) return;
    auto oldest = m_entries.begin();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    m_entries.erase(oldest);
  }

  const size_t m_capacity;
  const uint64_t m_expiry_ms;
  std::map<Key, Entry> m_entries;
};

}  // namespace limited_map
