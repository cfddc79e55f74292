/*
 * Sets up the host side around a plugin module and drives a core through its life for tests. The
 * constructor registers the host's services in a locator, connects the locator to the root object
 * and then sends the module its load message. MakeCore, Start, Stop and DestroyCore act on the one
 * core held in `core`, and the destructor undoes the setup. Trace lines from both the locator and
 * the root end up in one list, which the counting and searching methods read through copies.
 */
#include "doubles/core_hosts.h"

#include "oru_host/simulations/portal_push_services.h"

#include <cstdlib>

#include "core/public/bl_core_object.h"
#include "module/public/module_entry.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/simulations/ipm_host_services.h"
#include "oru_host/simulations/license_info.h"
#include "oru_host/storage/meta_info_provider.h"
#include "oru_host/security/password_protection_settings.h"
#include "oru_host/ui_transport/secure_desktop_host.h"
#include "oru_host/framework/periodic_gc_components.h"
#include "oru_host/simulations/portal_agent.h"
#include "oru_host/network/portal_host_services.h"
#include "oru_host/simulations/portal_token_services.h"
#include "oru_host/framework/product_info_components.h"
#include "oru_host/storage/registry_service.h"
#include "oru_host/storage/registry_settings_manager.h"
#include "oru_host/security/self_defence_control.h"
#include "oru_host/storage/storage_components.h"
#include "oru_host/framework/threading_components.h"
#include "oru_host/ui_transport/tm_event_sources.h"
#include "oru_host/network/wlan_judgement_services.h"
#include "oru_host/network/wlan_sources.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"

namespace product_platform::test {

CoreHosts::CoreHosts(bool keep_lines)
    : CoreHosts(ModuleEntries{&BelvokPluginMessageHandler, &oruGetObjectFactory}, keep_lines) {}

CoreHosts::CoreHosts(ModuleEntries module, bool keep_lines, const std::string& data_dir)
    : m_module(module), m_keep_lines(keep_lines) {
  // The callback captures this object, so the locator must not trace through it after the object
  // is gone.
  locator =
      oru_host::CreateMinimalLocator(700, [this](uint32_t level, std::string_view line) { Collect(level, line); });
  oru_host::RegisterThreadingComponents(*locator);
  // The product folder as an installation has it: the module's custom-build
  // module lies in the build's lib/ folder.
  oru_host::ProductInfoComponentsOptions product_info;
  // Without ZTR_BUILD_DIR the ProductFolder variable is not set at all.
  if (const char* build = std::getenv("ZTR_BUILD_DIR"); build != nullptr) {
    const std::string folder = std::string(build) + "/lib";
    // Widens the path byte by byte, which gives the right text for ASCII paths only.
    product_info.environment.host_variables[u"ProductFolder"] = std::u16string(folder.begin(), folder.end());
  }
  oru_host::RegisterProductInfoComponents(*locator, product_info);
  // As the production host offers them (the legacy event stub needs the provider).
  locator->Register(IMetaInfoProvider::iid, oru_host::MetaInfoProvider::Create().get());
  oru_host::RegisterPeriodicGcComponents(*locator);
  oru_host::RegisterIpmHostServices(*locator);
  // An empty data_dir means the fixture's own folder is used; pass a path to keep storage in a
  // place the test chooses.
  oru_host::RegisterStorageComponents(*locator, data_dir.empty() ? data_folder.path() : data_dir, {}, &storage);
  oru_host::RegisterUpdateComponents(*locator, updates);
  oru_host::RegisterUpdaterSimulation(*locator, &updater);
  oru_host::RegisterBasesTypeSource(*locator, *bases_type_source);
  oru_host::RegisterComponentInstaller(*locator, *component_installer);
  oru_host::RegisterIdleService(*locator, *idle_service);
  oru_host::RegisterBasesInfoProvider(*locator, *bases_info);
  oru_host::RegisterLicenseInfo(*locator);
  oru_host::RegisterSelfDefenceControl(*locator);
  oru_host::RegisterRegistryService(*locator);
  oru_host::RegisterSettingsManager(*locator);
  oru_host::RegisterWlanSources(*locator, &wlan_sources);
  // Uses the sources that the call before it provides, so the two must stay in this order.
  oru_host::RegisterWlanJudgementServices(*locator, wlan_sources, &wlan);
  locator->SetModuleObjectFactory(m_module.get_factory);
  root.SetHostLocator(locator.get());
  oru_host::RegisterBelvokBridge(*locator, root.Object(), root.TaskManagerObject().Ref());
  oru_host::RegisterSettingsAccess(*locator);
  tm_sources = oru_host::RegisterTmEventSources(*locator);
  // The portal agent and its host services, as ztr-service registers them.
  oru_host::RegisterPortalAgent(*locator, &portal_agent);
  // The agent filled in by RegisterPortalAgent is passed on here and to the push services below,
  // so it has to be registered first.
  oru_host::RegisterPortalSignInServices(*locator, portal_agent.get(), &portal_sign_in);
  oru_host::RegisterPortalHostServices(*locator);
  oru_host::RegisterPortalTokenServices(*locator);
  oru_host::RegisterPortalPushServices(*locator, portal_agent.get(), &portal_push);
  root.SetTraceOutput(700, [this](uint32_t level, std::string_view line) { Collect(level, line); });
  // The hosts' own records allocate through the root as the module's do (a
  // loaded module keeps its own copy of this setting).
  bv_oru::SetBelvokRoot(root.Object());
  uint32_t error = 0;
  // Comes last, so that the module finds the services, the factory and the root in place when it
  // handles its load message.
  m_module.plugin(root.Object(), module_entry::kPluginLoad, &error);
}

// A core that a test left behind is destroyed while the module is still loaded. Only after the
// unload message are the root, the module's factory and the locator's contents taken away.
CoreHosts::~CoreHosts() {
  if (core != nullptr) DestroyCore();
  m_module.plugin(root.Object(), module_entry::kPluginUnload, nullptr);
  bv_oru::SetBelvokRoot(nullptr);
  locator->SetModuleObjectFactory(nullptr);
  locator->Clear();
}

// Creates the core without starting it and returns null if the root cannot make one. Passing false
// for a flag leaves that property unset, so a test can see how a core behaves without it.
void* CoreHosts::MakeCore(bool set_task_manager, bool set_configuration) {
  core = root.CreateFrameworkObject(43, 34);
  if (core == nullptr) return nullptr;
  if (set_task_manager) {
    belvok_host::SetCoreProperty(core, belvok::kPropertyHostObjectA,
                                 reinterpret_cast<uintptr_t>(root.TaskManagerObject().Ref()));
  }
  if (set_configuration) {
    belvok_host::SetCoreProperty(core, belvok::kPropertyConfigurationObject,
                                 reinterpret_cast<uintptr_t>(root.ConfigurationObject().Ref()));
  }
  return core;
}

oru::result_t CoreHosts::Start() { return belvok_host::CallCoreOperation(core, belvok::kCoreOpStart); }
oru::result_t CoreHosts::Stop() { return belvok_host::CallCoreOperation(core, belvok::kCoreOpStop); }

oru::result_t CoreHosts::DestroyCore() {
  // As ztr-service does: what the host keeps of the module goes while the
  // core it was made in still stands.
  locator->ReleaseKeptObjects();
  const oru::result_t rc = belvok_host::CallCoreOperation(core, belvok::kCoreOpDestroyAndFree);
  // The operation above frees the core, so the pointer is cleared to keep the destructor from
  // destroying it a second time.
  core = nullptr;
  return rc;
}

oru::result_t CoreHosts::SendReleaseMessage() { return root.Deliver(root.Object(), 0xA4094CA0, 0x3E82504E); }

// Runs the whole shutdown in sequence: power event, message to the configuration object, release
// message, stop, destroy. Without a core it does nothing, so calling it after DestroyCore has no
// effect.
void CoreHosts::StopAsTheService(oru_host::LifeCycleComponents* components) {
  if (core == nullptr) return;
  if (components != nullptr && components->power) components->power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
  // Expected to answer 0 here and again after Stop; any other answer fails the test but lets the
  // shutdown go on.
  EXPECT_EQ(oru_host::RemoveSecureDesktopSessions(*locator), 0);
  SendToConfiguration(0xCDF441E7);
  SendReleaseMessage();
  Stop();
  EXPECT_EQ(oru_host::RemoveSecureDesktopSessions(*locator), 0);
  DestroyCore();
}

oru::result_t CoreHosts::SendToConfiguration(uint32_t message_id) {
  return root.Deliver(root.ConfigurationObject().Ref(), 0xA4094CA0, message_id);
}

// Stores the level in front of the text, so level 700 with "ready" becomes "700 ready". The lock
// is needed because lines may come from several threads.
void CoreHosts::Collect(uint32_t level, std::string_view line) {
  if (!m_keep_lines) return;
  std::lock_guard lock(m_mutex);
  m_lines.push_back(std::to_string(level) + " " + std::string(line));
}

std::vector<std::string> CoreHosts::Lines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

namespace {
// Cuts off the level up to the first space: "700 core ready" gives "core ready". Later spaces stay
// in the text.
std::string TextOf(const std::string& line) {
  const size_t space = line.find(' ');
  return space == std::string::npos ? line : line.substr(space + 1);
}
}  // namespace

// Counts lines whose text without the level equals `text` exactly.
size_t CoreHosts::Count(const std::string& text) const {
  size_t n = 0;
  for (const std::string& line : Lines()) n += TextOf(line) == text;
  return n;
}

// Searches the stored line including its level, so a part such as "700 " matches by level too.
size_t CoreHosts::CountContaining(const std::string& part) const {
  size_t n = 0;
  for (const std::string& line : Lines()) n += line.find(part) != std::string::npos;
  return n;
}

// The search begins after `from`, so -1 covers the whole list, and passing the previous result
// finds the next match, which lets a test check order. A result of -1 means not found; passed back
// in as `from`, it would start over at the first line.
int64_t CoreHosts::IndexOf(const std::string& text, int64_t from) const {
  const std::vector<std::string> lines = Lines();
  for (size_t i = static_cast<size_t>(from + 1); i < lines.size(); ++i) {
    if (TextOf(lines[i]) == text) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace product_platform::test
