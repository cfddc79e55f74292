// A site's answer to the favicon request as the page sink takes it: its
// content type on the first line, the page after it. Whether it is a UTF-8
// page, the icon links it declares, the one chosen, and its absolute URL.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "platform_utils/favicon_links.h"
#include "platform_utils/favicon_page_sink.h"
#include "platform_utils/url.h"
#include "platform_utils/url_utils.h"

ZTR_FUZZ_TARGET(favicon_page) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view content_type = input.substr(0, newline);
  const std::string_view page = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  (void)favicon_links::IsFaviconMimeType(content_type);
  (void)favicon_links::IsUtf8HtmlPage(content_type, page);
  const FaviconInfoList links = favicon_links::ParseFaviconLinks(page);
  if (links.empty()) return 0;
  for (const FaviconInfo& link : links) {
    // A link without a usable href is never reported.
    if (link.url.empty() || link.url.view().substr(0, 5) == "data:") std::abort();
  }
  const FaviconInfo& chosen = favicon::FaviconPageSink::ChooseBySize(links);
  try {
    (void)url_utils::ResolveRelativeUrl(chosen.url, oru::string8_t("https://site.test/dir/page.html?q=1"));
  } catch (const oru::network::UrlSyntaxError&) {
  }
  return 0;
}
