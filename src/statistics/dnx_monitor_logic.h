// DNXMonitorLogic (class id 0xEE33C482, a service logic): remembers, per
// segment name of the cloud network, the segment's kind and whether and
// when the user accepted it. In a national segment the user has not
// accepted (or accepted more than 183 days ago) it asks the user by alert,
// and it fires IDnxSegmentSwitchedEvents so that the user interface's
// notification follows: kind 2 and the name while the user is asked, kind 1
// and no name once nothing needs the user.
//
// Threading: the delayed start and the switch events are serialised by the
// segment lock; the alert's answer, acceptances and the wait-for-UI
// question come on any thread. The state lock guards only the stored list's
// read-modify-write and the pending alert; events are fired and alerts
// requested and cancelled outside it. Lock order: segment lock, state lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "contracts/ui/alerts.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"
#include "statistics/public/dnx_client.h"

namespace dnx {

inline constexpr oru::clsid_t kDnxMonitorLogicClassId = 0xEE33C482;
inline constexpr const char* kDnxMonitorLogicSource = "dnx_monitor_logic";
inline constexpr const char* kDnxMonitorNode = "DNXMonitorLogic";
inline constexpr const char* kDnxNotificationDataListName = "DnxNotificationDataList";
// How long an acceptance holds: 183 days in 100-ns units.
inline constexpr int64_t kSegmentAcceptancePeriod = 158'112'000'000'000;
// The older framework's structure id of the alert's action information.
inline constexpr uint32_t kSwitchedSegmentActionSerId = 0x130C00;

// One segment name as remembered.
struct DnxNotificationData {
  uint32_t dnxSegment = kDnxSegmentUndefined;
  oru::string8_t dnxSegmentName;
  bool accepted = false;
  uint64_t lastSegmentAcceptedTime = ~uint64_t{0};
};
ORU_SER_OBJECT(DnxNotificationData, 0xD2FF9AC3);

struct DnxNotificationDataList {
  oru::types::vector_t<DnxNotificationData> lst;
  oru::string8_t currentSegmentName;
};
ORU_SER_OBJECT(DnxNotificationDataList, 0x3BCA5781);

extern const product_platform::LogicRegistration kDnxMonitorLogicRegistration;

// The record of `name` in `list`, appended when missing.
DnxNotificationData& FindOrAdd(DnxNotificationDataList& list, const oru::string8_t& name);

class DNXMonitorLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IDnxSegmentAcceptance>,
          product_platform::Sink<IDnxSegmentEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IAskActionAppearanceEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Subscribes to the client's segment events; a refused subscription throws.
  explicit DNXMonitorLogic(product_platform::LogicContext* context);

  // Fetches the persistent storage.
  void AcquireDependencies() override;

  // IDnxSegmentAcceptance: accepted now; a pending alert is cancelled.
  oru::result_t AcceptSegment(uint32_t kind, const oru::string8_t& name) override;

  // IDnxSegmentEvents
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t OnSegmentSwitched(const DnxSegmentSwitch& change) override;

  // IDelayedStartupEvents: asks when the current segment needs the user.
  void OnDelayedStartup() override;

  // IAskActionAppearanceEvents: the segment alert waits for a user interface.
  void AdjustAppearance(cSerializable* action, uint32_t action_id, GuiId* routing, uint32_t* wait_for_ui) override;

  // The answer of the alert for `name`.
  void OnAlertAnswer(oru::result_t result, const oru::string8_t& name);

 private:
  ~DNXMonitorLogic() override = default;

  bl::IPersistentStructure* List();
  DnxNotificationDataList ReadList();
  // The store's answer; a failed write is traced and keeps what was stored.
  oru::result_t WriteList(const DnxNotificationDataList& list);
  void HandleSegmentSwitch(const DnxSegmentSwitch& change);
  void AskSwitchedSegment();
  oru::result_t AcceptSegment(uint32_t kind, const oru::string8_t& name, bool cancel);
  oru::result_t LeaveNotGlobalSegment(bool cancel);
  void FireSegmentSwitched(uint32_t kind, const oru::string8_t& name);
  bool IsStopping() const;

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  product_platform::EventDispatcherSlot m_switched_events;
  oru::objptr_t<bl::IPersistentStructure> m_list;
  oru::objptr_t<ICancellable> m_pendingAlert;
  std::mutex m_segment_lock;
};

}  // namespace dnx
