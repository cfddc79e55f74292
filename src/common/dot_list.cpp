#include "common/dot_list.h"

#include <algorithm>

namespace ipm {

oru::types::vector_t<oru::string16_t> SplitDotList(const oru::string16_t& text) {
  oru::types::vector_t<oru::string16_t> items;
  const char16_t* first = text.data();
  const char16_t* const last = first + text.size();
  for (;;) {
    const char16_t* separator = std::find(first, last, u'.');
    items.emplace_back(first, separator);
    if (separator == last) break;
    first = separator + 1;
  }
  return items;
}

void NormalizeDotList(oru::string16_t& text) {
  if (text.empty()) return;
  oru::types::vector_t<oru::string16_t> items = SplitDotList(text);
  std::sort(items.begin(), items.end());
  oru::string16_t* const end = std::unique(items.begin(), items.end());
  oru::string16_t joined;
  for (const oru::string16_t* item = items.begin(); item != end; ++item) {
    if (item->empty()) continue;
    if (!joined.empty()) joined += u'.';
    joined += *item;
  }
  text.assign(joined.data(), joined.size());  // the text keeps its allocator
}

}  // namespace ipm
