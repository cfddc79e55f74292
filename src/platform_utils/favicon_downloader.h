// One favicon download: the page requests for "/favicon.ico" over https and
// http at once, a link chosen from a page in place of its page request, and
// the one outcome: the first icon delivered to the caller (and stored in the
// cache), or, once the last request has ended without one and the download
// was not cancelled, one OnFaviconFailed with the last request's code.
//
// Links are followed only over http or https to a named host (no
// "localhost", no address literal); any other link fails its page with
// 0x8000004C.
//
// The host calls the sinks on its threads, two requests possibly at once.
// One lock guards the requests, the host client and the outcome; the caller
// is called without it. Each sink keeps the download alive until it has
// reported. Counts in the module object count.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform_utils/favicon_cache.h"
#include "platform_utils/favicon_icon_sink.h"
#include "platform_utils/public/favicon_service.h"
#include "platform_utils/public/http_client.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace favicon {

inline constexpr const char* kFaviconDownloaderSource =
    "zad_platform/src/bl_lib/service/favicon_downloader/favicon_downloader";
inline constexpr uint32_t kFaviconClientKind = 0xC21C60BF;

// The host client (a plain one, kind 0xC21C60BF) and the controller of each
// sink's request in flight. Its owner locks.
struct FaviconRequestSet {
  oru::objptr_t<IHttpClient> client;  // null after Cancel
  std::unordered_map<FaviconIconSink*, oru::objptr_t<IHttpRequestController>> requests;
};

class FaviconDownloader final : public oru::LocatorObjectImpl<IFaviconDownload>, public FaviconRequestOwner {
 public:
  // Takes the host client; a refusing host throws.
  FaviconDownloader(oru::IServiceLocator* locator, oru::string16_t domain, std::shared_ptr<FaviconCache> cache,
                    IFaviconCallback* callback);

  // Starts the page requests of https and then http; a request the host
  // refuses throws oru::CheckResultFailedException.
  void StartPageRequests();

  // No request starts after this, and the download ends without a report.
  oru::result_t Cancel() override;

  void OnIconDownloaded(FaviconIconSink* sink, FaviconInfo info, const FaviconBytes& bytes,
                        const oru::string16_t& request_url) noexcept override;
  void OnIconChosen(FaviconIconSink* sink, const FaviconInfo& link, const oru::string16_t& request_url) noexcept override;
  void OnRequestFailed(FaviconIconSink* sink, oru::result_t code) noexcept override;
  uint32_t AddRef() override { return LocatorObjectImpl::AddRef(); }
  uint32_t Release() override { return LocatorObjectImpl::Release(); }

  // Whether `url` may be followed: http or https to a named host.
  static bool IsFollowableLink(const oru::string8_t& url) noexcept;

 private:
  ~FaviconDownloader() override;

  // Under the lock: false once cancelled; throws when the host refuses.
  bool StartRequest(FaviconIconSink* sink, const oru::string16_t& url);
  // Under the lock: the sink's controller, taken out of the set; a missing
  // one is a failed check.
  oru::objptr_t<IHttpRequestController> TakeRequest(FaviconIconSink* sink);
  // Under the lock, after a request ended without an icon: whether the
  // caller is now to hear of the failure (once).
  bool EndedWithout(oru::result_t code);
  void ReportFailure(oru::result_t code) noexcept;
  // The effective URL of a request; the request's own URL when the host
  // cannot say.
  oru::string8_t EffectiveUrl(IHttpRequestController* controller, const oru::string16_t& request_url) noexcept;

  const oru::string16_t m_domain;
  const std::shared_ptr<FaviconCache> m_cache;
  const oru::objptr_t<IFaviconCallback> m_callback;
  std::mutex m_lock;
  bool m_done = false;
  bool m_cancelled = false;
  bool m_failure_reported = false;
  FaviconRequestSet m_set;
};

}  // namespace favicon
