// XmppClientLogic (class id 0xC417E14B): the product's side of the push
// channel. It makes channels, follows the connection (initialized at the
// delayed start-up, up while the agent's status is 4) and tells every
// channel, and hands each pushed message to the one subscriber of its
// structure type with a reply object, but only when the sender is trusted:
// the server the agent's TLS connection authenticated, or a jid that
// "%HbxTrustedPushSenders%" lists (";"-separated; empty by default).
//
// Threading: events come on the agent's and the framework's threads. The
// logic lock guards the flags, the transport and the subscriber table; a
// subscriber's OnMessage and the connection fan-out run under it, the
// initialization fan-out without it. Each XmppReply sends on its own
// pipeline under its own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "portal/public/portal_agent.h"
#include "portal/public/xmpp.h"
#include "portal/xmpp_channel.h"
#include "portal/xmpp_event_proxies.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace hbx::xmpp {

inline constexpr oru::clsid_t kXmppClientLogicClassId = 0xC417E14B;
inline constexpr const char* kXmppClientLogicSource = "zad_platform/src/hbx/xmpp_client_logic";
inline constexpr const char kTrustedSendersVariable[] = "%HbxTrustedPushSenders%";

extern const product_platform::LogicRegistration kXmppClientLogicRegistration;

// Whether `from_jid` (any resource) is `server_domain` or one of the
// ";"-separated `trusted` jids, ASCII case ignored. Nobody is trusted while
// both are empty.
bool IsTrustedSender(const std::string& from_jid, const std::string& server_domain, const std::string& trusted);

// The answer to one delivered message: sent at most once, to its sender,
// under its id, while the connection is up.
class XmppReply final : public oru::ObjectImpl<IXmppReply, IXmppConnectionEvents> {
 public:
  // Throws oru::GetInterfaceException without a transport and
  // oru::CheckResultFailedException when the subscription fails.
  XmppReply(oru::IServiceLocator* locator, IXmppConnectionEventsSubscription* connections, oru::string8_t id,
            oru::string8_t from_jid, oru::string8_t product_version);

  oru::result_t Reply(const oru::anydescrptr_holder_t<>& message) override;
  oru::result_t OnInitialized() override { return oru::sOk; }
  oru::result_t OnConnectionStatusChanged(bool connected) override;

  // The sending task: 0x8000006A unless up with an unsent answer stored;
  // else the transport's answer, and the reply is done whatever it was.
  oru::result_t SendStored();

 private:
  ~XmppReply() override;
  oru::result_t PostSending();

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::IAllocator> m_allocator;
  oru::objptr_t<oru::ITracer> m_tracer;
  std::recursive_mutex m_lock;
  oru::string8_t m_id;
  oru::string8_t m_product_version;
  oru::string8_t m_from_jid;
  bool m_connected = true;
  bool m_sent = false;
  std::optional<QueuedMessage> m_stored;
  product_platform::Pipeline m_pipeline;
  ProxySubscription<ConnectionEventsProxy, IXmppConnectionEventsSubscription> m_connection_events;
  oru::objptr_t<IXmppTransport> m_transport;
};

class XmppClientLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IXmppChannelFactory, product_platform::listing::kExclusive>,
          product_platform::Served<IXmppConnectionEventsSubscription>, product_platform::Served<IXmppClient>,
          product_platform::Sink<IHbxConnectionStatusEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IXmppMessageEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents, product_platform::listing::kSubscribed>> {
 public:
  explicit XmppClientLogic(product_platform::LogicContext* context);

  // The connection's and the messages' subscriptions first, then the delayed start; refusals are only traced.
  void CompleteCreation() {
    SubscribeThrough<IHbxConnectionStatusEventSubscription>(IHbxConnectionStatusEvents::iid,
                                                            IHbxConnectionStatusEventSubscription::iid,
                                                            static_cast<IHbxConnectionStatusEvents*>(this));
    SubscribeThrough<IXmppMessageEventsSubscription>(IXmppMessageEvents::iid, IXmppMessageEventsSubscription::iid,
                                                     static_cast<IXmppMessageEvents*>(this));
    LogicBaseImpl::Subscribe<bl_lib::IDelayedStartupEvents>(this);
  }

  void AcquireDependencies() override {}

  // IXmppChannelFactory
  oru::result_t CreateChannel(const XmppSendOptions& options, IXmppChannel** channel) override;
  // IXmppConnectionEventsSubscription
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;
  // IXmppClient
  oru::result_t Subscribe(oru::types::serid_t serid, IXmppMessageHandler* handler) override;
  oru::result_t Unsubscribe(oru::types::serid_t serid) override;

  oru::result_t OnConnectionStatusChanged(const uint32_t& status) override;
  oru::result_t OnMessage(const oru::string8_t& id, const oru::string8_t& from_jid,
                          const oru::anydescrptr_holder_t<>& message) override;
  oru::result_t OnAck(const oru::string8_t&) override { return oru::sOk; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t OnResult(const oru::string8_t&, int32_t) override { return oru::sOk; }
  void OnDelayedStartup() override;

 private:
  ~XmppClientLogic() override = default;

  void HandleStatus(uint32_t status);
  std::string ServerDomain();

  product_platform::EventSinkList m_connection_sinks;
  oru::string8_t m_product_version;
  std::string m_trusted_senders;
  bool m_initialized = false;
  bool m_connected = false;
  oru::objptr_t<IXmppTransport> m_transport;
  std::unordered_map<oru::types::serid_t, oru::objptr_t<IXmppMessageHandler>> m_subscribers;
};

}  // namespace hbx::xmpp
