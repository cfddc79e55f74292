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

#include "win32/system/content_limits.h"

namespace oru::xml {

// Defaults: those of win32::ContentLimits.
struct XmlLimits {
  size_t max_bytes = static_cast<size_t>(::win32::ContentLimits{}.xml_max_bytes);
  uint32_t max_attributes_per_element = ::win32::ContentLimits{}.xml_max_attributes;
};

// The limits the process is configured with (win32::GetContentLimits).
XmlLimits ConfiguredLimits() noexcept;

// True when the text is within the limits; else false with why in `reason`
// ("the document is larger than N bytes", "an element has more than N
// attributes"). The count is taken by a linear scan of the start tags
// (comments, CDATA sections, processing instructions and declarations
// skipped), whatever the parser later makes of the text.
bool WithinLimits(std::string_view text, const XmlLimits& limits, std::string* reason);

}  // namespace oru::xml
