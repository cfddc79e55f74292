#include "diagnostics/report_db_cache.h"

#include <cstring>
#include <limits>
#include <new>

#include "runtime/belvok_result.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace bl_lib {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/reportdb_cache_impl";
constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr oru::result_t kNotInitialized = static_cast<oru::result_t>(0x8000006B);
constexpr oru::result_t kBufferTooSmall = static_cast<oru::result_t>(0x80000044);
constexpr uint32_t kOpenCreating = 1;
constexpr int kValueReadTries = 5;
constexpr int64_t kUnitsPerSecond = 10'000'000;
// The largest file time Windows converts.
constexpr int64_t kLatestTime = std::numeric_limits<int64_t>::max();

constexpr int32_t kConstructLine = 40;
constexpr int32_t kHeldLine = 60;
constexpr int32_t kFindLine = 100;
constexpr int32_t kSetFindLine = 120;
constexpr int32_t kGetFindLine = 160;
constexpr int32_t kGetInfoLine = 165;
constexpr int32_t kGetValueLine = 170;
constexpr int32_t kDeleteFindLine = 200;
constexpr int32_t kDeleteInfoLine = 205;
constexpr int32_t kSetEntriesLine = 240;

oru::result_t Converted(oru::result_t code) { return bv_oru::BelvokErrorToOruResult(code); }

int64_t Now() { return static_cast<int64_t>(win32::GetClock().SystemTimeAsFileTime()); }

// now + lifetime within [0, kLatestTime]: an addition that would overflow
// saturates instead of wrapping into the past.
int64_t ExpiryOf(int64_t now, int64_t lifetime) {
  if (lifetime > 0 && now > kLatestTime - lifetime) return kLatestTime;
  const int64_t expiry = now + lifetime;
  return expiry < 0 ? 0 : expiry;
}

}  // namespace

ReportDbCache::ReportDbCache(oru::IServiceLocator* locator, IReportDb* report_db,
                             const ReportDbCacheParameters& parameters)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_parameters(parameters),
      m_report_db(oru::objptr_t<IReportDb>::share(report_db)) {
  const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  m_tracer = oru::objptr_t<oru::ITracer>(new oru::detail::PrefixTracer(tracer.get(), "ReportDbCache"));
  const oru::result_t rc = InitDB();
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, kConstructLine, rc);
}

bool ReportDbCache::Held() {
  if (m_report_db) return true;
  const oru::detail::CheckLocation location{kSource, kHeldLine, "!!m_reportDb", "bool"};
  ORU_TRACE(m_tracer.get(), 300, << location << "result = false");
  return false;
}

oru::result_t ReportDbCache::InitDB() {
  if (m_parameters.name.empty()) return oru::eInvalidArgument;
  m_name = oru::text::Utf16ToMultiByte(m_parameters.name);
  if (!Held()) return kNotInitialized;
  const oru::result_t rc = m_report_db->InitDB(m_name.c_str(), kOpenCreating);
  if (oru::Failed(rc)) {
    ORU_TRACE(m_tracer.get(), 300, << "InitDB(" << m_name << ", " << kOpenCreating << ") failed with error "
                                   << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
    return Converted(rc);
  }
  ORU_TRACE(m_tracer.get(), 700, << "InitDB(" << m_name << ", " << kOpenCreating << ") succeeded");
  if (m_parameters.limit1) {
    if (const oru::result_t a = m_report_db->SetSettingA(m_name.c_str(), *m_parameters.limit1); oru::Failed(a))
      return Converted(a);
  }
  if (m_parameters.limit2) {
    if (const oru::result_t b = m_report_db->SetSettingB(m_name.c_str(), *m_parameters.limit2); oru::Failed(b))
      return Converted(b);
  }
  if (m_parameters.limit3) {
    const uint64_t c = *m_parameters.limit3;
    if (const oru::result_t r = m_report_db->SetSettingC(m_name.c_str(), static_cast<uint32_t>(c),
                                                         static_cast<uint32_t>(c >> 32));
        oru::Failed(r))
      return Converted(r);
  }
  return oru::sOk;
}

oru::result_t ReportDbCache::FindObject(const uint8_t* key_begin, const uint8_t* key_end, bool create,
                                        uint64_t* object_id) {
  if (!m_report_db) throw oru::CheckFailedException(kSource, kFindLine);
  const uint32_t size = static_cast<uint32_t>(key_end - key_begin);
  try {
    return Converted(m_report_db->FindObject(m_name.c_str(), 0, 0, size != 0 ? key_begin : nullptr, size,
                                             create ? 1 : 0, 0, object_id));
  } catch (const std::exception&) {
    return oru::ManageException(m_tracer.get(), nullptr);
  }
}

oru::result_t ReportDbCache::GetCacheInfo(uint64_t object_id, uint8_t (&info)[kCacheInfoSize]) {
  std::memset(info, 0, sizeof(info));
  uint32_t size = 0;
  return Converted(m_report_db->ReadObjectData(object_id, info, kCacheInfoSize, &size, kCacheInfoKind));
}

oru::result_t ReportDbCache::GetCacheValue(uint64_t object_id, oru::types::vector_t<uint8_t>* value) {
  uint32_t size = 0;
  oru::result_t rc = Converted(m_report_db->ReadObjectData(object_id, nullptr, 0, &size, kCacheValueKind));
  if (oru::Failed(rc)) return rc;
  for (int attempt = 0; attempt < kValueReadTries; ++attempt) {
    oru::types::vector_t<uint8_t> buffer(value->get_allocator());
    buffer.resize(size);
    uint32_t read = 0;
    rc = m_report_db->ReadObjectData(object_id, buffer.data(), size, &read, kCacheValueKind);
    if (rc == kBufferTooSmall) {
      // The value grew since its size was asked: try again with its new size.
      size = read;
      continue;
    }
    if (oru::Failed(rc)) return Converted(rc);
    buffer.resize(read < size ? read : size);
    *value = std::move(buffer);
    return oru::sOk;
  }
  return oru::eUnexpected;
}

oru::result_t ReportDbCache::Set(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin,
                                 const uint8_t* value_end, const int64_t* time_to_live) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (!Held()) return kNotInitialized;
    if (time_to_live == nullptr) return oru::eInvalidArgument;
    uint64_t object_id = 0;
    oru::result_t rc = FindObject(key_begin, key_end, true, &object_id);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(
          m_tracer.get(), {kSource, kSetFindLine, "FindObject(key, ((tBOOL)(!((tBOOL)0))), object_id)", kSucceeded},
          rc);
      return rc;
    }
    const uint32_t size = static_cast<uint32_t>(value_end - value_begin);
    rc = m_report_db->WriteObjectData(object_id, value_begin, size, kCacheValueKind);
    if (oru::Failed(rc)) return Converted(rc);
    const int64_t lifetime = *time_to_live;
    const int64_t expiry = ExpiryOf(Now(), lifetime);
    ORU_TRACE(m_tracer.get(), 700, << "Set: record will expire in " << lifetime / kUnitsPerSecond << " seconds");
    uint8_t info[kCacheInfoSize] = {};
    const uint64_t bits = static_cast<uint64_t>(expiry);
    for (int i = 0; i < 8; ++i) info[i] = static_cast<uint8_t>(bits >> (8 * i));
    return Converted(m_report_db->WriteObjectData(object_id, info, kCacheInfoSize, kCacheInfoKind));
  });
}

oru::result_t ReportDbCache::Get(const uint8_t* key_begin, const uint8_t* key_end,
                                 oru::types::vector_t<uint8_t>* value, int64_t* remaining) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (!Held()) return kNotInitialized;
    if (value == nullptr || remaining == nullptr) return oru::eInvalidArgument;
    uint64_t object_id = 0;
    oru::result_t rc = FindObject(key_begin, key_end, false, &object_id);
    if (rc == oru::eNotFound) return rc;
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(m_tracer.get(), {kSource, kGetFindLine, "rc", kSucceeded}, rc);
      return rc;
    }
    uint8_t info[kCacheInfoSize];
    rc = GetCacheInfo(object_id, info);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(m_tracer.get(),
                                     {kSource, kGetInfoLine, "GetCacheInfo(object_id, info)", kSucceeded}, rc);
      return rc;
    }
    if (info[8] != 0) return oru::eNotFound;
    oru::types::vector_t<uint8_t> bytes(value->get_allocator());
    rc = GetCacheValue(object_id, &bytes);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(m_tracer.get(),
                                     {kSource, kGetValueLine, "GetCacheValue(object_id, buf)", kSucceeded}, rc);
      return rc;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(info[i]) << (8 * i);
    const int64_t expiry = static_cast<int64_t>(bits);
    const int64_t now = Now();
    // A stored expiry far in the past cannot wrap: both lie in [0, max].
    const int64_t left = expiry >= 0 ? expiry - now : std::numeric_limits<int64_t>::min();
    ORU_TRACE(m_tracer.get(), 700, << "Get: record will expire in " << left / kUnitsPerSecond << " seconds");
    *value = std::move(bytes);
    *remaining = left > 0 ? left : 0;
    return oru::sOk;
  });
}

oru::result_t ReportDbCache::Delete(const uint8_t* key_begin, const uint8_t* key_end) {
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    if (!Held()) return kNotInitialized;
    uint64_t object_id = 0;
    oru::result_t rc = FindObject(key_begin, key_end, false, &object_id);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(
          m_tracer.get(), {kSource, kDeleteFindLine, "FindObject(key, ((tBOOL)0), object_id)", kSucceeded}, rc);
      return rc;
    }
    uint8_t info[kCacheInfoSize];
    rc = GetCacheInfo(object_id, info);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(m_tracer.get(),
                                     {kSource, kDeleteInfoLine, "GetCacheInfo(object_id, info)", kSucceeded}, rc);
      return rc;
    }
    info[8] = 1;
    return Converted(m_report_db->WriteObjectData(object_id, info, kCacheInfoSize, kCacheInfoKind));
  });
}

oru::result_t ReportDbCache::SetEntries(const Entry* first, const Entry* last) {
  if (!Held()) return kNotInitialized;
  for (const Entry* entry = first; entry != last; ++entry) {
    const oru::result_t rc = Set(entry->key.data(), entry->key.data() + entry->key.size(), entry->value.data(),
                                 entry->value.data() + entry->value.size(), &entry->timeToLive);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(
          m_tracer.get(), {kSource, kSetEntriesLine, "Set(entry.key, entry.entry, entry.timeToLive)", kSucceeded}, rc);
      return rc;
    }
  }
  return oru::sOk;
}

oru::result_t ReportDbCache::GetCount(uint64_t* count) {
  if (!Held()) return kNotInitialized;
  if (count == nullptr) return oru::eInvalidArgument;
  uint64_t got = 0;
  const oru::result_t rc = m_report_db->GetObjectCount(m_name.c_str(), &got, 0, 0);
  *count = oru::Succeeded(rc) ? got : 0;
  return Converted(rc);
}

oru::result_t MakeReportDbCache(oru::IServiceLocator* locator, IReportDb* report_db,
                                const ReportDbCacheParameters& parameters, oru::IObject** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  oru::objptr_t<ReportDbCache> cache(new ReportDbCache(locator, report_db, parameters));
  *out = static_cast<IObjectsCache*>(cache.detach());
  return oru::sOk;
}

}  // namespace bl_lib
