/*
 * Reads an installation's stored settings into an in-memory product configuration, and copies its
 * persistent data into the host's storage. ExportSettings fills a new configuration object through
 * Load and hands it out; from then on its getters and setters work on maps in memory, and changes
 * are not written back to the storage. ApplyPersistentData replaces one child of the configured
 * root for each named item. Configure has to supply that root before persistent data can be
 * applied, and either operation can be made to fail on demand.
 */
#include "oru_host/storage/settings_exporters.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "contracts/storage/packed_storage.h"
#include "core/public/service_manager.h"
#include "runtime/interface_helpers.h"
#include "runtime/text_utils.h"
#include "runtime/variant.h"

namespace oru_host {

namespace {

using bl::upgrade::IProductConfig;
using bl::upgrade::ProductConfigNameList;
using bl::upgrade::TaskDescriptor;
using bl::upgrade::TaskDescriptorList;
using oru::result_t;

// The answer of ApplyPersistentData while no persistent root is configured.
constexpr result_t kNoHost = oru::MakeResult(0x8000006B);
// Nesting of the persistent data copied (the file is outside input).
constexpr uint32_t kMaxCopyDepth = 32;

// A value as text; false when there is none or it is no text.
bool TextValue(oru::IStorage& node, const char* name, oru::string16_t* out) {
  oru::variant_t value;
  // On every false return *out is left as it was, so callers that ignore the result keep their
  // empty string.
  if (oru::Failed(node.GetValue(name, &value, 0))) return false;
  if (value.tag() == oru::variant_t::kString16) {
    *out = value.get<oru::string16_t>();
    return true;
  }
  // 8-bit text is taken as UTF-8 and widened, so callers compare one text type whichever way the
  // value was stored.
  if (value.tag() == oru::variant_t::kString8) {
    *out = text_utils::Utf8ToUtf16(value.get<oru::string8_t>());
    return true;
  }
  return false;
}

// Visits the direct children in index order and stops at the first failure, whose code it returns.
// The count is read once, so a visitor must not add or remove children of `node`.
template <class Visit>
result_t ForEachChildOf(oru::IStorage& node, Visit&& visit) {
  uint32_t count = 0;
  if (const result_t rc = node.GetChildCount(&count); oru::Failed(rc)) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    oru::objptr_t<oru::IStorage> child;
    // A call that succeeds without giving a child becomes eUnexpected, so the visitor can rely on
    // a real node.
    if (const result_t rc = node.GetChild(i, child.put()); oru::Failed(rc) || !child) {
      return oru::Failed(rc) ? rc : oru::eUnexpected;
    }
    if (const result_t rc = visit(*child); oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

// The children of the child `name` of `parent`; none without either.
template <class Visit>
result_t ForEachChild(oru::IStorage* parent, const char* name, Visit&& visit) {
  if (parent == nullptr) return oru::sOk;
  oru::objptr_t<oru::IStorage> node;
  // A child that cannot be opened counts as an empty list, not as an error: settings without
  // "tasks" simply give no tasks.
  if (oru::Failed(parent->OpenChild(name, node.put())) || !node) return oru::sOk;
  return ForEachChildOf(*node, visit);
}

// Values and children of `source` into `target`, whole.
result_t CopyNode(oru::IStorage& source, oru::IStorage& target, uint32_t depth) {
  // The first call has depth 0, so levels 0 to 32 are copied and a node at depth 33 ends the copy
  // with eInvalidArgument. The limit bounds the recursion, and with it the stack that a deeply
  // nested input can use.
  if (depth > kMaxCopyDepth) return oru::eInvalidArgument;
  uint32_t values = 0;
  if (const result_t rc = source.GetValueCount(&values); oru::Failed(rc)) return rc;
  for (uint32_t i = 0; i < values; ++i) {
    uint32_t length = 0;
    // Asks for the length only; its result is not checked because the second call, with a real
    // buffer, reports a failure.
    source.GetValueName(i, nullptr, &length);
    std::string name(length + 1, '\0');
    if (const result_t rc = source.GetValueName(i, name.data(), &length); oru::Failed(rc)) return rc;
    // Cuts the name at its first zero, so it comes out right whether or not the length counts the
    // terminator: the three bytes "ab\0" become "ab".
    name.resize(std::char_traits<char>::length(name.c_str()));
    oru::variant_t value;
    if (const result_t rc = source.GetValueByIndex(i, &value, 0); oru::Failed(rc)) return rc;
    if (const result_t rc = target.SetValue(name.c_str(), value, 0); oru::Failed(rc)) return rc;
  }
  uint32_t children = 0;
  if (const result_t rc = source.GetChildCount(&children); oru::Failed(rc)) return rc;
  for (uint32_t i = 0; i < children; ++i) {
    oru::objptr_t<oru::IStorage> child;
    if (const result_t rc = source.GetChild(i, child.put()); oru::Failed(rc) || !child) {
      return oru::Failed(rc) ? rc : oru::eUnexpected;
    }
    uint32_t length = 0;
    child->GetName(nullptr, &length);
    // The same two-step read as for value names, with one spare byte that keeps the text
    // terminated.
    std::string name(length + 1, '\0');
    if (const result_t rc = child->GetName(name.data(), &length); oru::Failed(rc)) return rc;
    name.resize(std::char_traits<char>::length(name.c_str()));
    oru::objptr_t<oru::IStorage> copy;
    // The copy must exist before the recursion, which fills it; a failure further down therefore
    // leaves the part already copied in the target.
    if (const result_t rc = target.CreateChild(name.c_str(), copy.put()); oru::Failed(rc) || !copy) {
      return oru::Failed(rc) ? rc : oru::eUnexpected;
    }
    if (const result_t rc = CopyNode(*child, *copy, depth + 1); oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

// What is kept of a task: the type that GetTaskList filters by, and the configuration that callers
// may read and replace.
struct TaskEntry {
  oru::string8_t type;
  TaskConfiguration configuration;
};

// The configuration handed to the caller, held in three maps keyed by name. The lock guards all
// three, and the setters change existing entries only, so the sets of names stay as Load left
// them.
class ExportedProductConfig final : public oru::ObjectImpl<IProductConfig> {
 public:
  result_t GetServiceList(ProductConfigNameList* names) override {
    if (names == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(m_mutex);
    // Names are appended in the map's sorted order; what the caller's list already holds stays.
    for (const auto& [name, settings] : m_services) names->push_back(name);
    return oru::sOk;
  }
  result_t GetTaskList(const oru::string8_t& type, TaskDescriptorList* tasks) override {
    if (tasks == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(m_mutex);
    for (const auto& [name, entry] : m_tasks) {
      // An empty type selects every task; otherwise the type must match exactly, including case.
      if (!type.empty() && entry.type != type) continue;
      TaskDescriptor task;
      task.taskName = name;
      task.taskType = entry.type;
      tasks->push_back(task);
    }
    return oru::sOk;
  }
  result_t GetTaskConfiguration(const oru::string8_t& task, TaskConfiguration* configuration) override {
    if (configuration == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(m_mutex);
    const auto found = m_tasks.find(task);
    if (found == m_tasks.end()) return oru::eNotFound;
    *configuration = found->second.configuration;
    return oru::sOk;
  }
  result_t SetTaskConfiguration(const oru::string8_t& task, const TaskConfiguration& configuration) override {
    std::lock_guard lock(m_mutex);
    const auto found = m_tasks.find(task);
    // An unknown name is refused instead of added, since a new entry would have no type for
    // GetTaskList to filter by.
    if (found == m_tasks.end()) return oru::eNotFound;
    found->second.configuration = configuration;
    return oru::sOk;
  }
  result_t GetServiceConfig(const oru::string16_t& service, oru::anydescrptr_holder_t<>* settings) override {
    if (settings == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(m_mutex);
    const auto found = m_services.find(service);
    if (found == m_services.end()) return oru::eNotFound;
    *settings = found->second;
    return oru::sOk;
  }
  result_t SetServiceConfig(const oru::string16_t& service, const oru::anydescrptr_holder_t<>& settings) override {
    std::lock_guard lock(m_mutex);
    const auto found = m_services.find(service);
    if (found == m_services.end()) return oru::eNotFound;
    found->second = settings;
    return oru::sOk;
  }
  result_t GetOnDemandTaskList(const oru::string16_t& type, ProductConfigNameList* names) override {
    if (names == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(m_mutex);
    for (const auto& [name, task_type] : m_on_demand) {
      if (type.empty() || task_type == type) names->push_back(name);
    }
    return oru::sOk;
  }
  result_t GetOnDemandTaskConfig(const oru::string16_t& task, OnDemandTaskConfig* configuration) override {
    if (configuration == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(m_mutex);
    // Only name and type are kept for on-demand tasks, so a known name gets a default
    // configuration and an unknown one eNotFound.
    if (m_on_demand.count(task) == 0) return oru::eNotFound;
    *configuration = OnDemandTaskConfig{};
    return oru::sOk;
  }

  // Reads the layout above; the first failing storage call's code.
  result_t Load(oru::IStorage* oru_settings, oru::IServiceLocator* locator) {
    IServiceManager* manager_raw = nullptr;
    // The pointer is reset on failure so that the holder below never takes over a reference that
    // was not given. Neither the manager nor the serializer is required: without them services are
    // still listed, with empty settings.
    if (oru::Failed(oru::GetInterface<IServiceManager>(locator, &manager_raw))) manager_raw = nullptr;
    const oru::objptr_t<IServiceManager> manager(manager_raw);
    IStructureSerializer* serializer_raw = nullptr;
    if (oru::Failed(oru::GetInterface<IStructureSerializer>(locator, &serializer_raw))) serializer_raw = nullptr;
    const oru::objptr_t<IStructureSerializer> serializer(serializer_raw);
    std::lock_guard lock(m_mutex);
    result_t rc = ForEachChild(oru_settings, "services", [&](oru::IStorage& item) -> result_t {
      oru::string16_t name;
      // An item without a text name has no key to be stored under and is skipped, without failing
      // the load.
      if (!TextValue(item, "name", &name)) return oru::sOk;
      oru::anydescrptr_holder_t<> settings;
      ServiceDefaultConfig defaults;
      // The manager's default settings supply the typed structure that the stored values are read
      // into. The result is taken over only after Deserialize succeeds, so a half-read structure
      // is never exported.
      if (manager && serializer && oru::Succeeded(manager->GetServiceDefaultConfig(name.c_str(), &defaults)) &&
          !defaults.settings.empty()) {
        oru::objptr_t<oru::IStorage> node;
        if (oru::Succeeded(item.OpenChild("settings", node.put())) && node &&
            oru::Succeeded(serializer->Deserialize(&defaults.settings, node.get()))) {
          settings = defaults.settings;
        }
      }
      // Stored even when no settings could be read, so the service still shows up in
      // GetServiceList. Of two items with the same name the later one wins.
      m_services[name] = settings;
      return oru::sOk;
    });
    if (oru::Failed(rc)) return rc;
    rc = ForEachChild(oru_settings, "tasks", [&](oru::IStorage& item) -> result_t {
      oru::string16_t name;
      if (!TextValue(item, "name", &name)) return oru::sOk;
      oru::string16_t type;
      oru::string16_t enabled;
      // Type and enabled are optional: a missing one leaves the text empty, which means a task
      // without type, or a disabled one.
      TextValue(item, "type", &type);
      TextValue(item, "enabled", &enabled);
      TaskEntry entry;
      entry.type = text_utils::Utf16ToUtf8(type);
      entry.configuration.name = name;
      // Only the text "1" enables a task; "true", "01" or a number value leave it disabled.
      entry.configuration.enabled = enabled == oru::string16_t(u"1");
      entry.configuration.validity = 1;
      // Tasks are keyed by UTF-8 name, services and on-demand tasks by UTF-16, matching the string
      // types the getters take.
      m_tasks[text_utils::Utf16ToUtf8(name)] = entry;
      return oru::sOk;
    });
    if (oru::Failed(rc)) return rc;
    return ForEachChild(oru_settings, "on_demand_tasks", [&](oru::IStorage& item) -> result_t {
      oru::string16_t name;
      if (!TextValue(item, "name", &name)) return oru::sOk;
      oru::string16_t type;
      TextValue(item, "type", &type);
      m_on_demand[name] = type;
      return oru::sOk;
    });
  }

 private:
  ~ExportedProductConfig() override = default;

  std::mutex m_mutex;
  std::map<oru::string16_t, oru::anydescrptr_holder_t<>> m_services;
  std::map<oru::string8_t, TaskEntry> m_tasks;
  std::map<oru::string16_t, oru::string16_t> m_on_demand;
};

}  // namespace

// Calls already running keep the locator or root they took under the lock; later calls use the new
// ones.
void SettingsExporters::Configure(oru::IServiceLocator* locator, oru::objptr_t<oru::IStorage> persistent_root) {
  std::lock_guard lock(m_mutex);
  m_locator = locator;
  m_persistent_root = std::move(persistent_root);
}

// Any code other than 0 is returned by each later ExportSettings until 0 is set again.
void SettingsExporters::FailExport(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_export_failure = result;
}

void SettingsExporters::FailPersistentData(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_persistent_failure = result;
}

oru::result_t SettingsExporters::ExportSettings(belvok::ObjectRef*, oru::IStorage* oru_settings,
                                                IProductConfig** config) {
  if (config == nullptr) return oru::eInvalidArgument;
  *config = nullptr;
  oru::IServiceLocator* locator = nullptr;
  {
    // The lock covers only reading the shared members. It is released before Load, which calls
    // into the storage and the service manager.
    std::lock_guard lock(m_mutex);
    if (m_export_failure != 0) return m_export_failure;
    locator = m_locator;
  }
  oru::objptr_t<ExportedProductConfig> made(new ExportedProductConfig);
  // When loading fails the half-filled object is dropped with `made`, and *config stays null.
  if (const result_t rc = made->Load(oru_settings, locator); oru::Failed(rc)) return rc;
  *config = made.detach();
  return oru::sOk;
}

oru::result_t SettingsExporters::ApplyPersistentData(oru::IStorage* persistent_data) {
  oru::objptr_t<oru::IStorage> root;
  {
    std::lock_guard lock(m_mutex);
    if (m_persistent_failure != 0) return m_persistent_failure;
    // Taking a counted reference keeps the root alive through the copy, even if Configure replaces
    // it meanwhile.
    root = m_persistent_root;
  }
  // Checked before the data, so a missing root is reported even when there is nothing to apply.
  if (!root) return kNoHost;
  if (persistent_data == nullptr) return oru::sOk;
  return ForEachChildOf(*persistent_data, [&](oru::IStorage& item) -> result_t {
    oru::string16_t owner;
    // An item without an owner name, or without "data" below, is skipped and leaves the owner's
    // present node untouched.
    if (!TextValue(item, "name", &owner) || owner.empty()) return oru::sOk;
    oru::objptr_t<oru::IStorage> data;
    if (oru::Failed(item.OpenChild("data", data.put())) || !data) return oru::sOk;
    const oru::string8_t name = text_utils::Utf16ToUtf8(owner);
    // The old node goes first so that values absent from the new data do not survive. The result
    // is ignored because there may be no such node yet. When two items name the same owner, the
    // later one replaces the earlier.
    root->RemoveChild(name.c_str());
    oru::objptr_t<oru::IStorage> target;
    if (const result_t rc = root->CreateChild(name.c_str(), target.put()); oru::Failed(rc) || !target) {
      return oru::Failed(rc) ? rc : oru::eUnexpected;
    }
    return CopyNode(*data, *target, 0);
  });
}

}  // namespace oru_host
