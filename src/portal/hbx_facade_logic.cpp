#include "portal/hbx_facade_logic.h"

#include <mutex>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "portal/deanonymization_callback.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/trace_stream.h"
#include "win32/processes/events.h"

namespace hbx {

namespace {

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
constexpr oru::result_t kCancelled = static_cast<oru::result_t>(0x80000051);
constexpr uint32_t kOwnerIdTimeoutMs = 120000;
constexpr uint32_t kAttemptTimeoutMs = 120000;
constexpr uint32_t kFirstPauseMs = 1000;

constexpr uint32_t kStatusIdle = 0;
constexpr uint32_t kStatusByToken = 2;
constexpr uint32_t kStatusById = 4;
constexpr uint32_t kStatusRegisteringByToken = 5;
constexpr uint32_t kStatusUnregisteringForPush = 6;
constexpr uint32_t kStatusRegisteringByPassword = 7;

constexpr uint32_t kLine = 100;

void FailedCheck(oru::ITracer* tracer, const char* expression, oru::result_t rc) {
  oru::detail::TraceFailedSucceededCheck(tracer, kHbxFacadeLogicSource, static_cast<int32_t>(kLine), expression, rc);
}

}  // namespace

constinit const product_platform::LogicRegistration kHbxFacadeLogicRegistration =
    product_platform::DeclareLogic<HbxFacadeLogic,
                                   product_platform::Requires<bl_lib::IBalloonQueue, xmpp::IXmppClient>>(
        {.clsid = kHbxFacadeLogicClassId});

void HbxFacadeLogic::CompleteCreation() {
  SubscribeToConnectMessages();
  bl_lib::CheckCreation(LogicBaseImpl::Subscribe<bl_lib::IProductGoingToStopEvents>(this));
}

HbxFacadeLogic::HbxFacadeLogic(product_platform::LogicContext* context) : LogicImpl(context, "HbxFacadeLogic") {
  oru::CheckResult(m_owner_id_event.Create(false), kHbxFacadeLogicSource, kLine);
  oru::CheckResult(m_stop_event.Create(false), kHbxFacadeLogicSource, kLine);
  oru::CheckResult(SubscribeThrough<IHbxConnectionStatusEventSubscription>(
                       IHbxConnectionStatusEvents::iid, IHbxConnectionStatusEventSubscription::iid,
                       static_cast<IHbxConnectionStatusEvents*>(this)),
                   kHbxFacadeLogicSource, kLine);
  oru::CheckResult(SubscribeThrough<IHbxAccountEventSubscription>(IHbxAccountEvents::iid,
                                                                  IHbxAccountEventSubscription::iid,
                                                                  static_cast<IHbxAccountEvents*>(this)),
                   kHbxFacadeLogicSource, kLine);
  oru::CheckResult(SubscribeThrough<IHbxConnectionErrorEventSubscription>(
                       IHbxConnectionErrorEvents::iid, IHbxConnectionErrorEventSubscription::iid,
                       static_cast<IHbxConnectionErrorEvents*>(this)),
                   kHbxFacadeLogicSource, kLine);
  oru::CheckResult(SubscribeThrough<IHbxOwnerIdEventSubscription>(IHbxOwnerIdEvents::iid,
                                                                  IHbxOwnerIdEventSubscription::iid,
                                                                  static_cast<IHbxOwnerIdEvents*>(this)),
                   kHbxFacadeLogicSource, kLine);
}

void HbxFacadeLogic::SubscribeToConnectMessages() {
  oru::result_t rc = oru::eUnexpected;
  xmpp::IXmppClient* client = nullptr;
  try {
    client = GetInterfaceLazy(m_xmpp);
    rc = client->Subscribe(xmpp::ConnectToAccountMessage_SerObjTraits::eIID,
                           static_cast<xmpp::IXmppMessageHandler*>(this));
  } catch (...) {
    rc = ManageCurrentException("Subscribe: ");
  }
  oru::objptr_t<xmpp::IXmppClient> held = oru::objptr_t<xmpp::IXmppClient>::share(rc >= 0 ? client : nullptr);
  RegisterSubscription(
      rc,
      [held]() mutable {
        const oru::result_t answer = held ? held->Unsubscribe(xmpp::ConnectToAccountMessage_SerObjTraits::eIID)
                                          : oru::eUnexpected;
        held.reset();
        return answer;
      },
      xmpp::IXmppMessageHandler::iid, nullptr, xmpp::IXmppClient::iid);
}

void HbxFacadeLogic::AcquireDependencies() {
  GetInterfaceLazy(m_balloons);
  GetInterfaceLazy(m_xmpp);
}

uint32_t HbxFacadeLogic::FacadeStatusForTest() {
  std::lock_guard lock(state_lock());
  return m_status;
}

bool HbxFacadeLogic::IsBusyLocked() {
  ORU_TRACE(tracer(), 700, << "State: deanonymizationCallback 0x" << std::hex
                           << reinterpret_cast<uintptr_t>(m_callback.get()) << std::dec << ", facadeStatus "
                           << m_status);
  return m_callback || m_status != kStatusIdle;
}

oru::objptr_t<IHbxClient> HbxFacadeLogic::Agent() { return oru::GetInterfaceChecked<IHbxClient>(locator()); }

void HbxFacadeLogic::ResetLocked() {
  m_callback.reset();
  m_status = kStatusIdle;
  m_otp.reset();
  m_token.reset();
  win32::SetEvent(m_owner_id_event.get());
}

void HbxFacadeLogic::PlanFail(oru::result_t code) {
  if (oru::Succeeded(ExecuteAsync([this, code] { Fail(code); }))) return;
  // Without a pool to answer on, the flow ends here: left planned, the
  // facade would stay busy and the caller unanswered.
  try {
    Fail(code);
  } catch (...) {
    ManageCurrentException("PlanFail: ");
  }
}

void HbxFacadeLogic::Fail(oru::result_t code) {
  std::lock_guard lock(state_lock());
  if (m_callback) {
    const int32_t result = code;
    if (m_callback->OnFail(result) < 0) ORU_TRACE(tracer(), 300, << "DeanonymizationFail result = " << "true");
  }
  ResetLocked();
  const oru::objptr_t<IHbxClient> agent = Agent();
  uint32_t status = 0;
  oru::CheckResult(agent->GetConnectionStatus(&status), kHbxFacadeLogicSource, kLine);
  if (status != kStatusNotRegistered && status != kStatusConnected) agent->CancelConnection();
}

oru::result_t HbxFacadeLogic::OnConnectionStatusChanged(const uint32_t& status) {
  uint32_t remembered = 0;
  {
    std::lock_guard lock(state_lock());
    ORU_TRACE(tracer(), 700, << "connection connectionStatus changed to " << status << ", facadeStatus " << m_status);
    if (m_status == kStatusIdle || m_stopping.load() != 0) return oru::sOk;
    remembered = m_status;
  }
  try {
    const oru::objptr_t<IHbxClient> agent = Agent();
    if (status == kStatusNotRegistered) {
      std::lock_guard lock(state_lock());
      // The flow may have ended or moved on while the lock was free.
      if (m_status != remembered || m_stopping.load() != 0) return oru::sOk;
      if (remembered == kStatusByToken) {
        oru::CheckResult(agent->RegisterByToken(oru::string16_t(), m_token.value_or(oru::string8_t())),
                         kHbxFacadeLogicSource, kLine);
        m_status = kStatusRegisteringByToken;
      } else if (remembered == kStatusUnregisteringForPush) {
        const oru::string8_t user_id = m_user_id.value_or(oru::string8_t());
        ORU_TRACE(tracer(), 700, << "UnregisteringBeforeRegiserByXmppMessage: userId " << user_id);
        oru::CheckResult(
            agent->RegisterByOneTimePassword(oru::string16_t(), user_id, m_otp.value_or(oru::string8_t())),
            kHbxFacadeLogicSource, kLine);
        m_status = kStatusRegisteringByPassword;
      }
    } else if (status == kStatusConnected) {
      uint32_t anonymous = 0;
      oru::CheckResult(agent->GetAnonymousState(&anonymous), kHbxFacadeLogicSource, kLine);
      std::lock_guard lock(state_lock());
      if (m_status != remembered || m_stopping.load() != 0) return oru::sOk;
      if (remembered == kStatusRegisteringByToken) {
        oru::CheckResult(ExecuteAsync([this, agent] { FinishConnection(agent); }), kHbxFacadeLogicSource, kLine);
      } else if (remembered == kStatusRegisteringByPassword) {
        oru::CheckResult(ExecuteAsync([this, agent] { NotifyAboutConnection(agent); }), kHbxFacadeLogicSource,
                         kLine);
      }
    }
    return oru::sOk;
  } catch (...) {
    const oru::result_t rc = ManageCurrentException("OnConnectionStatusChanged: ");
    PlanFail(rc);
    return rc;
  }
}

void HbxFacadeLogic::PortalError(int32_t code) {
  if (m_status == kStatusIdle) return;
  ORU_TRACE(tracer(), 700, << "Hbx error " << oru::detail::HexValue32(code) << ", facaseStatus " << m_status);
  PlanFail(code);
}

oru::result_t HbxFacadeLogic::OnRegistrationFailed(int32_t code) {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "Registration error: " << oru::detail::HexValue32(code) << ", facadeStatus " << m_status);
  PortalError(code);
  return oru::sOk;
}

oru::result_t HbxFacadeLogic::OnConnectionError(int32_t code) {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "Connection error: " << oru::detail::HexValue32(code) << ", facadeStatus " << m_status);
  PortalError(code);
  return oru::sOk;
}

oru::result_t HbxFacadeLogic::OnOwnerIdChanged(const oru::string16_t& owner_id) {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "HbxOwnerIdChanged: " << owner_id << ", facadeStatus " << m_status);
  win32::SetEvent(m_owner_id_event.get());
  return oru::sOk;
}

oru::result_t HbxFacadeLogic::OnMessage(const oru::anydescrptr_holder_t<>& message, xmpp::IXmppReply*) {
  {
    std::lock_guard lock(state_lock());
    if (IsBusyLocked() && m_status != kStatusByToken) return kNotReady;
  }
  try {
    const auto* connect = message.get<xmpp::ConnectToAccountMessage>();
    if (connect == nullptr) {
      throw oru::InvalidArgumentException(kHbxFacadeLogicSource, kLine,
                                          u"Containted serializable doesn`t match the requested one");
    }
    const oru::objptr_t<IHbxClient> agent = Agent();
    uint32_t status = 0;
    const oru::result_t rc = agent->GetConnectionStatus(&status);
    if (rc < 0) {
      FailedCheck(tracer(), "hbxService->GetConnectionStatus(connectionStatus)", rc);
      return rc;
    }
    uint32_t remembered = 0;
    {
      std::lock_guard lock(state_lock());
      remembered = m_status;
    }
    ORU_TRACE(tracer(), 700, << "Connection status on xmpp message: " << status << ", facade status: " << remembered);
    if (status == kStatusNotRegistered) {
      ORU_TRACE(tracer(), 300, << "Unexpected connection status - Unregistered");
    } else if (status != kStatusConnected) {
      return kNotReady;
    } else {
      uint32_t anonymous = 0;
      oru::CheckResult(agent->GetAnonymousState(&anonymous), kHbxFacadeLogicSource, kLine);
      ORU_TRACE(tracer(), 700, << "Anonymous state on xmpp message: " << anonymous);
      if (anonymous == kBoundToAccount) return oru::sOk;
      if (anonymous != kAnonymousRegistration) ORU_TRACE(tracer(), 300, << "Unexpected anonymous state");
    }
    std::lock_guard lock(state_lock());
    // Another flow may have begun while the lock was free.
    if (m_stopping.load() != 0 || ((m_callback || m_status != kStatusIdle) && m_status != kStatusByToken)) {
      return kNotReady;
    }
    if (m_status != kStatusByToken) m_status = kStatusUnregisteringForPush;
    m_user_id = connect->userId;
    m_otp = connect->oneTimePassword;
    ORU_TRACE(tracer(), 700, << "XmppMessageRecieved: userId " << connect->userId);
    oru::CheckResult(agent->Unregister(), kHbxFacadeLogicSource, kLine);
    return oru::sOk;
  } catch (...) {
    const oru::result_t rc = ManageCurrentException("OnMessage: ");
    std::lock_guard lock(state_lock());
    ResetLocked();
    return rc;
  }
}

oru::result_t HbxFacadeLogic::GetAccountId(IHbxClient* agent, oru::string16_t* account_id) {
  win32::ResetEvent(m_owner_id_event.get());
  // A stop's signal that this reset erased still ends the wait: the flag is
  // raised before the stop signals the event.
  if (m_stopping.load() != 0) win32::SetEvent(m_owner_id_event.get());
  uint32_t first = 0;
  uint32_t second = 0;
  oru::result_t rc = agent->QueryAccount(&first, &second);
  if (rc < 0) {
    FailedCheck(tracer(), "hbxService->QueryAccount(first, second)", rc);
    return rc;
  }
  rc = m_owner_id_event.Wait(kOwnerIdTimeoutMs);
  if (rc < 0) {
    FailedCheck(tracer(), "m_waitOwnerIdChangedEvent.Wait(DefaultTimeout)", rc);
    return rc;
  }
  rc = agent->GetHbxOwnerId(account_id);
  if (rc < 0) {
    FailedCheck(tracer(), "hbxService->GetHbxOwnerId(accountId)", rc);
    return rc;
  }
  return oru::sOk;
}

void HbxFacadeLogic::FinishConnection(oru::objptr_t<IHbxClient> agent) {
  try {
    oru::string16_t account_id;
    oru::CheckResult(GetAccountId(agent.get(), &account_id), kHbxFacadeLogicSource, kLine);
    ORU_TRACE(tracer(), 700, << "FinishConnectAfterDeanonymization accountId " << account_id);
    std::lock_guard lock(state_lock());
    if (m_callback) m_callback->OnSuccess(account_id);
    ResetLocked();
  } catch (...) {
    PlanFail(ManageCurrentException("FinishConnectAfterDeanonymization: "));
  }
}

void HbxFacadeLogic::NotifyAboutConnection(oru::objptr_t<IHbxClient> agent) {
  try {
    oru::string16_t account_id;
    oru::CheckResult(GetAccountId(agent.get(), &account_id), kHbxFacadeLogicSource, kLine);
    ORU_TRACE(tracer(), 700, << "NotifyAboutConnectionByXmpp accountId '" << account_id << "'");
    bl_lib::ToastParams toast;
    toast.tag = kConnectByXmppToastTag;
    ConnectedByXmppParams params;
    params.accountId = account_id;
    bl_lib::NotificationRecord record;
    record.notificationType = kConnectToRealAccountByXmppNotification;
    record.payload.clone_from(params, allocator());
    record.displayType = 0;
    record.SetToastParams(toast);
    oru::CheckResult(GetInterfaceLazy(m_balloons)->AddBalloon(record, nullptr), kHbxFacadeLogicSource, kLine);
    std::lock_guard lock(state_lock());
    ResetLocked();
  } catch (...) {
    PlanFail(ManageCurrentException("NotifyAboutConnectionByXmpp: "));
  }
}

void HbxFacadeLogic::OnProductGoingToStop() {
  ORU_TRACE(tracer(), 700, << "Release callbacks if need");
  std::lock_guard lock(state_lock());
  m_stopping.exchange(1);
  win32::SetEvent(m_stop_event.get());
  if (m_controller) m_controller->Cancel();
  // A waiting caller is answered once before the facade forgets it.
  if (m_callback) {
    const int32_t cancelled = kCancelled;
    m_callback->OnFail(cancelled);
  }
  ResetLocked();
}

oru::result_t HbxFacadeLogic::ProcessDeanonymization(const oru::string8_t& token,
                                                     IHbxDeanonymizationCallback* callback) {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "ProcessDeanonymization");
  if (IsBusyLocked()) return kNotReady;
  try {
    const oru::objptr_t<facade::IDeanonymizationByTokenFactory> factory =
        oru::GetInterfaceChecked<facade::IDeanonymizationByTokenFactory>(locator());
    const oru::objptr_t<IHbxClient> agent = Agent();
    oru::objptr_t<facade::IDeanonymizationPerformer> performer;
    oru::CheckResult(factory->CreatePerformer(agent.get(), token, performer.put()), kHbxFacadeLogicSource, kLine);
    oru::string8_t user_id;
    oru::CheckResult(agent->GetUserId(&user_id), kHbxFacadeLogicSource, kLine);
    m_status = kStatusByToken;
    m_callback = oru::objptr_t<IHbxDeanonymizationCallback>::share(callback);
    m_token = token;
    oru::CheckResult(ExecuteAsync([this, user_id, performer] {
                       const oru::result_t rc = AttemptLoop(user_id, performer.get());
                       if (rc < 0) PlanFail(rc);
                     }),
                     kHbxFacadeLogicSource, kLine);
    return oru::sOk;
  } catch (...) {
    const oru::result_t rc = ManageCurrentException("ProcessDeanonymization: ");
    PlanFail(rc);
    return rc;
  }
}

oru::result_t HbxFacadeLogic::ProcessDeanonymizationByAnonymousId(const oru::string8_t& anonymous_id,
                                                                  IHbxDeanonymizationByIdCallback* callback) {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "ProcessDeanonymizationByAnonymousId");
  if (IsBusyLocked()) return kNotReady;
  m_status = kStatusById;
  try {
    const oru::objptr_t<facade::IDeanonymizationByIdFactory> factory =
        oru::GetInterfaceChecked<facade::IDeanonymizationByIdFactory>(locator());
    const oru::objptr_t<IHbxClient> agent = Agent();
    oru::objptr_t<facade::IDeanonymizationPerformer> performer;
    oru::CheckResult(factory->CreatePerformer(agent.get(), performer.put()), kHbxFacadeLogicSource, kLine);
    const oru::objptr_t<IHbxDeanonymizationByIdCallback> held =
        oru::objptr_t<IHbxDeanonymizationByIdCallback>::share(callback);
    const oru::result_t planned = ExecuteAsync([this, anonymous_id, performer, held] {
      const oru::result_t rc = AttemptLoop(anonymous_id, performer.get());
      try {
        if (rc >= 0) {
          if (held) oru::CheckResult(held->OnSuccess(), kHbxFacadeLogicSource, kLine);
        } else {
          ORU_TRACE(tracer(), 300, << "BeginDeanonymization result: " << oru::detail::HexValue32(rc));
          const int32_t result = rc;
          if (held) oru::CheckResult(held->OnFail(result), kHbxFacadeLogicSource, kLine);
        }
      } catch (...) {
        // The caller's refusal still ends the flow.
        ManageCurrentException("ProcessDeanonymizationByAnonymousId: ");
      }
      std::lock_guard task_lock(state_lock());
      ResetLocked();
    });
    // Not planned: the flow ends as a failed one does.
    oru::CheckResult(planned, kHbxFacadeLogicSource, kLine);
    return oru::sOk;
  } catch (...) {
    const oru::result_t rc = ManageCurrentException("ProcessDeanonymizationByAnonymousId: ");
    PlanFail(rc);
    return rc;
  }
}

oru::result_t HbxFacadeLogic::AttemptLoop(const oru::string8_t& user_id, facade::IDeanonymizationPerformer* performer) {
  for (uint32_t attempt = 1;; ++attempt) {
    ORU_TRACE(tracer(), 700, << "BeginDeanonymization: userId " << user_id);
    const oru::objptr_t<facade::DeanonymizationCallback> callback(new facade::DeanonymizationCallback());
    oru::objptr_t<facade::IDeanonymizationController> controller;
    {
      std::lock_guard lock(state_lock());
      if (m_stopping.load() != 0) return kCancelled;
      m_controller.reset();
      const oru::result_t rc = performer->Perform(user_id, callback.get(), m_controller.put());
      if (rc < 0) {
        ORU_TRACE(tracer(), 300, << "Can't create performer: " << oru::detail::HexValue32(rc));
        return rc;
      }
      controller = m_controller;
    }
    if (!controller) return oru::eUnexpected;
    const oru::result_t waited = controller->WaitForCompletion(kAttemptTimeoutMs);
    if (waited < 0) {
      ORU_TRACE(tracer(), 300, << "Deanonymization Controller failt: " << oru::detail::HexValue32(waited));
      return waited;
    }
    const int32_t result = callback->Result();
    if (result >= 0) {
      ORU_TRACE(tracer(), 700, << "Deanonymization is begining");
      return oru::sOk;
    }
    const facade::RetryInfo retry = callback->Retry();
    const bool allowed = retry.present && (retry.first & 0xFF) != 0;
    if (!allowed || attempt >= kMaxDeanonymizationAttempts || m_stopping.load() != 0) {
      ORU_TRACE(tracer(), 300, << "Can't repeat deanonymization: " << oru::detail::HexValue32(result));
      return result;
    }
    // The pause ends early when the product stops.
    if (m_stop_event.Wait(kFirstPauseMs << (attempt - 1)) == oru::sOk) return kCancelled;
  }
}

}  // namespace hbx
