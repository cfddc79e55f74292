#include "belvok_host/belvok_root.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "belvok_host/host_features.h"
#include "belvok_host/kernel_functions.h"
#include "belvok_host/routing.h"
#include "oru_host/framework/host_tracer.h"
#include "core/public/belvok_object_ops.h"
#include "runtime/result.h"

namespace belvok_host {

namespace {

using oru::result_t;

constexpr result_t kNotFound = oru::eNotFound;

std::atomic<BelvokRoot*> g_current{nullptr};

uintptr_t Word(const void* pointer) noexcept { return reinterpret_cast<uintptr_t>(pointer); }

template <class Fn>
belvok::Operation AsOperation(Fn function) noexcept {
  return reinterpret_cast<belvok::Operation>(function);
}

std::atomic<bool> g_keep_call_records{false};

// Each live root's first import table, which the program reports on.
std::mutex g_import_tables_mutex;
std::map<const BelvokRoot*, const BelvokImportRecord*>& ImportTables() {
  static auto* tables = new std::map<const BelvokRoot*, const BelvokImportRecord*>();
  return *tables;
}

}  // namespace

void WriteTraceLineToStderr(uint32_t level, std::string_view line) { oru_host::WriteTraceLineToStderr(level, line); }

// ---- Tables --------------------------------------------------------------

template <uint32_t Slot>
uintptr_t BelvokRoot::UnsupportedObjectOp(belvok::ObjectRef* self, uintptr_t a0, uintptr_t a1, uintptr_t a2,
                                          uintptr_t a3, uintptr_t a4, uintptr_t a5) {
  return FromObject(self)->CallUnsupported(Table::Object, Slot, self, {a0, a1, a2, a3, a4, a5});
}

template <uint32_t Slot>
uintptr_t BelvokRoot::UnsupportedSystemOp(belvok::SystemRef system, uintptr_t a0, uintptr_t a1, uintptr_t a2,
                                          uintptr_t a3, uintptr_t a4, uintptr_t a5) {
  return FromSystem(system)->CallUnsupported(Table::System, Slot, const_cast<void*>(static_cast<const void*>(system)),
                                             {a0, a1, a2, a3, a4, a5});
}

void BelvokRoot::SetOpHandler(Table table, uint32_t slot, OpHandler handler) {
  std::lock_guard lock(m_mutex);
  if (handler) {
    m_handlers[{table, slot}] = std::move(handler);
  } else {
    m_handlers.erase({table, slot});
  }
}

BelvokRoot::OpHandler BelvokRoot::OpHandlerFor(Table table, uint32_t slot) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_handlers.find({table, slot});
  return it == m_handlers.end() ? OpHandler{} : it->second;
}

uintptr_t BelvokRoot::CallUnsupported(Table table, uint32_t slot, void* self, const Words& args) {
  const OpHandler handler = OpHandlerFor(table, slot);
  if (!handler) {
    Record({table, slot, 0, self, {}});
    return static_cast<uint32_t>(oru::eNotSupported);
  }
  Record({table, slot, 0, self, std::vector<uintptr_t>(args.begin(), args.end())});
  const result_t failure = InjectedFailure(table, slot);
  if (failure != oru::sOk) return static_cast<uint32_t>(failure);
  // Called without the lock: a handler may call back into the root.
  return handler(self, args);
}

template <size_t... Slots>
std::array<belvok::Operation, kTableSlots> BelvokRoot::MakeObjectTable(std::index_sequence<Slots...>) {
  std::array<belvok::Operation, kTableSlots> table{AsOperation(&UnsupportedObjectOp<Slots>)...};
  table[belvok::kOpResolveImports] = AsOperation(&ResolveImports);
  table[belvok::kOpResolveFunction] = AsOperation(&ResolveFunction);
  table[belvok::kOpRegisterClass] = AsOperation(&RegisterClass);
  table[belvok::kOpCreateRecord] = AsOperation(&CreateRecord);
  table[belvok::kOpDestroyRecord] = AsOperation(&DestroyRecord);
  table[belvok::kOpCopyRecord] = AsOperation(&CopyRecord);
  table[belvok::kOpAdoptRecord] = AsOperation(&AdoptRecord);
  return table;
}

template <size_t... Slots>
std::array<belvok::Operation, kTableSlots> BelvokRoot::MakeSystemTable(std::index_sequence<Slots...>) {
  std::array<belvok::Operation, kTableSlots> table{AsOperation(&UnsupportedSystemOp<Slots>)...};
  table[belvok::kOpAlloc] = AsOperation(&Alloc);
  table[belvok::kOpRealloc] = AsOperation(&Realloc);
  table[belvok::kOpFree] = AsOperation(&Free);
  table[belvok::kOpGetHostInterface] = AsOperation(&GetHostInterface);
  table[belvok::kOpSetPointerProperty] = AsOperation(&SetHostInterfaceOp);
  table[belvok::kOpCreateChild] = AsOperation(&CreateChild);
  table[belvok::kOpUnregisterMessageClass] = AsOperation(&UnregisterMessageClass);
  return table;
}

const std::array<belvok::Operation, kTableSlots>& BelvokRoot::ObjectTable() {
  static const auto table = MakeObjectTable(std::make_index_sequence<kTableSlots>());
  return table;
}

const std::array<belvok::Operation, kTableSlots>& BelvokRoot::SystemTable() {
  static const auto table = MakeSystemTable(std::make_index_sequence<kTableSlots>());
  return table;
}

BelvokRoot* BelvokRoot::FromObject(belvok::ObjectRef* self) noexcept {
  return reinterpret_cast<RootRef*>(self)->owner;
}

BelvokRoot* BelvokRoot::FromSystem(belvok::SystemRef system) noexcept {
  return FromObject(belvok::ObjectOfSystem(system));
}

// ---- Life ----------------------------------------------------------------

BelvokRoot::BelvokRoot() : m_trace_sink(&WriteTraceLineToStderr) {
  m_ref.ref.object_table = ObjectTable().data();
  m_ref.ref.system_table = SystemTable().data();
  m_ref.owner = this;
  for (const auto& [id, function] : DefaultKernelFunctions()) m_kernel[Key(id)] = function;
  InstallHostFeatures(*this);
  g_current.store(this, std::memory_order_release);
}

BelvokRoot::~BelvokRoot() {
  {
    std::lock_guard lock(g_import_tables_mutex);
    ImportTables().erase(this);
  }
  BelvokRoot* self = this;
  g_current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

BelvokRoot* BelvokRoot::Current() noexcept { return g_current.load(std::memory_order_acquire); }

// ---- Host-program side ---------------------------------------------------

void BelvokRoot::SetHostLocator(oru::IServiceLocator* locator) {
  SetHostInterface(belvok::kHostServiceLocatorId, locator);
}

void BelvokRoot::SetHostInterface(uint32_t id, void* interface) {
  std::lock_guard lock(m_mutex);
  if (interface == nullptr) {
    m_host_interfaces.erase(id);
  } else {
    m_host_interfaces[id] = interface;
  }
}

void BelvokRoot::SetTraceOutput(uint32_t max_level, TraceSink sink) {
  std::lock_guard lock(m_trace_mutex);
  m_trace_level = max_level;
  m_trace_sink = std::move(sink);
}

void BelvokRoot::SetKernelFunction(belvok::KernelId id, belvok::Operation function) {
  std::lock_guard lock(m_mutex);
  if (function == nullptr) {
    m_kernel.erase(Key(id));
  } else {
    m_kernel[Key(id)] = function;
  }
}

belvok::Operation BelvokRoot::KernelFunction(belvok::KernelId id) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_kernel.find(Key(id));
  return it == m_kernel.end() ? nullptr : it->second;
}

void* BelvokRoot::CreateObject(uint32_t a, uint32_t b, void* context) {
  belvok::ClassCreator creator = nullptr;
  {
    std::lock_guard lock(m_mutex);
    for (const RegisteredClass& entry : m_classes) {
      if (entry.a == a && entry.b == b) creator = entry.creator;
    }
  }
  // Outside the lock: the creator calls back into this root.
  return creator == nullptr ? nullptr : creator(context, Object(), a);
}

void* BelvokRoot::CreateFrameworkObject(uint32_t a, uint32_t b, void* context) {
  void* object = CreateObject(a, b, context);
  if (object != nullptr) AdoptFrameworkObject(*this, static_cast<belvok::FrameworkObjectHead*>(object), Object());
  return object;
}

void* BelvokRoot::HostInterface(uint32_t id) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_host_interfaces.find(id);
  return it == m_host_interfaces.end() ? nullptr : it->second;
}

std::vector<BelvokRoot::RegisteredClass> BelvokRoot::Classes() const {
  std::lock_guard lock(m_mutex);
  return m_classes;
}

std::vector<BelvokRoot::Call> BelvokRoot::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<BelvokRoot::Call> BelvokRoot::Calls(Table table) const {
  std::lock_guard lock(m_mutex);
  std::vector<Call> selected;
  for (const Call& call : m_calls) {
    if (call.table == table) selected.push_back(call);
  }
  return selected;
}

void BelvokRoot::ClearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

void BelvokRoot::FailOperation(Table table, uint32_t slot, result_t result) {
  std::lock_guard lock(m_mutex);
  if (result == oru::sOk) {
    m_failures.erase({table, slot});
  } else {
    m_failures[{table, slot}] = result;
  }
}

result_t BelvokRoot::InjectedFailure(Table table, uint32_t slot) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_failures.find({table, slot});
  return it == m_failures.end() ? oru::sOk : it->second;
}

result_t BelvokRoot::Deliver(belvok::ObjectRef* target, uint32_t message_class, uint32_t message_id,
                             belvok::ObjectRef* object, belvok::ObjectRef* context, belvok::ObjectRef* receive_point,
                             void* buffer, uint32_t* length) {
  return belvok_host::Deliver(m_objects, target, message_class, message_id, object, context, receive_point, buffer,
                              length);
}

void BelvokRoot::KeepCallRecords(bool keep) noexcept { g_keep_call_records.store(keep); }

bool BelvokRoot::KeepsCallRecords() noexcept { return g_keep_call_records.load(); }

const BelvokImportRecord* BelvokRoot::FirstImportTable() const {
  std::lock_guard lock(g_import_tables_mutex);
  const auto found = ImportTables().find(this);
  return found == ImportTables().end() ? nullptr : found->second;
}

void BelvokRoot::Record(Call call) {
  if (!g_keep_call_records.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(m_mutex);
  m_calls.push_back(std::move(call));
}

void BelvokRoot::EmitTrace(uint32_t level, std::string_view line) {
  std::lock_guard lock(m_trace_mutex);
  if (level <= m_trace_level && m_trace_sink) m_trace_sink(level, line);
}

// ---- Object table --------------------------------------------------------

result_t BelvokRoot::ResolveImports(belvok::ObjectRef* self, void* reserved, BelvokImportRecord* table,
                                    uint32_t module_number) {
  BelvokRoot* root = FromObject(self);
  root->Record({Table::Object, belvok::kOpResolveImports, 0, self, {Word(reserved), Word(table), module_number}});
  if (table == nullptr) return oru::eInvalidArgument;
  {
    std::lock_guard lock(g_import_tables_mutex);
    ImportTables().emplace(root, table);
  }
  result_t result = oru::sOk;
  for (BelvokImportRecord* record = table;
       record->target != nullptr || record->module != 0 || record->function != 0; ++record) {
    if (record->target == nullptr) {
      result = oru::eInvalidArgument;
      continue;
    }
    const belvok::Operation function = root->KernelFunction({record->module, record->function});
    *record->target = reinterpret_cast<void*>(function);
    if (function == nullptr) result = kNotFound;
  }
  return result;
}

result_t BelvokRoot::ResolveFunction(belvok::ObjectRef* self, void** target, uint32_t module, uint32_t function,
                                     uint32_t mode) {
  BelvokRoot* root = FromObject(self);
  root->Record({Table::Object, belvok::kOpResolveFunction, 0, self, {Word(target), module, function, mode}});
  if (target == nullptr) return oru::eInvalidArgument;
  const belvok::Operation found = root->KernelFunction({module, function});
  *target = reinterpret_cast<void*>(found);
  return found == nullptr ? kNotFound : oru::sOk;
}

result_t BelvokRoot::RegisterClass(belvok::ObjectRef* self, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                   belvok::ClassCreator creator) {
  BelvokRoot* root = FromObject(self);
  root->Record({Table::Object, belvok::kOpRegisterClass, 0, self,
                {a, b, c, d, reinterpret_cast<uintptr_t>(creator)}});
  if (creator == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(root->m_mutex);
  for (const RegisteredClass& entry : root->m_classes) {
    if (entry.a == a && entry.b == b) return oru::eAlreadyDone;
  }
  root->m_classes.push_back({a, b, c, d, creator});
  return oru::sOk;
}

result_t BelvokRoot::CreateRecord(belvok::ObjectRef* self, uint32_t serid, cSerializable** out) {
  BelvokRoot* root = FromObject(self);
  root->Record({Table::Object, belvok::kOpCreateRecord, 0, self, {serid, Word(out)}});
  const result_t failure = root->InjectedFailure(Table::Object, belvok::kOpCreateRecord);
  if (failure != oru::sOk) {
    if (out != nullptr) *out = nullptr;
    return failure;
  }
  return root->m_records.Create(serid, out);
}

result_t BelvokRoot::DestroyRecord(belvok::ObjectRef* self, cSerializable* record) {
  BelvokRoot* root = FromObject(self);
  root->Record({Table::Object, belvok::kOpDestroyRecord, 0, self, {Word(record)}});
  const result_t failure = root->InjectedFailure(Table::Object, belvok::kOpDestroyRecord);
  if (failure != oru::sOk) return failure;
  return root->m_records.Destroy(record);
}

result_t BelvokRoot::CopyRecord(belvok::ObjectRef* self, cSerializable** holder, const cSerializable* source) {
  BelvokRoot* root = FromObject(self);
  root->Record({Table::Object, belvok::kOpCopyRecord, 0, self, {Word(holder), Word(source)}});
  const result_t failure = root->InjectedFailure(Table::Object, belvok::kOpCopyRecord);
  if (failure != oru::sOk) return failure;
  return root->m_records.Copy(holder, source);
}

result_t BelvokRoot::AdoptRecord(belvok::ObjectRef* self, cSerializable* record) {
  BelvokRoot* root = FromObject(self);
  root->Record({Table::Object, belvok::kOpAdoptRecord, 0, self, {Word(record)}});
  const result_t failure = root->InjectedFailure(Table::Object, belvok::kOpAdoptRecord);
  if (failure != oru::sOk) return failure;
  return root->m_records.Adopt(record);
}

// ---- System table --------------------------------------------------------

result_t BelvokRoot::Alloc(belvok::SystemRef system, void** out, uint32_t size) {
  BelvokRoot* root = FromSystem(system);
  root->Record({Table::System, belvok::kOpAlloc, 0, system, {Word(out), size}});
  if (out == nullptr) return oru::eInvalidArgument;
  *out = root->m_heap.Alloc(size);
  return *out == nullptr ? oru::eOutOfMemory : oru::sOk;
}

result_t BelvokRoot::Realloc(belvok::SystemRef system, void** inout, void* old, uint32_t size) {
  BelvokRoot* root = FromSystem(system);
  root->Record({Table::System, belvok::kOpRealloc, 0, system, {Word(inout), Word(old), size}});
  if (inout == nullptr) return oru::eInvalidArgument;
  if (old != nullptr && !root->m_heap.Owns(old)) {
    *inout = nullptr;
    return oru::eInvalidArgument;
  }
  bool ok = false;
  *inout = root->m_heap.Realloc(old, size, &ok);
  return ok ? oru::sOk : oru::eOutOfMemory;
}

result_t BelvokRoot::Free(belvok::SystemRef system, void* block) {
  BelvokRoot* root = FromSystem(system);
  root->Record({Table::System, belvok::kOpFree, 0, system, {Word(block)}});
  return root->m_heap.Free(block) ? oru::sOk : oru::eInvalidArgument;
}

void* BelvokRoot::GetHostInterface(belvok::SystemRef system, uint32_t id) {
  BelvokRoot* root = FromSystem(system);
  root->Record({Table::System, belvok::kOpGetHostInterface, 0, system, {id}});
  if (root->InjectedFailure(Table::System, belvok::kOpGetHostInterface) != oru::sOk) return nullptr;
  std::lock_guard lock(root->m_mutex);
  const auto it = root->m_host_interfaces.find(id);
  return it == root->m_host_interfaces.end() ? nullptr : it->second;
}

result_t BelvokRoot::SetHostInterfaceOp(belvok::SystemRef system, uint32_t id, void* value) {
  BelvokRoot* root = FromSystem(system);
  root->Record({Table::System, belvok::kOpSetPointerProperty, 0, system, {id, Word(value)}});
  const result_t failure = root->InjectedFailure(Table::System, belvok::kOpSetPointerProperty);
  if (failure != oru::sOk) return failure;
  root->SetHostInterface(id, value);
  return oru::sOk;
}

// ---- Children ------------------------------------------------------------

result_t BelvokRoot::CreateChild(belvok::SystemRef system, belvok::ObjectRef* parent, belvok::ObjectRef** out,
                                 uint32_t interface, uint32_t reserved1, uint32_t reserved2) {
  BelvokRoot* root = FromSystem(system);
  root->Record({Table::System, belvok::kOpCreateChild, 0, system,
                {Word(parent), Word(out), interface, reserved1, reserved2}});
  const result_t failure = root->InjectedFailure(Table::System, belvok::kOpCreateChild);
  if (failure != oru::sOk) {
    if (out != nullptr) *out = nullptr;
    return failure;
  }
  return root->m_objects.CreateChild(parent, out, interface, reserved1);
}

result_t BelvokRoot::UnregisterMessageClass(belvok::SystemRef system, uint32_t message_class,
                                            belvok::ObjectRef* target) {
  BelvokRoot* root = FromSystem(system);
  root->Record({Table::System, belvok::kOpUnregisterMessageClass, 0, system, {message_class, Word(target)}});
  const result_t failure = root->InjectedFailure(Table::System, belvok::kOpUnregisterMessageClass);
  if (failure != oru::sOk) return failure;
  return root->m_objects.UnregisterEverywhere(message_class, target);
}

}  // namespace belvok_host
