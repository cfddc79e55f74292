// The statistics logic's sending object: product error records wrapped as
// "ErrorWatch" items (held in a memory cache of at most 1000 items until
// sending is enabled), crash-dump information and URL changes. Every send
// makes a fresh StatisticsSender, so the checker is asked once per send.
//
// Thread-safe: one lock guards the flag and the cache; sending happens
// outside it, and whoever detaches the cache sends each item once.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "statistics/product_info_provider.h"
#include "statistics/public/statistics_records.h"
#include "updates/public/error_info.h"
#include "updates/public/update_state.h"

namespace statistics {

class ErrorWatchSender {
 public:
  static constexpr size_t kCacheLimit = 1000;

  ErrorWatchSender(oru::IServiceLocator* locator, std::shared_ptr<ProductInfoProvider> provider,
                   bool sending_enabled);

  // 0 sent; 0x8000004B cached or the send failed; 0x80000042 no transport.
  oru::result_t Post(const std::function<void(error_watch::ProductErrorInfo&)>& fill);
  // 0 sent; 0x8000004B the send failed; 0x80000042 no transport.
  oru::result_t SendProductDumpInfo(const error_watch::DumpInfo& dump);
  // 0 sent or refused by the checker; 0x80000042 the send failed.
  oru::result_t SendUserUrlChange(const error_watch::UserUrlChange& change);

  // Sets the flag and sends what was cached, each item once.
  void EnableSending();

  size_t CachedCount() const;

 private:
  bool TryStoreInCache(const error_watch::ProductErrorInfo& item);
  void SendCached(std::deque<error_watch::ProductErrorInfo> items);
  void FillCommon(error_watch::CommonInfo* common);

  oru::objptr_t<oru::IServiceLocator> m_locator;
  std::shared_ptr<ProductInfoProvider> m_provider;
  mutable std::mutex m_lock;
  bool m_sending_enabled;
  std::deque<error_watch::ProductErrorInfo> m_cache;
};

// Copies the record into a new item's error_info and posts it.
oru::result_t PostWithFunctor(ErrorWatchSender& sender, const updates::ErrorInfo& record);

// What every sender of an error record does before posting it: the update
// root given, the end of the last updater run from `state` (0 when none has
// ended, or without a state), then the record's trace at 800.
void CompleteAndTraceErrorInfo(oru::ITracer* tracer, oru::string16_t update_root, updates::IUpdateState* state,
                               updates::ErrorInfo& record);

}  // namespace statistics
