// What the module's HTTP code asks of URLs: whether one is https, the
// absolute form of a link found in a page, and the host's form of a URL
// (through its URL service). Any thread.
#pragma once

#include <string_view>

#include "runtime/basic_string.h"
#include "runtime/service_locator.h"

namespace url_utils {

inline constexpr const char* kUrlUtilsSource = "zad_platform/src/common/platform_utils/url_utils";

// True when the parsed scheme is exactly "https" (letter case matters); a
// text that does not parse is not https.
bool IsHttpsUrl(std::string_view url) noexcept;

// The absolute URL of `link` found on the page at `page`. An empty link, or
// one with a scheme, comes back unchanged; "//host/x" takes the page's
// scheme; "/x" replaces the page's path; anything else is joined to the
// page's directory (dot segments stay). A link's own query or fragment
// replaces the page's; without one, the page's query stays. Throws
// oru::network::UrlSyntaxError when a text does not parse or build.
oru::string8_t ResolveRelativeUrl(const oru::string8_t& link, const oru::string8_t& page);

// The text the host's URL service (0xABA741BB) gives back for `url`. A
// missing service, a failing call and a 16-bit text that is no UTF-16 throw
// oru::CheckResultFailedException.
oru::string8_t ConvertUrl(const oru::string8_t& url, oru::IServiceLocator* locator);
oru::string8_t ConvertUrl(const oru::string16_t& url, oru::IServiceLocator* locator);

}  // namespace url_utils
