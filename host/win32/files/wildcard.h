// The "*" and "?" match of names: "*" any run of characters (none included),
// "?" exactly one, anything else itself. Characters are code units of any
// width; with kAsciiFold, ASCII letters match without regard to case (as
// Windows names do), every other unit only itself.
//
// Threading: pure.
#pragma once

#include <cstddef>
#include <string_view>

namespace win32::text {

enum class WildcardCase { kExact, kAsciiFold };

namespace detail {

template <class CharT>
constexpr CharT FoldAscii(CharT c) noexcept {
  return c >= CharT('A') && c <= CharT('Z') ? static_cast<CharT>(c - CharT('A') + CharT('a')) : c;
}

}  // namespace detail

// True when the whole of `name` matches the whole of `pattern`; an empty name
// matches only a pattern of stars. A "*" in the pattern is always a wildcard,
// also where the name holds a "*".
template <class CharT>
constexpr bool WildcardMatch(std::basic_string_view<CharT> name, std::basic_string_view<CharT> pattern,
                             WildcardCase rule) noexcept {
  const auto same = [rule](CharT a, CharT b) {
    return rule == WildcardCase::kAsciiFold ? detail::FoldAscii(a) == detail::FoldAscii(b) : a == b;
  };
  size_t n = 0;
  size_t p = 0;
  // The last "*" seen and where in the name it was tried; a mismatch lets it
  // take one more character.
  size_t star = std::basic_string_view<CharT>::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == CharT('*')) {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == CharT('?') || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::basic_string_view<CharT>::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == CharT('*')) ++p;
  return p == pattern.size();
}

}  // namespace win32::text
