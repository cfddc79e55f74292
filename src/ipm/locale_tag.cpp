#include "ipm/locale_tag.h"

#include <regex>
#include <string>

#include "runtime/trace_stream.h"

namespace ipm {

namespace {

const std::regex& LocaleTagPattern() {
  static const std::regex pattern("^([a-z]{2})(?:-([A-Z][a-z]{3}))?(?:-([A-Z]{2}|\\d{3})(?:-([a-z\\d]+))?)?$",
                                  std::regex::ECMAScript);
  return pattern;
}

// The tag as bytes when every character is ASCII (no other tag can match).
bool ToAscii(const oru::string16_t& tag, std::string& out) {
  out.clear();
  for (const char16_t c : tag.view()) {
    if (c > 0x7F) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

oru::string16_t NormalizeLocale(const oru::string16_t& tag, oru::ITracer* tracer) {
  oru::string16_t result = tag;
  std::string narrow;
  std::smatch match;
  if (ToAscii(tag, narrow) && std::regex_match(narrow, match, LocaleTagPattern())) {
    std::string normalized = match[1].str();
    if (match[2].length() > 0) normalized += "-" + match[2].str();
    if (match[3].length() > 0) normalized += "-" + match[3].str();
    result = oru::string16_t(std::u16string(normalized.begin(), normalized.end()).c_str());
  }
  ORU_TRACE(tracer, 700, << "Locale was: " << tag.c_str() << " became: " << result.c_str());
  return result;
}

}  // namespace ipm
