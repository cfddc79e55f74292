/*
 * Decides by text search, without building an HTML tree, what an answer is and which icons a page
 * names. ParseFaviconLinks cuts each tag out of the page, ParseLinkAttributes picks views of its
 * values, and a link that passes the tests is turned into a FaviconInfo. The two content type
 * tests compare a lower-cased copy, while tags, attribute names and rel values are matched with
 * their case as written.
 */
#include "platform_utils/favicon_links.h"

#include <limits>
#include <locale>
#include <string>

#include "platform_utils/charset_utils.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"

namespace favicon_links {
namespace {

constexpr std::string_view kLinkTag = "<link";
constexpr std::string_view kIconKinds[] = {"shortcut icon", "icon", "apple-touch-icon-precomposed", "apple-touch-icon"};
constexpr std::string_view kFaviconMimeTypes[] = {"image/vnd.microsoft.icon", "image/png", "image/gif", "image/x-icon"};

// The result is a view into the tag. For rel="icon" href="/a.png" and the prefix href=" it is
// /a.png; without a closing quote it runs to the end of the tag.
std::string_view ValueOf(std::string_view tag, std::string_view prefix) {
  const size_t found = tag.find(prefix);
  if (found == std::string_view::npos) return {};
  const std::string_view rest = tag.substr(found + prefix.size());
  return rest.substr(0, rest.find('"'));
}

// atoi: leading blanks, a sign, digits up to the first other character; 0
// without digits. Values beyond 32 bits saturate.
uint32_t ReadNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // The limit is 2^31, one above the largest int32, so that -2147483648 can still be reached.
  // Clamping at every digit also keeps value * 10 far from overflowing 64 bits.
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  // Only a positive number can still be one too high here: "4294967296" is held at 2147483648 in
  // the loop and becomes 2147483647.
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  // A negative number wraps into the unsigned range: "-1" gives 4294967295.
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

std::string Lowered(std::string_view text) {
  // A default-constructed std::locale is the global one, so lower-casing follows what the process
  // has set.
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  std::string lower(text);
  for (char& c : lower) c = ctype.tolower(c);
  return lower;
}

// The whole value has to match: "icon" passes, "Icon" and "icon shortcut" do not.
bool IsIconKind(std::string_view rel) {
  for (std::string_view kind : kIconKinds) {
    if (rel == kind) return true;
  }
  return false;
}

}  // namespace

LinkAttributes ParseLinkAttributes(std::string_view tag) {
  return LinkAttributes{ValueOf(tag, "rel=\""), ValueOf(tag, "type=\""), ValueOf(tag, "href=\""),
                        ValueOf(tag, "sizes=\"")};
}

std::optional<std::pair<uint32_t, uint32_t>> ParseIconSize(std::string_view sizes) {
  const size_t x = sizes.find('x');
  if (sizes.empty() || x == std::string_view::npos) return std::nullopt;
  // "32x16" gives (16, 32). In a list such as "16x16 32x32" the first "x" splits the text and
  // reading stops at the blank, so only the first size counts, as (16, 16).
  return std::pair<uint32_t, uint32_t>(ReadNumber(sizes.substr(x + 1)), ReadNumber(sizes.substr(0, x)));
}

FaviconInfoList ParseFaviconLinks(std::string_view page) {
  FaviconInfoList links;
  oru::ITracer* tracer = oru::detail::GetModuleTracerHolder().get();
  size_t position = 0;
  for (;;) {
    const size_t tag_start = page.find(kLinkTag, position);
    if (tag_start == std::string_view::npos) break;
    const size_t text_start = tag_start + kLinkTag.size();
    const size_t tag_end = page.find('>', text_start);
    if (tag_end == std::string_view::npos) break;
    const std::string_view tag = page.substr(text_start, tag_end - text_start);
    const LinkAttributes attributes = ParseLinkAttributes(tag);
    const bool is_icon = IsIconKind(attributes.rel);
    ORU_TRACE(tracer, 800, << "Found link tag [" << std::string(tag) << "] : isFaviconLink = " << (is_icon ? 1 : 0));
    if (is_icon && !attributes.href.empty() && attributes.href.substr(0, 5) != "data:") {
      FaviconInfo info;
      info.type.assign(attributes.type.data(), static_cast<uint32_t>(attributes.type.size()));
      info.size = ParseIconSize(attributes.sizes);
      info.url.assign(attributes.href.data(), static_cast<uint32_t>(attributes.href.size()));
      links.push_back(std::move(info));
    }
    // Going on behind the ">" makes each round advance, so the loop ends on any page.
    position = tag_end + 1;
  }
  return links;
}

bool IsFaviconMimeType(std::string_view content_type) {
  const std::string lower = Lowered(content_type);
  for (std::string_view type : kFaviconMimeTypes) {
    if (lower == type) return true;
  }
  return false;
}

bool IsUtf8HtmlPage(std::string_view content_type, std::string_view page) {
  const std::string lower = Lowered(content_type);
  // A substring test, so parameters may follow, as in "text/html; charset=utf-8".
  if (lower.find("text/html") == std::string::npos) return false;
  const oru::string8_t charset = charset_utils::GetCharsetFromContentType(lower);
  // A charset in the content type settles the matter, and the page's own declaration is then not
  // read.
  if (!charset.empty()) return charset_utils::IsUtf8Charset(charset.view());
  if (!page.empty()) {
    const oru::string8_t declared = charset_utils::GetCharsetFromHtml(page);
    if (!declared.empty() && !charset_utils::IsUtf8Charset(declared.view())) return false;
  }
  return true;
}

}  // namespace favicon_links
