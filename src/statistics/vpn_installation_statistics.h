// VpnInstallationStatistics (class id 0x87A59AF1): once a day an
// installation whose user accepted the end-user licence agreement sends a
// PingStatistics record. The day comes from the persistent schedule
// "VpnCountInstallation", added at start-up or at the agreement's
// acceptance when it is missing.
//
// Threading: the schedule check runs under the logic lock (acceptance and
// start-up may come together); the ping runs on the scheduler event's
// thread without a lock.
#pragma once

#include <cstdint>

#include "common/interface_slot.h"
#include "contracts/acceptance/acceptance_fact_events.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "edition/public/product_facts.h"

namespace statistics::vpn {

inline constexpr oru::clsid_t kVpnInstallationStatisticsClassId = 0x87A59AF1;
inline constexpr const char* kVpnInstallationStatisticsSource = "vpn_installation_statistics";
inline constexpr uint32_t kVpnCountInstallationScheduleId = 0x406BD4C4;
inline constexpr const char* kVpnCountInstallationScheduleName = "VpnCountInstallation";

extern const product_platform::LogicRegistration kVpnInstallationStatisticsRegistration;

class VpnInstallationStatistics final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent,
                                 product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit VpnInstallationStatistics(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override;
  void OnProductStarted(bool not_restart) override;
  void OnSchedule(uint32_t id) override;

  void EnsureSchedule();
  void SendPingStatistics();

 private:
  ~VpnInstallationStatistics() override = default;

  bl::IScheduler* Scheduler();
  edition::IProductInfo* InstallationIdProvider();
  oru::string8_t GetInstallationId();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<edition::IProductInfo> m_installation_id;
  std::mutex m_lock;
};

}  // namespace statistics::vpn
