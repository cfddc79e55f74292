/*
 * Sends error, dump and address-change statistics, and holds error items back in a queue while
 * sending is not enabled. Post builds an item from the provider's data and the caller's fill
 * function, then either queues it or sends it. The queue and the enabled flag share one lock, and
 * queued items are moved out under that lock but sent after it is released. Once sending is on,
 * nothing here turns it off again, so the queue stays empty from then on.
 */
#include "statistics/error_watch_sender.h"

#include <utility>

#include "common/statistics_sender.h"
#include "runtime/belvok_root.h"
#include "runtime/datetime.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace statistics {

namespace {

constexpr oru::result_t kNotSupported = static_cast<oru::result_t>(0x80000042);
constexpr oru::result_t kUnspecified = static_cast<oru::result_t>(0x8000004B);
const char16_t kErrorWatchName[] = u"ErrorWatch";

oru::ITracer* Tracer() { return oru::detail::GetModuleTracerHolder().get(); }

void TraceSendFailure() {
  bv_oru::CallBelvokRootFunction(nullptr, 300, "%s", "stat\tFailed to send statistics via DNX transport");
}

}  // namespace

ErrorWatchSender::ErrorWatchSender(oru::IServiceLocator* locator, std::shared_ptr<ProductInfoProvider> provider,
                                   bool sending_enabled)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_provider(std::move(provider)),
      m_sending_enabled(sending_enabled) {}

// Renews the provider's changing part, then copies the system and product data as last refreshed;
// the provider must have been refreshed once before for these to be filled. The time is taken anew
// on each call.
void ErrorWatchSender::FillCommon(error_watch::CommonInfo* common) {
  m_provider->UpdateDynamic();
  OsInfo os;
  ProductInfo product;
  m_provider->GetOsInfo(&os);
  m_provider->GetProductInfo(&product);
  common->os_version = os.osName;
  common->os_sp = os.servicePack;
  common->product_localization = NarrowLocalization(product.localization);
  common->machine_id.clear();
  // The id goes as raw bytes, not as GUID text; clearing first matters for cached items, which
  // pass through here a second time.
  common->machine_id.append(product.machineId.begin(), product.machineId.end());
  common->date_time = win32::GetClock().SystemTimeAsFileTime();
}

// Returns 0 only when the item was really sent. A refused transport gives kNotSupported, while
// both a failed send and an item put in the cache give kUnspecified, so that code does not mean
// the item is lost.
oru::result_t ErrorWatchSender::Post(const std::function<void(error_watch::ProductErrorInfo&)>& fill) {
  StatisticsSender sender(m_locator.get());
  // Asked before the cache is touched, so an item refused by the transport is not queued either.
  if (!sender.EnsureTransport(oru::string16_t(kErrorWatchName))) return kNotSupported;
  error_watch::ProductErrorInfo item;
  FillCommon(&item.common_info);
  // Runs after the common part is filled, so the caller's function has the last word on every
  // field.
  fill(item);
  if (TryStoreInCache(item)) return kUnspecified;
  const oru::result_t rc = sender.Send(item, oru::string16_t(kErrorWatchName));
  if (rc < 0) {
    TraceSendFailure();
    return kUnspecified;
  }
  return 0;
}

// True means the queue has taken a copy and the caller must not send the item; false means the
// caller sends it now.
bool ErrorWatchSender::TryStoreInCache(const error_watch::ProductErrorInfo& item) {
  std::unique_lock lock(m_lock);
  if (m_sending_enabled) return false;
  ORU_TRACE(Tracer(), 700, << "Try store Error Watch statistic item in cache");
  // A full queue switches sending on by itself: with kCacheLimit items waiting, the next one
  // flushes them all and is then sent directly by Post, after them.
  if (m_cache.size() >= kCacheLimit) {
    ORU_TRACE(Tracer(), 700, << "Cache limit is reached but sending is not enabled yet, send Error Watch statistic as-is");
    m_sending_enabled = true;
    std::deque<error_watch::ProductErrorInfo> detached;
    detached.swap(m_cache);
    // Sending under the lock would block other threads that post or count items; the detached
    // queue belongs to this call alone.
    lock.unlock();
    SendCached(std::move(detached));
    return false;
  }
  m_cache.push_back(item);
  return true;
}

void ErrorWatchSender::EnableSending() {
  std::deque<error_watch::ProductErrorInfo> detached;
  {
    std::lock_guard lock(m_lock);
    m_sending_enabled = true;
    // Flag and queue change under one lock, so no item can slip into the queue after it was
    // emptied.
    detached.swap(m_cache);
  }
  SendCached(std::move(detached));
}

size_t ErrorWatchSender::CachedCount() const {
  std::lock_guard lock(m_lock);
  return m_cache.size();
}

// Takes over the items and tries each once. A refused or failed item is traced and dropped, and
// the loop goes on with the next.
void ErrorWatchSender::SendCached(std::deque<error_watch::ProductErrorInfo> items) {
  if (items.empty()) return;
  ORU_TRACE(Tracer(), 700,
            << "Going to send " << static_cast<uint32_t>(items.size()) << " Error Watch statistic items");
  for (error_watch::ProductErrorInfo& item : items) {
    StatisticsSender sender(m_locator.get());
    if (!sender.EnsureTransport(oru::string16_t(kErrorWatchName))) {
      ORU_TRACE(Tracer(), 700, << "Cached statistics item send skipped according to Dnx decision");
      continue;
    }
    // The item goes with the time of sending.
    FillCommon(&item.common_info);
    const oru::result_t rc = sender.Send(item, oru::string16_t(kErrorWatchName));
    ORU_TRACE(Tracer(), 700,
              << "Sent cached statistics via DNX transport with result "
              << oru::detail::HexValue32{static_cast<uint32_t>(rc)});
  }
}

// Bypasses the cache: a dump is sent at once or reported as failed, even while sending is not
// enabled. The structure's own name serves for both the transport check and the send.
oru::result_t ErrorWatchSender::SendProductDumpInfo(const error_watch::DumpInfo& dump) {
  StatisticsSender sender(m_locator.get());
  const oru::string16_t name = StructureName(oru::serids::kProductDumpInfo);
  if (!sender.EnsureTransport(name)) return kNotSupported;
  error_watch::ProductDumpInfo info;
  FillCommon(&info.common_info);
  info.dump_info = dump;
  const oru::result_t rc = sender.Send(info, name);
  if (rc < 0) {
    TraceSendFailure();
    return kUnspecified;
  }
  return 0;
}

oru::result_t ErrorWatchSender::SendUserUrlChange(const error_watch::UserUrlChange& change) {
  ORU_TRACE(Tracer(), 700,
            << "Try send url change stat: url: " << change.url << ", edit: " << change.editAction
            << ", action: " << change.urlAction << ", in bases: " << static_cast<uint32_t>(change.inBases ? 1 : 0));
  StatisticsSender sender(m_locator.get());
  const oru::result_t rc = sender.Send(change);
  // Each failure is folded into kNotSupported, and non-negative results become 0.
  return rc < 0 ? kNotSupported : 0;
}

oru::result_t PostWithFunctor(ErrorWatchSender& sender, const updates::ErrorInfo& record) {
  return sender.Post([&record](error_watch::ProductErrorInfo& item) { item.error_info = record; });
}

// Overwrites the root and the last update time in the caller's record, whatever they held, and
// traces the completed record.
void CompleteAndTraceErrorInfo(oru::ITracer* tracer, oru::string16_t update_root, updates::IUpdateState* state,
                               updates::ErrorInfo& record) {
  record.root_index_file_name = std::move(update_root);
  // The preset marks "unknown": with no state, or a state that leaves the value alone, it survives
  // and is stored as 0.
  uint64_t last = oru::kInvalidDateTime;
  if (state != nullptr) state->GetLastUpdate(&last);
  record.last_update_time = last == oru::kInvalidDateTime ? 0 : last;
  ORU_TRACE(tracer, 800,
            << "[error_type=" << record.error_type << "];[error_system=" << record.error_system
            << "];[error_detail=" << record.error_detail << "];[error_info=" << record.error_info
            << "];[root_index_file_name=" << record.root_index_file_name
            << "];[update_date_local=" << record.update_date_local
            << "];[update_date_server=" << record.update_date_server
            << "];[last_update_time=" << oru::datetime::ForTrace(record.last_update_time) << "];");
}

}  // namespace statistics
