// DnxCache (class id 0x93F2F96B): the cloud-network client's persistent
// key/value cache with a time to live per entry. After the product started
// (or on the first use) it has the objects-cache factory make, once, the
// cache "DnxCache" and forwards every operation to it, turning seconds into
// 100-ns units and back and tracing each access.
//
// Threading: any thread. The state lock guards the cache pointer and its
// creation; the cache's own operations run outside it (the pointer, once
// set, stays until destruction). The creation is planned once, through an
// atomic flag; a plan the core refuses (no pool) is made again by the next
// call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/logics/small_component_logics.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/objptr.h"
#include "statistics/public/dnx_client.h"

namespace dnx {

inline constexpr oru::clsid_t kDnxCacheClassId = 0x93F2F96B;
inline constexpr const char* kDnxCacheSource = "dnx_objects_cache";
inline constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);

extern const product_platform::LogicRegistration kDnxCacheRegistration;

class DnxCache final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IDnxObjectsCache>,
          product_platform::Served<IDnxObjectsCacheEx>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit DnxCache(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // Without a cache every operation answers 0x80000063.
  // IDnxObjectsCache
  oru::result_t Set(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin,
                    const uint8_t* value_end, const uint32_t& seconds) override;
  oru::result_t Get(const uint8_t* key_begin, const uint8_t* key_end, oru::types::vector_t<uint8_t>* value) override;
  oru::result_t Delete(const uint8_t* key_begin, const uint8_t* key_end) override;

  // IDnxObjectsCacheEx
  oru::result_t Set(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin,
                    const uint8_t* value_end, uint32_t seconds) override;
  oru::result_t GetWithTimeToLive(const uint8_t* key_begin, const uint8_t* key_end,
                                  oru::types::vector_t<uint8_t>* value, uint32_t* seconds) override;
  oru::result_t Reserved5() override { return oru::eNotImplemented; }

  // IProductStartedEvents: plans the creation.
  void OnProductStarted(bool) override { ScheduleInitialization(); }
  // IProductGoingToStopEvents: traced only; the cache goes with the logic.
  void OnProductGoingToStop() override;

  // Lower-case hexadecimal, two digits a byte.
  static std::string FormatKey(const uint8_t* begin, const uint8_t* end);

 private:
  ~DnxCache() override = default;

  oru::objptr_t<IObjectsCache> GetCache();
  void ScheduleInitialization();
  void InitializeCache();
  bool IsStopping() const;
  oru::result_t SetValue(const uint8_t* key_begin, const uint8_t* key_end, const uint8_t* value_begin,
                         const uint8_t* value_end, int64_t time_to_live);
  oru::result_t GetValue(const uint8_t* key_begin, const uint8_t* key_end, oru::types::vector_t<uint8_t>* value,
                         int64_t* remaining);

  std::atomic<bool> m_initialization_pending{true};
  oru::objptr_t<IObjectsCache> m_cache;
};

}  // namespace dnx
