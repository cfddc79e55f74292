#include "platform_utils/match_path_pattern.h"

#include "win32/files/wildcard.h"

namespace patch_watcher {

bool MatchPathPattern(const oru::string16_t& name, const oru::string16_t& pattern) noexcept {
  if (name.empty()) return false;
  return ::win32::text::WildcardMatch(name.view(), pattern.view(), ::win32::text::WildcardCase::kAsciiFold);
}

}  // namespace patch_watcher
