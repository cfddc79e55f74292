#include "settings_upgrade/oru_settings_operations.h"

#include <cstdio>
#include <cstring>

#include "contracts/storage/packed_storage.h"
#include "core/public/service_manager.h"
#include "platform_utils/lenient_utf8.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"
#include "runtime/xml_storage.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/memory_io.h"
#include "settings_upgrade/oru_settings_holder_helpers.h"
#include "settings_upgrade/secret_names.h"
#include "settings_upgrade/task_configuration_provider.h"

namespace bl::upgrade {

namespace {

using oru::result_t;

constexpr const char* kSource = "settings_upgrade/oru_settings_operations";
constexpr char kBelvokSignature[4] = {'M', 'V', 's', 'w'};

oru::ITracer* HostTracer() {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  if (locator == nullptr) return nullptr;
  void* raw = nullptr;
  if (oru::Failed(locator->GetInterface(oru::ITracer::iid, 0, &raw)) || raw == nullptr) return nullptr;
  // The host keeps its tracer for its life; no reference is held here.
  auto* tracer = static_cast<oru::ITracer*>(raw);
  tracer->Release();
  return tracer;
}

result_t Checked(result_t rc, int32_t line, const char* expression) {
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(HostTracer(), kSource, line, expression, rc);
  }
  return rc;
}

// Steps shared by both loaders: the stream, the factory and the document.
result_t OpenRoot(const std::vector<uint8_t>& blob, oru::objptr_t<oru::IStorage>* root) {
  oru::objptr_t<oru::IIO> io;
  const result_t made = CreateMemoryIo(blob, &io);
  if (oru::Failed(made)) throw oru::CheckResultFailedException(__FILE__, __LINE__, made);
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  void* raw = nullptr;
  const result_t asked =
      locator == nullptr ? oru::eUnexpected : locator->GetInterface(oru::IXmlStorageFactory2::iid, 0, &raw);
  if (oru::Failed(asked) || raw == nullptr) {
    throw oru::CheckResultFailedException(__FILE__, __LINE__, oru::Failed(asked) ? asked : oru::eNoInterface);
  }
  const oru::objptr_t<oru::IXmlStorageFactory2> factory(static_cast<oru::IXmlStorageFactory2*>(raw));
  return Checked(factory->OpenStorage(io.get(), 0, root->put()), __LINE__,
                 "xmlStorageFactory->OpenXmlStorage(memoryIo, false, rootStorage.Ref())");
}

constexpr const char* kOps = "UPGR\toru_settings_operations: ";
constexpr uint32_t kWaitForever = 0xFFFFFFFF;

oru::ITracer* ModuleTracer() { return oru::detail::GetModuleTracerHolder().get(); }

std::string Narrow(const oru::string16_t& text) {
  return platform_utils::LenientUtf8(std::u16string_view(text.data(), text.size()));
}
std::string Narrow(const oru::string8_t& text) { return std::string(text.data(), text.size()); }
std::u16string Wide(const oru::string16_t& text) { return std::u16string(text.data(), text.size()); }
oru::string16_t ToWideString(const char* ascii) {
  const std::u16string wide = ToWide(ascii);
  return oru::string16_t(wide.data(), wide.size());
}

std::string Hex(uint32_t value, bool padded) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, padded ? "0x%08x" : "0x%x", value);
  return buffer;
}

void Trace(uint32_t level, const std::string& text) {
  ORU_TRACE(ModuleTracer(), level, << text.c_str());
}

void Wipe(oru::string16_t& text) noexcept {
  for (size_t i = 0; i < text.size(); ++i) text.data()[i] = u'\0';
  text.clear();
}

bool IsEmptyValue(const oru::variant_t& value) {
  switch (value.tag()) {
    case oru::variant_t::kEmpty:
    case oru::variant_t::kNull:
      return true;
    case oru::variant_t::kString16:
      return value.get<oru::string16_t>().empty();
    case oru::variant_t::kString8:
      return value.get<oru::string8_t>().empty();
    case oru::variant_t::kBlob:
      return value.get<oru::blob_t>().empty();
    default:
      return false;
  }
}

std::string ValueName(oru::IStorage& node, uint32_t index) {
  uint32_t length = 0;
  oru::result_t rc = node.GetValueName(index, nullptr, &length);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  std::string name(length + 1, '\0');
  length = static_cast<uint32_t>(name.size());
  rc = node.GetValueName(index, name.data(), &length);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  name.resize(std::min<size_t>(length, name.size()));
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

}  // namespace

bool IsOruSettingsBlob(const std::vector<uint8_t>& blob) {
  if (blob.size() < sizeof kBelvokSignature) {
    throw oru::CheckFailedException(__FILE__, __LINE__, oru::string16_t(u"settings blob shorter than four bytes"));
  }
  return std::memcmp(blob.data(), kBelvokSignature, sizeof kBelvokSignature) != 0;
}

result_t LoadBelvokSettings(const std::vector<uint8_t>& blob, std::vector<uint8_t>* belvok_settings) {
  if (belvok_settings == nullptr) return oru::eInvalidArgument;
  oru::objptr_t<oru::IStorage> root;
  result_t rc = OpenRoot(blob, &root);
  if (oru::Failed(rc)) return rc;
  oru::objptr_t<oru::IStorage> node;
  rc = Checked(root->OpenChild("belvokSettings", node.put()), __LINE__,
               "rootStorage->GetNode(BelvokSettingsNodeName, belvokSettingsStorage.Ref())");
  if (oru::Failed(rc)) return rc;
  oru::variant_t value;
  rc = Checked(node->GetValue("data", &value, 0), __LINE__,
               "belvokSettingsStorage->GetValue(BelvokSettingsValueName, belvokSettings, 0)");
  if (oru::Failed(rc)) return rc;
  if (value.tag() != oru::variant_t::kBlob) return oru::eInvalidType;
  const oru::blob_t& bytes = value.get<oru::blob_t>();
  belvok_settings->assign(bytes.begin(), bytes.end());
  return oru::sOk;
}

result_t LoadOruSettings(const std::vector<uint8_t>& blob, oru::objptr_t<oru::IStorage>* oru_settings,
                         oru::objptr_t<oru::IStorage>* persistent_data, bool remove_portal_data) {
  if (oru_settings == nullptr) {
    oru::detail::TraceFailedResult(
        HostTracer(), oru::detail::CheckLocation{kSource, __LINE__, "", "oruSettingsStorage != 0"}, oru::eInvalidArgument);
    return oru::eInvalidArgument;
  }
  oru::objptr_t<oru::IStorage> root;
  result_t rc = OpenRoot(blob, &root);
  if (oru::Failed(rc)) return rc;
  rc = Checked(root->OpenChild("oruSettings", oru_settings->put()), __LINE__,
               "rootStorage->GetNode(OruSettingsNodeName, oruSettingsStorage)");
  if (oru::Failed(rc)) return rc;
  oru::objptr_t<oru::IStorage> persistent;
  rc = root->OpenChild("persistentData", persistent.put());
  if (oru::Failed(rc)) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tLoadOruSettings: failed to load node %s, err: %x",
                                   "persistentData", static_cast<unsigned>(rc));
    return oru::sOk;
  }
  if (remove_portal_data) {
    bv_oru::CallBelvokRootFunction(nullptr, 700, "bl\tHBX creds found, try removing HBX persistent data");
    rc = Checked(RemovePersistentStorageNode(persistent.get(), u"HBX-agent"), __LINE__,
                 "RemovePersistentStorageNode(*persistentSettingsStorage, HbxPersistentDataNodeName)");
    if (oru::Failed(rc)) return rc;
  }
  if (persistent_data != nullptr) *persistent_data = std::move(persistent);
  return oru::sOk;
}

// ---- the old product's configuration ----

oru::result_t ApplyProductConfig(IProductConfig& config, const UpgradeNameSet& skip,
                                 const UpgradeNameSet& upgraded_belvok_profiles) {
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tApplyProductConfig start");
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tApplyTmv1 shchedules start");
  result_t rc = ApplyOnDemandTaskSchedules(config, skip);
  if (oru::Failed(Checked(rc, __LINE__, "ApplyOnDemandTaskSchedules(productConfig, oruProfilesToSkip, upgradedBelvokProfiles)"))) {
    return rc;
  }
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tApplyTmv2 task settings");
  rc = ApplyTaskSettings(config, skip, upgraded_belvok_profiles);
  if (oru::Failed(Checked(rc, __LINE__, "ApplyTaskSettings(productConfig, oruProfilesToSkip, upgradedBelvokProfiles)"))) {
    return rc;
  }
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tApply service settings");
  rc = ApplyServiceSettings(config, skip);
  if (oru::Failed(Checked(rc, __LINE__, "ApplyServiceSettings(productConfig, oruProfilesToSkip)"))) return rc;
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tApplyProductConfig finished");
  return oru::sOk;
}

oru::result_t ApplyOnDemandTaskSchedules(IProductConfig& config, const UpgradeNameSet& skip) {
  ITaskManagerFacade* raw = nullptr;
  result_t rc = oru::GetInterface<ITaskManagerFacade>(bv_oru::GetHostServiceLocator(), &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eNoInterface;
  if (oru::Failed(Checked(rc, __LINE__, "oru::GetInterface(bv_oru::GetSL(), tm.Ref())"))) return rc;
  const oru::objptr_t<ITaskManagerFacade> tm(raw);
  ProductConfigNameList names;
  rc = config.GetOnDemandTaskList(oru::string16_t(), &names);
  if (oru::Failed(Checked(rc, __LINE__, "productConfig.GetOnDemandTaskList(TaskType(), names)"))) return rc;
  for (const oru::string16_t& name : names) Trace(700, std::string(kOps) + "on-demand task " + Narrow(name));
  for (const oru::string16_t& name : names) {
    const std::string name8 = Narrow(name);
    if (skip.count(Wide(name)) != 0) {
      Trace(700, "UPGR\tImport on-demand task " + name8 + " settings is skipped due to upgrade rules");
      continue;
    }
    OnDemandTaskConfig record;
    rc = config.GetOnDemandTaskConfig(name, &record);
    if (oru::Failed(Checked(rc, __LINE__, "productConfig.GetOnDemandTaskConfig(name, config)"))) {
      Wipe(record.account.password);
      return rc;
    }
    uint32_t options = 0;
    if (!record.schedule.empty()) options |= OnDemandTaskConfig::kApplySchedule;
    if (!record.account.userName.empty()) options |= OnDemandTaskConfig::kApplyAccount;
    if (options == 0) {
      Trace(700, std::string(kOps) + "NOT applying settings to on-demand task " + name8 +
                     " - schedule/credentials not specified");
      Wipe(record.account.password);
      continue;
    }
    record.options = options;
    Trace(700, std::string(kOps) + "Applying settings to on-demand task " + name8 + ", options: " + Hex(options, false));
    const result_t set = tm->SetOnDemandTaskConfig(name.c_str(), &record);
    Wipe(record.account.password);
    if (oru::Failed(set)) {
      Trace(300, std::string(kOps) + "failed to apply on demand task " + name8 + " config, err: " +
                     Hex(static_cast<uint32_t>(set), true));
    }
  }
  return oru::sOk;
}

void ApplySettingsToTask(oru::IServiceLocator* locator, ITmObject& profile, const TaskConfiguration& configuration,
                         uint32_t options, oru::objptr_t<ITaskConfigurationProvider>* provider,
                         oru::objptr_t<ITmSubObject>* request) {
  oru::objptr_t<ITaskConfigurationProvider> made(new TaskConfigurationProvider(locator, &configuration));
  tm_profile::ChangeInitiator initiator;
  initiator.kind = tm_profile::kInitiatorUpgrade;
  ITmSubObject* started = nullptr;
  const result_t rc = tm_profile::ChangeSettings(profile, &initiator, options, made.get(), &started);
  oru::objptr_t<ITmSubObject> held(started);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  // A profile that says it started the change gives a request to wait on.
  if (!held) throw oru::CheckResultFailedException(kSource, __LINE__, oru::eUnexpected);
  *provider = std::move(made);
  *request = std::move(held);
}

oru::result_t ApplyTaskSettings(IProductConfig& config, const UpgradeNameSet& skip,
                                const UpgradeNameSet& upgraded_belvok_profiles) {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  const oru::objptr_t<ITaskManagerV2> tm = oru::GetInterfaceChecked<ITaskManagerV2>(locator);
  if (!tm) throw oru::GetInterfaceException(ITaskManagerV2::iid, kSource, __LINE__, oru::eNoInterface);
  TaskDescriptorList tasks;
  result_t rc = config.GetTaskList(oru::string8_t(), &tasks);
  if (oru::Failed(Checked(rc, __LINE__, "productConfig.GetTaskList(TaskType(), taskDescriptors)"))) return rc;
  for (const TaskDescriptor& task : tasks) Trace(700, std::string(kOps) + "task " + Narrow(task.taskName));
  for (const TaskDescriptor& task : tasks) {
    const std::string name8 = Narrow(task.taskName);
    const std::u16string name = ToWide(name8);
    if (skip.count(name) != 0) {
      Trace(700, "UPGR\tImport task " + name8 + " settings is skipped due to upgrade rules");
      continue;
    }
    const bool also_belvok = upgraded_belvok_profiles.count(name) != 0;
    if (also_belvok) {
      Trace(500, "UPGR\tPhase\tTask " + name8 + " is being imported both as Belvok and as Oru profile!");
    }
    ITmObject* raw_profile = nullptr;
    const result_t opened = tm_profile::GetProfile(*tm, name8.c_str(), &raw_profile);
    const oru::objptr_t<ITmObject> profile(raw_profile);
    if (oru::Failed(opened) || !profile) {
      Trace(500, std::string(kOps) + "failed to get task profile for " + name8);
      continue;
    }
    TaskConfiguration record;
    rc = config.GetTaskConfiguration(task.taskName, &record);
    if (oru::Failed(Checked(rc, __LINE__, "productConfig.GetTaskConfiguration(taskDescriptor.taskName, config)"))) {
      return rc;
    }
    uint32_t options = tm_profile::kChangeRecord;
    if (!record.settings.empty()) options = also_belvok ? 5 : 7;
    if (record.validity == 0) {
      Trace(700, std::string(kOps) + "NOT applying settings to on-demand task " + name8 + " - settings invalid");
      continue;
    }
    Trace(700, std::string(kOps) + "Applying settings to task " + name8 + ", options: " + Hex(options, false));
    oru::objptr_t<ITaskConfigurationProvider> provider;
    oru::objptr_t<ITmSubObject> request;
    ApplySettingsToTask(locator, *profile, record, options, &provider, &request);
    const result_t waited = tm_profile::WaitRequest(*request, kWaitForever);
    if (waited != 0) throw oru::CheckResultFailedException(kSource, __LINE__, waited);
    const auto* kept = static_cast<TaskConfigurationProvider*>(provider.get());
    Trace(700, std::string(kOps) + "apply settings to task " + name8 + " result is: " + Hex(kept->result(), true));
  }
  return oru::sOk;
}

oru::result_t ApplyServiceSettings(IProductConfig& config, const UpgradeNameSet& skip) {
  IServiceManager* raw = nullptr;
  result_t rc = oru::GetInterface<IServiceManager>(bv_oru::GetHostServiceLocator(), &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eNoInterface;
  if (oru::Failed(Checked(rc, __LINE__, "oru::GetInterface(bv_oru::GetSL(), settingsManager.Ref())"))) return rc;
  const oru::objptr_t<IServiceManager> manager(raw);
  ProductConfigNameList names;
  rc = config.GetServiceList(&names);
  if (oru::Failed(Checked(rc, __LINE__, "productConfig.GetServiceList(names)"))) return rc;
  for (const oru::string16_t& name : names) {
    const std::string name8 = Narrow(name);
    if (skip.count(Wide(name)) != 0) {
      bv_oru::CallBelvokRootFunction(nullptr, 400, "UPGR\tImport service settings %s is skipped due to upgrade rules",
                                     name8.c_str());
      continue;
    }
    oru::anydescrptr_holder_t<> settings;
    rc = config.GetServiceConfig(name, &settings);
    if (oru::Failed(Checked(rc, __LINE__, "productConfig.GetServiceConfig(name, serviceConfig)"))) return rc;
    if (settings.empty()) {
      bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\toru_settings_operations: service %s settings are empty",
                                     name8.c_str());
      continue;
    }
    bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\toru_settings_operations: Applying settings to service %s",
                                   name8.c_str());
    TraceServiceConfig(Wide(name), settings);
    const result_t set = manager->SetServiceSettings(name.c_str(), &settings);
    if (oru::Failed(set)) {
      bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\toru_settings_operations: failed to set service %s settings, err: %x",
                                     name8.c_str(), static_cast<unsigned>(set));
    }
  }
  return oru::sOk;
}

void TraceServiceConfig(const std::u16string& name, const oru::anydescrptr_holder_t<>& settings) noexcept {
  try {
    std::u16string text;
    try {
      text = SerializeConfigToText(settings);
    } catch (...) {
      // A dump for the trace never fails the upgrade.
      text = u"Failed to serialize";
    }
    const std::string name8 = platform_utils::LenientUtf8(name);
    bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\t%s config >>> ", name8.c_str());
    bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\t%s", platform_utils::LenientUtf8(text).c_str());
    bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\t<<< end of %s config", name8.c_str());
  } catch (...) {
    // Out of memory for a trace: the trace is lost, nothing else.
  }
}

std::u16string SerializeConfigToText(const oru::anydescrptr_holder_t<>& settings) {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  IXmlStorageFactory* raw_factory = nullptr;
  result_t rc = oru::GetInterface<IXmlStorageFactory>(locator, &raw_factory);
  const oru::objptr_t<IXmlStorageFactory> factory(raw_factory);
  if (oru::Failed(rc) || !factory) {
    throw oru::CheckResultFailedException(kSource, __LINE__, oru::Failed(rc) ? rc : oru::eNoInterface);
  }
  IStructureSerializer* raw_serializer = nullptr;
  rc = oru::GetInterface<IStructureSerializer>(locator, &raw_serializer);
  const oru::objptr_t<IStructureSerializer> serializer(raw_serializer);
  if (oru::Failed(rc) || !serializer) {
    throw oru::CheckResultFailedException(kSource, __LINE__, oru::Failed(rc) ? rc : oru::eNoInterface);
  }
  oru::string16_t text;
  oru::objptr_t<oru::IStorage> storage;
  rc = factory->CreateXmlStorageFromString(&text, false, storage.put());
  if (oru::Succeeded(rc) && !storage) rc = oru::eUnexpected;
  if (oru::Succeeded(rc)) rc = serializer->Serialize(storage.get(), settings.value(), settings.descriptor());
  if (oru::Failed(rc)) return u"Failed to serialize";
  HidePasswordValues(*storage);
  rc = storage->Flush();
  storage.reset();
  if (oru::Failed(rc)) return u"Failed to serialize";
  return Wide(text);
}

void HidePasswordValues(oru::IStorage& node) {
  uint32_t values = 0;
  result_t rc = node.GetValueCount(&values);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  for (uint32_t i = 0; i < values; ++i) {
    const std::string name = ValueName(node, i);
    if (!IsSecretName(name)) continue;
    oru::variant_t value;
    rc = node.GetValueByIndex(i, &value, 0);
    if (oru::Failed(rc)) throw oru::InvalidResultException(kSource, __LINE__, rc);
    // Whatever the type: only whether it is empty may show.
    if (IsEmptyValue(value)) continue;
    rc = node.SetValue(name.c_str(), oru::variant_t(ToWideString(kHiddenValue)), 0);
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  }
  uint32_t children = 0;
  rc = node.GetChildCount(&children);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  for (uint32_t i = 0; i < children; ++i) {
    oru::objptr_t<oru::IStorage> child;
    rc = node.GetChild(i, child.put());
    if (oru::Failed(rc) || !child) throw oru::CheckResultFailedException(kSource, __LINE__, oru::Failed(rc) ? rc : oru::eUnexpected);
    HidePasswordValues(*child);
  }
}

}  // namespace bl::upgrade
