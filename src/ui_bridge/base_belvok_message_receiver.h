// The message-receiver core of a remote client: the client's object in the
// older framework's object tree, the client's handlers by message class
// (registered on that object or on the task manager), and the delivery of
// every message to the handler with its parameter as bytes, changes written
// back. The business-logic release message (0xA4094CA0/0x3E82504E) drops all
// registrations, yet still reaches a handler of its class.
//
// Threading: deliveries come on the framework's threads, registrations on
// the remote-call threads; the map and the client object are used under the
// lock, a handler is called outside it with a reference held.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/public/belvok_message_receiver.h"
#include "runtime/belvok_abi.h"
#include "runtime/objptr.h"
#include "runtime/serializable.h"
#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"

namespace ui_bridge {

// Client-object kinds.
inline constexpr uint32_t kClientKindUi = 19;
inline constexpr uint32_t kClientKindOther = 2;
inline constexpr uint32_t kClientKindReceiver = 0;

inline constexpr uint32_t kPropertyReceiverCore = 0x20C01001;
inline constexpr uint32_t kPropertyObjectValue = 0x21400080;
inline constexpr uint32_t kBlReleaseClass = 0xA4094CA0;
inline constexpr uint32_t kBlReleaseId = 0x3E82504E;

class BaseBelvokMessageReceiverImpl {
 public:
  // Takes the tracer of the locator and the task manager (bridge slot 4);
  // throws oru::CheckResultFailedException when the task manager cannot be
  // had.
  explicit BaseBelvokMessageReceiverImpl(oru::IServiceLocator* locator);
  ~BaseBelvokMessageReceiverImpl();
  BaseBelvokMessageReceiverImpl(const BaseBelvokMessageReceiverImpl&) = delete;
  BaseBelvokMessageReceiverImpl& operator=(const BaseBelvokMessageReceiverImpl&) = delete;

  // The client object of kind 19, 2 or 0 under the root, pointing back here,
  // with the message callback; throws on a failure (nothing kept).
  belvok::ObjectRef* CreateClientObject(uint32_t kind);
  // Finishes `object` (0x800000C7 for none), keeps it and registers it with
  // the task manager for the release class; throws on a failure.
  void FinishClientObject(belvok::ObjectRef* object);

  oru::result_t RegisterHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler,
                                belvok::ObjectRef* named_object);
  // Registers on the client object, naming the task manager.
  oru::result_t RegisterTmHandler(uint32_t kind, uint32_t message_class, IMessageHandler* handler);
  oru::result_t UnregisterHandler(uint32_t message_class, IMessageHandler* handler);
  oru::result_t AddTmHandlers(const std::vector<TmHandlerPair>& pairs, IMessageHandler* handler);
  oru::result_t RemoveTmHandlers(const std::vector<TmHandlerPair>& pairs, IMessageHandler* handler);
  void RemoveAllHandlers();
  oru::result_t ReadObjectProperty(belvok::ObjectRef* object, uint32_t* value);

  belvok::ObjectRef* ClientObject() const;
  belvok::ObjectRef* TaskManager() const noexcept { return m_task_manager; }
  oru::ITracer* tracer() const noexcept { return m_tracer.get(); }
  oru::IServiceLocator* locator() const noexcept { return m_locator.get(); }

  // The client object's callback.
  static oru::result_t OnBelvokMessage(belvok::ObjectRef* object, uint32_t message_class, uint32_t message_id,
                                       belvok::ObjectRef* send_point, belvok::ObjectRef* unused1,
                                       belvok::ObjectRef* unused2, void* buffer, uint32_t* length);

 private:
  struct HandlerEntry {
    belvok::ObjectRef* named_object;
    oru::objptr_t<IMessageHandler> handler;
    bool on_task_manager;
    bool decides;
  };

  oru::result_t DispatchMessage(uint32_t message_class, uint32_t message_id, int64_t send_point,
                                cSerializable* parameter);
  void RemoveAllHandlersLocked();
  oru::result_t CheckEntryLocked(uint32_t message_class, IMessageHandler* handler) const;
  void CloseClientLocked();

  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IServiceLocator> m_locator;
  mutable std::mutex m_lock;
  belvok::ObjectRef* m_client = nullptr;
  bool m_client_owned = true;
  belvok::ObjectRef* m_task_manager = nullptr;
  std::map<uint32_t, HandlerEntry> m_handlers;
};

}  // namespace ui_bridge
