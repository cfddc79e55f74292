/*
 * Answers a favicon request from the cache when it can, and otherwise creates a downloader and
 * starts its page requests. The domain is checked before either step, because it becomes part of
 * URLs.
 */
#include "platform_utils/favicon_service.h"

#include "platform_utils/favicon_downloader.h"
#include "runtime/boundary.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace favicon {

bool FaviconService::IsHostName(const oru::string16_t& domain) noexcept {
  // The loop below would accept an empty name.
  if (domain.empty()) return false;
  for (char16_t c : domain) {
    const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                         c == u'-' || c == u'.';
    if (!allowed) return false;
  }
  return true;
}

oru::result_t FaviconService::DownloadFavicon(const char16_t* domain, const FaviconDownloadOptions* options,
                                              IFaviconCallback* callback, IFaviconDownload** download) {
  return oru::CallAtBoundary(tracer(), nullptr, [&] {
    if (domain == nullptr || callback == nullptr || download == nullptr) return oru::eInvalidArgument;
    *download = nullptr;
    const oru::string16_t name(domain);
    // The domain is pasted into the request URLs: anything but a host name
    // could carry a path, credentials or another host.
    if (!IsHostName(name)) {
      ORU_TRACE(tracer(), 300, << "Favicon domain " << name << " is no host name");
      return oru::eInvalidArgument;
    }
    // Without options the cache is read.
    const bool read_cache = options == nullptr || (options->flags & kFaviconSkipCache) == 0;
    if (read_cache) {
      FaviconInfo info;
      FaviconBytes bytes;
      if (m_cache->Find(name, &info, &bytes)) {
        ORU_TRACE(tracer(), 700, << "Favicon for " << name << " was found in cache, url " << info.url);
        // On a hit the callback runs inside this call, with locals that end with it, and *download
        // stays null.
        callback->OnFaviconDownloaded(&info, &bytes);
        return oru::sOk;
      }
    }
    ORU_TRACE(tracer(), 700, << "Downloading favicon for " << name);
    FaviconDownloader* made = nullptr;
    const oru::result_t rc = oru::CreateLocatorObject(services().locator(), &made, name, m_cache, callback);
    if (rc < 0) return rc;
    const oru::objptr_t<FaviconDownloader> downloader(made);
    // *download is set only after this returns, so a throw leaves the caller with null. The
    // callback may already run on a host thread before this function returns.
    downloader->StartPageRequests();
    *download = downloader.get();
    // This reference belongs to the caller; the local pointer drops its own at the end of the
    // scope.
    downloader->AddRef();
    return oru::sOk;
  });
}

}  // namespace favicon
