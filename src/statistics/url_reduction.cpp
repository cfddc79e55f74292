/*
 * Reduces URLs to the parts a statistics record may carry, and turns the result codes of a
 * secure-browser launch into the small numbers stored there.
 */
#include "statistics/url_reduction.h"

#include "platform_utils/url.h"

namespace statistics {

oru::string16_t ReduceUrl(const oru::string16_t& url) {
  if (url.empty()) return oru::string16_t();
  oru::network::UrlComponents<char16_t> parsed;
  oru::network::ParseUrl(url.data(), url.size(), parsed);
  // Parts are copied by name into fresh components, so one not listed here, such as the query, is
  // left out of the built text.
  oru::network::UrlComponents<char16_t> kept;
  kept.scheme = parsed.scheme;
  kept.host = parsed.host;
  kept.port = parsed.port;
  kept.path = parsed.path;
  return oru::network::MakeUrl(kept);
}

oru::string16_t ReduceUrlOrEmpty(const oru::string16_t& url) noexcept {
  static constexpr char16_t kSegment[] = u"seg:";
  constexpr uint32_t kSegmentLength = 4;
  try {
    const bool segment = url.size() >= kSegmentLength && url.substr(0, kSegmentLength) == kSegment;
    if (!segment) return ReduceUrl(url);
    // Parsing starts after the prefix; a bare "seg:" therefore comes back as "seg:", because its
    // rest is empty.
    oru::string16_t out(kSegment);
    out.append(ReduceUrl(url.substr(kSegmentLength)));
    return out;
  } catch (...) {
    return oru::string16_t();
  }
}

uint8_t LaunchTypeOf(int32_t launch_result, int32_t protect_result) noexcept {
  // The protection result decides first: a failed launch with a protect_result of 0 still gives 1.
  if (protect_result >= 0) return 1;
  return launch_result >= 0 ? 0 : 2;
}

uint8_t BrowserProtectionResultOf(int32_t protect_result) noexcept {
  switch (static_cast<uint32_t>(protect_result)) {
    case 0xA0500030: return 0;
    case 0: return 1;
    case 0xA0500032: return 2;
    case 0xA0500033: return 3;
    case 0xA0500031: return 4;
    case 0xA0500034: return 5;
    case 0xA0500035: return 6;
    case 0xA0500036: return 8;
    default: return 0;
  }
}

}  // namespace statistics
