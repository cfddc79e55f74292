// The grammar of a locale tag as the product writes it: two lower-case
// letters (the language), then optionally "-" and a script (one upper-case,
// three lower-case letters), then optionally "-" and a region (two upper-case
// letters or three digits) with optionally "-" and a customization (lower-case
// letters and digits). Letters are ASCII only.
//
// Threading: pure.
#pragma once

#include <string_view>

namespace common {

// The parts of a tag, as views into the text parsed; an absent part is empty.
struct LocaleTagParts {
  std::string_view language;
  std::string_view script;
  std::string_view region;
  std::string_view customization;
};

// True when the whole of `text` is a tag; `parts` is filled only then.
bool ParseLocaleTag(std::string_view text, LocaleTagParts* parts) noexcept;

}  // namespace common
