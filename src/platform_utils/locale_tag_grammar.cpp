#include "platform_utils/locale_tag_grammar.h"

namespace platform_utils {
namespace {

bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ScanLocaleTag(std::string_view text, LocaleTagParts* parts) {
  LocaleTagParts found;
  if (text.size() < 2 || !Lower(text[0]) || !Lower(text[1])) return false;
  found.language = text.substr(0, 2);
  size_t at = 2;
  // A script and a region cannot be taken for each other: the second
  // character of a script is lower-case, that of a region is not.
  if (text.size() >= at + 5 && text[at] == '-' && Upper(text[at + 1]) && Lower(text[at + 2]) &&
      Lower(text[at + 3]) && Lower(text[at + 4])) {
    found.script = text.substr(at + 1, 4);
    at += 5;
  }
  if (at < text.size()) {
    if (text[at] != '-') return false;
    if (text.size() >= at + 3 && Upper(text[at + 1]) && Upper(text[at + 2])) {
      found.region = text.substr(at + 1, 2);
      at += 3;
    } else if (text.size() >= at + 4 && Digit(text[at + 1]) && Digit(text[at + 2]) && Digit(text[at + 3])) {
      found.region = text.substr(at + 1, 3);
      at += 4;
    } else {
      return false;
    }
    if (at < text.size()) {
      if (text[at] != '-' || at + 1 == text.size()) return false;
      for (size_t i = at + 1; i < text.size(); ++i) {
        if (!Lower(text[i]) && !Digit(text[i])) return false;
      }
      found.customization = text.substr(at + 1);
    }
  }
  *parts = found;
  return true;
}

}  // namespace platform_utils
