// UiLoadControl (class id 0xAE3DD5CF): decides when a connected
// user-interface process counts as ready. Processes connecting within 90 s
// of the latest Windows logon are held back and announced (OnGuiReady) when
// that period ends, at once in the product's initial mode or when the logon
// is undone. Keeps one duplicate-instance guard per Windows session while a
// user interface of that session is connected.
//
// Threading: messages, session events, the init-mode events and the timer
// arrive on host threads. The state lock (re-entrant) guards every field;
// events are fired with the handler's own hold of it released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/interface_slot.h"
#include "contracts/ui/ui_load_control.h"
#include "core/first_start/init_mode_resetter.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/logics/bv_remote_api_logic.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace ui_bridge {

using bl_lib::IProductLifeCycleState;
using bl_lib::IProductStartedEvents;

inline constexpr uint32_t kGuiConnectedMessage = 0x506E3AE5;
inline constexpr uint32_t kGuiDisconnectedMessage = 0x387E4B05;
inline constexpr uint32_t kGuiMessageClass = 0xA4094CA0;
inline constexpr int64_t kGuiHoldSeconds = 90;

extern const product_platform::LogicRegistration kUiLoadControlRegistration;

// What the load control asks of the system about a user-interface process:
// its Windows session (0xFFFFFFFF when it cannot be read) and the session's
// duplicate-instance guard, named `name` (null when it cannot be made; the
// guard is closed with its last reference).
struct GuiSessionFacilities {
  std::function<uint32_t(uint32_t process_id)> processSession;
  std::function<std::shared_ptr<void>(const std::u16string& name, uint32_t session)> makeGuard;
};
// The system's own.
GuiSessionFacilities SystemGuiSessionFacilities();

class UiLoadControl final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IUiLoadControl>,
          product_platform::Served<product_platform::IUiLoadControlEventsSubscription>,
          product_platform::Served<oru::IRunnable, product_platform::listing::kUnlisted>,
          product_platform::Sink<ISessionChangeEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IPostInstallEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IPostMigrateEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IPostOsUpgradeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Throws oru::CheckResultFailedException when the session changes cannot
  // be subscribed.
  UiLoadControl(product_platform::LogicContext* context, GuiSessionFacilities facilities);
  // With the system's facilities.
  explicit UiLoadControl(product_platform::LogicContext* context);
  // Takes the user interfaces' messages where the container has a dispatcher.
  void CompleteCreation();

  // Fills the life-cycle and process-id slots.
  void AcquireDependencies() override;

  // IUiLoadControl
  bool IsGuiLoadPostponed() override;
  // IUiLoadControlEventsSubscription
  oru::result_t Subscribe(oru::IObject* sink) override { return m_readySinks.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_readySinks.Unsubscribe(sink); }
  // oru::IRunnable: the timer.
  oru::result_t Run() override;
  // ISessionChangeEvents
  void OnSessionChange(uint8_t code, uint64_t key) override;
  // The init-mode events and the start-up event.
  void OnPostInstall(uint32_t) override { Initialize(); }
  void OnPostMigrate() override { Initialize(); }
  void OnPostOsUpgrade() override { Initialize(); }
  void OnProductStarted(bool not_restart) override;
  // bl_lib::IProductGoingToStopEvents
  void OnProductGoingToStop() override;

  // The framework's messages of class 0xA4094CA0 from a client object.
  oru::result_t OnMessage(uint32_t message_id, belvok::ObjectRef* client);

  // Runs once; later calls only trace.
  void Initialize();

 private:
  ~UiLoadControl() override = default;

  static constexpr uint64_t kNoLogon = 0xFFFFFFFFFFFFFFFFull;

  void ReadyProcedure();
  void StartTimer(int64_t seconds);
  void Logon(uint64_t key);
  void Logoff(uint64_t key);
  void GuiConnected(uint32_t process_id);
  void GuiDisconnected(uint32_t process_id);
  uint32_t ClientProcessId(belvok::ObjectRef* client);
  void AddGuardReference(uint32_t process_id);
  void DropGuardReference(uint32_t process_id);
  bool IsInitMode();
  void FireGuiReady(uint32_t process_id);

  const GuiSessionFacilities m_facilities;
  // Under state_lock():
  bool m_initialized = false;
  bool m_ready = false;
  uint64_t m_trackedLogon = kNoLogon;
  std::vector<uint32_t> m_pendingGuis;
  oru::objptr_t<ITimer> m_timer;
  std::map<uint32_t, std::vector<std::shared_ptr<void>>> m_guards;

  product_platform::InterfaceSlot<IProductLifeCycleState> m_lifeCycle;
  product_platform::InterfaceSlot<IBvRemoteApi> m_processIds;
  product_platform::EventDispatcherSlot m_readyEvents;
  product_platform::EventDispatcherSlot m_disconnectedEvents;
  product_platform::EventSinkList m_readySinks;
};

}  // namespace ui_bridge
