// IpmContentAsyncRequestsHandler: the content service's asynchronous content
// requests. A request of the current content is answered at once; one of
// updated content first asks the server request controller for an update and,
// when one starts or is already running, is held under its (type, locale) key
// until the next status report other than Updating, which answers every held
// request. No timers, no limits: a held request waits for that report, its
// cancellation or the shutdown.
//
// Threading: one re-entrant lock guards the last status and the held
// requests; the controller is asked under it, so a report from another
// thread answers a request only once it is held. Requests are answered on a
// list moved out of the handler, without the lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "ipm/public/content.h"
#include "ipm/public/content_requests.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace ipm {

struct IIpmContentAsyncRequestsHandler : oru::IObject {
  static constexpr oru::iid_t iid = 0x43999884;

  // 0; 0x80000046 for a null callback; a failure code.
  virtual oru::result_t AddRequest(oru::types::serid_t serid, const IpmLocale& locale,
                                   IContentRequestCallback* callback, bool shouldTryToUpdateContent) = 0;  // slot 3
  // 0 when something was removed, 0x8000004C otherwise, 0x80000046 for null.
  virtual oru::result_t RemoveRequest(oru::types::serid_t serid, IContentRequestCallback* callback) = 0;  // slot 4
  virtual oru::result_t OnContentStatusUpdated(ContentUpdateStatus status) = 0;                          // slot 5
  virtual void Shutdown() = 0;                                                                           // slot 6

 protected:
  ~IIpmContentAsyncRequestsHandler() = default;
};

class IpmContentAsyncRequestsHandler final : public oru::ObjectImpl<IIpmContentAsyncRequestsHandler> {
 public:
  // Throws when the locator has no tracer.
  explicit IpmContentAsyncRequestsHandler(oru::IServiceLocator* locator);

  oru::result_t AddRequest(oru::types::serid_t serid, const IpmLocale& locale, IContentRequestCallback* callback,
                           bool shouldTryToUpdateContent) override;
  oru::result_t RemoveRequest(oru::types::serid_t serid, IContentRequestCallback* callback) override;
  oru::result_t OnContentStatusUpdated(ContentUpdateStatus status) override;
  void Shutdown() override;

 private:
  struct Key {
    oru::types::serid_t serid;
    std::string locale;
    std::string rebrandingCode;
    friend bool operator<(const Key& a, const Key& b) {
      return std::tie(a.serid, a.locale, a.rebrandingCode) < std::tie(b.serid, b.locale, b.rebrandingCode);
    }
  };
  struct Entry {
    oru::objptr_t<IContentRequestCallback> callback;
    bool shouldTryToUpdateContent;
  };
  using Held = std::map<Key, std::vector<Entry>>;

  ~IpmContentAsyncRequestsHandler() override = default;

  // 0: held; 1: answer now; else a failure.
  oru::result_t TryToPokeNewRequest(const Key& key, const Entry& entry);
  ContentUpdateStatus GetContentUpdateStatus(IContentRequestInitiator* initiator);
  void ProcessRequest(const Key& key, const std::vector<Entry>& entries, ContentUpdateStatus status);

  const oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  std::recursive_mutex m_lock;
  ContentUpdateStatus m_last_status = kUpToDate;  // under m_lock
  Held m_held;                                    // under m_lock
};

}  // namespace ipm
