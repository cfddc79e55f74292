#include "updates/components_updater.h"

#include <cctype>
#include <cwctype>
#include <cxxabi.h>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "common/environment_variables.h"
#include "core/components/tm_provider.h"
#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/utf8_text.h"
#include "updates/byte_array.h"
#include "updates/public/event_subscriptions.h"
#include "updates/system_values.h"
#include "updates/task_manager_helpers.h"

namespace updates {

namespace {

constexpr const char* kBasesCorrupted = "BasesCorrupted";
constexpr const char* kComponentsProperty = "components";
constexpr std::string_view kNeverUpdatedPrefixes[] = {"Scan_Objects$", "Scan_Removable_Drive$"};
constexpr std::u16string_view kUpdaterTask = u"Updater";
constexpr uint32_t kUpdaterEndState = 6;

const char* SuiteName(categories_suite suite) {
  switch (suite) {
    case categories_suite::All: return "All";
    case categories_suite::Used: return "Used";
    default: return "Unknown";
  }
}

bool NeverUpdated(std::string_view name) {
  for (std::string_view prefix : kNeverUpdatedPrefixes) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool IsUpdaterTask(const oru::string16_t& name) {
  if (name.size() != kUpdaterTask.size()) return false;
  for (uint32_t i = 0; i < name.size(); ++i) {
    if (AsciiLower(name[i]) != AsciiLower(kUpdaterTask[i])) return false;
  }
  return true;
}

void Merge(CategorySet& into, const CategorySet& from) { into.insert(from.begin(), from.end()); }

std::string ToStdString(const oru::string8_t& text) { return std::string(text.data(), text.size()); }

}  // namespace

constinit const product_platform::LogicRegistration kComponentsUpdaterRegistration = product_platform::DeclareLogic<
    ComponentsUpdater,
    product_platform::Requires<bl_lib::IProductLifeCycleState, bl_lib::IProductStateInfo, IProductHotfix>,
    product_platform::Fires<IUpdateCategoryFilterEvents, product_platform::Id<0xA38EC48C>>>(
    {.clsid = kComponentsUpdaterClassId});

// ---- free helpers --------------------------------------------------------

oru::string16_t UpperCaseWide(const oru::string16_t& text) {
  oru::string16_t upper(text);
  for (uint32_t i = 0; i < upper.size(); ++i) {
    const std::wint_t mapped = std::towupper(static_cast<std::wint_t>(upper[i]));
    // A mapping out of the 16-bit range keeps the unit.
    if (mapped <= 0xFFFF) upper[i] = static_cast<char16_t>(mapped);
  }
  return upper;
}

std::string UpperCaseNarrow(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::vector<std::string> FindDependentProfiles(const ProfileComponentsMap& snapshot, const oru::string16_t& component) {
  const oru::string16_t upper = UpperCaseWide(component);
  std::vector<std::string> dependents;
  for (const auto& [profile, categories] : snapshot) {
    if (categories.count(upper) != 0) dependents.push_back(profile);
  }
  return dependents;
}

oru::string16_t JoinCategories(const CategorySet& categories) {
  oru::string16_t joined;
  for (const oru::string16_t& category : categories) {
    if (!joined.empty()) joined.push_back(u';');
    joined.append(category);
  }
  return joined;
}

// ---- the logic -------------------------------------------------------------

ComponentsUpdater::ComponentsUpdater(product_platform::LogicContext* context)
    : LogicImpl(context, "ComponentsUpdater"),
      m_last_categories(oru::abi_v1_allocator(allocator())),
      m_extra_categories(oru::abi_v1_allocator(allocator())),
      m_base_profiles(oru::abi_v1_allocator(allocator())) {
  void* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(ITmProvider::iid, bl_lib::kTmProviderClassId, &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
  if (oru::Failed(rc)) {
    throw oru::GetInterfaceException(ITmProvider::iid, oru::kObjClientSource, oru::kObjClientLine, rc);
  }
  m_task_manager.attach(static_cast<ITmProvider*>(raw));

  const oru::abi_v1_allocator memory(allocator());
  m_base_profiles.push_back(oru::string8_t("Product", memory));
  m_base_profiles.push_back(oru::string8_t("Protection", memory));

  rc = SubscribeEvents<kUpdateProcessEventsSubscription>(*this, static_cast<updater::IUpdateProcessEvents*>(this));
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kComponentsUpdaterSource, kUpdateEventsSubscribeLine, rc);
  rc = SubscribeThrough<ITaskStateEventsSubscription>(ITaskStateEvents::iid, ITaskStateEventsSubscription::iid,
                                                      static_cast<ITaskStateEvents*>(this));
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kComponentsUpdaterSource, kTaskStateSubscribeLine, rc);
}

ComponentsUpdater::~ComponentsUpdater() = default;

void ComponentsUpdater::AcquireDependencies() {
  GetInterfaceLazy(m_life_cycle);
  GetInterfaceLazy(m_product_state);
  GetInterfaceLazy(m_hotfix);
}

// --- categories ---

CategorySet ComponentsUpdater::GetProfileComponents(ITmObject& profile) {
  oru::string8_t property;
  if (oru::Failed(tm_profile::GetProperty(profile, kComponentsProperty, &property))) return {};
  oru::string16_t text = oru::text::MultiByteToUtf16(property.view());
  if (ByteArray::IndexOf(property.view(), '%') != -1) {
    oru::string16_t expanded;
    environment::ExpandString(*this, &expanded, text.c_str(), u"");
    text = std::move(expanded);
  }
  text = UpperCaseWide(text);

  CategorySet categories;
  uint32_t begin = 0;
  for (uint32_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u';') {
      categories.insert(oru::string16_t(text.data() + begin, i - begin));
      begin = i + 1;
    }
  }
  categories.erase(oru::string16_t());
  return categories;
}

ProfileComponentsMap ComponentsUpdater::BuildProfileComponents(bool enabled_only) {
  ProfileComponentsMap map;
  tm_profile::ProfileNames names;
  if (oru::Succeeded(tm_profile::GetProfileNames(*m_task_manager, 0, &names))) {
    for (const oru::string8_t& listed : names) {
      const std::string name = ToStdString(listed);
      if (NeverUpdated(name)) continue;
      const oru::objptr_t<ITmObject> profile = task_manager_helpers::GetProfile(*m_task_manager, name.c_str());
      if (enabled_only && !task_manager_helpers::IsProfileEnabled(*profile)) continue;
      const CategorySet components = GetProfileComponents(*profile);
      if (!components.empty()) Merge(map[UpperCaseNarrow(name)], components);
    }
  }
  for (const oru::string8_t& base : m_base_profiles) {
    const oru::objptr_t<ITmObject> profile = task_manager_helpers::GetProfile(*m_task_manager, base.c_str());
    const CategorySet components = GetProfileComponents(*profile);
    if (!components.empty()) Merge(map[UpperCaseNarrow(ToStdString(base))], components);
  }
  oru::detail::Trace(tracer(), 800, [&](oru::detail::TraceStream& out) {
    out << "Profiles to update:\r\n";
    for (const auto& [key, categories] : map) {
      out << "profile: '" << key << "', components: [";
      for (const oru::string16_t& category : categories) out << category << ",";
      out << "]\r\n";
    }
  });
  return map;
}

bl_lib::Text16List ComponentsUpdater::CollectProfileComponents(bool enabled_only) {
  bl_lib::Text16List list;
  for (const auto& entry : BuildProfileComponents(enabled_only)) {
    for (const oru::string16_t& category : entry.second) list.push_back(category);
  }
  return list;
}

CategorySet ComponentsUpdater::CollectCategories(categories_suite suite) {
  CategorySet categories;
  for (const oru::string16_t& category : CollectProfileComponents(suite == categories_suite::Used)) {
    categories.insert(category);
  }
  for (const oru::string16_t& category : m_suite_contributors(suite)) categories.insert(category);
  for (const oru::string16_t& category : m_extra_categories) {
    categories.insert(oru::string16_t(category.data(), category.size()));
  }
  return categories;
}

CategorySet ComponentsUpdater::ExtendAndFilterCategories(categories_suite suite, uint32_t start_type,
                                                         CategorySet categories) {
  if (suite == categories_suite::All) return categories;
  for (const oru::string16_t& category : m_start_type_contributors(start_type)) categories.insert(category);
  return FilterCategories(std::move(categories));
}

CategorySet ComponentsUpdater::FilterCategories(CategorySet categories) {
  for (auto it = categories.begin(); it != categories.end();) {
    bool allowed = false;
    product_platform::IEventsDispatcher* dispatcher = m_filter_events.Get(locator(), IUpdateCategoryFilterEvents::iid);
    if (dispatcher != nullptr) {
      allowed = true;
      const auto sinks = product_platform::EventsDispatcher::FromInterface(dispatcher)->sinks().TakeSnapshot();
      for (oru::IObject* sink : sinks) {
        try {
          allowed = static_cast<IUpdateCategoryFilterEvents*>(sink)->IsCategoryAllowed(*it);
        } catch (abi::__forced_unwind&) {
          throw;
        } catch (...) {
          allowed = false;
        }
        if (!allowed) break;
      }
    }
    it = allowed ? std::next(it) : categories.erase(it);
  }
  return categories;
}

oru::result_t ComponentsUpdater::GetCategories(categories_suite suite, bl_lib::Text16List* categories) {
  try {
    if (categories == nullptr) return oru::eInvalidArgument;
    const CategorySet collected = CollectCategories(suite);
    for (const oru::string16_t& category : collected) categories->push_back(category);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(nullptr, nullptr);
  }
}

// --- filters ---

oru::result_t ComponentsUpdater::GetTaskFilters(categories_suite suite, uint32_t start_type,
                                                oru::string16_t* filters) {
  if (filters == nullptr) return oru::eInvalidArgument;
  oru::string16_t text;
  if (suite == kConfigurationFilterSuite) {
    text = GetSystemValues();
    system_values::AppendValue(text, system_values::kComponentIdKey, oru::string16_t(u"CONFIG"));
  } else {
    const CategorySet categories = ExtendAndFilterCategories(suite, start_type, CollectCategories(suite));
    text = GetSystemValues();
    system_values::AppendValue(text, system_values::kComponentIdKey, JoinCategories(categories));
  }
  ORU_TRACE(tracer(), 700,
            << "Task filters " << text << " which categories suite = [" << SuiteName(suite)
            << "] task start type = [" << start_type << "]");
  *filters = std::move(text);
  return oru::sOk;
}

oru::result_t ComponentsUpdater::GetServiceFilters(oru::string16_t* filters) {
  if (filters == nullptr) return oru::eInvalidArgument;
  oru::string16_t text = GetSystemValues();
  ORU_TRACE(tracer(), 700, << "Service filters " << text);
  *filters = std::move(text);
  return oru::sOk;
}

// --- system values ---

oru::string16_t ComponentsUpdater::GetSystemValues() {
  const oru::string16_t sysarch = system_values::GetSystemArchitecture(locator());
  const oru::string16_t arch = system_values::GetProductArchitecture();
  const oru::string16_t os = system_values::GetOsName(tracer());
  const oru::string16_t patch = GetPatchValue();
  const oru::string16_t lang = GetLanguageValue();
  const oru::string16_t version = GetProductVersionValue();
  const oru::string16_t app = GetAppValue();

  oru::string16_t text;
  oru::string16_t app_value(app);
  app_value.push_back(u' ');
  app_value.append(version);
  system_values::AppendValue(text, system_values::kAppKey, app_value);
  system_values::AppendValue(text, system_values::kLangKey, lang);
  system_values::AppendValue(text, system_values::kPatchKey, patch);
  system_values::AppendValue(text, system_values::kOsKey, os);
  system_values::AppendValue(text, system_values::kArchKey, arch);
  system_values::AppendValue(text, system_values::kSysArchKey, sysarch);
  return text;
}

oru::string16_t ComponentsUpdater::GetAppValue() {
  oru::string16_t value;
  environment::ExpandString(*this, &value, u"%AppType%", u"");
  return value;
}

oru::string16_t ComponentsUpdater::GetProductVersionValue() {
  oru::string16_t value;
  environment::ExpandString(*this, &value, u"%ProductVersion%", u"");
  return value;
}

oru::string16_t ComponentsUpdater::GetLanguageValue() {
  oru::string16_t lang;
  environment::ExpandString(*this, &lang, u"%LocalizationList%", u"");
  oru::string16_t additional;
  environment::ExpandVariable(*this, &additional, oru::string16_t(u"AdditionalLocalizationsList"), u"");
  if (!additional.empty()) {
    lang.push_back(u';');
    lang.append(additional);
  }
  return lang;
}

oru::string16_t ComponentsUpdater::GetPatchValue() {
  oru::string16_t patch;
  GetInterfaceLazy(m_hotfix)->GetHotfixNumber(patch);
  if (patch.empty()) patch.assign(u"0");
  return patch;
}

// --- the update run ---

oru::result_t ComponentsUpdater::OnUpdateStarted() {
  try {
    bool corrupted = false;
    const oru::result_t rc = GetInterfaceLazy(m_product_state)->HasState(kBasesCorrupted, &corrupted);
    if (oru::Failed(rc)) return rc;
    const bool enabled_only = !corrupted;
    ProfileComponentsMap map = BuildProfileComponents(enabled_only);
    bl_lib::Text16List categories{oru::abi_v1_allocator(allocator())};
    const oru::result_t listed =
        GetCategories(enabled_only ? categories_suite::Used : categories_suite::All, &categories);
    if (oru::Failed(listed)) return listed;
    std::lock_guard lock(state_lock());
    m_snapshot = std::move(map);
    m_last_categories.swap(categories);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ComponentsUpdater::OnComponentUpdated(const updater::UpdatedComponent* component) {
  try {
    if (component == nullptr) return oru::eInvalidArgument;
    std::vector<std::string> dependents;
    {
      std::lock_guard lock(state_lock());
      dependents = FindDependentProfiles(m_snapshot, component->name);
      m_restart_queue.insert(dependents.begin(), dependents.end());
    }
    oru::detail::Trace(tracer(), 700, [&](oru::detail::TraceStream& out) {
      out << "Depended profiles will be restarted later: " << component->name << ": [";
      if (dependents.empty()) out << "empty";
      for (size_t i = 0; i < dependents.size(); ++i) out << (i != 0 ? ", " : "") << dependents[i];
      out << "]";
    });
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(nullptr, nullptr);
  }
}

oru::result_t ComponentsUpdater::OnTaskStateChanged(uint32_t, const oru::string16_t* task_name, uint32_t,
                                                    const TaskStateRecord* state) {
  try {
    if (task_name == nullptr || state == nullptr || !IsUpdaterTask(*task_name)) return oru::sOk;
    if (state->state == 0) return oru::sOk;
    if (state->state != kUpdaterEndState && state->detail != 2 && state->detail != 3) return oru::sOk;
    std::set<std::string> queued;
    {
      std::lock_guard lock(state_lock());
      queued.swap(m_restart_queue);
    }
    for (const std::string& name : queued) RestartIfMalfunctioning(name);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void ComponentsUpdater::RestartIfMalfunctioning(const std::string& name) {
  try {
    oru::objptr_t<ITmObject> profile;
    if (oru::Failed(tm_profile::GetProfile(*m_task_manager, name.c_str(), profile.put())) || !profile) return;
    oru::objptr_t<ITmSubObject> runtime;
    if (tm_profile::GetRuntime(*profile, 1, 0, runtime.put()) != oru::sOk || !runtime) return;
    tm_profile::RuntimeState state{};
    if (oru::Failed(tm_profile::GetRuntimeState(*runtime, &state))) return;
    if (state.run_state != tm_profile::kRunStateMalfunction) return;
    ORU_TRACE(tracer(), 700, << "Malfunction profile is restarting: " << name);
    oru::objptr_t<ITmSubObject> control;
    if (tm_profile::GetControl(*profile, control.put()) != oru::sOk || !control) return;
    tm_profile::ControlRequest request{tm_profile::kControlRestart, 0, 0};
    tm_profile::Control(*control, &request);
  } catch (...) {
    // One profile's failure leaves the others to be restarted, untraced as
    // the task manager's own failures.
    oru::ManageException(nullptr, nullptr);
  }
}

// --- the host updater's questions ---

oru::result_t ComponentsUpdater::CheckComponentForDownload(const char* name, uint32_t length,
                                                           oru::IObject* local_information,
                                                           IComponentInformation* information) {
  try {
    const oru::string16_t component = oru::text::NarrowToWide(name, length);
    if (information == nullptr) return oru::eInvalidArgument;
    ORU_TRACE(tracer(), 700, << "Checking component " << component << " for download");
    const oru::result_t rc = information->GetComponentInformation(local_information);
    if (oru::Failed(rc)) {
      const oru::detail::CheckLocation location{kComponentsUpdaterSource,
                                                static_cast<int32_t>(kComponentInformationLine),
                                                "componentInformation.GetComponentInformation(component)",
                                                "ORU_SUCCEEDED(_result)"};
      oru::detail::TraceFailedResult(tracer(), location, rc);
      ORU_TRACE(tracer(), 300, << "New component check failed");
      return oru::sFalse;
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

uint32_t ComponentsUpdater::IsFlagCleared() { return m_flag ? 0 : 1; }

// --- extension ---

boost::signals2::connection ComponentsUpdater::ConnectStartTypeCategories(const StartTypeCategories& callback,
                                                                          const boost::shared_ptr<void>& owner) {
  StartTypeSignal::slot_type slot(callback);
  slot.track(boost::weak_ptr<void>(owner));
  return m_start_type_contributors.connect(slot);
}

boost::signals2::connection ComponentsUpdater::ConnectSuiteCategories(const SuiteCategories& callback,
                                                                      const boost::shared_ptr<void>& owner) {
  SuiteSignal::slot_type slot(callback);
  slot.track(boost::weak_ptr<void>(owner));
  return m_suite_contributors.connect(slot);
}

bl_lib::Text16List ComponentsUpdater::GetLastCategories() {
  std::lock_guard lock(state_lock());
  return m_last_categories;
}

// --- configuration ---

oru::result_t ComponentsUpdater::SetExtraCategories(const bl_lib::Text16List& categories) {
  try {
    const oru::abi_v1_allocator memory(allocator());
    bl_lib::Text16List copy(memory);
    copy.reserve(categories.size());
    for (const oru::string16_t& category : categories) {
      copy.push_back(oru::string16_t(category.data(), category.size(), memory));
    }
    m_extra_categories.swap(copy);
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ComponentsUpdater::SetBaseProfiles(const oru::vector_t<const char*>& names) {
  // Copied: the caller's texts need not outlive the call.
  try {
    const oru::abi_v1_allocator memory(allocator());
    oru::vector_t<oru::string8_t> copy(memory);
    copy.reserve(names.size());
    for (const char* name : names) copy.push_back(oru::string8_t(name != nullptr ? name : "", memory));
    m_base_profiles.swap(copy);
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace updates
