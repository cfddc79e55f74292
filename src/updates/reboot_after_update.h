// RebootAfterUpdate (class id 0x6DFBA59D): during a run of the bases updater
// collects one restart request per updated unit (user interface, service,
// computer, and from when on); at the run's end adds the downloaded patches'
// wishes and hands at most one OS reboot time and one service restart time
// to the reboot manager, telling its restart listeners when the user
// interface must restart.
//
// Threading: the updater's events arrive on host threads; the request list
// is used only under the logic's state lock, the reboot manager is called
// after it is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/reboot_manager.h"
#include "runtime/basic_string.h"
#include "updates/public/updater_events.h"

namespace updates {

inline constexpr oru::clsid_t kRebootAfterUpdateClassId = 0x6DFBA59D;

inline constexpr uint32_t kRestartGui = 1;
inline constexpr uint32_t kRestartService = 2;
inline constexpr uint32_t kRebootOs = 4;
inline constexpr uint32_t kRestartSilently = 8;

struct RestartRequest {
  oru::string16_t name;
  uint32_t flags = 0;
  uint64_t os_reboot_time = ~uint64_t{0};
  uint64_t service_restart_time = ~uint64_t{0};
};

extern const product_platform::LogicRegistration kRebootAfterUpdateRegistration;

class RebootAfterUpdate final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IRestartRequestState>,
                                         product_platform::Sink<updater::IUpdateProcessEvents>> {
 public:
  explicit RebootAfterUpdate(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t IsRestartRequested(bool* requested) override;

  oru::result_t OnUpdateStarted() override;
  oru::result_t OnComponentUpdated(const updater::UpdatedComponent* unit) override;
  oru::result_t OnUpdateFinished(bool outcome) override;

  std::vector<RestartRequest> Requests() const;

 private:
  ~RebootAfterUpdate() override = default;

  IRebootManager* RebootManager();
  void Evaluate(const updater::UpdatedComponent& unit, RestartRequest& request) const;
  void AddPatchRequests();

  product_platform::InterfaceSlot<IRebootManager> m_reboot_manager;
  std::vector<RestartRequest> m_requests;
  std::atomic<bool> m_restart_asked{false};
};

}  // namespace updates
