#include "belvok_host/belvok_objects.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>

#include "belvok_host/belvok_root.h"
#include "core/public/bl_core_object.h"
#include "runtime/result.h"
#include "statistics/public/belvok_structure_operations.h"
#include "ui_bridge/public/belvok_client_object.h"

namespace belvok_host {

namespace {

using belvok::ObjectRef;
using belvok::SystemRef;
using oru::result_t;

uintptr_t Word(const void* pointer) noexcept { return reinterpret_cast<uintptr_t>(pointer); }

template <class Fn>
belvok::Operation AsOperation(Fn function) noexcept {
  return reinterpret_cast<belvok::Operation>(function);
}

constexpr result_t kBufferTooSmall = static_cast<result_t>(0x80000044);
constexpr result_t kOutOfMemory = static_cast<result_t>(0x80000041);

// An operation of the first table of a class's block.
template <class Fn>
Fn ClientOperation(void* client, uint32_t slot) noexcept {
  return reinterpret_cast<Fn>((*static_cast<const belvok::Operation* const*>(client))[slot]);
}

}  // namespace

struct ChildObjects::Receiver {
  struct Ref {
    ObjectRef ref;
    Receiver* owner;
  };
  static_assert(std::is_standard_layout_v<Ref>);

  Ref ref{};
  ChildObjects* table = nullptr;
  ObjectRef* parent = nullptr;
  uint32_t kind = 0;
  uint32_t interface = belvok::kInterfaceMessageReceiver;
  // A data object's bytes and its locks.
  std::vector<uint8_t> data;
  uint32_t locks = 0;
  bool finished = false;
  bool closed = false;
  std::map<uint32_t, void*> properties;
  // The block of the class registered for the receiver's kind, which then
  // keeps the properties; null when none is.
  void* client = nullptr;
  std::vector<std::thread::id> running;  // one element per callback under way

  // A property as one word, through the class's block or from the map.
  result_t Read(uint32_t id, void* buffer, uint32_t size, uint32_t* needed) const {
    if (client != nullptr) {
      return ClientOperation<belvok::ClientGetPropertyOp>(client, belvok::kClientOpGetProperty)(client, id, buffer,
                                                                                                size, needed);
    }
    if (needed != nullptr) *needed = sizeof(void*);
    if (buffer == nullptr || size < sizeof(void*)) return kBufferTooSmall;
    const auto found = properties.find(id);
    void* value = found == properties.end() ? nullptr : found->second;
    std::memcpy(buffer, &value, sizeof value);
    return oru::sOk;
  }
  void* PointerProperty(uint32_t id) const {
    void* value = nullptr;
    return Read(id, &value, sizeof value, nullptr) == oru::sOk ? value : nullptr;
  }
};

// ---- Tables --------------------------------------------------------------

template <uint32_t Slot>
result_t ChildObjects::UnsupportedObjectOp(ObjectRef* self) {
  Receiver* receiver = reinterpret_cast<Receiver::Ref*>(self)->owner;
  receiver->table->m_root.Record({BelvokRoot::Table::Object, Slot, 0, self, {}});
  return oru::eNotSupported;
}

template <uint32_t Slot>
result_t ChildObjects::UnsupportedSystemOp(SystemRef system) {
  FromSystem(system)->table->m_root.Record({BelvokRoot::Table::System, Slot, 0, system, {}});
  return oru::eNotSupported;
}

const belvok::Operation* ChildObjects::ObjectTableOps() {
  static const auto table = []<size_t... Slots>(std::index_sequence<Slots...>) {
    return std::array<belvok::Operation, kTableSlots>{AsOperation(&UnsupportedObjectOp<Slots>)...};
  }(std::make_index_sequence<kTableSlots>());
  return table.data();
}

const belvok::Operation* ChildObjects::SystemTableOps() {
  static const auto table = []<size_t... Slots>(std::index_sequence<Slots...>) {
    std::array<belvok::Operation, kTableSlots> ops{AsOperation(&UnsupportedSystemOp<Slots>)...};
    ops[belvok::kOpFinishCreation] = AsOperation(&FinishCreation);
    ops[belvok::kOpClose] = AsOperation(&Close);
    ops[belvok::kOpRegisterMessageClass] = AsOperation(&Register);
    ops[belvok::kOpUnregisterMessageClass] = AsOperation(&Unregister);
    ops[belvok::kOpGetPointerProperty] = AsOperation(&GetProperty);
    ops[belvok::kOpReadUint32Property] = AsOperation(&ReadUint32Property);
    ops[belvok::kOpLockObjectData] = AsOperation(&LockData);
    ops[belvok::kOpUnlockObjectData] = AsOperation(&UnlockData);
    ops[belvok::kOpCompareStringObject] = AsOperation(&CompareString);
    ops[belvok::kOpReadSizedProperty] = AsOperation(&ReadSizedProperty);
    ops[belvok::kOpSetPointerProperty] = AsOperation(&SetProperty);
    ops[belvok::kOpReadPropertyInto] = AsOperation(&ReadPropertyInto);
    ops[belvok::kOpSendSystemMessage] = AsOperation(&SendSystemMessage);
    return ops;
  }(std::make_index_sequence<kTableSlots>());
  return table.data();
}

ChildObjects::Receiver* ChildObjects::FromSystem(SystemRef system) noexcept {
  return reinterpret_cast<Receiver::Ref*>(belvok::ObjectOfSystem(system))->owner;
}

result_t ChildObjects::RecordCall(SystemRef system, uint32_t slot, std::vector<uintptr_t> args) {
  BelvokRoot& root = FromSystem(system)->table->m_root;
  root.Record({BelvokRoot::Table::System, slot, 0, system, std::move(args)});
  return root.InjectedFailure(BelvokRoot::Table::System, slot);
}

// ---- Life ----------------------------------------------------------------

ChildObjects::ChildObjects(BelvokRoot& root) : m_root(root) {}

ChildObjects::~ChildObjects() {
  std::lock_guard lock(m_mutex);
  m_registrations.clear();
  for (const auto& r : m_receivers) {
    if (r->client != nullptr) m_root.Heap().Free(r->client);
    r->client = nullptr;
  }
  m_receivers.clear();
}

result_t ChildObjects::CreateChild(ObjectRef* parent, ObjectRef** out, uint32_t interface, uint32_t kind) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  if (interface != belvok::kInterfaceMessageReceiver && interface != belvok::kInterfaceStringObject &&
      interface != belvok::kInterfaceDataObject) {
    return oru::eNotImplemented;
  }
  auto receiver = std::make_shared<Receiver>();
  receiver->ref.ref.object_table = ObjectTableOps();
  receiver->ref.ref.system_table = SystemTableOps();
  receiver->ref.owner = receiver.get();
  receiver->table = this;
  receiver->parent = parent;
  receiver->kind = kind;
  receiver->interface = interface;
  if (interface == belvok::kInterfaceMessageReceiver && kind != 0) {
    for (const auto& c : m_root.Classes()) {
      if (c.a != belvok::kInterfaceMessageReceiver || c.b != kind || c.creator == nullptr) continue;
      receiver->client = c.creator(nullptr, m_root.Object(), belvok::kInterfaceMessageReceiver);
      if (receiver->client == nullptr) return kOutOfMemory;
      break;
    }
  }
  std::lock_guard lock(m_mutex);
  m_receivers.push_back(receiver);
  *out = &receiver->ref.ref;
  return oru::sOk;
}

// ---- Receiver operations -------------------------------------------------

result_t ChildObjects::FinishCreation(SystemRef system) {
  const result_t failure = RecordCall(system, belvok::kOpFinishCreation, {});
  if (failure != oru::sOk) return failure;
  Receiver* receiver = FromSystem(system);
  std::lock_guard lock(receiver->table->m_mutex);
  receiver->finished = true;
  return oru::sOk;
}

result_t ChildObjects::Close(SystemRef system) {
  const result_t failure = RecordCall(system, belvok::kOpClose, {});
  if (failure != oru::sOk) return failure;
  Receiver* receiver = FromSystem(system);
  ChildObjects& table = *receiver->table;
  // Keeps the memory until the lock is gone; deliveries under way hold
  // their own share.
  std::shared_ptr<Receiver> hold;
  std::unique_lock lock(table.m_mutex);
  const auto found = std::find_if(table.m_receivers.begin(), table.m_receivers.end(),
                                  [&](const auto& r) { return r.get() == receiver; });
  if (found == table.m_receivers.end()) return oru::eInvalidArgument;
  hold = *found;
  table.m_receivers.erase(found);
  receiver->closed = true;
  table.EndLocked([&](const Registration& r) { return r.receiver.get() == receiver; });
  const std::thread::id self = std::this_thread::get_id();
  // A close from inside one of its own callbacks cannot wait for that one.
  table.m_idle.wait(lock, [&] {
    return std::all_of(receiver->running.begin(), receiver->running.end(),
                       [&](std::thread::id id) { return id == self; });
  });
  // The class's block was made from the root's heap; nothing reads it after
  // the close.
  if (receiver->client != nullptr && receiver->running.empty()) {
    table.m_root.Heap().Free(receiver->client);
    receiver->client = nullptr;
  }
  return oru::sOk;
}

result_t ChildObjects::Register(SystemRef system, uint32_t message_class, uint32_t kind, ObjectRef* target,
                               uint32_t reserved1, uint32_t reserved2, uint32_t reserved3, uint32_t reserved4) {
  const result_t failure = RecordCall(system, belvok::kOpRegisterMessageClass,
                                      {message_class, kind, Word(target), reserved1, reserved2, reserved3, reserved4});
  if (failure != oru::sOk) return failure;
  Receiver* receiver = FromSystem(system);
  ChildObjects& table = *receiver->table;
  std::lock_guard lock(table.m_mutex);
  for (const auto& registration : table.m_registrations) {
    // Registering again keeps the place and takes the new kind.
    if (registration->receiver.get() == receiver && registration->message_class == message_class &&
        registration->target == target) {
      registration->kind = kind;
      return oru::sOk;
    }
  }
  std::shared_ptr<Receiver> shared;
  for (const auto& r : table.m_receivers) {
    if (r.get() == receiver) shared = r;
  }
  if (shared == nullptr) return oru::eInvalidArgument;
  table.m_registrations.push_back(std::make_shared<Registration>(
      Registration{std::move(shared), &receiver->ref.ref, message_class, kind, target, true}));
  return oru::sOk;
}

result_t ChildObjects::Unregister(SystemRef system, uint32_t message_class, ObjectRef* target) {
  const result_t failure = RecordCall(system, belvok::kOpUnregisterMessageClass, {message_class, Word(target)});
  if (failure != oru::sOk) return failure;
  Receiver* receiver = FromSystem(system);
  ChildObjects& table = *receiver->table;
  std::lock_guard lock(table.m_mutex);
  const size_t ended = table.EndLocked([&](const Registration& r) {
    return r.receiver.get() == receiver && r.message_class == message_class && r.target == target;
  });
  return ended != 0 ? oru::sOk : oru::eNotFound;
}

void* ChildObjects::GetProperty(SystemRef system, uint32_t id) {
  if (RecordCall(system, belvok::kOpGetPointerProperty, {id}) != oru::sOk) return nullptr;
  Receiver* receiver = FromSystem(system);
  std::lock_guard lock(receiver->table->m_mutex);
  return receiver->PointerProperty(id);
}

result_t ChildObjects::SendSystemMessage(SystemRef system, uint32_t message_class, uint32_t message_id,
                                         ObjectRef* context, void* buffer, uint32_t* length) {
  const result_t failure = RecordCall(system, belvok::kOpSendSystemMessage,
                                      {message_class, message_id, Word(context), Word(buffer), Word(length)});
  if (failure != oru::sOk) return failure;
  Receiver* receiver = FromSystem(system);
  ChildObjects& table = *receiver->table;
  belvok::ReceiveCallback callback = nullptr;
  {
    std::lock_guard lock(table.m_mutex);
    if (receiver->closed || !receiver->finished) return oru::eNotSupported;
    callback = reinterpret_cast<belvok::ReceiveCallback>(receiver->PointerProperty(belvok::kPropertyReceiveCallback));
    if (callback == nullptr) return oru::sOk;
    // A close waits for this delivery, as for a routed one.
    receiver->running.push_back(std::this_thread::get_id());
  }
  struct Leave {
    ChildObjects& table;
    Receiver* receiver;
    ~Leave() {
      {
        std::lock_guard lock(table.m_mutex);
        auto& running = receiver->running;
        const auto mine = std::find(running.begin(), running.end(), std::this_thread::get_id());
        if (mine != running.end()) running.erase(mine);
      }
      table.m_idle.notify_all();
    }
  } leave{table, receiver};
  ObjectRef* self = &receiver->ref.ref;
  return callback(self, message_class, message_id, self, context, self, buffer, length);
}

uint32_t ChildObjects::ReadUint32Property(SystemRef system, uint32_t id) {
  if (RecordCall(system, belvok::kOpReadUint32Property, {id}) != oru::sOk) return 0;
  Receiver* receiver = FromSystem(system);
  std::lock_guard lock(receiver->table->m_mutex);
  if (receiver->client != nullptr) {
    uint32_t value = 0;
    return receiver->Read(id, &value, sizeof value, nullptr) == oru::sOk ? value : 0;
  }
  const auto found = receiver->properties.find(id);
  return found == receiver->properties.end() ? 0 : static_cast<uint32_t>(Word(found->second));
}

result_t ChildObjects::ReadPropertyInto(SystemRef system, uint32_t id, void* buffer, uint32_t size,
                                        uint32_t* needed) {
  const result_t failure = RecordCall(system, belvok::kOpReadPropertyInto, {id, size});
  if (failure != oru::sOk) return failure;
  Receiver* receiver = FromSystem(system);
  std::lock_guard lock(receiver->table->m_mutex);
  return receiver->Read(id, buffer, size, needed);
}

result_t ChildObjects::ReadSizedProperty(SystemRef system, uint32_t id, void* buffer, uint32_t size) {
  const result_t failure = RecordCall(system, belvok::kOpReadSizedProperty, {id, Word(buffer), size});
  if (failure != oru::sOk) return failure;
  if (buffer == nullptr || (size != sizeof(uint32_t) && size != sizeof(uint64_t))) return oru::eInvalidArgument;
  Receiver* receiver = FromSystem(system);
  std::lock_guard lock(receiver->table->m_mutex);
  // A client's block keeps its own properties, each of its own size.
  if (receiver->client != nullptr) return receiver->Read(id, buffer, size, nullptr);
  const auto found = receiver->properties.find(id);
  if (found == receiver->properties.end()) return oru::eNotFound;
  const uint64_t value = Word(found->second);
  if (size == sizeof(uint32_t)) {
    const auto low = static_cast<uint32_t>(value);
    std::memcpy(buffer, &low, size);
  } else {
    std::memcpy(buffer, &value, size);
  }
  return oru::sOk;
}

result_t ChildObjects::SetProperty(SystemRef system, uint32_t id, void* value) {
  const result_t failure = RecordCall(system, belvok::kOpSetPointerProperty, {id, Word(value)});
  if (failure != oru::sOk) return failure;
  Receiver* receiver = FromSystem(system);
  std::lock_guard lock(receiver->table->m_mutex);
  if (receiver->client != nullptr) {
    return ClientOperation<belvok::ClientSetPropertyOp>(receiver->client, belvok::kClientOpSetProperty)(
        receiver->client, id, &value, sizeof value);
  }
  if (value == nullptr) {
    receiver->properties.erase(id);
  } else {
    receiver->properties[id] = value;
  }
  return oru::sOk;
}

// ---- Registrations -------------------------------------------------------

size_t ChildObjects::EndLocked(const std::function<bool(const Registration&)>& ends) {
  size_t ended = 0;
  for (const auto& r : m_registrations) {
    if (ends(*r)) {
      r->active = false;
      ++ended;
    }
  }
  std::erase_if(m_registrations, [](const auto& r) { return !r->active; });
  return ended;
}

result_t ChildObjects::UnregisterEverywhere(uint32_t message_class, ObjectRef* target) {
  std::lock_guard lock(m_mutex);
  const size_t ended =
      EndLocked([&](const Registration& r) { return r.message_class == message_class && r.target == target; });
  return ended != 0 ? oru::sOk : oru::eNotFound;
}

std::vector<std::shared_ptr<ChildObjects::Registration>> ChildObjects::Route(ObjectRef* target,
                                                                           uint32_t message_class) const {
  std::lock_guard lock(m_mutex);
  std::vector<std::shared_ptr<Registration>> route;
  for (const auto& r : m_registrations) {
    if (r->target == target && r->message_class == message_class) route.push_back(r);
  }
  return route;
}

belvok::ReceiveCallback ChildObjects::Enter(const Registration& registration, uint32_t* kind) {
  std::lock_guard lock(m_mutex);
  Receiver& receiver = *registration.receiver;
  if (!registration.active || receiver.closed || !receiver.finished) return nullptr;
  void* callback = receiver.PointerProperty(belvok::kPropertyReceiveCallback);
  if (callback == nullptr) return nullptr;
  receiver.running.push_back(std::this_thread::get_id());
  *kind = registration.kind;
  return reinterpret_cast<belvok::ReceiveCallback>(callback);
}

void ChildObjects::Leave(const Registration& registration) {
  {
    std::lock_guard lock(m_mutex);
    auto& running = registration.receiver->running;
    const auto mine = std::find(running.begin(), running.end(), std::this_thread::get_id());
    if (mine != running.end()) running.erase(mine);
  }
  m_idle.notify_all();
}

// ---- Inspection ----------------------------------------------------------

std::shared_ptr<ChildObjects::Receiver> ChildObjects::FindLocked(const ObjectRef* receiver) const {
  for (const auto& r : m_receivers) {
    if (&r->ref.ref == receiver) return r;
  }
  return nullptr;
}

std::vector<ObjectRef*> ChildObjects::Receivers() const {
  std::lock_guard lock(m_mutex);
  std::vector<ObjectRef*> receivers;
  for (const auto& r : m_receivers) receivers.push_back(&r->ref.ref);
  return receivers;
}

bool ChildObjects::IsFinished(const ObjectRef* receiver) const {
  std::lock_guard lock(m_mutex);
  const auto found = FindLocked(receiver);
  return found != nullptr && found->finished;
}

result_t ChildObjects::LockData(SystemRef system, const void** data) {
  const result_t failure = RecordCall(system, belvok::kOpLockObjectData, {Word(data)});
  if (failure != oru::sOk) return failure;
  if (data == nullptr) return oru::eInvalidArgument;
  Receiver* receiver = FromSystem(system);
  std::lock_guard lock(receiver->table->m_mutex);
  if (receiver->interface != belvok::kInterfaceDataObject) return oru::eNotSupported;
  ++receiver->locks;
  *data = receiver->data.data();
  return oru::sOk;
}

result_t ChildObjects::UnlockData(SystemRef system) {
  const result_t failure = RecordCall(system, belvok::kOpUnlockObjectData, {});
  if (failure != oru::sOk) return failure;
  Receiver* receiver = FromSystem(system);
  std::lock_guard lock(receiver->table->m_mutex);
  if (receiver->interface != belvok::kInterfaceDataObject || receiver->locks == 0) return oru::eUnexpected;
  --receiver->locks;
  return oru::sOk;
}

result_t ChildObjects::CompareString(SystemRef system, ObjectRef* other) {
  const result_t failure = RecordCall(system, belvok::kOpCompareStringObject, {Word(other)});
  if (failure != oru::sOk) return failure;
  Receiver* receiver = FromSystem(system);
  ChildObjects& table = *receiver->table;
  std::lock_guard lock(table.m_mutex);
  const std::shared_ptr<Receiver> that = table.FindLocked(other);
  if (receiver->interface != belvok::kInterfaceStringObject || that == nullptr ||
      that->interface != belvok::kInterfaceStringObject) {
    return oru::eInvalidArgument;
  }
  const auto text = [](const Receiver& r) {
    const auto* string = static_cast<const cStringObj*>(r.PointerProperty(belvok::kPropertyStringObjectText));
    return string == nullptr || string->data == nullptr ? std::u16string()
                                                        : std::u16string(string->data, string->length);
  };
  return text(*receiver) == text(*that) ? oru::sOk : oru::sFalse;
}

result_t ChildObjects::InterfaceOf(const ObjectRef* object, uint32_t* interface) const {
  std::lock_guard lock(m_mutex);
  const auto found = FindLocked(object);
  if (found == nullptr) return oru::eInvalidArgument;
  *interface = found->interface;
  return oru::sOk;
}

result_t ChildObjects::SetData(ObjectRef* object, std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  const auto found = FindLocked(object);
  if (found == nullptr || found->interface != belvok::kInterfaceDataObject) return oru::eInvalidArgument;
  if (found->locks != 0) return oru::eAccessDenied;
  found->data = std::move(bytes);
  found->properties[belvok::kPropertyDataSize] = reinterpret_cast<void*>(static_cast<uintptr_t>(found->data.size()));
  return oru::sOk;
}

uint32_t ChildObjects::KindOf(const ObjectRef* receiver) const {
  std::lock_guard lock(m_mutex);
  const auto found = FindLocked(receiver);
  return found == nullptr ? 0 : found->kind;
}

void* ChildObjects::Property(const ObjectRef* receiver, uint32_t id) const {
  std::lock_guard lock(m_mutex);
  const auto found = FindLocked(receiver);
  if (found == nullptr) return nullptr;
  return found->PointerProperty(id);
}

std::vector<ChildObjects::RegistrationInfo> ChildObjects::Registrations() const {
  std::lock_guard lock(m_mutex);
  std::vector<RegistrationInfo> infos;
  for (const auto& r : m_registrations) infos.push_back({r->object, r->message_class, r->kind, r->target});
  return infos;
}

}  // namespace belvok_host
