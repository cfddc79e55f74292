#include "core/framework/message_dispatcher.h"

#include <thread>
#include <unordered_map>

#include <boost/signals2/signal.hpp>

#include "core/public/belvok_object_ops.h"
#include "platform_utils/user_token.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace product_platform {
namespace {

using belvok::ObjectRef;
using oru::result_t;

constexpr const char* kSource = "platform/source/platform/source/core/message_dispatcher";
constexpr uint32_t kLineInvalidType = 377;
constexpr uint32_t kLineCreateReceiver = 144;
constexpr uint32_t kLineRegisterHandler = 189;

// Combines the handlers of one class by the entry's kind. The iterator
// calls a handler when dereferenced.
class MessageCombiner {
 public:
  using result_type = result_t;

  explicit MessageCombiner(uint32_t kind = message_dispatcher::kListener) : m_kind(kind) {}

  template <class Iterator>
  result_t operator()(Iterator first, Iterator last) const {
    for (; first != last; ++first) {
      result_t result = oru::sOk;
      try {
        result = *first;
      } catch (const boost::signals2::expired_slot&) {
        continue;  // its tracked object went away while it was being called
      } catch (...) {
        if (m_kind != message_dispatcher::kDecider) continue;
        return oru::ManageException(nullptr, nullptr);
      }
      if (m_kind == message_dispatcher::kDecider && (oru::Failed(result) || result == oru::sFalse)) return result;
    }
    return oru::sOk;
  }

 private:
  uint32_t m_kind;
};

using MessageSignal = boost::signals2::signal<result_t(const MessageArgs&), MessageCombiner>;

[[noreturn]] void ThrowRuntimeError(uint32_t line, const char16_t* text) {
  throw oru::RuntimeError(kSource, line, oru::string16_t(text));
}

bool IsEmpty(const TrackedPtr& tracked) noexcept {
  const TrackedPtr none;
  return !tracked.owner_before(none) && !none.owner_before(tracked);
}

result_t ReceiveMessage(ObjectRef* receiver, uint32_t message_class, uint32_t message_id, ObjectRef* object,
                        ObjectRef* context, ObjectRef* receive_point, void* buffer, uint32_t* length);

}  // namespace

// ---- Receiver entry ------------------------------------------------------

class MessageReceiverEntry {
 public:
  MessageReceiverEntry(ObjectRef* target, uint32_t kind, std::shared_ptr<DispatchGate> gate)
      : m_target(target), m_kind(kind), m_gate(std::move(gate)) {}

  // Its callbacks may still run on other threads; the close waits for them.
  // A receiver the framework fails to close finds no entry afterwards.
  ~MessageReceiverEntry() {
    if (m_receiver == nullptr) return;
    belvok::SystemOperation<belvok::SetPointerPropertyOp>(m_receiver, belvok::kOpSetPointerProperty)(
        belvok::SystemOf(m_receiver), message_dispatcher::kPropertyReceiverEntry, nullptr);
    Close(m_receiver);
  }

  MessageReceiverEntry(const MessageReceiverEntry&) = delete;
  MessageReceiverEntry& operator=(const MessageReceiverEntry&) = delete;

  void AddRef() noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // False once the count has reached 0: the entry is being destroyed and
  // must not come back.
  bool TryAddRef() noexcept {
    uint32_t refs = m_refs.load(std::memory_order_relaxed);
    while (refs != 0) {
      if (m_refs.compare_exchange_weak(refs, refs + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  // The receiver object under the root, finished, pointing back here.
  void CreateReceiver() {
    ObjectRef* root = bv_oru::GetBelvokRoot();
    if (root == nullptr) ThrowRuntimeError(kLineCreateReceiver, u"Failed to create message receiver");
    ObjectRef* receiver = nullptr;
    const result_t created = belvok::SystemOperation<belvok::CreateChildOp>(root, belvok::kOpCreateChild)(
        belvok::SystemOf(root), root, &receiver, belvok::kInterfaceMessageReceiver, 0, 0);
    if (oru::Failed(created) || receiver == nullptr) {
      ThrowRuntimeError(kLineCreateReceiver, u"Failed to create message receiver");
    }
    auto set_property = belvok::SystemOperation<belvok::SetPointerPropertyOp>(receiver, belvok::kOpSetPointerProperty);
    auto finish = belvok::SystemOperation<belvok::FinishCreationOp>(receiver, belvok::kOpFinishCreation);
    const belvok::ReceiveCallback callback = &ReceiveMessage;
    if (oru::Failed(set_property(belvok::SystemOf(receiver), message_dispatcher::kPropertyReceiverEntry, this)) ||
        oru::Failed(set_property(belvok::SystemOf(receiver), belvok::kPropertyReceiveCallback,
                                 reinterpret_cast<void*>(callback))) ||
        oru::Failed(finish(belvok::SystemOf(receiver)))) {
      // A half-made receiver would outlive the entry it points at.
      Close(receiver);
      ThrowRuntimeError(kLineCreateReceiver, u"Failed to create message receiver");
    }
    m_receiver = receiver;
  }

  boost::signals2::connection Connect(uint32_t message_class, MessageHandler handler, const TrackedPtr& tracked) {
    std::lock_guard lock(m_mutex);
    auto found = m_signals.find(message_class);
    if (found == m_signals.end()) {
      // A class is registered with the framework while it has a signal
      // here; one whose handlers all expired is registered still.
      found = m_signals.emplace(message_class, std::make_shared<MessageSignal>(MessageCombiner(m_kind))).first;
      const uint32_t kind = m_kind == message_dispatcher::kDecider ? belvok::kMessageDecider : belvok::kMessageListener;
      const result_t registered =
          belvok::SystemOperation<belvok::RegisterMessageClassOp>(m_receiver, belvok::kOpRegisterMessageClass)(
              belvok::SystemOf(m_receiver), message_class, kind, m_target, 0, 0, 0, 0);
      if (oru::Failed(registered)) {
        m_signals.erase(found);
        ThrowRuntimeError(kLineRegisterHandler, u"Failed to register message handler");
      }
    }
    MessageSignal::slot_type slot(std::move(handler));
    if (!IsEmpty(tracked)) slot.track(tracked);
    return found->second->connect(slot);
  }

  // Unregisters the classes that have no handler left.
  void Cleanup() {
    std::lock_guard lock(m_mutex);
    for (auto it = m_signals.begin(); it != m_signals.end();) {
      if (it->second->empty()) {
        Unregister(it->first);
        it = m_signals.erase(it);
      } else {
        ++it;
      }
    }
  }

  void DisconnectAll() {
    std::lock_guard lock(m_mutex);
    for (auto& [message_class, signal] : m_signals) {
      signal->disconnect_all_slots();
      Unregister(message_class);
    }
    m_signals.clear();
  }

  result_t Receive(const MessageArgs& args) {
    if (args.message_class == message_dispatcher::kReleaseClass && args.message_id == message_dispatcher::kReleaseId) {
      return Dispatch(args);
    }
    // Sequentially consistent with Stop: either Stop sees this dispatch in
    // flight, or this dispatch sees the stop.
    DispatchGate& gate = *m_gate;
    gate.in_flight.fetch_add(1);
    struct Leave {
      DispatchGate& gate;
      ~Leave() { gate.in_flight.fetch_sub(1); }
    } leave{gate};
    if (gate.stopping.load() != 0) return oru::sOk;
    return Dispatch(args);
  }

 private:
  static void Close(ObjectRef* receiver) noexcept {
    belvok::SystemOperation<belvok::CloseOp>(receiver, belvok::kOpClose)(belvok::SystemOf(receiver));
  }

  void Unregister(uint32_t message_class) {
    belvok::SystemOperation<belvok::UnregisterMessageClassOp>(m_receiver, belvok::kOpUnregisterMessageClass)(
        belvok::SystemOf(m_receiver), message_class, m_target);
  }

  result_t Dispatch(const MessageArgs& args) {
    std::shared_ptr<MessageSignal> signal;
    {
      std::lock_guard lock(m_mutex);
      const auto found = m_signals.find(args.message_class);
      if (found == m_signals.end()) return oru::sOk;
      signal = found->second;
    }
    // Handlers act as the service, not as a client the framework thread
    // happens to impersonate.
    const win32::ScopedRevertToSelf as_process;
    return (*signal)(args);
  }

  std::atomic<uint32_t> m_refs{0};
  std::mutex m_mutex;
  ObjectRef* m_target;
  uint32_t m_kind;
  ObjectRef* m_receiver = nullptr;
  std::unordered_map<uint32_t, std::shared_ptr<MessageSignal>> m_signals;
  std::shared_ptr<DispatchGate> m_gate;
};

void intrusive_ptr_add_ref(MessageReceiverEntry* entry) noexcept { entry->AddRef(); }
void intrusive_ptr_release(MessageReceiverEntry* entry) noexcept { entry->Release(); }

namespace {

result_t ReceiveMessage(ObjectRef* receiver, uint32_t message_class, uint32_t message_id, ObjectRef* object,
                        ObjectRef* context, ObjectRef* receive_point, void* buffer, uint32_t* length) {
  return oru::CallAtBoundary(nullptr, nullptr, [&]() -> result_t {
    auto* entry = static_cast<MessageReceiverEntry*>(
        belvok::SystemOperation<belvok::GetPointerPropertyOp>(receiver, belvok::kOpGetPointerProperty)(
            belvok::SystemOf(receiver), message_dispatcher::kPropertyReceiverEntry));
    if (entry == nullptr) return oru::eUnexpected;
    // Held for the dispatch: a handler may drop the entry's last connection.
    if (!entry->TryAddRef()) return oru::sOk;
    const boost::intrusive_ptr<MessageReceiverEntry> hold(entry, false);
    return entry->Receive({message_class, message_id, object, context, receive_point, buffer, length});
  });
}

}  // namespace

// ---- Connection ----------------------------------------------------------

void MessageConnection::Append(Element element) {
  std::lock_guard lock(m_mutex);
  m_elements.push_back(std::move(element));
}

void MessageConnection::Disconnect() {
  std::vector<Element> elements;
  {
    std::lock_guard lock(m_mutex);
    elements.swap(m_elements);
  }
  for (Element& element : elements) {
    element.connection.disconnect();
    element.entry->Cleanup();
  }
}

size_t MessageConnection::size() const {
  std::lock_guard lock(m_mutex);
  return m_elements.size();
}

// ---- Dispatcher ----------------------------------------------------------

MessageDispatcher::MessageDispatcher(ObjectRef* default_target)
    : m_default_target(default_target), m_gate(std::make_shared<DispatchGate>()) {}

MessageDispatcher::~MessageDispatcher() {
  Stop();
  std::map<EntryKey, boost::intrusive_ptr<MessageReceiverEntry>> entries;
  {
    std::lock_guard lock(m_mutex);
    entries.swap(m_entries);
  }
  // The entries close their receivers here, outside the lock.
}

boost::intrusive_ptr<MessageReceiverEntry> MessageDispatcher::GetEntry(ObjectRef* target, uint32_t kind) {
  std::lock_guard lock(m_mutex);
  const EntryKey key{target, kind};
  const auto found = m_entries.find(key);
  if (found != m_entries.end()) return found->second;
  boost::intrusive_ptr<MessageReceiverEntry> entry(new MessageReceiverEntry(target, kind, m_gate));
  entry->CreateReceiver();
  m_entries.emplace(key, entry);
  return entry;
}

std::shared_ptr<MessageConnection> MessageDispatcher::RegisterHandler(ObjectRef* target, uint32_t kind,
                                                                      uint32_t type, uint32_t message_class,
                                                                      MessageHandler handler, TrackedPtr tracked) {
  ObjectRef* targets[2] = {};
  size_t count = 0;
  switch (type) {
    case message_dispatcher::kGivenTarget:
      targets[count++] = target;
      break;
    case message_dispatcher::kDefaultTarget:
      targets[count++] = m_default_target;
      break;
    case message_dispatcher::kBothTargets:
      targets[count++] = target;
      targets[count++] = m_default_target;
      break;
    default:
      throw oru::InvalidArgumentException(kSource, kLineInvalidType, oru::string16_t(u"Invalid message type"));
  }
  auto connection = std::make_shared<MessageConnection>();
  try {
    for (size_t i = 0; i < count; ++i) {
      boost::intrusive_ptr<MessageReceiverEntry> entry = GetEntry(targets[i], kind);
      boost::signals2::connection signal_connection = entry->Connect(message_class, handler, tracked);
      connection->Append({std::move(entry), std::move(signal_connection)});
    }
  } catch (...) {
    // A handler connected with the first target must not stay behind
    // without the connection that could remove it.
    connection->Disconnect();
    throw;
  }
  return connection;
}

oru::result_t MessageDispatcher::Stop() {
  m_gate->stopping.exchange(1);
  while (m_gate->in_flight.load() != 0) std::this_thread::yield();
  std::lock_guard lock(m_mutex);
  for (auto& [key, entry] : m_entries) entry->DisconnectAll();
  return oru::sOk;
}

}  // namespace product_platform

namespace bv_oru {

std::shared_ptr<product_platform::MessageConnection> CallWithBelvokRoot(
    product_platform::MessageDispatcher& dispatcher, uint32_t kind, uint32_t type, uint32_t message_class,
    product_platform::MessageHandler handler, product_platform::TrackedPtr tracked) {
  return dispatcher.RegisterHandler(GetBelvokRoot(), kind, type, message_class, std::move(handler), tracked);
}

}  // namespace bv_oru
