// HbxFacadeLogic (class id 0x2CD5E449): the registration flows that take
// several agent steps. De-anonymisation binds an anonymous registration to
// an account, started through IHbxFacade; a trusted connect message pushed
// over XMPP moves the product into the account it names. One facade status
// (0 idle, 2 by token, 4 by anonymous id, 5 registering by token, 6
// unregistering before a pushed registration, 7 registering by one-time
// password) advances on the agent's status events; every flow ends in a
// reset, after its caller was answered or its balloon shown.
//
// De-anonymisation attempts repeat while the portal allows it, at most five
// times, pausing 1, 2, 4 and 8 s on the host clock between them and not at
// all once the product is stopping.
//
// Threading: event sinks run on the agent's and the XMPP client's threads,
// the tasks on the framework's executor; all take the logic lock for the
// status and the fields. Account-id waits and attempt waits run outside it;
// the finish task calls the caller's callback under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "portal/public/hbx_facade.h"
#include "portal/public/portal_agent.h"
#include "portal/public/xmpp.h"
#include "runtime/event.h"
#include "runtime/objptr.h"

namespace hbx {

inline constexpr oru::clsid_t kHbxFacadeLogicClassId = 0x2CD5E449;
inline constexpr const char* kHbxFacadeLogicSource = "bl_lib/logic/hbx_facade";
inline constexpr uint32_t kMaxDeanonymizationAttempts = 5;

extern const product_platform::LogicRegistration kHbxFacadeLogicRegistration;

class HbxFacadeLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IHbxFacade>,
          product_platform::Sink<IHbxConnectionStatusEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IHbxAccountEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IHbxConnectionErrorEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IHbxOwnerIdEvents, product_platform::listing::kReceived>,
          product_platform::Sink<xmpp::IXmppMessageHandler, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents, product_platform::listing::kSubscribed>> {
 public:
  // Subscribes the four agent events; a failure fails the construction.
  explicit HbxFacadeLogic(product_platform::LogicContext* context);

  // Fetches the balloon queue and the XMPP client.
  void AcquireDependencies() override;

  // IHbxFacade
  oru::result_t ProcessDeanonymization(const oru::string8_t& token, IHbxDeanonymizationCallback* callback) override;
  oru::result_t ProcessDeanonymizationByAnonymousId(const oru::string8_t& anonymous_id,
                                                    IHbxDeanonymizationByIdCallback* callback) override;

  oru::result_t OnConnectionStatusChanged(const uint32_t& status) override;
  oru::result_t OnAccountNotification3() override { return oru::sOk; }
  oru::result_t OnAccountNotification4() override { return oru::sOk; }
  oru::result_t OnRegistrationFailed(int32_t code) override;
  oru::result_t OnConnectionError(int32_t code) override;
  oru::result_t OnOwnerIdChanged(const oru::string16_t& owner_id) override;
  oru::result_t OnMessage(const oru::anydescrptr_holder_t<>& message, xmpp::IXmppReply* reply) override;
  void OnProductGoingToStop() override;

  // The XMPP subscription, made by the creator (its result is only traced).
  void SubscribeToConnectMessages();

  // The XMPP subscription first, then the product's stop, whose refusal fails the creation.
  void CompleteCreation();

  uint32_t FacadeStatusForTest();

 private:
  ~HbxFacadeLogic() override = default;

  bool IsBusyLocked();
  oru::objptr_t<IHbxClient> Agent();
  void PortalError(int32_t code);
  void PlanFail(oru::result_t code);
  void Fail(oru::result_t code);
  void ResetLocked();
  // 0 and the account id, or the failing step's code.
  oru::result_t GetAccountId(IHbxClient* agent, oru::string16_t* account_id);
  void FinishConnection(oru::objptr_t<IHbxClient> agent);
  void NotifyAboutConnection(oru::objptr_t<IHbxClient> agent);
  oru::result_t AttemptLoop(const oru::string8_t& user_id, facade::IDeanonymizationPerformer* performer);

  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_balloons;
  product_platform::InterfaceSlot<xmpp::IXmppClient> m_xmpp;
  oru::objptr_t<IHbxDeanonymizationCallback> m_callback;
  oru::objptr_t<facade::IDeanonymizationController> m_controller;
  uint32_t m_status = 0;
  std::optional<oru::string8_t> m_user_id;
  std::optional<oru::string8_t> m_otp;
  std::optional<oru::string8_t> m_token;
  oru::win32::Event m_owner_id_event;
  oru::win32::Event m_stop_event;
  std::atomic<uint32_t> m_stopping{0};
};

}  // namespace hbx
