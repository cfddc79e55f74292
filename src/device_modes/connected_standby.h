// ConnectedStandby (class id 0xFB0F83BD): while the system is in connected
// standby (from the sleep notification to the wake-up), remote calls are
// off, the mode "ConnectedStandby" of the resource-saving task manager is on,
// DNX background activity is suspended and the scheduler runs at 60000. The
// frequency read when standby began comes back only while the scheduler
// still reads 60000 (nobody else changed it meanwhile). A second sleep
// notification without a wake-up is traced and changes nothing, so the
// first reading is kept.
#pragma once

#include <cstdint>
#include <memory>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "device_modes/dnx_execution_mode_holder.h"
#include "device_modes/public/configuration.h"
#include "device_modes/public/power_modes.h"
#include "device_modes/public/resource_saving_task_manager.h"

namespace device_modes {

inline constexpr oru::clsid_t kConnectedStandbyClassId = 0xFB0F83BD;
inline constexpr const char* kConnectedStandbySource = "zad_platform/src/bl_lib/logic/connected_standby";
inline constexpr uint32_t kStandbyFrequency = 60000;

extern const product_platform::LogicRegistration kConnectedStandbyRegistration;

class ConnectedStandby final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IConnectedStandbyTaskTypes, product_platform::listing::kExclusive>,
          product_platform::Sink<bl_lib::IPowerEvents, product_platform::listing::kReceived>> {
 public:
  explicit ConnectedStandby(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t SetTaskTypesToSuppress(const bl_lib::PowerSavingTaskList& tasks) override;

  oru::result_t OnSystemSuspending() override;
  oru::result_t OnSystemWakedUp() override;
  oru::result_t OnSystemShutdown() override { return oru::sOk; }

 private:
  ~ConnectedStandby() override = default;

  void ConnectedStandbyChanged(bool begins);
  IPowerModeObserver* Observer();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<IDnxInfoProvider> m_dnx;
  product_platform::InterfaceSlot<IResourceSavingTaskManager> m_manager;
  product_platform::InterfaceSlot<IPowerModeObserver> m_observer;
  std::unique_ptr<DnxExecutionModeHolder> m_holder;
  // Under the state lock.
  uint32_t m_saved_frequency = kStandbyFrequency;
  bool m_in_standby = false;
};

}  // namespace device_modes
