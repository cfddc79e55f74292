/*
 * Narrows the tag to bytes, scans it and rebuilds it from three of the scanned parts; a tag that
 * fails either step is returned as it came.
 */
#include "ipm/locale_tag.h"

#include <string>

#include "platform_utils/locale_tag_grammar.h"
#include "runtime/trace_stream.h"

namespace ipm {

namespace {

// The tag as bytes when every character is ASCII (no other tag can match).
bool ToAscii(const oru::string16_t& tag, std::string& out) {
  out.clear();
  for (const char16_t c : tag.view()) {
    // Refusing here keeps the narrowing cast below lossless.
    if (c > 0x7F) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

oru::string16_t NormalizeLocale(const oru::string16_t& tag, oru::ITracer* tracer) {
  oru::string16_t result = tag;
  std::string narrow;
  platform_utils::LocaleTagParts parts;
  if (ToAscii(tag, narrow) && platform_utils::ScanLocaleTag(narrow, &parts)) {
    std::string normalized(parts.language);
    // Each hyphen is added with its part, so zh, Hant and TW give "zh-Hant-TW", and an empty
    // script gives "zh-TW".
    if (!parts.script.empty()) normalized += "-" + std::string(parts.script);
    if (!parts.region.empty()) normalized += "-" + std::string(parts.region);
    result = oru::string16_t(std::u16string(normalized.begin(), normalized.end()).c_str());
  }
  ORU_TRACE(tracer, 700, << "Locale was: " << tag.c_str() << " became: " << result.c_str());
  return result;
}

}  // namespace ipm
