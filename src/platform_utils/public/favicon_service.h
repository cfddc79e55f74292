// The favicon service (class id 0xC21C60BF): a site's icon for a domain,
// from the service's cache or fetched from the site, delivered to a callback
// of the caller's. Declared once, in slot order.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

inline constexpr oru::clsid_t kFaviconServiceClassId = 0xC21C60BF;

// One icon: a delivered one, or a link found in a page.
struct FaviconInfo {
  // The MIME type (for a link: its type attribute).
  oru::string8_t type;
  // The two numbers of a sizes attribute, the one after the "x" first.
  std::optional<std::pair<uint32_t, uint32_t>> size;
  // For a delivered icon the URL it came from; for a link its href as written.
  oru::string8_t url;
};

using FaviconInfoList = oru::types::vector_t<FaviconInfo>;
using FaviconBytes = oru::types::vector_t<uint8_t>;

// The caller's object. Its calls come on the caller's thread (a cache hit,
// inside DownloadFavicon) or on a thread of the host's.
struct IFaviconCallback : oru::IObject {
  static constexpr oru::iid_t iid = 0;

  // At most once per download; the result is ignored.
  virtual oru::result_t OnFaviconDownloaded(const FaviconInfo* info, const FaviconBytes* bytes) = 0;  // slot 3
  // Several links in a page: 0 takes *chosen, any other answer lets the
  // service choose.
  virtual oru::result_t SelectFavicon(const FaviconInfoList* links, FaviconInfo* chosen) = 0;  // slot 4
  // Once, when nothing was delivered and no request is left; the result is
  // ignored.
  virtual oru::result_t OnFaviconFailed(oru::result_t code) = 0;  // slot 5

 protected:
  ~IFaviconCallback() = default;
};

struct IFaviconDownload : oru::IObject {
  static constexpr oru::iid_t iid = 0xBB80B917;

  // No request starts after this, and the download ends without a report.
  virtual oru::result_t Cancel() = 0;  // slot 3

 protected:
  ~IFaviconDownload() = default;
};

struct FaviconDownloadOptions {
  uint8_t flags = 0;
};
// Do not answer from the cache (a downloaded icon is still stored).
inline constexpr uint8_t kFaviconSkipCache = 0x01;

struct IFaviconService : oru::IObject {
  static constexpr oru::iid_t iid = 0x2D813467;

  // `domain` is a host name (letters, digits, "-" and dots), zero-terminated;
  // anything else is 0x80000046. A cache hit calls OnFaviconDownloaded before
  // returning 0 with *download null; otherwise *download holds the running
  // download with one reference.
  virtual oru::result_t DownloadFavicon(const char16_t* domain, const FaviconDownloadOptions* options,
                                        IFaviconCallback* callback, IFaviconDownload** download) = 0;  // slot 3

 protected:
  ~IFaviconService() = default;
};
