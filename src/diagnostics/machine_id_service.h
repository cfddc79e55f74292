// MachineIdService (class id 0x3C73E443): keeps the machine identifier in
// the persistent value "MachineId" and hands it out. The identifier is
// computed by the host's system-information provider; the check runs once
// per process (in the background on the first request, or synchronously on
// demand) and again, forced, when the end-user licence agreement is
// accepted.
//
// Threading: callers come on any thread. The check state is read and written
// under the logic's lock, which is not held during the check itself; the
// persistent value has its own lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/interface_slot.h"
#include "contracts/acceptance/acceptance_fact_events.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "diagnostics/public/machine_id.h"

namespace diagnostics {

inline constexpr oru::clsid_t kMachineIdServiceClassId = 0x3C73E443;
inline constexpr const char* kMachineIdServiceSource = "zad_platform/src/bl_lib/logic/machine_id_service";

extern const product_platform::LogicRegistration kMachineIdServiceRegistration;

class MachineIdService final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl, product_platform::Served<IMachineId>,
                                         product_platform::Served<IMachineIdGuid>,
                                         product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent,
                                                                product_platform::listing::kReceived>> {
 public:
  enum CheckState : uint32_t { kNotChecked = 0, kPlanned = 1, kFinished = 2 };

  explicit MachineIdService(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t GetMachineIdString(oru::string16_t& out, bool synchronous) override;
  oru::result_t GetMachineId(std::array<uint8_t, 16>& out) override;
  // A "Eula" fact with the accepted flag forces a check on this thread.
  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override;

  oru::result_t CheckMachineId(bool force);
  uint32_t checkState() const;

 private:
  ~MachineIdService() override = default;

  void StartAsyncCheck();
  bool IsAutoTestEnvironment();
  bl::IPersistentStorage* Storage();

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  bl::PersistentParam<oru::string16_t> m_machine_id;
  mutable std::mutex m_lock;
  uint32_t m_check_state = kNotChecked;
};

}  // namespace diagnostics
