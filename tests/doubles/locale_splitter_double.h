// A stand-in for the product's locale-tag splitter: the language is the text
// before the first '-', the region the two-letter part after it (when there
// is one). Enough for tags like "de-DE" and "en".
#pragma once

#include <string>

namespace edition::test {

inline void SplitLocaleTagForTests(const std::string& tag, std::string* language, std::string* region) {
  const size_t dash = tag.find('-');
  *language = tag.substr(0, dash);
  region->clear();
  if (dash == std::string::npos) return;
  const std::string rest = tag.substr(dash + 1);
  if (rest.size() == 2) *region = rest;
}

}  // namespace edition::test
