// XmppChannel: the product's conversation with one portal peer over the
// agent's XMPP connection. Messages are copied and queued, go out on the
// channel's own pipeline once the connection is initialized and up, in
// queuing order, and stay pending under their id until the transport's
// result, the peer's ack or the peer's response tells their outcome to the
// handler the sender chose. Queued and sent messages can be cancelled.
//
// FillCommonInfo stamps an outgoing message's CommonInfo part with the
// product version, the device's type and OS type and the send time.
//
// Threading: any thread may queue, and the agent's and the client logic's
// threads deliver events. Two locks, never held together: the queue lock
// (queuing, taking the queue, cancelling a queued message, whose handlers
// are called under it) and the state lock (flags, pending table, every
// transport call, held for one message's whole send). Outcome handlers of
// events are called outside the state lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/framework/sequential_task_pipeline.h"
#include "portal/public/xmpp.h"
#include "portal/xmpp_event_proxies.h"
#include "runtime/basic_string.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"

namespace hbx::xmpp {

inline constexpr const char* kXmppChannelSource = "zad_platform/src/hbx/xmpp_channel";

// Where the CommonInfo part lies in a structure of `descriptor`, searched
// depth first through by-value structure fields in table order; nothing for
// a missing descriptor or a structure without one.
std::optional<uint32_t> FindCommonInfo(const oru::SerObjDescriptor* descriptor);

// The message id: the structure's name, "_" and a new GUID's text.
oru::string8_t MakeMessageId(const oru::anydescrptr_holder_t<>& message);

struct PendingMessage {
  oru::string8_t id;
  oru::objptr_t<IXmppResultHandler> resultHandler;
  oru::objptr_t<IXmppAckHandler> ackHandler;
  oru::objptr_t<IXmppResponseHandler> responseHandler;

  // OnResult(code) on each handler set, result, ack, response in turn.
  void NotifyResult(int32_t code) const;
};

struct QueuedMessage {
  PendingMessage pending;
  oru::anydescrptr_holder_t<> message;
  uint32_t waitStrategy = kWaitResult;
};

class XmppChannel final : public oru::ObjectImpl<IXmppChannel, IXmppMessageEvents, IXmppConnectionEvents> {
 public:
  // Subscribes to `connections` (the client logic's); throws
  // oru::CheckResultFailedException with the subscription's failure.
  XmppChannel(oru::IServiceLocator* locator, IXmppConnectionEventsSubscription* connections,
              const XmppSendOptions& options, const oru::string8_t& product_version, bool initialized,
              bool connected);

  // IXmppChannel
  oru::result_t SendMessage(const oru::anydescrptr_holder_t<>& message, IXmppResultHandler* handler) override;
  oru::result_t SendMessageWaitAck(const oru::anydescrptr_holder_t<>& message, IXmppAckHandler* handler,
                                   ICancellable** cancellable) override;
  oru::result_t SendMessageWaitResponse(const oru::anydescrptr_holder_t<>& message, IXmppResponseHandler* handler,
                                        ICancellable** cancellable) override;

  // IXmppMessageEvents
  oru::result_t OnMessage(const oru::string8_t& id, const oru::string8_t& from_jid,
                          const oru::anydescrptr_holder_t<>& message) override;
  oru::result_t OnAck(const oru::string8_t& id) override;
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t OnResult(const oru::string8_t& id, int32_t result) override;

  // IXmppConnectionEvents
  oru::result_t OnInitialized() override;
  oru::result_t OnConnectionStatusChanged(bool connected) override;

  // What ICancellable of a message calls.
  oru::result_t CancelMessage(const oru::string8_t& id);

 private:
  ~XmppChannel() override;

  oru::result_t Queue(const oru::anydescrptr_holder_t<>& message, uint32_t strategy, IXmppResultHandler* result,
                      IXmppAckHandler* ack, IXmppResponseHandler* response, ICancellable** cancellable);
  oru::result_t PostSending();
  void SendMessages();
  void Trace(uint32_t level, const std::function<void(oru::detail::TraceStream&)>& write) const;

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  std::recursive_mutex m_state_lock;
  std::recursive_mutex m_queue_lock;
  XmppSendOptions m_options;
  std::unordered_map<std::string, PendingMessage> m_pending;
  std::deque<QueuedMessage> m_queue;
  oru::string8_t m_product_version;
  std::string m_prefix;
  bool m_initialized = false;
  bool m_connected = false;
  ProxySubscription<MessageEventsProxy, IXmppMessageEventsSubscription> m_message_events;
  ProxySubscription<ConnectionEventsProxy, IXmppConnectionEventsSubscription> m_connection_events;
  product_platform::Pipeline m_pipeline;
  oru::objptr_t<IXmppTransport> m_transport;
};

}  // namespace hbx::xmpp

namespace bl {

// Stamps the CommonInfo part of `message`. Failures are traced at 300 with
// "bl::FillCommonInfo" and leave the fields they did not reach; a structure
// without a CommonInfo part is left as it is.
void FillCommonInfo(oru::anydescrptr_holder_t<>& message, oru::IServiceLocator* locator,
                    const oru::string8_t& product_version) noexcept;

}  // namespace bl
