// Limits on an XML document from outside, checked before it is parsed:
// libxml2 takes time quadratic in the attributes of one element (200 000 of
// them ran for minutes), and a document is read whole into memory.
//
// Threading: any thread; nothing is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oru::xml {

struct XmlLimits {
  size_t max_bytes = size_t{16} << 20;
  uint32_t max_attributes_per_element = 10000;
};

// True when the text is within the limits; else false with why in `reason`
// ("the document is larger than N bytes", "an element has more than N
// attributes"). The count is taken by a linear scan of the start tags
// (comments, CDATA sections, processing instructions and declarations
// skipped), whatever the parser later makes of the text.
bool WithinLimits(std::string_view text, const XmlLimits& limits, std::string* reason);

}  // namespace oru::xml
