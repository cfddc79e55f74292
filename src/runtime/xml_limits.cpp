#include "runtime/xml_limits.h"

namespace oru::xml {
namespace {

// Past the first occurrence of `end` from `at`, or the end of the text.
size_t Past(std::string_view text, size_t at, std::string_view end) {
  const size_t found = text.find(end, at);
  return found == std::string_view::npos ? text.size() : found + end.size();
}

}  // namespace

XmlLimits ConfiguredLimits() noexcept {
  const ::win32::ContentLimits configured = ::win32::GetContentLimits();
  return XmlLimits{static_cast<size_t>(configured.xml_max_bytes), configured.xml_max_attributes};
}

bool WithinLimits(std::string_view text, const XmlLimits& limits, std::string* reason) {
  if (text.size() > limits.max_bytes) {
    if (reason != nullptr) *reason = "the document is larger than " + std::to_string(limits.max_bytes) + " bytes";
    return false;
  }
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    if (rest.substr(0, 4) == "<!--") {
      at = Past(text, at + 4, "-->");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      at = Past(text, at + 9, "]]>");
    } else if (rest.substr(0, 2) == "<?") {
      at = Past(text, at + 2, "?>");
    } else if (rest.substr(0, 2) == "<!" || rest.substr(0, 2) == "</") {
      at = Past(text, at + 2, ">");
    } else {
      // A start tag: each attribute has one "=" outside the quoted values.
      uint32_t attributes = 0;
      char quote = 0;
      for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          if (++attributes > limits.max_attributes_per_element) {
            if (reason != nullptr) {
              *reason = "an element has more than " + std::to_string(limits.max_attributes_per_element) + " attributes";
            }
            return false;
          }
        } else if (c == '>') {
          break;
        }
      }
    }
  }
  return true;
}

}  // namespace oru::xml
