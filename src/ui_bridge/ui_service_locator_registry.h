// UiServiceLocatorRegistry (class id 0x734FFA2C, a service logic): keeps one
// service locator per user-interface session, registered by that session's
// user interface, and reaches the interfaces the user interfaces offer: in
// one session, in the sessions Windows reports active (in its order), or in
// all. Subscribers hear of registrations on the logic's asynchronous
// executions. A locator whose call fails with a code of facility 2 is
// dropped asynchronously, without an event; a disconnected user interface's
// locator is unregistered; all are forgotten when the product goes to stop.
//
// A call made on a thread that impersonates a client (a user interface's
// call) may register or unregister only the client's own session: another
// session is refused with 0x80000045, so that one session's user interface
// cannot take another's alerts.
//
// Threading: every operation on any thread. The table is guarded by the
// logic's state lock; GetActiveInterfaces and GetSessionInterface call the
// sessions' locators outside it, GetAllInterfaces under it.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "contracts/ui/ui_service_locator.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/ui_sessions.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"

namespace ui_bridge {

inline constexpr const char* kUiServiceLocatorRegistrySource =
    "platform/source/platform/source/logic/ui_service_locator_registry";

extern const product_platform::LogicRegistration kUiServiceLocatorRegistryRegistration;

class UiServiceLocatorRegistry final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IUiServiceLocatorRegistration>,
          product_platform::Served<IUiServiceLocatorEventsSubscription>, product_platform::Served<IUiServiceLocator>,
          product_platform::Sink<IUiSessionEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Subscribes to the UI session events (a failure is only traced).
  explicit UiServiceLocatorRegistry(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // IUiServiceLocatorRegistration; a null locator: 0x80000046.
  oru::result_t RegisterServiceLocator(GuiId session, oru::IServiceLocator* locator) override;
  oru::result_t UnregisterServiceLocator(GuiId session) override;

  // IUiServiceLocatorEventsSubscription
  oru::result_t Subscribe(oru::IObject* sink) override { return m_subscribers.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_subscribers.Unsubscribe(sink); }

  // IUiServiceLocator; null out pointers answer the failed check's code.
  oru::result_t GetActiveServiceLocators(oru::vector_t<ActiveServiceLocator>* out) override;
  oru::result_t GetServiceLocator(GuiId session, oru::IServiceLocator** out) override;
  oru::result_t GetActiveInterfaces(oru::iid_t iid, oru::clsid_t clsid,
                                    oru::vector_t<oru::objptr_t<oru::IObject>>* out) override;
  oru::result_t GetSessionInterface(GuiId session, oru::iid_t iid, oru::clsid_t clsid, void** out) override;
  oru::result_t GetAllInterfaces(oru::iid_t iid, oru::clsid_t clsid,
                                 oru::vector_t<oru::objptr_t<oru::IObject>>* out) override;

  // IUiSessionEvents
  oru::result_t OnUiConnected(const UiSessionInfo* session) override;
  oru::result_t OnUiDisconnected(const UiSessionInfo* session) override;

  // bl_lib::IProductGoingToStopEvents
  void OnProductGoingToStop() override;

 private:
  ~UiServiceLocatorRegistry() override = default;

  // 0 when the calling thread does not impersonate or impersonates a client
  // of the session; else 0x80000045, traced.
  oru::result_t CheckCaller(GuiId session, const char* operation);
  oru::result_t Unregister(GuiId session);
  void Notify(GuiId session, bool registered);
  void DropDeadLocator(oru::IServiceLocator* locator);

  product_platform::EventSinkList m_subscribers;
  std::unordered_map<uint64_t, oru::objptr_t<oru::IServiceLocator>> m_locators;  // under state_lock()
};

}  // namespace ui_bridge
