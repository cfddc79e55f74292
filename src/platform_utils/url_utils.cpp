#include "platform_utils/url_utils.h"

#include "platform_utils/public/url_service.h"
#include "platform_utils/url.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/text_utils.h"

namespace url_utils {
namespace {

using Components = oru::network::UrlComponents<char>;

constexpr uint32_t kLineGetUrlService = 28;
constexpr uint32_t kLineConvert = 32;
constexpr uint32_t kConvertOptions = 0x7D;
constexpr uint32_t kWideMode = 0;
constexpr uint32_t kNarrowMode = 1;

bool IsSeparator(char c) noexcept { return c == '/' || c == '\\'; }

// The folder part of a page's path: what is left once its last name (after
// the last separator) is removed.
std::string_view Directory(std::string_view path) noexcept {
  const size_t last = path.find_last_of("/\\");
  if (last == std::string_view::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string_view();
  std::string_view directory = path.substr(0, last + 1);
  if (directory.size() >= 2 && directory[directory.size() - 2] != ':') directory.remove_suffix(1);
  return directory;
}

// Takes the link's own query and fragment over the page's: a query brings
// its fragment (or none) along, a fragment alone keeps the page's query.
void TakeLinkQuery(const Components& link, Components& page) {
  if (!link.query.empty() || link.emptyQuery != 0) {
    page.query = link.query;
    page.emptyQuery = link.emptyQuery;
    page.fragment = link.fragment;
    page.emptyFragment = link.emptyFragment;
  } else if (!link.fragment.empty() || link.emptyFragment != 0) {
    page.fragment = link.fragment;
    page.emptyFragment = link.emptyFragment;
  }
}

oru::string8_t Convert(const oru::string8_t& url, uint32_t mode, oru::IServiceLocator* locator) {
  IUrlService* raw = nullptr;
  const oru::result_t got = oru::GetInterface<IUrlService>(locator, &raw);
  if (got < 0) throw oru::CheckResultFailedException(kUrlUtilsSource, kLineGetUrlService, got);
  const oru::objptr_t<IUrlService> service(raw);
  oru::string8_t out;
  const oru::result_t rc = service->ConvertUrl(url.c_str(), &mode, kConvertOptions, &out);
  if (rc < 0) throw oru::CheckResultFailedException(kUrlUtilsSource, kLineConvert, rc);
  return out;
}

}  // namespace

bool IsHttpsUrl(std::string_view url) noexcept {
  try {
    Components parts;
    oru::network::ParseUrl(url.data(), url.size(), parts);
    return parts.scheme.view() == "https";
  } catch (...) {
    return false;
  }
}

oru::string8_t ResolveRelativeUrl(const oru::string8_t& link, const oru::string8_t& page) {
  if (link.empty()) return link;
  Components parsed_link;
  oru::network::ParseUrl(link.data(), link.size(), parsed_link);
  if (!parsed_link.scheme.empty()) return link;

  Components base;
  oru::network::ParseUrl(page.data(), page.size(), base);
  if (link.size() >= 2 && link[0] == '/' && link[1] == '/') {
    // The slash written before the tail and the one kept from the link make
    // the two slashes of a network path.
    Components network_path;
    network_path.scheme = base.scheme;
    network_path.path = {link.data() + 1, link.data() + link.size()};
    return oru::network::MakeUrl(network_path);
  }

  Components own;
  oru::network::ParseUrlTail(link.data(), link.data() + link.size(), own);
  oru::string8_t joined;
  if (link[0] == '/') {
    joined.assign(own.path.begin + 1, own.path.end);
  } else {
    const std::string_view directory = Directory(base.path.view());
    joined.assign(directory.data(), static_cast<uint32_t>(directory.size()));
    if (!joined.empty() && !IsSeparator(joined.back())) joined.push_back('\\');
    joined.append(own.path.begin, own.path.end);
    for (char& c : joined) {
      if (c == '\\') c = '/';
    }
  }
  base.path = {joined.data(), joined.data() + joined.size()};
  TakeLinkQuery(own, base);
  return oru::network::MakeUrl(base);
}

oru::string8_t ConvertUrl(const oru::string8_t& url, oru::IServiceLocator* locator) {
  return Convert(url, kNarrowMode, locator);
}

oru::string8_t ConvertUrl(const oru::string16_t& url, oru::IServiceLocator* locator) {
  return Convert(text_utils::Utf16ToUtf8(url), kWideMode, locator);
}

}  // namespace url_utils
