// HbxStatus (class id 0xF341B1A7): the portal state as one persisted number
// (2 registered, else 1 when the in-product switch offers the portal, else
// 0), answered on request and told to subscribers when it changes. It is
// computed at the delayed start and again on each agent status and each
// content update of the switch.
//
// Threading: the handlers run on whatever threads deliver the agent's and the
// content service's notifications; an update compares, writes and notifies
// under the logic's state lock, so two updates never interleave. Sinks are
// called from a snapshot of the list, outside any lock but the update's.
#pragma once

#include <cstdint>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "ipm/public/content_records.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/content_updates.h"
#include "portal/public/portal_agent.h"
#include "portal/public/portal_client.h"
#include "runtime/event_sink_list.h"

namespace hbx {

inline constexpr oru::clsid_t kHbxStatusClassId = 0xF341B1A7;
inline constexpr const char* kHbxStatusSource = "bl_lib/logic/hbx_status_logic";

extern const product_platform::LogicRegistration kHbxStatusRegistration;

// The status for an agent status and the switch.
uint32_t PortalStatusOf(uint32_t agent_status, bool switch_on) noexcept;

class HbxStatus final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IHbxStatus>,
          product_platform::Served<IHbxStatusEventSubscription>,
          product_platform::Sink<IHbxConnectionStatusEvents, product_platform::listing::kReceived>,
          product_platform::Sink<ipm::IContentUpdatesSubscriber>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit HbxStatus(product_platform::LogicContext* context);

  // Fetches the persistent storage.
  void AcquireDependencies() override;

  oru::result_t GetHbxStatus(uint32_t* status) override;
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

  oru::result_t OnConnectionStatusChanged(const uint32_t& status) override;
  oru::result_t OnContentUpdated(const oru::anydescrptr_holder_t<>& object, bool isDefault) override;
  // Not subscribed: answers 0.
  oru::result_t OnContentArrayUpdated(const oru::types::vector_t<oru::anydescrptr_holder_t<>>& objects) override;
  void OnDelayedStartup() override;

 private:
  ~HbxStatus() override = default;

  bl::PersistentParam<uint32_t>& Stored();
  bool SwitchState();
  uint32_t AgentStatus();
  void Update(uint32_t agent_status, bool switch_on);

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  bl::PersistentParam<uint32_t> m_stored;
  bool m_stored_made = false;
  product_platform::EventSinkList m_sinks;
};

}  // namespace hbx
