// Fans the older framework's messages out to the core's and the logics'
// handlers. One message receiver per (target object, handler kind) is made
// under the framework's root and registered per message class; every class
// has one signal whose handlers combine by the kind: listeners all run and
// the framework gets 0, deciders run until one answers negative or 1.
//
// Threading: messages arrive on any framework thread, concurrently with
// registrations and disconnections. No lock is held while a handler runs, so
// a handler may register or disconnect handlers; it must not call Stop for a
// gated message (Stop waits for gated dispatches to end). The release message
// (0xA4094CA0, 0x3E82504E) passes outside the gate, so its handler may stop
// the dispatcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "runtime/belvok_abi.h"
#include "runtime/iobject.h"

namespace product_platform {

// The arguments of one message as the receive callback gets them.
struct MessageArgs {
  uint32_t message_class;
  uint32_t message_id;
  belvok::ObjectRef* object;
  belvok::ObjectRef* context;
  belvok::ObjectRef* receive_point;
  void* buffer;
  uint32_t* length;
};

using MessageHandler = std::function<oru::result_t(const MessageArgs&)>;
// A handler tracked by a pointer is not called once it has expired. An empty
// one (never pointing anywhere) tracks nothing.
using TrackedPtr = boost::weak_ptr<void>;

namespace message_dispatcher {
// Handler kinds.
inline constexpr uint32_t kListener = 0;
inline constexpr uint32_t kDecider = 1;
// Registration types: the given target, the default target, or both (given
// target first).
inline constexpr uint32_t kGivenTarget = 0;
inline constexpr uint32_t kDefaultTarget = 1;
inline constexpr uint32_t kBothTargets = 2;

// The receiver property that holds its entry.
inline constexpr uint32_t kPropertyReceiverEntry = 0x20C01001;
// The release of the business logic, delivered even while stopping.
inline constexpr uint32_t kReleaseClass = 0xA4094CA0;
inline constexpr uint32_t kReleaseId = 0x3E82504E;
}  // namespace message_dispatcher

// One receiver per (target, kind); counted, defined in the source file.
class MessageReceiverEntry;
void intrusive_ptr_add_ref(MessageReceiverEntry* entry) noexcept;
void intrusive_ptr_release(MessageReceiverEntry* entry) noexcept;

// The stop gate shared by the dispatcher and its receivers.
struct DispatchGate {
  std::atomic<uint32_t> in_flight{0};
  std::atomic<uint32_t> stopping{0};
};

// What a registration returns: the handler's connection with each target it
// was registered with. Disconnect removes the handler and unregisters the
// classes left without handlers; a second Disconnect does nothing. Dropping
// the object does not disconnect. Thread-safe.
class MessageConnection {
 public:
  struct Element {
    boost::intrusive_ptr<MessageReceiverEntry> entry;
    boost::signals2::connection connection;
  };

  MessageConnection() = default;
  MessageConnection(const MessageConnection&) = delete;
  MessageConnection& operator=(const MessageConnection&) = delete;

  void Disconnect();
  // Elements not yet disconnected.
  size_t size() const;

 private:
  friend class MessageDispatcher;
  void Append(Element element);

  mutable std::mutex m_mutex;
  std::vector<Element> m_elements;
};

class MessageDispatcher {
 public:
  // `default_target` is the object registration type 1 means (the core
  // passes its property 0x23201001); not owned.
  explicit MessageDispatcher(belvok::ObjectRef* default_target);
  MessageDispatcher(const MessageDispatcher&) = delete;
  MessageDispatcher& operator=(const MessageDispatcher&) = delete;

  // Stops, then lets go of the receivers; a receiver closes when the last
  // connection that refers to it is gone too.
  virtual ~MessageDispatcher();

  // Connects `handler` for `message_class` with the receivers of (target,
  // kind), making and registering what is missing. Throws
  // oru::InvalidArgumentException "Invalid message type" for an unknown
  // type, oru::RuntimeError "Failed to create message receiver" or "Failed to
  // register message handler" when the framework refuses; nothing stays
  // connected then.
  virtual std::shared_ptr<MessageConnection> RegisterHandler(belvok::ObjectRef* target, uint32_t kind,
                                                             uint32_t type, uint32_t message_class,
                                                             MessageHandler handler, TrackedPtr tracked);

  // Drops new messages (but the release message), waits for the dispatches
  // in flight, then disconnects every handler and unregisters every class.
  // Returns 0. Registrations made afterwards work again.
  virtual oru::result_t Stop();

 private:
  using EntryKey = std::pair<belvok::ObjectRef*, uint32_t>;

  boost::intrusive_ptr<MessageReceiverEntry> GetEntry(belvok::ObjectRef* target, uint32_t kind);

  belvok::ObjectRef* m_default_target;
  std::mutex m_mutex;
  std::map<EntryKey, boost::intrusive_ptr<MessageReceiverEntry>> m_entries;
  std::shared_ptr<DispatchGate> m_gate;
};

}  // namespace product_platform

namespace bv_oru {

// RegisterHandler with the framework's root object as the target.
std::shared_ptr<product_platform::MessageConnection> CallWithBelvokRoot(
    product_platform::MessageDispatcher& dispatcher, uint32_t kind, uint32_t type, uint32_t message_class,
    product_platform::MessageHandler handler, product_platform::TrackedPtr tracked);

}  // namespace bv_oru
