/*
 * Checks a tag from left to right without allocating: the language by position, then subtags cut
 * at each dash and recognised by their shape. The parts gather in a local that is copied out only
 * on success.
 */
#include "common/locale_tag.h"

namespace common {
namespace {

// Plain range tests do not depend on the C locale and accept negative char values, unlike the
// <cctype> functions.
bool IsLower(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool IsScript(std::string_view s) noexcept {
  return s.size() == 4 && IsUpper(s[0]) && IsLower(s[1]) && IsLower(s[2]) && IsLower(s[3]);
}

bool IsRegion(std::string_view s) noexcept {
  if (s.size() == 2) return IsUpper(s[0]) && IsUpper(s[1]);
  return s.size() == 3 && IsDigit(s[0]) && IsDigit(s[1]) && IsDigit(s[2]);
}

bool IsCustomization(std::string_view s) noexcept {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!IsLower(c) && !IsDigit(c)) return false;
  }
  return true;
}

// The text up to the next "-" (or the end), and what follows that "-".
std::string_view Subtag(std::string_view text, std::string_view* rest, bool* more) noexcept {
  const size_t dash = text.find('-');
  *more = dash != std::string_view::npos;
  *rest = *more ? text.substr(dash + 1) : std::string_view();
  // Without a dash the length is npos, which substr cuts down to the whole text.
  return text.substr(0, dash);
}

}  // namespace

bool ParseLocaleTag(std::string_view text, LocaleTagParts* parts) noexcept {
  LocaleTagParts found;
  if (text.size() < 2 || !IsLower(text[0]) || !IsLower(text[1])) return false;
  found.language = text.substr(0, 2);
  if (text.size() > 2) {
    if (text[2] != '-') return false;
    std::string_view rest = text.substr(3);
    bool more = false;
    std::string_view subtag = Subtag(rest, &rest, &more);
    // A script has four characters and a region two or three, so a subtag that fails here can
    // still be tried as a region.
    if (IsScript(subtag)) {
      found.script = subtag;
      if (!more) {
        *parts = found;
        return true;
      }
      subtag = Subtag(rest, &rest, &more);
    }
    if (!IsRegion(subtag)) return false;
    found.region = subtag;
    // The customization is the last subtag: it takes no "-".
    if (more && !IsCustomization(rest)) return false;
    // "sr-Latn-RS-a1" ends with customization "a1", while "en-US-" was refused above because its
    // customization is empty.
    if (more) found.customization = rest;
  }
  *parts = found;
  return true;
}

}  // namespace common
