// URLs as pages, servers and settings give them, in both widths: a text
// with a scheme and a host that parses and builds builds the same text again
// from its own parse, and a link found on a page resolves or is refused with
// the URL error alone.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "platform_utils/url.h"
#include "platform_utils/url_utils.h"

namespace {

using oru::network::UrlComponents;
using oru::network::UrlSyntaxError;

template <class CharT>
void Check(std::basic_string_view<CharT> text) {
  UrlComponents<CharT> url;
  try {
    oru::network::ParseUrl(text.data(), text.size(), url);
  } catch (const UrlSyntaxError&) {
    return;
  }
  for (const auto* range : {&url.scheme, &url.login, &url.password, &url.host, &url.port, &url.path, &url.query,
                            &url.fragment}) {
    if (range->begin == nullptr && range->end == nullptr) continue;
    if (range->begin > range->end || range->begin < text.data() || range->end > text.data() + text.size()) std::abort();
  }
  std::basic_string<CharT> built;
  try {
    const auto made = oru::network::MakeUrl(url);
    built.assign(made.data(), made.size());
  } catch (const UrlSyntaxError&) {
    return;
  }
  // A built text with a scheme and a host is in the builder's own form:
  // parsing and building it again gives it back unchanged. Others need not
  // be: "news:comp.lang" builds as "news:/comp.lang", which reads back as a
  // host and a colon, "://h:x" (an empty scheme) as "h:x", a scheme, and a
  // scheme "URL" is taken for the prefix the parser drops.
  if (url.host.empty() || url.scheme.empty()) return;
  if (url.scheme.size() == 3) {
    const auto lower = [](CharT c) { return c >= CharT('A') && c <= CharT('Z') ? CharT(c - 'A' + 'a') : c; };
    if (lower(url.scheme.begin[0]) == CharT('u') && lower(url.scheme.begin[1]) == CharT('r') &&
        lower(url.scheme.begin[2]) == CharT('l')) {
      return;
    }
  }
  UrlComponents<CharT> again;
  oru::network::ParseUrl(built.data(), built.size(), again);
  const auto rebuilt = oru::network::MakeUrl(again);
  if (std::basic_string_view<CharT>(rebuilt.data(), rebuilt.size()) != built) std::abort();
}

}  // namespace

ZTR_FUZZ_TARGET(url) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(text);
  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  Check(std::u16string_view(wide));
  // Widened as ASCII the same text must take the same way.
  Check(std::u16string_view(std::u16string(text.begin(), text.end())));

  (void)url_utils::IsHttpsUrl(text);
  // A link and the page it was found on, one a line.
  const size_t newline = text.find('\n');
  const std::string_view link = text.substr(0, newline);
  const std::string_view page = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  try {
    (void)url_utils::ResolveRelativeUrl(oru::string8_t(link.data(), static_cast<uint32_t>(link.size())),
                                        oru::string8_t(page.data(), static_cast<uint32_t>(page.size())));
  } catch (const UrlSyntaxError&) {
  }
  return 0;
}
