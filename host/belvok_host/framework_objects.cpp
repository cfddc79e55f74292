/*
 * Routes operations on framework and host objects to the BelvokRoot behind them. An implemented
 * system operation finds its root through the words in the object's head, records the call and
 * takes any injected failure before it turns to the root's heap, services or interfaces. A
 * HostObject does the same for its object table, then runs a handler and counts the call, which
 * wakes waiters. The last functions go the other way and call the core through an object's primary
 * table. AdoptFrameworkObject or the HostObject constructor must fill a head before a system
 * operation runs on it.
 */
#include "belvok_host/framework_objects.h"

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/root_services.h"
#include "runtime/result.h"

namespace belvok_host {

namespace {

using belvok::FrameworkObjectHead;
using belvok::ObjectRef;
using belvok::SystemRef;
using oru::result_t;
using Table = BelvokRoot::Table;

uintptr_t Word(const void* pointer) noexcept { return reinterpret_cast<uintptr_t>(pointer); }

template <class Fn>
belvok::Operation AsOperation(Fn function) noexcept {
  return reinterpret_cast<belvok::Operation>(function);
}

FrameworkObjectHead* HeadOfSystem(SystemRef system) noexcept {
  return belvok::HeadOfRef(belvok::ObjectOfSystem(system));
}

// Records the call and answers the failure the root injects for the slot.
result_t RecordSystemCall(SystemRef system, uint32_t slot, std::vector<uintptr_t> args) {
  BelvokRoot& root = *RootOfFrameworkSystem(system);
  // Recorded first, so that a call made to fail still shows in the record.
  root.Record({Table::System, slot, 0, system, std::move(args)});
  return root.InjectedFailure(Table::System, slot);
}

// An operation is not told its slot number, so each slot gets its own instance with the number
// built in.
template <uint32_t Slot>
uintptr_t UnsupportedSystemOp(SystemRef system, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                              uintptr_t a4, uintptr_t a5) {
  return RootOfFrameworkSystem(system)->CallUnsupported(
      Table::System, Slot, const_cast<void*>(static_cast<const void*>(system)), {a0, a1, a2, a3, a4, a5});
}

result_t SendSystemMessage(SystemRef system, uint32_t message_class, uint32_t message_id, ObjectRef* context,
                           void* buffer, uint32_t* length) {
  const result_t failure = RecordSystemCall(system, belvok::kOpSendSystemMessage,
                                            {message_class, message_id, Word(context), Word(buffer), Word(length)});
  // The text takes 36 characters and a terminator: 17 up to the first 0x, 8 digits, 3 for /0x and
  // 8 digits.
  char line[64];
  std::snprintf(line, sizeof line, "system message 0x%08x/0x%08x", message_class, message_id);
  BelvokRoot& root = *RootOfFrameworkSystem(system);
  root.EmitTrace(700, line);
  // The trace comes out even for a failed call, but an injected failure keeps the handler from
  // running.
  if (failure != oru::sOk) return failure;
  // A message the host gave a handler is answered by it, whoever sent it.
  if (const std::shared_ptr<RootServices> services = RootServicesOf(root)) {
    if (const std::function<int32_t()> handler = services->SystemMessage(message_class, message_id)) return handler();
  }
  return failure;
}

result_t Alloc(SystemRef system, void** out, uint32_t size) {
  const result_t failure = RecordSystemCall(system, belvok::kOpAlloc, {Word(out), size});
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  if (failure != oru::sOk) return failure;
  *out = RootOfFrameworkSystem(system)->Heap().Alloc(size);
  return *out == nullptr ? oru::eOutOfMemory : oru::sOk;
}

result_t Realloc(SystemRef system, void** inout, void* old, uint32_t size) {
  const result_t failure = RecordSystemCall(system, belvok::kOpRealloc, {Word(inout), Word(old), size});
  if (inout == nullptr) return oru::eInvalidArgument;
  // Only the out pointer is cleared; the block at old stays live and still has to be freed.
  if (failure != oru::sOk) {
    *inout = nullptr;
    return failure;
  }
  CountingHeap& heap = RootOfFrameworkSystem(system)->Heap();
  // The heap reports an unknown block and a refusal alike, as ok false; asking Owns first keeps
  // them apart as eInvalidArgument and eOutOfMemory.
  if (old != nullptr && !heap.Owns(old)) {
    *inout = nullptr;
    return oru::eInvalidArgument;
  }
  // A null block is not proof of failure: size 0 frees old and gives null with ok true.
  bool ok = false;
  *inout = heap.Realloc(old, size, &ok);
  return ok ? oru::sOk : oru::eOutOfMemory;
}

result_t Free(SystemRef system, void* block) {
  const result_t failure = RecordSystemCall(system, belvok::kOpFree, {Word(block)});
  if (failure != oru::sOk) return failure;
  return RootOfFrameworkSystem(system)->Heap().Free(block) ? oru::sOk : oru::eInvalidArgument;
}

void* GetHostInterface(SystemRef system, uint32_t id) {
  // The operation answers a pointer, so an injected failure can only show as null.
  if (RecordSystemCall(system, belvok::kOpGetHostInterface, {id}) != oru::sOk) return nullptr;
  return RootOfFrameworkSystem(system)->HostInterface(id);
}

}  // namespace

// ---- Framework objects ---------------------------------------------------

const belvok::Operation* FrameworkSystemTable() noexcept {
  // One table serves the objects of different roots, because the operations find the root in the
  // head and not in the table.
  static const auto table = []<size_t... Slots>(std::index_sequence<Slots...>) {
    std::array<belvok::Operation, kTableSlots> ops{AsOperation(&UnsupportedSystemOp<Slots>)...};
    ops[belvok::kOpSendSystemMessage] = AsOperation(&SendSystemMessage);
    ops[belvok::kOpAlloc] = AsOperation(&Alloc);
    ops[belvok::kOpRealloc] = AsOperation(&Realloc);
    ops[belvok::kOpFree] = AsOperation(&Free);
    ops[belvok::kOpGetHostInterface] = AsOperation(&GetHostInterface);
    return ops;
  }
  (std::make_index_sequence<kTableSlots>());
  return table.data();
}

void AdoptFrameworkObject(BelvokRoot& root, FrameworkObjectHead* head, ObjectRef* parent) noexcept {
  // Each system operation reads word 0 to find its root, so the root must outlive the use of the
  // object.
  head->framework_words[0] = &root;
  head->framework_words[1] = parent;
  head->ref.system_table = FrameworkSystemTable();
}

BelvokRoot* RootOfFrameworkSystem(SystemRef system) noexcept {
  return static_cast<BelvokRoot*>(HeadOfSystem(system)->framework_words[0]);
}

// ---- Host objects --------------------------------------------------------

HostObject::HostObject(BelvokRoot& root, std::string name) : m_root(root), m_name(std::move(name)) {
  m_head.framework_words[0] = &root;
  // FromRef gets the object back from this word. It is the object's own address, which a copy
  // would leave wrong.
  m_head.framework_words[1] = this;
  m_head.ref.object_table = ObjectTable();
  m_head.ref.system_table = FrameworkSystemTable();
}

HostObject* HostObject::FromRef(ObjectRef* self) noexcept {
  return static_cast<HostObject*>(belvok::HeadOfRef(self)->framework_words[1]);
}

template <uint32_t Slot>
uintptr_t HostObject::Operation(ObjectRef* self, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                uintptr_t a4, uintptr_t a5) {
  return FromRef(self)->Called(Slot, {a0, a1, a2, a3, a4, a5});
}

void HostObject::SetHandler(uint32_t slot, Handler handler) {
  std::lock_guard lock(m_channel->mutex);
  if (handler) {
    m_handlers[slot] = std::move(handler);
  } else {
    m_handlers.erase(slot);
  }
}

const belvok::Operation* HostObject::ObjectTable() {
  static const auto table = []<size_t... Slots>(std::index_sequence<Slots...>) {
    return std::array<belvok::Operation, kTableSlots>{AsOperation(&Operation<Slots>)...};
  }
  (std::make_index_sequence<kTableSlots>());
  return table.data();
}

uintptr_t HostObject::Called(uint32_t slot, const Words& args) {
  m_root.Record({Table::Object, slot, 0, Ref(), std::vector<uintptr_t>(args.begin(), args.end())});
  const result_t failure = m_root.InjectedFailure(Table::Object, slot);
  Handler handler;
  {
    // The handler is copied out, so SetHandler may replace or erase it while this call still runs
    // the old one.
    std::lock_guard lock(m_channel->mutex);
    const auto it = m_handlers.find(slot);
    if (it != m_handlers.end()) handler = it->second;
  }
  // The handler runs before the call is counted, so that a waiter sees its
  // effects, and without the lock, so that it may call back.
  const uintptr_t answer = failure != oru::sOk || !handler ? uintptr_t{static_cast<uint32_t>(failure)} : handler(args);
  {
    // Calls that failed by injection or had no handler count too.
    std::lock_guard lock(m_channel->mutex);
    ++m_counts[slot];
  }
  m_channel->cv.notify_all();
  return answer;
}

size_t HostObject::CallCount(uint32_t slot) const {
  std::lock_guard lock(m_channel->mutex);
  const auto it = m_counts.find(slot);
  return it == m_counts.end() ? 0 : it->second;
}

bool HostObject::WaitForCalls(uint32_t slot, size_t count, win32::DWORD timeout_ms) const {
  std::unique_lock lock(m_channel->mutex);
  // Calls made before the wait count as well, and a higher number also satisfies it: 3 calls
  // answer a wait for 2.
  return win32::GetClock().WaitUntil(m_channel, lock, timeout_ms, [&] {
    const auto it = m_counts.find(slot);
    return it != m_counts.end() && it->second >= count;
  });
}

// ---- Calling the core ----------------------------------------------------

oru::result_t CallCoreOperation(void* object, uint32_t slot) {
  // The pointer must be the address of the FrameworkObjectHead itself, because the cast adjusts
  // nothing.
  auto* head = static_cast<FrameworkObjectHead*>(object);
  return reinterpret_cast<belvok::CoreOp>(head->primary_table[slot])(head);
}

oru::result_t CallCoreDelete(void* object, uint32_t flags) {
  auto* head = static_cast<FrameworkObjectHead*>(object);
  return reinterpret_cast<belvok::CoreDeleteOp>(head->primary_table[belvok::kCoreOpDelete])(head, flags);
}

oru::result_t SetCoreProperty(void* object, uint32_t id, uintptr_t value) {
  auto* head = static_cast<FrameworkObjectHead*>(object);
  // The buffer points at the parameter itself, so the word is valid only until this function
  // returns.
  belvok::PropertyBuffer buffer{&value, sizeof value, 0, belvok::PropertyBuffer::kSet};
  auto op = reinterpret_cast<belvok::CoreAccessPropertyOp>(head->primary_table[belvok::kCoreOpAccessProperty]);
  return op(head, id, &buffer);
}

oru::result_t GetCoreProperty(void* object, uint32_t id, uintptr_t* value) {
  auto* head = static_cast<FrameworkObjectHead*>(object);
  // The buffer points straight at the caller's word, which keeps its content if the operation
  // writes nothing.
  belvok::PropertyBuffer buffer{value, sizeof *value, 0, belvok::PropertyBuffer::kGet};
  auto op = reinterpret_cast<belvok::CoreAccessPropertyOp>(head->primary_table[belvok::kCoreOpAccessProperty]);
  return op(head, id, &buffer);
}

belvok::ObjectRef* FrameworkRef(void* object) noexcept { return &static_cast<FrameworkObjectHead*>(object)->ref; }

}  // namespace belvok_host
