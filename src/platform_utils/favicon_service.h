// The favicon service (class id 0xC21C60BF): answers a domain's favicon from
// its cache, or starts a download of it. The cache lives as long as the
// service or any download it started. Counts in the module object count;
// any thread.
#pragma once

#include <memory>

#include "platform_utils/favicon_cache.h"
#include "platform_utils/public/favicon_service.h"
#include "runtime/interface_helpers.h"

namespace favicon {

class FaviconService final : public oru::LocatorObjectImpl<IFaviconService> {
 public:
  explicit FaviconService(oru::IServiceLocator* locator)
      : LocatorObjectImpl(locator), m_cache(std::make_shared<FaviconCache>()) {}

  oru::result_t DownloadFavicon(const char16_t* domain, const FaviconDownloadOptions* options,
                                IFaviconCallback* callback, IFaviconDownload** download) override;

  // Letters, digits, "-" and dots, at least one character.
  static bool IsHostName(const oru::string16_t& domain) noexcept;

 private:
  ~FaviconService() override = default;

  std::shared_ptr<FaviconCache> m_cache;
};

}  // namespace favicon
