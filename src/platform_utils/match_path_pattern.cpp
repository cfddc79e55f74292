#include "platform_utils/match_path_pattern.h"

namespace patch_watcher {
namespace {

char16_t Fold(char16_t c) noexcept { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

bool MatchPathPattern(const oru::string16_t& name, const oru::string16_t& pattern) noexcept {
  if (name.empty()) return false;
  const char16_t* n = name.data();
  const char16_t* p = pattern.data();
  const uint32_t name_size = name.size();
  const uint32_t pattern_size = pattern.size();
  uint32_t i = 0;
  uint32_t j = 0;
  // The last "*" seen and where in the name it was tried; a mismatch lets it
  // take one more character.
  uint32_t star = oru::string16_t::npos;
  uint32_t resume = 0;
  while (i < name_size) {
    if (j < pattern_size && (p[j] == u'?' || (p[j] != u'*' && Fold(p[j]) == Fold(n[i])))) {
      ++i;
      ++j;
    } else if (j < pattern_size && p[j] == u'*') {
      star = j++;
      resume = i;
    } else if (star != oru::string16_t::npos) {
      j = star + 1;
      i = ++resume;
    } else {
      return false;
    }
  }
  while (j < pattern_size && p[j] == u'*') ++j;
  return j == pattern_size;
}

}  // namespace patch_watcher
