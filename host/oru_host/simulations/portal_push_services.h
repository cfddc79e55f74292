// The portal agent's push and account services as the host offers them,
// beside the agent simulation (no portal protocol is spoken): the XMPP
// transport with its message events, the QR service, and the two factories
// of de-anonymisation performers. Answers are scripted; callbacks to the
// product run on the agent's own thread; waits run on the installed clock.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "oru_host/simulations/portal_agent.h"
#include "portal/public/hbx_facade.h"
#include "portal/public/qr_code.h"
#include "portal/public/xmpp.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// The transport: Send records a copy of what it was handed and answers the
// scripted code; the events go to every subscribed sink when the host (or a
// test) fires them, on the firing thread.
class XmppTransportSimulation final
    : public oru::UncountedObjectImpl<hbx::xmpp::IXmppTransport, hbx::xmpp::IXmppServerIdentity,
                                      product_platform::SinkSubscriptionImpl<hbx::xmpp::IXmppMessageEventsSubscription>> {
 public:
  struct SentMessage {
    std::string id;
    hbx::xmpp::XmppSendOptions options;
    oru::anydescrptr_holder_t<> message;  // the simulation's own copy
  };

  XmppTransportSimulation() = default;

  oru::result_t Send(const oru::anydescrptr_holder_t<>& message, const hbx::xmpp::XmppSendOptions& options,
                     const oru::string8_t& id) override;
  oru::result_t Cancel(const oru::string8_t& id) override;
  // Empty while not connected.
  oru::result_t GetServerDomain(oru::string8_t* domain) override;

  void SetSendResult(oru::result_t result);
  void SetCancelResult(oru::result_t result);
  void SetServerDomain(const std::string& domain);
  std::vector<SentMessage> Sent() const;
  std::vector<std::string> Cancelled() const;

  // Each fires the event at every sink and answers their results in order.
  std::vector<oru::result_t> FireMessage(const std::string& id, const std::string& from_jid,
                                         const oru::anydescrptr_holder_t<>& message);
  std::vector<oru::result_t> FireAck(const std::string& id);
  std::vector<oru::result_t> FireResult(const std::string& id, int32_t result);

 private:
  mutable std::mutex m_mutex;
  oru::result_t m_send_result = 0;
  oru::result_t m_cancel_result = 0;
  std::string m_domain;
  std::vector<SentMessage> m_sent;
  std::vector<std::string> m_cancelled;
};

// The QR service: RequestDynamicQrCode answers the scripted code; when that
// is not negative the control hears the scripted code (OnQrCode), the
// failure (OnFailed) or nothing, on the agent's thread.
class QrProviderSimulation final : public oru::UncountedObjectImpl<hbx::IHbxQrCodeProvider> {
 public:
  enum class Outcome { kCode, kFailed, kNothing };

  explicit QrProviderSimulation(PortalAgent* agent) : m_agent(agent) {}

  oru::result_t RequestDynamicQrCode(hbx::IHbxClient* agent, const bool& flag, hbx::IQrCodeCallbackControl* control,
                                     uint32_t parameter) override;

  void SetScript(oru::result_t result, Outcome outcome, const hbx::QrCode& code = hbx::QrCode());
  std::vector<uint32_t> Parameters() const;

 private:
  PortalAgent* m_agent;
  mutable std::mutex m_mutex;
  oru::result_t m_result = 0;
  Outcome m_outcome = Outcome::kCode;
  hbx::QrCode m_code;
  std::vector<uint32_t> m_parameters;
};

// One scripted de-anonymisation attempt.
struct DeanonymizationAttemptScript {
  enum class Outcome { kSuccess, kError, kNothing };
  Outcome outcome = Outcome::kSuccess;
  int32_t error = static_cast<int32_t>(0x8000004B);
  std::optional<hbx::facade::RetryInfo> retry;
  oru::result_t perform_result = 0;  // negative: the attempt does not start
  oru::result_t wait_result = 0;     // negative: the controller's wait fails so
};

// Both performer factories. Attempts use the scripts in order, the last one
// again once they run out; each ends on the agent's thread.
class DeanonymizationSimulation final
    : public oru::UncountedObjectImpl<hbx::facade::IDeanonymizationByTokenFactory,
                                      hbx::facade::IDeanonymizationByIdFactory> {
 public:
  explicit DeanonymizationSimulation(PortalAgent* agent) : m_agent(agent) {}

  oru::result_t CreatePerformer(hbx::IHbxClient* agent, const oru::string8_t& token,
                                hbx::facade::IDeanonymizationPerformer** performer) override;
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t CreatePerformer(hbx::IHbxClient* agent, hbx::facade::IDeanonymizationPerformer** performer) override;

  void SetAttempts(std::vector<DeanonymizationAttemptScript> attempts);
  // "token", "id", "attempt <user id>", "cancel" as they happened.
  std::vector<std::string> Calls() const;

  // For the performers and controllers.
  DeanonymizationAttemptScript NextAttempt(const std::string& user_id);
  void Record(const std::string& call);
  PortalAgent* agent() const { return m_agent; }

 private:
  PortalAgent* m_agent;
  mutable std::mutex m_mutex;
  std::vector<DeanonymizationAttemptScript> m_attempts{DeanonymizationAttemptScript()};
  size_t m_next = 0;
  std::vector<std::string> m_calls;
};

struct PortalPushServices {
  oru::objptr_t<XmppTransportSimulation> transport;
  oru::objptr_t<QrProviderSimulation> qr;
  oru::objptr_t<DeanonymizationSimulation> deanonymization;
};

// Registers the transport under 0x98FCFCA9, 0x7A3D5E11 and 0xBAC045DA, the
// QR service under 0x94DF5599 and the factories under 0xC38A77F1 and
// 0x4F1080AF, all over `agent`. 0, or the first registration's failure.
oru::result_t RegisterPortalPushServices(ServiceLocator& locator, PortalAgent* agent,
                                         PortalPushServices* out = nullptr);

}  // namespace oru_host
