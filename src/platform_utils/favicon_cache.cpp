#include "platform_utils/favicon_cache.h"

#include <cwctype>

namespace favicon {

oru::string16_t FaviconCache::KeyOf(const oru::string16_t& domain) {
  oru::string16_t key = domain;
  for (char16_t& c : key) c = static_cast<char16_t>(std::towlower(static_cast<std::wint_t>(c)));
  return key;
}

bool FaviconCache::Find(const oru::string16_t& domain, FaviconInfo* info, FaviconBytes* bytes) {
  const oru::string16_t key = KeyOf(domain);
  std::lock_guard lock(m_lock);
  const Entry* entry = m_map.Find(key);
  if (entry == nullptr) return false;
  *info = entry->info;
  *bytes = entry->bytes;
  return true;
}

void FaviconCache::Store(const oru::string16_t& domain, const FaviconInfo& info, const FaviconBytes& bytes) {
  const oru::string16_t key = KeyOf(domain);
  Entry entry{info, bytes};
  std::lock_guard lock(m_lock);
  m_map.Store(key, std::move(entry));
}

}  // namespace favicon
