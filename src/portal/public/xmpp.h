// The push channel over the portal agent's XMPP connection: what components
// that talk to a portal peer use (channels and their handlers), what
// subscribers of pushed messages implement, the agent's transport the
// channels send through, and the pushed messages the product reads.
//
// Every outgoing message is a structure that begins with CommonInfo; a
// message type puts a field of type CommonInfo (or of a structure that
// begins with one) first and describes it as its base record.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace hbx::xmpp {

// How the outcome of a message is awaited.
enum WaitStrategy : uint32_t {
  kWaitResult = 0,    // the result handler hears the final result
  kWaitAck = 1,       // the ack handler hears the peer's acknowledgement, or the result
  kWaitResponse = 2,  // the response handler hears the peer's answer, or the result
};

// Handed to the transport with each message. The fields after waitStrategy
// belong to the transport; the channel passes them on as given.
struct XmppSendOptions {
  oru::string8_t jid;
  uint32_t waitStrategy = kWaitResult;
  bool hasNumber1 = false;
  uint32_t number1 = 0;
  bool hasText = false;
  oru::string8_t text;
  bool hasNumber2 = false;
  uint32_t number2 = 0xFFFFFFFF;
};
ORU_SER_OBJECT(XmppSendOptions, 0xD39D2B61);

// The common leading fields of every message pushed or sent.
struct CommonInfo {
  oru::string8_t productVersion;
  uint32_t protocolVersion = 0;  // kept as the peer wrote it
  int32_t deviceType = 0;        // 1 to 13, else 0
  int32_t osType = 0;            // 1 to 5, else 0
  uint64_t sendTime = 0;         // UTC file time
  int64_t localOffset = 0;       // local time minus UTC, 100-ns units
};
ORU_SER_OBJECT(CommonInfo, 0xAFD1F113);

// The portal asks the product to move into the account of `userId`.
struct ConnectToAccountMessage {
  CommonInfo common;
  oru::string8_t userId;
  oru::string8_t oneTimePassword;  // never traced
};
ORU_SER_OBJECT(ConnectToAccountMessage, 0xE7151D9F);

// A device was added to the user's account.
struct NewDeviceInAccountMessage {
  CommonInfo common;
  uint32_t device1 = 0;
  uint32_t device2 = 0;
};
ORU_SER_OBJECT(NewDeviceInAccountMessage, 0x15532723);

// The new-device balloon's parameters: the message's two words unchanged.
struct NewDeviceInAccountParams {
  uint32_t device1 = 0;
  uint32_t device2 = 0;
};
ORU_SER_OBJECT(NewDeviceInAccountParams, 0x4A0C1D42);

// --- handlers the sender of a message implements ---

struct IXmppResultHandler : oru::IObject {
  static constexpr oru::iid_t iid = 0x5D1E0A31;
  virtual oru::result_t OnResult(int32_t result) = 0;  // slot 3
 protected:
  ~IXmppResultHandler() = default;
};

struct IXmppAckHandler : oru::IObject {
  static constexpr oru::iid_t iid = 0x5D1E0A32;
  virtual oru::result_t OnResult(int32_t result) = 0;  // slot 3
  virtual oru::result_t OnAck() = 0;                   // slot 4
 protected:
  ~IXmppAckHandler() = default;
};

struct IXmppResponseHandler : oru::IObject {
  static constexpr oru::iid_t iid = 0x5D1E0A33;
  virtual oru::result_t OnResult(int32_t result) = 0;                              // slot 3
  virtual oru::result_t OnResponse(const oru::anydescrptr_holder_t<>& message) = 0;  // slot 4
 protected:
  ~IXmppResponseHandler() = default;
};

// Cancels one message: 0 when it was still queued (its handlers hear
// 0x80000051), the transport's answer once it was sent, 0 when it is done.
struct ICancellable : oru::IObject {
  static constexpr oru::iid_t iid = 0xBB80B917;
  virtual oru::result_t Cancel() = 0;  // slot 3
 protected:
  ~ICancellable() = default;
};

// One conversation with a peer. Each call copies the message, queues it and
// returns 0; it goes out once the connection is initialized and up.
struct IXmppChannel : oru::IObject {
  static constexpr oru::iid_t iid = 0x35AEAAF4;
  virtual oru::result_t SendMessage(const oru::anydescrptr_holder_t<>& message, IXmppResultHandler* handler) = 0;
  virtual oru::result_t SendMessageWaitAck(const oru::anydescrptr_holder_t<>& message, IXmppAckHandler* handler,
                                           ICancellable** cancellable) = 0;  // slot 4
  virtual oru::result_t SendMessageWaitResponse(const oru::anydescrptr_holder_t<>& message,
                                                IXmppResponseHandler* handler,
                                                ICancellable** cancellable) = 0;  // slot 5
 protected:
  ~IXmppChannel() = default;
};

// --- the agent's transport ---

// Sends one message: negative when it was not handed to the connection.
// The message holder shares the caller's copy and is valid during the call
// only. After a success the outcome comes through IXmppMessageEvents under
// the same id.
struct IXmppTransport : oru::IObject {
  static constexpr oru::iid_t iid = 0x98FCFCA9;
  virtual oru::result_t Send(const oru::anydescrptr_holder_t<>& message, const XmppSendOptions& options,
                             const oru::string8_t& id) = 0;    // slot 3
  virtual oru::result_t Cancel(const oru::string8_t& id) = 0;  // slot 4
 protected:
  ~IXmppTransport() = default;
};

// The address of the server the agent's TLS connection authenticated, empty
// while the agent is not connected. Pushed messages from it are trusted.
struct IXmppServerIdentity : oru::IObject {
  static constexpr oru::iid_t iid = 0x7A3D5E11;
  virtual oru::result_t GetServerDomain(oru::string8_t* domain) = 0;  // slot 3
 protected:
  ~IXmppServerIdentity() = default;
};

// The agent calls every subscribed sink with every event.
struct IXmppMessageEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xA74BCAE2;
  virtual oru::result_t OnMessage(const oru::string8_t& id, const oru::string8_t& from_jid,
                                  const oru::anydescrptr_holder_t<>& message) = 0;  // slot 3
  virtual oru::result_t OnAck(const oru::string8_t& id) = 0;                          // slot 4
  virtual oru::result_t Reserved5() = 0;                                              // slot 5
  virtual oru::result_t OnResult(const oru::string8_t& id, int32_t result) = 0;       // slot 6
 protected:
  ~IXmppMessageEvents() = default;
};
using IXmppMessageEventsSubscription = product_platform::ISinkSubscription<0xBAC045DA>;

// --- the product's side ---

struct IXmppConnectionEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x66DB31F7;
  virtual oru::result_t OnInitialized() = 0;                              // slot 3
  virtual oru::result_t OnConnectionStatusChanged(bool connected) = 0;  // slot 4
 protected:
  ~IXmppConnectionEvents() = default;
};
// Unsubscribe answers 0x8000004C for a sink that is not subscribed.
using IXmppConnectionEventsSubscription = product_platform::ISinkSubscription<0xEA8EA0FC>;

// Answers one delivered message, at most once.
struct IXmppReply : oru::IObject {
  static constexpr oru::iid_t iid = 0x65A315B2;
  // 0x80000067 once the answer went out; until then a later answer
  // replaces an earlier one.
  virtual oru::result_t Reply(const oru::anydescrptr_holder_t<>& message) = 0;  // slot 3
 protected:
  ~IXmppReply() = default;
};

// A subscriber of one message type; its answer is the delivery's result.
struct IXmppMessageHandler : oru::IObject {
  static constexpr oru::iid_t iid = 0x52BA4C12;
  virtual oru::result_t OnMessage(const oru::anydescrptr_holder_t<>& message, IXmppReply* reply) = 0;  // slot 3
 protected:
  ~IXmppMessageHandler() = default;
};

struct IXmppClient : oru::IObject {
  static constexpr oru::iid_t iid = 0x42F63560;
  // The handler becomes the one subscriber of `serid`.
  virtual oru::result_t Subscribe(oru::types::serid_t serid, IXmppMessageHandler* handler) = 0;  // slot 3
  // 0x8000004C when nobody was subscribed.
  virtual oru::result_t Unsubscribe(oru::types::serid_t serid) = 0;  // slot 4
 protected:
  ~IXmppClient() = default;
};

struct IXmppChannelFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x42B93F5E;
  virtual oru::result_t CreateChannel(const XmppSendOptions& options, IXmppChannel** channel) = 0;  // slot 3
 protected:
  ~IXmppChannelFactory() = default;
};

}  // namespace hbx::xmpp
