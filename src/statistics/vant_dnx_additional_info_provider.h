// VantDnxAdditionalInfoProvider (class id 0xC024914A): answers the cloud
// network's requests for additional data by serialization id with a
// serialized record: the portal user id 0xEE96BDD1 and hardware id
// 0x224BA655 (under the user's consent), the product 0x0490077B and the OS
// 0xBD8F6221. It registers the four ids with the additional-data registry
// from construction until the product prepares to stop; the user id and
// the product are answered only after the delayed start.
//
// Threading: requests on the registry callers' threads, events on the
// dispatcher's; the ready flag is atomic, the OS record is written only in
// the constructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/vector.h"
#include "statistics/additional_info_provider_helper.h"
#include "statistics/public/dnx_additional_data.h"

namespace dnx {

inline constexpr oru::clsid_t kVantDnxAdditionalInfoProviderClassId = 0xC024914A;
inline constexpr const char* kVantDnxAdditionalInfoProviderSource = "vant_dnx_additional_info_provider";
inline constexpr oru::types::serid_t kAdditionalDataIds[] = {0xEE96BDD1, 0x224BA655, 0x0490077B, 0xBD8F6221};

extern const product_platform::LogicRegistration kVantDnxAdditionalInfoProviderRegistration;

// The OS record of the running system; throws what fails.
OsStatisticInfo MakeOsStatisticInfo();

class VantDnxAdditionalInfoProvider final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Fills the OS record and registers the four ids when a registry is there.
  explicit VantDnxAdditionalInfoProvider(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // The record of `serid` into *out: 0; 0x80000063 before the delayed start
  // (user id, product) or while stopping; 0x8000004C for another id; 1
  // without consent; else the failure's code.
  oru::result_t RequestAdditionalData(oru::types::serid_t serid, oru::types::vector_t<uint8_t>* out);

  void OnDelayedStartup() override { m_ready.exchange(true); }
  // Unregisters the four ids (once).
  void OnProductGoingToStop() override;

 private:
  ~VantDnxAdditionalInfoProvider() override = default;

  bool IsStopping() const;
  oru::result_t ProductRecord(oru::types::vector_t<uint8_t>* out);

  std::unique_ptr<AdditionalInfoProviderHelper> m_helper;
  OsStatisticInfo m_os;
  std::atomic<bool> m_ready{false};
  int32_t m_registration = -1;
};

}  // namespace dnx
