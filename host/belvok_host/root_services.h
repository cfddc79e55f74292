// The root's plug-in, expansion, descriptor and object services
// (core/belvok_root_services.h): root slot 3 loads a plug-in by name, system
// slot 0 gives a loaded plug-in's function table (selector 4), slot 28 with
// the expansion message expands %name% in a framework string through the
// host locator's environment (0x6DD4BCBB) and other messages go to the
// handler the host added for them, slot 29 gives the field records of
// a structure type, slot 45 makes an object of a known plug-in class; the
// configuration object's slot 20 takes a request structure. The system slots
// answer only on the root (0x80000042 on the framework objects).
//
// The product's framework has no plug-ins, descriptors or object classes of
// its own here: each answers the framework's "not found" until a test adds
// one. Objects of slot 45 are the root's child objects (belvok_objects.h),
// closed by their slot 23. Thread-safe; nothing is called under the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace oru {
struct SerFieldDescriptor;
}

namespace belvok_host {

class BelvokRoot;

class RootServices {
 public:
  // Root slot 3 finds `name` (exactly as written) from now on; system slot 0
  // answers `function_table` for it. Not owned; it must outlive the root.
  void AddPlugin(const std::string& name, const void* function_table);
  // System slot 29 answers `records` for `serid`; not owned.
  void AddFieldRecords(uint32_t serid, const oru::SerFieldDescriptor* records);
  // System slot 45 makes objects of (interface, plugin).
  void AddObjectClass(uint32_t interface, uint32_t plugin);
  // System slot 28 answers the message (class, id) with what `handler`
  // returns, called outside the lock; a later handler replaces it.
  void AddSystemMessage(uint32_t message_class, uint32_t message_id, std::function<int32_t()> handler);

  // What the slots look up; false / null when unknown. A plug-in's handle
  // stays the same for the root's life.
  void* FindPlugin(const std::string& name) const;
  bool PluginTable(const void* handle, const void** function_table) const;
  const oru::SerFieldDescriptor* FieldRecords(uint32_t serid) const;
  bool HasObjectClass(uint32_t interface, uint32_t plugin) const;
  std::function<int32_t()> SystemMessage(uint32_t message_class, uint32_t message_id) const;

 private:
  struct Plugin {
    const void* function_table;
  };

  mutable std::mutex m_mutex;
  std::map<std::string, std::unique_ptr<Plugin>> m_plugins;  // the handle is the entry's address
  std::map<uint32_t, const oru::SerFieldDescriptor*> m_field_records;
  std::set<std::pair<uint32_t, uint32_t>> m_object_classes;
  std::map<std::pair<uint32_t, uint32_t>, std::function<int32_t()>> m_messages;
};

// Installs the slots on a new root (from InstallHostFeatures).
void InstallRootServices(BelvokRoot& root);
// The services of a root they were installed on; null for another.
std::shared_ptr<RootServices> RootServicesOf(const BelvokRoot& root);

}  // namespace belvok_host
