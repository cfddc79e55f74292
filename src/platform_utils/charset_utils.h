// The charset an HTTP content type names and the one an HTML page declares in
// a meta tag. Works on 8-bit text, keeps no state; any thread.
#pragma once

#include <string_view>

#include "runtime/basic_string.h"

namespace charset_utils {

// "utf-8" or "utf8", ASCII letters in any case.
bool IsUtf8Charset(std::string_view charset) noexcept;

// The value after "charset=" (exact case) up to ";" or the end, trimmed and
// lower-cased; empty when there is none.
oru::string8_t GetCharsetFromContentType(std::string_view content_type);

// The charset of the first match of
//   <meta\s[^>]*charset\s*=\s*("?)([^\s;>"]+)\1[^>]*>
// (letter case ignored), as found; empty when nothing matches. A scanner of
// our own gives the first match and groups of the regular-expression engine
// in time linear in the page, so pages of many megabytes are no hazard.
oru::string8_t GetCharsetFromHtml(std::string_view page);

}  // namespace charset_utils
