#include "statistics/dnx_cache.h"

#include <mutex>
#include <type_traits>

#include "core/framework/logic_declaration.h"
#include "platform_utils/user_token.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/hex_text.h"

namespace dnx {

namespace {

constexpr uint32_t kStartedLine = 40;
constexpr uint32_t kStopLine = 41;
constexpr int32_t kDeleteLine = 90;
constexpr uint32_t kCreateLine = 164;
constexpr int32_t kSetLine = 204;

constexpr int64_t kUnitsPerSecond = 10'000'000;

// Each refused subscription names its own line.
struct SubscriptionCheck {
  template <class E>
  static void CheckFor(oru::result_t result) {
    static_assert(std::is_same_v<E, bl_lib::IProductStartedEvents> ||
                  std::is_same_v<E, bl_lib::IProductGoingToStopEvents>);
    oru::CheckResult(result, kDnxCacheSource,
                     std::is_same_v<E, bl_lib::IProductStartedEvents> ? kStartedLine : kStopLine);
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kDnxCacheRegistration =
    product_platform::DeclareLogic<DnxCache, product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kDnxCacheClassId});

DnxCache::DnxCache(product_platform::LogicContext* context) : LogicImpl(context, "DnxCache") {}

std::string DnxCache::FormatKey(const uint8_t* begin, const uint8_t* end) {
  if (begin == nullptr || end < begin) return {};
  return ::win32::text::HexBytesText(begin, static_cast<size_t>(end - begin), ::win32::text::HexCase::kLower);
}

bool DnxCache::IsStopping() const { return context()->core() != nullptr && context()->core()->IsStopping(); }

oru::objptr_t<IObjectsCache> DnxCache::GetCache() {
  {
    std::lock_guard lock(state_lock());
    if (m_cache) return m_cache;
    if (IsStopping()) {
      ORU_TRACE(tracer(), 500, << "Product is stopping");
      return {};
    }
  }
  ORU_TRACE(tracer(), 500, << "Cache not ready yet");
  ScheduleInitialization();
  return {};
}

void DnxCache::ScheduleInitialization() {
  bool expected = true;
  if (!m_initialization_pending.compare_exchange_strong(expected, false)) return;
  // A creation the core could not take (no pool yet, or stopping) is planned
  // again by the next call rather than never.
  if (oru::Failed(ExecuteAsync([this] { InitializeCache(); }))) m_initialization_pending.store(true);
}

void DnxCache::InitializeCache() {
  std::lock_guard lock(state_lock());
  if (m_cache || IsStopping()) return;
  ORU_TRACE(tracer(), 700, << "Initializing dnx cache");
  const oru::objptr_t<IReportDbObjectsCacheFactory> factory =
      oru::GetInterfaceChecked<IReportDbObjectsCacheFactory>(locator());
  // The cache belongs to the product, not to whoever the thread acts for.
  const win32::ScopedRevertToSelf as_self;
  ReportDbCacheParameters settings{0, oru::string16_t(u"DnxCache"), false, false};
  settings.limit1 = 30;
  settings.limit2 = 30;
  settings.limit3 = 1'000'000;
  oru::objptr_t<oru::IObject> made;
  const oru::result_t rc = factory->CreateObjectsCache(&settings, made.put());
  if (rc != oru::sOk) throw oru::CheckResultFailedException(kDnxCacheSource, kCreateLine, rc);
  oru::objptr_t<IObjectsCache> cache;
  oru::CheckResult(made ? made->QueryInterface(IObjectsCache::iid, cache.put_void()) : oru::eUnexpected,
                   kDnxCacheSource, kCreateLine);
  m_cache = std::move(cache);
}

void DnxCache::OnProductGoingToStop() {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "Dnx cache released");
}

oru::result_t DnxCache::SetValue(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin,
                                 const uint8_t* value_end, int64_t time_to_live) {
  const oru::objptr_t<IObjectsCache> cache = GetCache();
  if (!cache) return kNotReady;
  ORU_TRACE(tracer(), 800, << "Put key: " << FormatKey(key_begin, key_end)
                           << ", value size:" << static_cast<uint64_t>(value_end - value_begin)
                           << ", ttl: " << time_to_live / kUnitsPerSecond << " sec");
  const oru::result_t rc = cache->Set(key_begin, key_end, value_begin, value_end, &time_to_live);
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedResult(
        tracer(), {kDnxCacheSource, kSetLine, "cache->Set(key, value, timeToLive)", "ORU_SUCCEEDED"}, rc);
    return rc;
  }
  return oru::sOk;
}

oru::result_t DnxCache::GetValue(const uint8_t* key_begin, const uint8_t* key_end,
                                 oru::types::vector_t<uint8_t>* value, int64_t* remaining) {
  const oru::objptr_t<IObjectsCache> cache = GetCache();
  if (!cache) return kNotReady;
  const oru::result_t rc = cache->Get(key_begin, key_end, value, remaining);
  const std::string key = FormatKey(key_begin, key_end);
  if (rc == oru::eNotFound) {
    ORU_TRACE(tracer(), 700, << "Key not found:" << key);
  } else if (oru::Succeeded(rc) && *remaining <= 0) {
    ORU_TRACE(tracer(), 700, << "Key expired: " << key);
  } else if (oru::Succeeded(rc)) {
    ORU_TRACE(tracer(), 800, << "Found key: " << key << ", data size: " << static_cast<uint64_t>(value->size())
                             << ", ttl: " << *remaining / kUnitsPerSecond << " sec");
  } else {
    ORU_TRACE(tracer(), 300, << "Get failed for key: " << key << ", rc " << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  }
  return rc;
}

oru::result_t DnxCache::Set(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin,
                            const uint8_t* value_end, const uint32_t& seconds) {
  try {
    return SetValue(key_begin, key_end, value_begin, value_end, static_cast<int64_t>(seconds) * kUnitsPerSecond);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t DnxCache::Set(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin,
                            const uint8_t* value_end, uint32_t seconds) {
  try {
    return SetValue(key_begin, key_end, value_begin, value_end, static_cast<int64_t>(seconds) * kUnitsPerSecond);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t DnxCache::Get(const uint8_t* key_begin, const uint8_t* key_end, oru::types::vector_t<uint8_t>* value) {
  if (value == nullptr) return oru::eInvalidArgument;
  try {
    int64_t remaining = 0;
    const oru::result_t rc = GetValue(key_begin, key_end, value, &remaining);
    if (oru::Failed(rc)) return rc;
    return remaining > 0 ? oru::sOk : kDnxEntryExpired;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t DnxCache::GetWithTimeToLive(const uint8_t* key_begin, const uint8_t* key_end,
                                          oru::types::vector_t<uint8_t>* value, uint32_t* seconds) {
  if (value == nullptr || seconds == nullptr) return oru::eInvalidArgument;
  try {
    int64_t remaining = 0;
    const oru::result_t rc = GetValue(key_begin, key_end, value, &remaining);
    if (oru::Failed(rc)) return rc;
    if (remaining > 0) {
      *seconds = static_cast<uint32_t>(remaining / kUnitsPerSecond);
      return oru::sOk;
    }
    *seconds = 0;
    return kDnxEntryExpired;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t DnxCache::Delete(const uint8_t* key_begin, const uint8_t* key_end) {
  try {
    const oru::objptr_t<IObjectsCache> cache = GetCache();
    if (!cache) return kNotReady;
    const oru::result_t rc = cache->Delete(key_begin, key_end);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(tracer(), {kDnxCacheSource, kDeleteLine, "cache->Delete(key)", "ORU_SUCCEEDED"},
                                     rc);
      return rc;
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace dnx
