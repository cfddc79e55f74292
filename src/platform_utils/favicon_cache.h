// The favicons a service has delivered, by domain: at most 100, kept until
// room is needed for a new domain (entries unused for an hour go first, else
// the least recently used one). Shared by the service and every download it
// started; lookups come on the caller's thread, stores on the host's. One
// lock guards it.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform_utils/limited_map.h"
#include "platform_utils/public/favicon_service.h"
#include "runtime/basic_string.h"

namespace favicon {

class FaviconCache {
 public:
  static constexpr size_t kCapacity = 100;
  static constexpr uint64_t kExpiryMs = 3'600'000;

  FaviconCache() : m_map(kCapacity, kExpiryMs) {}

  // Copies out the entry of the domain (letter case ignored) and marks it
  // used now; false when there is none.
  bool Find(const oru::string16_t& domain, FaviconInfo* info, FaviconBytes* bytes);
  void Store(const oru::string16_t& domain, const FaviconInfo& info, const FaviconBytes& bytes);

  // The key of a domain: every character lower-cased by the global locale.
  static oru::string16_t KeyOf(const oru::string16_t& domain);

 private:
  struct Entry {
    FaviconInfo info;
    FaviconBytes bytes;
  };

  std::mutex m_lock;
  limited_map::LimitedMap<oru::string16_t, Entry> m_map;
};

}  // namespace favicon
