// Both framework hosts as ztr-service brings them up, in the test's own
// process with the module linked in: the component host's locator (its
// tracer writing into `lines`, the thread-pool factory and timer, the
// environment and signature verifier), the older framework's root with the
// locator as its host interface, and plug-in message 100 sent. MakeCore
// creates the business-logic core through the registered creator of
// (43, 34) and gives it its two host objects; the destructor destroys a
// core still held (primary slot 4), sends plug-in message 101 and clears the
// locator. Given the entry points of a loaded bl.so, the hosts drive that
// module instead of the linked one.
//
// One setting per test; it must outlive every thread it starts. Trace lines
// are collected under a lock and may be read from any thread; a setting made
// with `keep_lines` false (a benchmark's, which would pile them up) formats
// them at the same level and drops them.
#pragma once

#include <chrono>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "belvok_host/belvok_root.h"
#include "doubles/temp_folder.h"
#include "module/public/module_entry.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/network/wlan_judgement_services.h"
#include "oru_host/network/wlan_sources.h"
#include "oru_host/simulations/bases_info_provider.h"
#include "oru_host/simulations/bases_type_source.h"
#include "oru_host/simulations/component_installer.h"
#include "oru_host/simulations/idle_service.h"
#include "oru_host/simulations/portal_agent.h"
#include "oru_host/simulations/portal_push_services.h"
#include "oru_host/simulations/portal_sign_in_services.h"
#include "oru_host/simulations/update_components.h"
#include "oru_host/simulations/updater_simulation.h"
#include "oru_host/storage/storage_components.h"
#include "oru_host/ui_transport/tm_event_sources.h"
#include "runtime/objptr.h"

namespace product_platform::test {

// The entry points the hosts call.
struct ModuleEntries {
  module_entry::PluginMessageHandlerFn plugin;
  module_entry::GetObjectFactoryFn get_factory;
};

class CoreHosts {
 public:
  explicit CoreHosts(bool keep_lines = true);  // the module linked into the test
  // `data_dir` (empty: `data_folder`) holds the host's registry database.
  explicit CoreHosts(ModuleEntries module, bool keep_lines = true, const std::string& data_dir = std::string());
  ~CoreHosts();
  CoreHosts(const CoreHosts&) = delete;
  CoreHosts& operator=(const CoreHosts&) = delete;

  // A new core with both properties set (unless told otherwise); kept as
  // `core` for the destructor.
  void* MakeCore(bool set_task_manager = true, bool set_configuration = true);
  // Primary slots 1 and 2; DestroyAndFree (slot 4) forgets the core.
  oru::result_t Start();
  oru::result_t Stop();
  oru::result_t DestroyCore();
  // The release message of the business logic, sent to the root.
  oru::result_t SendReleaseMessage();
  // A message of the life-cycle class to the configuration object.
  oru::result_t SendToConfiguration(uint32_t message_id);
  // The stop as ztr-service makes it, when a core stands: the shutdown
  // event (when `components` are given), the prepare-to-stop and release
  // messages, Stop and DestroyAndFree.
  void StopAsTheService(oru_host::LifeCycleComponents* components);

  // Slot `slot` of the core's task-manager client as signature Op
  // (core/bl_core_object.h), called with the core's reference first.
  template <class Op, class... Args>
  oru::result_t CallTaskManagerClient(uint32_t slot, Args... args) {
    belvok::ObjectRef* ref = belvok_host::FrameworkRef(core);
    return belvok::ObjectOperation<Op>(ref, slot)(ref, args...);
  }

  // Trace lines of both hosts' tracers, "<level> <text>", in order.
  std::vector<std::string> Lines() const;
  // Lines whose text (without the level) equals `text`, or contains it.
  size_t Count(const std::string& text) const;
  size_t CountContaining(const std::string& part) const;
  // The index of the first line with this text after `from`; -1 when none.
  int64_t IndexOf(const std::string& text, int64_t from = -1) const;

  // The data folder of the host's registry database (outlives the hosts).
  oru::test::TempFolder data_folder;
  // The registry and the service storages over it, as ztr-service hands them
  // to the components that keep their own node (the agreements manager).
  oru_host::StorageComponents storage;
  belvok_host::BelvokRoot root;
  // The secure storage and restart control, as the production host has them.
  oru_host::UpdateComponents updates;
  // The updater's run events and the bases' host services, as ztr-service
  // registers them.
  oru_host::UpdaterSimulation updater;
  oru::objptr_t<oru_host::BasesTypeSource> bases_type_source = oru_host::CreateBasesTypeSource();
  oru::objptr_t<oru_host::ComponentInstaller> component_installer = oru_host::CreateComponentInstaller();
  oru::objptr_t<oru_host::IdleService> idle_service = oru_host::CreateIdleService();
  oru::objptr_t<oru_host::BasesInfoProvider> bases_info = oru_host::CreateBasesInfoProvider();
  oru::objptr_t<oru_host::ServiceLocator> locator;
  // The task-manager events' host sources, registered with the locator.
  oru::objptr_t<oru_host::TmEventSources> tm_sources;
  // The host's portal agent simulation, registered with the locator.
  oru::objptr_t<oru_host::PortalAgent> portal_agent;
  oru_host::PortalSignInServices portal_sign_in;
  // The agent's XMPP transport, QR service and de-anonymisation factories.
  oru_host::PortalPushServices portal_push;
  // The wireless networks and what judges them, as ztr-service registers them.
  oru::objptr_t<oru_host::WlanNetworkSources> wlan_sources;
  oru_host::WlanJudgementServices wlan;
  void* core = nullptr;

 private:
  void Collect(uint32_t level, std::string_view line);

  ModuleEntries m_module;
  const bool m_keep_lines;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// A guard against a step that never comes: the test fails with the hosts'
// traces instead of hanging.
template <class Done>
void WaitFor(const CoreHosts& hosts, Done&& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
      // A failure here must end the test: what follows reads what never came.
      ADD_FAILURE() << "the awaited step never came";
      throw std::runtime_error("the awaited step never came");
    }
    std::this_thread::yield();
  }
}

}  // namespace product_platform::test
