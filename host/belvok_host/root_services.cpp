/*
 * Gives a root its plug-in, expansion, field record and object creation slots. InstallRootServices
 * makes one RootServices, captures it in the slot handlers and lists it under the root's address,
 * so that RootServicesOf can hand the same tables to code that fills them. A call arrives as raw
 * argument words: the system slots' handlers first check that they were called on the root, then a
 * helper casts the words, looks up the key and answers a result code. Each call looks its key up
 * anew, so entries added after installation take effect at once.
 */
#include "belvok_host/root_services.h"

#include <functional>
#include <string>

#include "belvok_host/belvok_root.h"
#include "belvok_host/kernel_functions.h"
#include "core/public/belvok_object_ops.h"
#include "core/public/belvok_root_services.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/serializable.h"
#include "runtime/service_locator.h"

namespace belvok_host {

namespace {

using oru::result_t;
using Table = BelvokRoot::Table;
using Words = BelvokRoot::Words;

// Widens through uint32_t so that a negative code is not sign-extended: in a 64-bit word
// 0x80000042 is answered as 0x0000000080000042, not 0xFFFFFFFF80000042.
uintptr_t Answer(result_t code) noexcept { return static_cast<uint32_t>(code); }

// Roots and their services; the handlers hold the services, so an entry of
// a root that is gone has expired.
std::mutex g_mutex;
std::map<const BelvokRoot*, std::weak_ptr<RootServices>> g_services;

bool IsRootSystem(BelvokRoot& root, const void* self) noexcept {
  return self == static_cast<const void*>(root.System());
}

uintptr_t LoadPlugin(const RootServices& services, const Words& args) {
  const char* name = reinterpret_cast<const char*>(args[0]);
  void** out = reinterpret_cast<void**>(args[2]);
  // The out pointer is cleared before the name is checked, so a caller that gave one reads null
  // after any later failure. The name must be tested before FindPlugin, which builds a std::string
  // from it.
  if (out == nullptr) return Answer(oru::eInvalidArgument);
  *out = nullptr;
  if (name == nullptr) return Answer(oru::eInvalidArgument);
  void* plugin = services.FindPlugin(name);
  if (plugin == nullptr) return Answer(belvok::kBelvokNotFound);
  *out = plugin;
  return Answer(oru::sOk);
}

uintptr_t GetPluginData(const RootServices& services, const Words& args) {
  const void* plugin = reinterpret_cast<const void*>(args[0]);
  void* buffer = reinterpret_cast<void*>(args[1]);
  auto* size = reinterpret_cast<uint32_t*>(args[2]);
  const auto selector = static_cast<uint32_t>(args[3]);
  const void* table = nullptr;
  if (size == nullptr || !services.PluginTable(plugin, &table)) return Answer(oru::eInvalidArgument);
  if (selector != belvok::kPluginDataFunctionTable) return Answer(oru::eNotSupported);
  constexpr auto kNeeded = static_cast<uint32_t>(sizeof table);
  // A null buffer and a short one get the same answer. With 8-byte pointers, a *size of 4 becomes
  // 8 with eBufferTooSmall; a second call with 8 bytes then receives the address of the table, not
  // a copy of its entries.
  if (buffer == nullptr || *size < kNeeded) {
    *size = kNeeded;
    return Answer(oru::eBufferTooSmall);
  }
  *static_cast<const void**>(buffer) = table;
  *size = kNeeded;
  return Answer(oru::sOk);
}

// The string in args[2] is both input and result. It is written only by the last call, so a
// missing environment or a failed expansion leaves it as it was.
uintptr_t ExpandVariables(BelvokRoot& root, const Words& args) {
  auto* text = reinterpret_cast<cStringObj*>(args[2]);
  if (text == nullptr) return Answer(oru::eInvalidArgument);
  auto* locator = static_cast<oru::IServiceLocator*>(root.HostInterface(belvok::kHostServiceLocatorId));
  void* raw = nullptr;
  if (locator == nullptr || locator->GetInterface(IEnvironment::iid, 0, &raw) < 0 || raw == nullptr) {
    return Answer(oru::eNotImplemented);
  }
  const oru::objptr_t<IEnvironment> environment(static_cast<IEnvironment*>(raw));
  // Null data counts as an empty string. The copy also supplies the terminator, which
  // ExpandEnvironmentVars needs because it is given no length.
  const std::u16string before = text->data == nullptr ? std::u16string() : std::u16string(text->data, text->length);
  oru::string16_t after;
  const result_t expanded = environment->ExpandEnvironmentVars(before.c_str(), &after);
  if (expanded < 0) return Answer(expanded);
  // The length is passed in bytes: an expanded text of 5 characters goes over as 10.
  return Answer(KernelAssignString(text, 0, belvok::kToEnd, after.c_str(),
                                   static_cast<uint32_t>(after.size() * sizeof(char16_t)), belvok::kCodePageUtf16));
}

uintptr_t GetFieldRecords(const RootServices& services, const Words& args) {
  auto* out = reinterpret_cast<const oru::SerFieldDescriptor**>(args[1]);
  if (out == nullptr) return Answer(oru::eInvalidArgument);
  *out = services.FieldRecords(static_cast<uint32_t>(args[0]));
  return Answer(*out == nullptr ? belvok::kBelvokNotFound : oru::sOk);
}

// The pair (args[1], args[2]) only decides whether an object may be made. Every known pair yields
// the same kind of child, a message receiver of the root, and an unknown pair leaves *out null.
uintptr_t CreateObject(BelvokRoot& root, const RootServices& services, const Words& args) {
  auto** out = reinterpret_cast<belvok::ObjectRef**>(args[0]);
  if (out == nullptr) return Answer(oru::eInvalidArgument);
  *out = nullptr;
  if (!services.HasObjectClass(static_cast<uint32_t>(args[1]), static_cast<uint32_t>(args[2]))) {
    return Answer(belvok::kBelvokNotFound);
  }
  return Answer(root.Objects().CreateChild(root.Object(), out, belvok::kInterfaceMessageReceiver));
}

// Accepts a request whose type is, or derives from, the type named in args[0]. The request is only
// checked; no pointer to it is kept after the call.
uintptr_t TakeRequest(const HostObject::Words& args) {
  const auto serid = static_cast<uint32_t>(args[0]);
  const auto* request = reinterpret_cast<const cSerializable*>(args[1]);
  if (request == nullptr || !request->IsBasedOn(serid)) return Answer(oru::eInvalidArgument);
  return Answer(oru::sOk);
}

}  // namespace

void RootServices::AddPlugin(const std::string& name, const void* function_table) {
  std::lock_guard lock(m_mutex);
  // Adding a name again changes the table inside the existing Plugin, so handles already given out
  // stay valid and answer the new table.
  auto& entry = m_plugins[name];
  if (entry == nullptr) entry = std::make_unique<Plugin>();
  entry->function_table = function_table;
}

void RootServices::AddFieldRecords(uint32_t serid, const oru::SerFieldDescriptor* records) {
  std::lock_guard lock(m_mutex);
  // Null records withdraw the type, after which its lookup answers null again.
  if (records == nullptr) {
    m_field_records.erase(serid);
  } else {
    m_field_records[serid] = records;
  }
}

void RootServices::AddObjectClass(uint32_t interface, uint32_t plugin) {
  std::lock_guard lock(m_mutex);
  m_object_classes.emplace(interface, plugin);
}

void* RootServices::FindPlugin(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_plugins.find(name);
  return it == m_plugins.end() ? nullptr : it->second.get();
}

bool RootServices::PluginTable(const void* handle, const void** function_table) const {
  std::lock_guard lock(m_mutex);
  // Searches by address and never reads through the handle, so a null or foreign pointer simply
  // fails to match. The cost is linear in the number of plug-ins.
  for (const auto& [name, plugin] : m_plugins) {
    if (plugin.get() == handle) {
      *function_table = plugin->function_table;
      return true;
    }
  }
  return false;
}

const oru::SerFieldDescriptor* RootServices::FieldRecords(uint32_t serid) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_field_records.find(serid);
  return it == m_field_records.end() ? nullptr : it->second;
}

bool RootServices::HasObjectClass(uint32_t interface, uint32_t plugin) const {
  std::lock_guard lock(m_mutex);
  return m_object_classes.count({interface, plugin}) != 0;
}

void RootServices::AddSystemMessage(uint32_t message_class, uint32_t message_id, std::function<int32_t()> handler) {
  std::lock_guard lock(m_mutex);
  m_messages[{message_class, message_id}] = std::move(handler);
}

// Returns a copy, so the caller can run the handler after the lock is released, even if that
// handler replaces itself through AddSystemMessage.
std::function<int32_t()> RootServices::SystemMessage(uint32_t message_class, uint32_t message_id) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_messages.find({message_class, message_id});
  return it != m_messages.end() ? it->second : std::function<int32_t()>();
}

void InstallRootServices(BelvokRoot& root) {
  auto services = std::make_shared<RootServices>();
  {
    std::lock_guard lock(g_mutex);
    // Entries of dead roots are dropped here, at the next installation. A new root at the address
    // of a dead one gets its own entry by the assignment below.
    for (auto it = g_services.begin(); it != g_services.end();) {
      it = it->second.expired() ? g_services.erase(it) : std::next(it);
    }
    g_services[&root] = services;
  }
  BelvokRoot* const host = &root;
  root.SetOpHandler(Table::Object, belvok::kOpLoadPlugin,
                    [services](void*, const Words& args) { return LoadPlugin(*services, args); });
  // The system slots are the root's only; framework objects keep answering
  // "not supported".
  root.SetOpHandler(Table::System, belvok::kOpGetPluginData, [host, services](void* self, const Words& args) {
    return IsRootSystem(*host, self) ? GetPluginData(*services, args) : Answer(oru::eNotSupported);
  });
  root.SetOpHandler(Table::System, belvok::kOpSendSystemMessage, [host, services](void* self, const Words& args) {
    if (!IsRootSystem(*host, self)) return Answer(oru::eNotSupported);
    const auto message_class = static_cast<uint32_t>(args[0]);
    const auto message_id = static_cast<uint32_t>(args[1]);
    // Tested before the added handlers, so one registered for this class and id is not reached.
    // Any other pair without a handler answers eNotSupported.
    if (message_class == belvok::kMessageClassExpandVariables && message_id == belvok::kMessageIdExpandVariables) {
      return ExpandVariables(*host, args);
    }
    const std::function<int32_t()> handler = services->SystemMessage(message_class, message_id);
    return handler ? Answer(handler()) : Answer(oru::eNotSupported);
  });
  root.SetOpHandler(Table::System, belvok::kOpGetFieldRecords, [host, services](void* self, const Words& args) {
    return IsRootSystem(*host, self) ? GetFieldRecords(*services, args) : Answer(oru::eNotSupported);
  });
  root.SetOpHandler(Table::System, belvok::kOpCreateObject, [host, services](void* self, const Words& args) {
    return IsRootSystem(*host, self) ? CreateObject(*host, *services, args) : Answer(oru::eNotSupported);
  });
  root.ConfigurationObject().SetHandler(belvok::kOpConfigurationRequest, &TakeRequest);
}

// An entry can outlast its services, so lock() may also give null. A caller that keeps the result
// keeps the tables alive, but not the root.
std::shared_ptr<RootServices> RootServicesOf(const BelvokRoot& root) {
  std::lock_guard lock(g_mutex);
  const auto it = g_services.find(&root);
  return it == g_services.end() ? nullptr : it->second.lock();
}

}  // namespace belvok_host
