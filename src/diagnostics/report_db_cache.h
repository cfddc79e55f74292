// ReportDbCache: the objects cache (0xF8B24E30) kept in a database of its own
// inside the host's report database. Each record is one object found by its
// key, holding the value (kind 1) and a 16-byte CacheInfo (kind 2): the
// expiry as UTC file time, then a deleted flag. A deleted record stays in the
// database until Set makes it live again; an expired one is still answered,
// with a remaining time of 0.
//
// Made by the logic framework's objects-cache factory through the maker
// that MakeReportDbCache fills (InstallReportDbCacheMaker). Traces through a
// tracer that prefixes "ReportDbCache". Counts in the module object count.
//
// Threading: no lock of its own; concurrent calls rely on the report
// database.
#pragma once

#include <cstdint>

#include "core/logics/small_component_logics.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/basic_string.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace bl_lib {

inline constexpr uint32_t kCacheValueKind = 1;
inline constexpr uint32_t kCacheInfoKind = 2;
inline constexpr uint32_t kCacheInfoSize = 16;

class ReportDbCache final : public oru::ObjectImpl<IObjectsCache> {
 public:
  // Opens the cache's database and passes the present settings on; throws
  // oru::CheckResultFailedException with the failure (0x80000046 for an
  // empty name), and what getting the tracer throws.
  ReportDbCache(oru::IServiceLocator* locator, IReportDb* report_db, const ReportDbCacheParameters& parameters);

  // The first failing Set's result; entries before it stay written.
  oru::result_t SetEntries(const Entry* first, const Entry* last) override;
  // The expiry is now + lifetime, held to the range of file times.
  oru::result_t Set(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin,
                    const uint8_t* value_end, const int64_t* time_to_live) override;
  // 0x8000004C, untraced, when there is no live record.
  oru::result_t Get(const uint8_t* key_begin, const uint8_t* key_end, oru::types::vector_t<uint8_t>* value,
                    int64_t* remaining) override;
  oru::result_t Delete(const uint8_t* key_begin, const uint8_t* key_end) override;
  oru::result_t GetCount(uint64_t* count) override;

 private:
  ~ReportDbCache() override = default;

  oru::result_t InitDB();
  // The converted result of the host's FindObject.
  oru::result_t FindObject(const uint8_t* key_begin, const uint8_t* key_end, bool create, uint64_t* object_id);
  oru::result_t GetCacheInfo(uint64_t object_id, uint8_t (&info)[kCacheInfoSize]);
  oru::result_t GetCacheValue(uint64_t object_id, oru::types::vector_t<uint8_t>* value);
  // False, traced, without a database.
  bool Held();

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  ReportDbCacheParameters m_parameters;
  oru::objptr_t<IReportDb> m_report_db;
  oru::string8_t m_name;
};

// The maker the objects-cache factory calls: a new cache with one reference
// in *out, or the failure of its construction.
oru::result_t MakeReportDbCache(oru::IServiceLocator* locator, IReportDb* report_db,
                                const ReportDbCacheParameters& parameters, oru::IObject** out);

}  // namespace bl_lib
