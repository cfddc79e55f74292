// The locale tags the product speaks: a language of two lower-case letters,
// an optional script (one upper-case and three lower-case letters), an
// optional region (two upper-case letters or three digits), and after a
// region an optional customization of lower-case letters and digits, each
// after a '-' ("en", "zh-Hant-TW", "es-419", "de-DE-custom1"). Scanned in
// one pass, whatever the length of what is scanned.
#pragma once

#include <string_view>

namespace platform_utils {

struct LocaleTagParts {
  std::string_view language;
  std::string_view script;  // empty when none; so the others
  std::string_view region;
  std::string_view customization;
};

// True with the parts (views into `text`) when the whole of `text` is such a
// tag.
bool ScanLocaleTag(std::string_view text, LocaleTagParts* parts);

}  // namespace platform_utils
