// The content tests of the favicon service: whether an answer is an icon by
// its MIME type, whether it is an HTML page in UTF-8, and which icon links a
// page declares. Exact byte comparisons unless said otherwise; 8-bit text; no
// state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform_utils/public/favicon_service.h"

namespace favicon_links {

// The rel, type, href and sizes values of one tag's text, each empty when
// missing. Only double-quoted values are recognised; a name is found also
// inside a longer attribute name.
struct LinkAttributes {
  std::string_view rel;
  std::string_view type;
  std::string_view href;
  std::string_view sizes;
};

LinkAttributes ParseLinkAttributes(std::string_view tag);

// (number after the first lower-case "x", number before it), each read as
// atoi reads; nothing for an empty value or one without "x".
std::optional<std::pair<uint32_t, uint32_t>> ParseIconSize(std::string_view sizes);

// The icon links of a page in page order: "<link" tags whose rel is exactly
// one of the icon kinds and whose href is neither empty nor a data: URL. The
// parse stops at a tag without ">". Each tag is traced at level 800 through
// the module tracer.
FaviconInfoList ParseFaviconLinks(std::string_view page);

// The content type, lower-cased, equals one of the favicon MIME types.
bool IsFaviconMimeType(std::string_view content_type);

// text/html whose charset (from the content type, else from the page) is
// UTF-8 or not named at all.
bool IsUtf8HtmlPage(std::string_view content_type, std::string_view page);

}  // namespace favicon_links
