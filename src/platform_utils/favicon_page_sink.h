// The host's callback of a page request ("/favicon.ico" of a site): an icon
// answer is taken as an icon sink takes it; an HTML page in UTF-8 is parsed
// for icon links, one is chosen (by the caller's SelectFavicon when there
// are several, else by size) and reported for download.
#pragma once

#include "platform_utils/favicon_icon_sink.h"
#include "platform_utils/public/favicon_service.h"

namespace favicon {

class FaviconPageSink final : public FaviconIconSink {
 public:
  // `callback` is the caller's, kept alive by the owner.
  FaviconPageSink(oru::IServiceLocator* locator, FaviconRequestOwner* owner, IFaviconCallback* callback)
      : FaviconIconSink(locator, owner, std::nullopt), m_callback(callback) {}

  // The status of a page is not looked at.
  oru::result_t OnResponse(const char16_t* url, const HttpResponse* response, void* reserved) override;

  // The built-in choice: the first link, replaced by a later one that has a
  // size when the current one has none, or a larger width x height when
  // both have one.
  static const FaviconInfo& ChooseBySize(const FaviconInfoList& links);

 private:
  ~FaviconPageSink() override = default;

  void ReportPage(const char16_t* url);

  IFaviconCallback* m_callback;
};

}  // namespace favicon
