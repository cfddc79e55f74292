#include "ui_bridge/base_belvok_message_receiver.h"

#include <cxxabi.h>

#include <string>
#include <utility>

#include "core/public/belvok_object_ops.h"
#include "core/public/tm_interfaces.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "ui_bridge/serializable_blob.h"
#include "win32/system/hex_text.h"

namespace ui_bridge {

namespace {

constexpr const char* kSource = "base_belvok_message_receiver";
constexpr oru::result_t kAlreadyExists = oru::MakeResult(0x80010105);
constexpr oru::result_t kNoCore = oru::MakeResult(0x800000C7);
constexpr uint32_t kSerializableLength = 0xFFFFFFFF;

using oru::detail::HexValue32;

// "0x" and the hexadecimal digits, without leading zeros.
std::string Hex(uint64_t value) {
  return "0x" + ::win32::text::HexNumberText(value, ::win32::text::HexCase::kLower);
}

uint32_t FlagOf(uint32_t kind) { return kind == kHandlerDecides ? 1 : 0; }

oru::result_t Mapped(uintptr_t answer) {
  return bv_oru::BelvokErrorToOruResult(static_cast<oru::result_t>(static_cast<uint32_t>(answer)));
}

oru::result_t TmCall(belvok::ObjectRef* tm, uint32_t slot, uintptr_t a0, uintptr_t a1, uintptr_t a2 = 0) {
  return Mapped(belvok::ObjectOperation<belvok::TmObjectOp>(tm, slot)(tm, a0, a1, a2, 0, 0, 0));
}

oru::result_t RegisterOn(belvok::ObjectRef* object, uint32_t message_class, uint32_t flag, belvok::ObjectRef* named) {
  return bv_oru::BelvokErrorToOruResult(
      belvok::SystemOperation<belvok::RegisterMessageClassOp>(object, belvok::kOpRegisterMessageClass)(
          belvok::SystemOf(object), message_class, flag, named, 0, 0, 0, 0));
}

oru::result_t UnregisterOn(belvok::ObjectRef* object, uint32_t message_class, belvok::ObjectRef* named) {
  return bv_oru::BelvokErrorToOruResult(
      belvok::SystemOperation<belvok::UnregisterMessageClassOp>(object, belvok::kOpUnregisterMessageClass)(
          belvok::SystemOf(object), message_class, named));
}

void Close(belvok::ObjectRef* object) {
  if (object != nullptr) belvok::SystemOperation<belvok::CloseOp>(object, belvok::kOpClose)(belvok::SystemOf(object));
}

}  // namespace

BaseBelvokMessageReceiverImpl::BaseBelvokMessageReceiverImpl(oru::IServiceLocator* locator)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)) {
  if (locator == nullptr) throw oru::CheckResultFailedException(kSource, __LINE__, oru::eInvalidArgument);
  void* raw = nullptr;
  if (oru::Succeeded(locator->GetInterface(oru::ITracer::iid, 0, &raw)) && raw != nullptr) {
    m_tracer = oru::objptr_t<oru::ITracer>(static_cast<oru::ITracer*>(raw));
  }
  raw = nullptr;
  oru::result_t rc = locator->GetInterface(IBelvokBridge::iid, 0, &raw);
  if (oru::Failed(rc) || raw == nullptr) {
    throw oru::CheckResultFailedException(kSource, __LINE__, oru::Failed(rc) ? rc : oru::eUnexpected);
  }
  const oru::objptr_t<IBelvokBridge> bridge(static_cast<IBelvokBridge*>(raw));
  rc = bridge->GetTaskManagerObject(&m_task_manager);
  if (oru::Failed(rc) || m_task_manager == nullptr) {
    throw oru::CheckResultFailedException(kSource, __LINE__, oru::Failed(rc) ? rc : oru::eUnexpected);
  }
}

BaseBelvokMessageReceiverImpl::~BaseBelvokMessageReceiverImpl() {
  ORU_TRACE(m_tracer.get(), 800, << "~BaseBelvokMessageReceiverImpl");
  std::map<uint32_t, HandlerEntry> entries;
  belvok::ObjectRef* client = nullptr;
  {
    std::lock_guard lock(m_lock);
    entries.swap(m_handlers);
    client = std::exchange(m_client, nullptr);
  }
  entries.clear();
  // Closing waits for deliveries under way, which take the lock.
  Close(client);
}

belvok::ObjectRef* BaseBelvokMessageReceiverImpl::CreateClientObject(uint32_t kind) {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) throw oru::CheckResultFailedException(kSource, __LINE__, oru::eUnexpected);
  belvok::ObjectRef* object = nullptr;
  oru::result_t rc = bv_oru::BelvokErrorToOruResult(belvok::SystemOperation<belvok::CreateChildOp>(
      root, belvok::kOpCreateChild)(belvok::SystemOf(root), root, &object, belvok::kInterfaceMessageReceiver, kind, 0));
  if (oru::Failed(rc) || object == nullptr) {
    throw oru::CheckResultFailedException(kSource, __LINE__, oru::Failed(rc) ? rc : oru::eUnexpected);
  }
  const auto set = belvok::SystemOperation<belvok::SetPointerPropertyOp>(object, belvok::kOpSetPointerProperty);
  const belvok::ReceiveCallback callback = &OnBelvokMessage;
  rc = bv_oru::BelvokErrorToOruResult(set(belvok::SystemOf(object), kPropertyReceiverCore, this));
  if (oru::Succeeded(rc)) {
    rc = bv_oru::BelvokErrorToOruResult(
        set(belvok::SystemOf(object), belvok::kPropertyReceiveCallback, reinterpret_cast<void*>(callback)));
  }
  if (oru::Failed(rc)) {
    // A half-made object would point at a core that is not made.
    Close(object);
    throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  }
  return object;
}

void BaseBelvokMessageReceiverImpl::FinishClientObject(belvok::ObjectRef* object) {
  if (object == nullptr) throw oru::CheckResultFailedException(kSource, __LINE__, kNoCore);
  const oru::result_t rc = bv_oru::BelvokErrorToOruResult(
      belvok::SystemOperation<belvok::FinishCreationOp>(object, belvok::kOpFinishCreation)(belvok::SystemOf(object)));
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  belvok::ObjectRef* previous = nullptr;
  {
    std::lock_guard lock(m_lock);
    if (m_client != object && m_client_owned) previous = m_client;
    m_client = object;
    m_client_owned = true;
  }
  Close(previous);
  // The release of the business logic comes through the task manager.
  TmCall(m_task_manager, belvok::kOpTmRegisterMessageClass, kBlReleaseClass, 0, reinterpret_cast<uintptr_t>(object));
}

belvok::ObjectRef* BaseBelvokMessageReceiverImpl::ClientObject() const {
  std::lock_guard lock(m_lock);
  return m_client;
}

oru::result_t BaseBelvokMessageReceiverImpl::RegisterHandler(uint32_t kind, uint32_t message_class,
                                                             IMessageHandler* handler, belvok::ObjectRef* named) {
  if (handler == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_lock);
  if (m_handlers.count(message_class) != 0) {
    ORU_TRACE(m_tracer.get(), 300, << "Handler already registered for class " << message_class);
    return kAlreadyExists;
  }
  if (m_client == nullptr) return kNoCore;
  const oru::result_t rc = RegisterOn(m_client, message_class, FlagOf(kind), named);
  if (oru::Failed(rc)) {
    ORU_TRACE(m_tracer.get(), 300, << "Failed to register message handler for class " << message_class << ", rc "
                                   << HexValue32(static_cast<uint32_t>(rc)));
    return rc;
  }
  m_handlers.emplace(message_class, HandlerEntry{named, oru::objptr_t<IMessageHandler>::share(handler), false,
                                                 kind == kHandlerDecides});
  ORU_TRACE(m_tracer.get(), 700, << "Added message handler for class " << message_class);
  return oru::sOk;
}

oru::result_t BaseBelvokMessageReceiverImpl::RegisterTmHandler(uint32_t kind, uint32_t message_class,
                                                               IMessageHandler* handler) {
  return RegisterHandler(kind, message_class, handler, m_task_manager);
}

oru::result_t BaseBelvokMessageReceiverImpl::CheckEntryLocked(uint32_t message_class, IMessageHandler* handler) const {
  const auto found = m_handlers.find(message_class);
  if (found == m_handlers.end()) {
    ORU_TRACE(m_tracer.get(), 500, << "Handler for class " << message_class << " not registered");
    return oru::eNotFound;
  }
  if (found->second.handler.get() != handler) {
    ORU_TRACE(m_tracer.get(), 500, << "Handler callback for class " << message_class << " not match");
    return oru::eNotFound;
  }
  return oru::sOk;
}

oru::result_t BaseBelvokMessageReceiverImpl::UnregisterHandler(uint32_t message_class, IMessageHandler* handler) {
  std::lock_guard lock(m_lock);
  ORU_TRACE(m_tracer.get(), 700, << "Removing handler for class: " << Hex(message_class).c_str());
  if (const oru::result_t rc = CheckEntryLocked(message_class, handler); oru::Failed(rc)) return rc;
  const auto found = m_handlers.find(message_class);
  const oru::result_t rc =
      m_client != nullptr ? UnregisterOn(m_client, message_class, found->second.named_object) : kNoCore;
  m_handlers.erase(found);
  return rc;
}

oru::result_t BaseBelvokMessageReceiverImpl::AddTmHandlers(const std::vector<TmHandlerPair>& pairs,
                                                           IMessageHandler* handler) {
  if (handler == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_lock);
  for (const auto& pair : pairs) {
    if (m_handlers.count(pair.message_class) != 0) {
      ORU_TRACE(m_tracer.get(), 300, << "Handler already registered for class " << pair.message_class);
      return kAlreadyExists;
    }
  }
  std::vector<belvok::MessageRegistrationRecord> records;
  for (const auto& pair : pairs) records.push_back({m_client, FlagOf(pair.kind), pair.message_class, {0, 0, 0, 0}});
  const oru::result_t rc = TmCall(m_task_manager, belvok::kOpTmRegisterMessageClasses,
                                  reinterpret_cast<uintptr_t>(records.data()), records.size());
  for (const auto& pair : pairs) {
    if (oru::Failed(rc)) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to register message handler for class " << pair.message_class
                                     << ", rc " << HexValue32(static_cast<uint32_t>(rc)));
      continue;
    }
    m_handlers.emplace(pair.message_class, HandlerEntry{m_client, oru::objptr_t<IMessageHandler>::share(handler), true,
                                                        pair.kind == kHandlerDecides});
    ORU_TRACE(m_tracer.get(), 700, << "Added tm message handler for class " << pair.message_class);
  }
  return rc;
}

oru::result_t BaseBelvokMessageReceiverImpl::RemoveTmHandlers(const std::vector<TmHandlerPair>& pairs,
                                                              IMessageHandler* handler) {
  std::lock_guard lock(m_lock);
  for (const auto& pair : pairs) {
    ORU_TRACE(m_tracer.get(), 700, << "Removing tm handler for class: " << pair.message_class);
    if (const oru::result_t rc = CheckEntryLocked(pair.message_class, handler); oru::Failed(rc)) return rc;
  }
  std::vector<belvok::MessageRegistrationRecord> records;
  for (const auto& pair : pairs) {
    m_handlers.erase(pair.message_class);
    records.push_back({m_client, FlagOf(pair.kind), pair.message_class, {0, 0, 0, 0}});
  }
  return TmCall(m_task_manager, belvok::kOpTmUnregisterMessageClasses, reinterpret_cast<uintptr_t>(records.data()),
                records.size());
}

void BaseBelvokMessageReceiverImpl::RemoveAllHandlers() {
  std::lock_guard lock(m_lock);
  RemoveAllHandlersLocked();
}

void BaseBelvokMessageReceiverImpl::RemoveAllHandlersLocked() {
  ORU_TRACE(m_tracer.get(), 700, << "Remove all message handlers");
  for (const auto& item : m_handlers) {
    const auto& message_class = item.first;
    const auto& entry = item.second;
    ORU_TRACE(m_tracer.get(), 700, << "Removing handler " << Hex(message_class).c_str() << ", is on tm: "
                                   << (entry.on_task_manager ? "yes" : "no"));
    if (entry.on_task_manager) {
      TmCall(m_task_manager, belvok::kOpTmUnregisterMessageClass, message_class,
             reinterpret_cast<uintptr_t>(entry.named_object));
    } else if (m_client != nullptr) {
      UnregisterOn(m_client, message_class, entry.named_object);
    }
  }
  if (m_task_manager != nullptr && m_client != nullptr) {
    TmCall(m_task_manager, belvok::kOpTmUnregisterMessageClass, kBlReleaseClass, reinterpret_cast<uintptr_t>(m_client));
  }
  m_handlers.clear();
}

oru::result_t BaseBelvokMessageReceiverImpl::ReadObjectProperty(belvok::ObjectRef* object, uint32_t* value) {
  if (object == nullptr || value == nullptr) return oru::eInvalidArgument;
  *value = belvok::SystemOperation<belvok::ReadUint32PropertyOp>(object, belvok::kOpReadUint32Property)(
      belvok::SystemOf(object), kPropertyObjectValue);
  return oru::sOk;
}

oru::result_t BaseBelvokMessageReceiverImpl::OnBelvokMessage(belvok::ObjectRef* object, uint32_t message_class,
                                                             uint32_t message_id, belvok::ObjectRef* send_point,
                                                             belvok::ObjectRef*, belvok::ObjectRef*, void* buffer,
                                                             uint32_t* length) {
  if (object == nullptr) return bv_oru::OruResultToBelvokError(kNoCore);
  auto* core = static_cast<BaseBelvokMessageReceiverImpl*>(
      belvok::SystemOperation<belvok::GetPointerPropertyOp>(object, belvok::kOpGetPointerProperty)(
          belvok::SystemOf(object), kPropertyReceiverCore));
  if (core == nullptr) return bv_oru::OruResultToBelvokError(kNoCore);
  cSerializable* parameter =
      length != nullptr && *length == kSerializableLength ? static_cast<cSerializable*>(buffer) : nullptr;
  return core->DispatchMessage(message_class, message_id,
                               static_cast<int64_t>(reinterpret_cast<intptr_t>(send_point)), parameter);
}

oru::result_t BaseBelvokMessageReceiverImpl::DispatchMessage(uint32_t message_class, uint32_t message_id,
                                                             int64_t send_point, cSerializable* parameter) {
  try {
    ORU_TRACE(m_tracer.get(), 700, << "Passing message class: " << Hex(message_class).c_str()
                                   << ", id: " << Hex(message_id).c_str()
                                   << ", sendPoint: " << Hex(static_cast<uint64_t>(send_point)).c_str()
                                   << ", parameter: " << (parameter != nullptr ? parameter->GetSerId() : 0u));
    oru::objptr_t<IMessageHandler> handler;
    bool decides = false;
    {
      std::lock_guard lock(m_lock);
      const auto found = m_handlers.find(message_class);
      if (found != m_handlers.end()) {
        handler = found->second.handler;
        decides = found->second.decides;
      }
      if (message_class == kBlReleaseClass && message_id == kBlReleaseId) {
        ORU_TRACE(m_tracer.get(), 700, << "Cleanup handlers on bl release");
        RemoveAllHandlersLocked();
      }
      if (!handler) {
        ORU_TRACE(m_tracer.get(), 500, << "No handler found");
        return 0;
      }
    }
    oru::vector_t<uint8_t> bytes;
    if (parameter != nullptr) PutToBlob(m_tracer.get(), parameter, &bytes);
    uint8_t decided = 0;
    const oru::result_t rc = handler->OnMessage(message_class, message_id, send_point, &bytes, &decided);
    if (parameter != nullptr) GetFromBlobInto(m_tracer.get(), bytes, parameter);
    ORU_TRACE(m_tracer.get(), 700, << "Result is " << HexValue32(static_cast<uint32_t>(rc)) << ", is decided "
                                   << (decided != 0 ? "yes" : "no"));
    if (oru::Failed(rc)) {
      ORU_TRACE(m_tracer.get(), 300, << "Failed to " << (decides ? "decide" : "process message") << ", rc "
                                     << HexValue32(static_cast<uint32_t>(rc)));
      return bv_oru::OruResultToBelvokError(rc);
    }
    return decided != 0 ? 1 : 0;
  } catch (const oru::ResultCodeException& e) {
    ORU_TRACE(m_tracer.get(), 300, << "Failed to process message, rc " << HexValue32(static_cast<uint32_t>(e.result())));
    return bv_oru::OruResultToBelvokError(e.result());
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Nothing may unwind into the framework's delivery.
    ORU_TRACE(m_tracer.get(), 300, << "Failed to process message, rc " << HexValue32(0x80000040u));
    return bv_oru::OruResultToBelvokError(oru::eUnexpected);
  }
}

}  // namespace ui_bridge
