// WLANConnectionStatisticsSender (class id 0xC1D19E72): the statistics of
// every wireless connection, kept while the network stays connected and sent
// when it goes. This part holds the logic's two switches and its life-cycle
// sinks; the records live in WlanConnectionRecords.
//
// Threading: the switches are set and read on any thread; the records are
// changed on the logic's pipeline only.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "network/public/configuration.h"
#include "network/wlan_connection_records.h"

namespace network {

inline constexpr oru::clsid_t kWlanConnectionStatisticsSenderClassId = 0xC1D19E72;

extern const product_platform::LogicRegistration kWlanConnectionStatisticsSenderRegistration;

product_platform::ILogic** CreateWlanConnectionStatisticsSender(product_platform::ILogic** out,
                                                                product_platform::LogicContext* context);

namespace detail {

// A served switch: one operation that stores the pointed-to value.
template <class I, class Owner, uint32_t kInitial>
class SwitchImpl : public product_platform::detail::ServedInterfaceImpl<I, Owner> {
 public:
  oru::result_t SetValue(const uint32_t* value) final {
    m_value.store(*value, std::memory_order_release);
    return oru::sOk;
  }
  uint32_t SwitchValue() const noexcept { return m_value.load(std::memory_order_acquire); }

 protected:
  SwitchImpl() = default;
  ~SwitchImpl() = default;

 private:
  std::atomic<uint32_t> m_value{kInitial};
};

template <class I, uint32_t kInitial>
struct ServedSwitch {
  static constexpr bool kServed = true;
  using Interface = I;
  template <class Owner>
  using Impl = SwitchImpl<I, Owner, kInitial>;
};

}  // namespace detail

class WlanConnectionStatisticsSender final
    : public product_platform::LogicImpl<product_platform::PipelineLogic,
                                         detail::ServedSwitch<IWlanStatisticsSettings, 1>,
                                         detail::ServedSwitch<IWlanStatisticsSendSwitch, 0>,
                                         product_platform::Sink<bl_lib::IDelayedStartupEvents>,
                                         product_platform::Sink<bl_lib::IProductGoingToStopEvents>,
                                         product_platform::Sink<bl_lib::IProductStartedEvents>> {
 public:
  explicit WlanConnectionStatisticsSender(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // While not 0 the VPN part of a record is neither followed nor collected.
  uint32_t VpnInfoSwitch() const noexcept {
    return static_cast<const detail::SwitchImpl<IWlanStatisticsSettings, LogicImpl, 1>*>(this)->SwitchValue();
  }
  // While not 0 nothing is sent.
  uint32_t SendingSwitch() const noexcept {
    return static_cast<const detail::SwitchImpl<IWlanStatisticsSendSwitch, LogicImpl, 0>*>(this)->SwitchValue();
  }

  // The life-cycle sinks; their work joins with the sending of the records.
  void OnDelayedStartup() override {}
  void OnProductGoingToStop() override {}
  void OnProductStarted(bool /*not_restart*/) override {}

 private:
  ~WlanConnectionStatisticsSender() override = default;

  WlanConnectionRecords m_records;  // on the pipeline only
};

}  // namespace network
