// ztr-service: checks its data folder and takes it for itself (one
// instance per folder), opens the registry there and seeds the product's
// environment key as an installer would, in one transaction; brings up both
// framework hosts, loads the module as they do (plug-in message 100, a
// factory by class id), creates and starts the business-logic core and runs
// the product's start-up stages; then stops the core once on SIGINT,
// SIGTERM, SIGHUP or SIGQUIT (with --once, right after the delayed start, or
// at the next stage when a signal comes first), checks that the module may
// unload, sends message 101 and unloads it. Each step is reported on stdout;
// traces go to stderr. Exit codes follow sysexits.h (see UsageText).
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/profile_store.h"
#include "belvok_host/root_services.h"
#include "data_folder.h"
#include "environment_seed.h"
#include "perfmon_start.h"
#include "instance_lock.h"
#include "module/public/module_entry.h"
#include "options.h"
#include "profile_seed.h"
#include "service_limits.h"
#include "system_info_tool.h"
#include "updater_runs.h"
#include "oru_host/storage/compatibility_settings.h"
#include "oru_host/framework/agreements_components.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "oru_host/ui_transport/busy_user_sources.h"
#include "oru_host/ui_transport/device_signals.h"
#include "oru_host/simulations/diagnostics_components.h"
#include "oru_host/framework/environment.h"
#include "oru_host/framework/file_factory.h"
#include "oru_host/framework/host_tracer.h"
#include "oru_host/network/http_client.h"
#include "oru_host/network/proxy_http_client.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/localization.h"
#include "oru_host/simulations/bases_info_provider.h"
#include "oru_host/simulations/bases_type_source.h"
#include "oru_host/simulations/component_installer.h"
#include "oru_host/simulations/component_storages.h"
#include "oru_host/simulations/idle_service.h"
#include "oru_host/simulations/license_info.h"
#include "oru_host/network/network_host_services.h"
#include "oru_host/framework/object_factory_registry.h"
#include "oru_host/storage/settings_exporters.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/security/password_protection_settings.h"
#include "oru_host/simulations/perfmon_components.h"
#include "oru_host/framework/periodic_gc_components.h"
#include "oru_host/framework/process_monitor.h"
#include "oru_host/simulations/portal_agent.h"
#include "oru_host/simulations/portal_sign_in_services.h"
#include "oru_host/simulations/portal_push_services.h"
#include "oru_host/network/portal_host_services.h"
#include "oru_host/storage/report_db_file.h"
#include "oru_host/simulations/portal_token_services.h"
#include "oru_host/simulations/updater_simulation.h"
#include "oru_host/simulations/vpn_client_impl.h"
#include "oru_host/framework/product_info_components.h"
#include "oru_host/ui_transport/remote_clients_channel.h"
#include "oru_host/ui_transport/secure_desktop_host.h"
#include "oru_host/storage/registry_service.h"
#include "oru_host/storage/registry_settings_manager.h"
#include "oru_host/security/self_defence_control.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/ui_transport/tm_event_sources.h"
#include "oru_host/network/statistics_transport.h"
#include "oru_host/storage/storage_components.h"
#include "oru_host/framework/system_info_host.h"
#include "oru_host/framework/system_support_components.h"
#include "oru_host/framework/threading_components.h"
#include "oru_host/simulations/update_components.h"
#include "oru_host/network/wlan_judgement_services.h"
#include "oru_host/network/wlan_sources.h"
#include "product_run.h"
#include "runtime/belvok_root.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "win32/system/clock.h"
#include "win32/system/content_limits.h"
#include "win32/security/dpapi.h"
#include "win32/system/last_error.h"
#include "win32/processes/library_trust.h"
#include "win32/files/msi.h"
#include "win32/processes/named_objects.h"
#include "win32/files/owner_only_folder.h"
#include "win32/files/pending_file_operations.h"
#include "win32/files/private_folders.h"
#include "win32/processes/processes.h"
#include "win32/registry/registry_change_poller.h"
#include "win32/registry/sqlite_registry_store.h"

namespace {

using namespace ztr_app;

constexpr uint32_t kPluginLoad = 100;
constexpr uint32_t kPluginUnload = 101;

std::string ProgramDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// Under systemd the journal reads both streams; each line then carries its
// priority: the steps are progress, a failure an error.
void Say(const std::string& line) {
  static const bool journal = oru_host::IsJournalStream(STDOUT_FILENO);
  std::fprintf(stdout, "%sztr-service: %s\n", journal ? "<6>" : "", line.c_str());
  std::fflush(stdout);
}

int Fail(int exit_code, const std::string& message) {
  static const bool journal = oru_host::IsJournalStream(STDERR_FILENO);
  std::fprintf(stderr, "%sztr-service: %s\n", journal ? "<3>" : "", message.c_str());
  return exit_code;
}

// How long --once waits for the delayed start on the host's threads.
constexpr uint32_t kDelayedStartTimeoutMs = 30000;
// The task id under which the host knows the "Updater" profile's task.
constexpr uint32_t kUpdaterTaskId = 1;

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal_number);
  return signals;
}

// Blocks the stop signals before any initialiser of the program or of the
// libraries it loads runs, so before any thread or work can start: a stop
// signal then always waits for the main thread to take it (sigwait or
// sigtimedwait), and every thread inherits the mask.
void BlockStopSignalsFirst(int, char**, char**) {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}
__attribute__((section(".preinit_array"), used)) void (*g_block_stop_signals_first)(int, char**, char**) =
    &BlockStopSignalsFirst;

// Why the profile store's save failed, from the registry's error.
std::string StoreFailure(win32::DWORD error) {
  if (error == win32::SqliteRegistry::kErrorDiskFull) return "no space left on the device";
  return "registry error " + std::to_string(error);
}

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "?";
  }
}

// "[500] ztr-service\t<text>" on stderr at an enabled level.
void Trace(uint32_t trace_level, uint32_t level, const std::string& text) {
  if (level <= trace_level) belvok_host::WriteTraceLineToStderr(level, "ztr-service\t" + text);
}

// The environment key's path and value names are ASCII.
std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (const char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

// oruCanUnloadModule's answer: 0 when the module may unload now.
std::string UnloadAnswer(oru::result_t rc) {
  if (rc == 0) return "0 (may unload)";
  if (rc == 1) return "1 (not now)";
  return DescribeCode(rc);
}

// The kernel functions the root's ResolveImports filled.
size_t CountResolved(belvok_host::BelvokRoot& root) {
  size_t count = 0;
  for (const BelvokImportRecord* record = root.FirstImportTable(); record != nullptr && record->target != nullptr;
       ++record) {
    if (*record->target != nullptr) ++count;
  }
  return count;
}

template <class Fn>
Fn Resolve(void* module, const char* name, std::string* error) {
  dlerror();
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) {
    const char* text = dlerror();
    *error = text != nullptr ? text : std::string(name) + ": not exported";
  }
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t stop_signals = StopSignals();
  // The product's executable is also its own system-information tool, which
  // a stop signal simply ends.
  if (argc >= 2 && std::string(argv[1]) == ztr_app::kSystemInfoKeyword) {
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    return ztr_app::RunSystemInfoTool(std::vector<std::string>(argv + 2, argv + argc));
  }
  int stop_signal = 0;
  const auto take_stop_signal = [&](int signal_number) {
    stop_signal = signal_number;
    Say(std::string("stop signal ") + SignalName(signal_number));
    sd_notify(0, "STOPPING=1");
  };
  // Asked between the start-up stages; later signals stay pending, unread:
  // the stop sequence runs once.
  const StopCheck stop_requested = [&] {
    if (stop_signal == 0) {
      const timespec now{0, 0};
      const int signal_number = sigtimedwait(&stop_signals, nullptr, &now);
      if (signal_number > 0) take_stop_signal(signal_number);
    }
    return stop_signal != 0;
  };

  std::string error;
  const auto options = ParseOptions(argc, argv, ProgramDir(), &error);
  if (!options) return Fail(EX_USAGE, error + "\nTry 'ztr-service --help'.");
  if (options->help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }

  // The service runs the module and the libraries loaded beside it: each
  // must be as much the service's own as its data folder is.
  if (struct stat module_file {}; ::stat(options->module_path.c_str(), &module_file) == 0) {
    if (const std::string why = win32::UntrustedCodeReason(options->module_path); !why.empty()) {
      return Fail(EX_NOINPUT, "refusing the module " + options->module_path + ": " + why);
    }
  }
  std::mutex refused_mutex;
  std::vector<std::string> refused_libraries;
  win32::SetLibraryRefusalHandler([&, trace_level = options->trace_level](const std::string& path,
                                                                          const std::string& why) {
    Trace(trace_level, 300, "refusing the library " + path + ": " + why);
    std::lock_guard lock(refused_mutex);
    refused_libraries.push_back(path + ": " + why);
  });
  struct ForgetRefusals {
    ~ForgetRefusals() { win32::SetLibraryRefusalHandler(nullptr); }
  } forget_refusals;

  const std::optional<std::string> data_dir = PrepareDataFolder(options->data_dir, &error);
  if (!data_dir) return Fail(EX_CANTCREAT, error);
  // A service that user interfaces cannot reach is no service: the socket's
  // address has room for so many bytes only.
  if (const size_t length = (*data_dir + "/ui.sock").size(); length > win32::kTransportMaxPath) {
    return Fail(EX_CANTCREAT, "the data folder " + *data_dir + " is refused: its ui.sock path has " +
                                  std::to_string(length) + " bytes, a socket's at most " +
                                  std::to_string(win32::kTransportMaxPath));
  }
  // The updatable bases live in the data folder.
  if (!PrepareDataFolder(*data_dir + "/Bases", &error)) return Fail(EX_CANTCREAT, error);
  // %Temp%: the updater's scratch files stay inside the data folder.
  if (!PrepareDataFolder(*data_dir + "/Temp", &error)) return Fail(EX_CANTCREAT, error);
  InstanceLock instance;
  switch (instance.Acquire(*data_dir, &error)) {
    case InstanceLock::Outcome::kHeld:
      break;
    case InstanceLock::Outcome::kBusy:
      return Fail(EX_TEMPFAIL, error);
    case InstanceLock::Outcome::kFailed:
      return Fail(EX_CANTCREAT, error);
  }
  // The product's own files there are the user's alone, never reached through a link.
  win32::ScopedOwnerOnlyFolder own_files(*data_dir);
  // What other processes of the account reach by name lies in the data
  // folder, never in a shared one that another account could take first;
  // the service's children are handed the same folders.
  win32::SetFolderRefusalHandler([trace_level = options->trace_level](const std::string& folder,
                                                                      const std::string& purpose,
                                                                      const std::string& why) {
    Trace(trace_level, 300, "refusing the folder " + folder + " for " + purpose + ": " + why);
  });
  struct ForgetFolderRefusals {
    ~ForgetFolderRefusals() { win32::SetFolderRefusalHandler(nullptr); }
  } forget_folder_refusals;
  ::setenv(win32::kNamedObjectFolderVariable, (*data_dir + "/objects").c_str(), 1);
  ::setenv(win32::kPipeFolderVariable, (*data_dir + "/pipes").c_str(), 1);
  win32::SetNamedObjectFolder(*data_dir + "/objects");
  win32::SetInstallerStoreFolder(*data_dir + "/installer");
  // Data protection keeps its machine key beside the registry.
  win32::ScopedDpapiKeyFolder dpapi_key_folder(*data_dir);

  // The environment key as an installer would have left it, before anything
  // reads it, written in the transaction that checks the database: a
  // refused file gains nothing.
  const std::u16string environment_key = oru_host::EnvironmentOptions().environment_key;
  std::vector<RepairedValue> repaired;
  win32::SqliteRegistry::OpenFailure failure;
  std::shared_ptr<win32::SqliteRegistry> registry = win32::SqliteRegistry::Open(
      *data_dir,
      [&](const std::shared_ptr<win32::SqliteRegistry>& opened) {
        win32::SqliteRegistryStore store(opened);
        const EnvironmentValues values =
            InstallerEnvironment(options->module_path, *data_dir, win32::GetClock().SystemTimeAsFileTime());
        const win32::LSTATUS seeded = SeedEnvironmentKey(store, environment_key, values, &repaired);
        if (seeded != 0) return static_cast<win32::DWORD>(seeded);
        const win32::LSTATUS system = SeedSystemKeys(store);
        return static_cast<win32::DWORD>(system != 0 ? system : SeedRduKey(store));
      },
      &failure);
  if (!registry) return Fail(EX_IOERR, "cannot open the registry in " + *data_dir + ": " + failure.cause);
  // A set-up step that failed while the registry refused a write for want
  // of space failed for that: the start ends as any storage failure does.
  const auto set_up_failure = [&](const std::string& message) {
    if (registry->RefusedForSpace()) {
      return Fail(EX_IOERR, message + ": the registry in " + *data_dir + " refused a write: no space left on the device");
    }
    return Fail(EX_SOFTWARE, message);
  };
  for (const RepairedValue& value : repaired) {
    Trace(options->trace_level, 500,
          "environment value " + Narrow(value.name) + " in HKEY_LOCAL_MACHINE\\" + Narrow(environment_key) + " was " +
              value.was + "; written as the installer writes it");
  }
  // The operator's caps, before anything downloads, extracts, parses or
  // serves: a value refused keeps its default.
  ServiceLimits limits;
  {
    win32::SqliteRegistryStore store(registry);
    std::vector<std::string> refused;
    std::vector<std::string> taken;
    limits = ReadServiceLimits(store, &refused, &taken);
    for (const std::string& line : refused) Trace(options->trace_level, 500, "refusing the setting " + line);
    for (const std::string& line : taken) Trace(options->trace_level, 700, "setting " + line);
  }
  win32::SetContentLimits(limits.content);

  // The host's own components outlive the locator that hands them out.
  oru_host::UpdateComponents updates;
  oru_host::SettingsExporters settings_exporters;
  oru::objptr_t<oru_host::ServiceLocator> locator = oru_host::CreateMinimalLocator(options->trace_level);
  if (oru_host::RegisterThreadingComponents(*locator) < 0) {
    return set_up_failure("cannot make the host's thread pool and timer");
  }
  if (oru_host::RegisterProductInfoComponents(*locator) < 0) return set_up_failure("cannot make the host's environment");
  if (oru_host::RegisterFileFactory(*locator) < 0) return set_up_failure("cannot make the host's file factory");
  oru_host::StorageComponents storage;
  if (const oru::result_t rc = oru_host::RegisterStorageComponents(*locator, registry, {}, &storage); rc < 0) {
    return Fail(EX_IOERR, "cannot make the host's storages over the registry in " + *data_dir + ": " + DescribeCode(rc));
  }
  if (oru_host::RegisterPackedStorageComponents(*locator) < 0) {
    return set_up_failure("cannot make the host's packed and XML storages");
  }
  // The updater's components keep their files in a folder each under the
  // bases folder (%BaseFolder%).
  oru::objptr_t<oru_host::ComponentStorages> component_storages;
  try {
    const oru::string16_t bases = text_utils::Utf8ToUtf16(oru::string8_t((*data_dir + "/Bases").c_str()));
    if (oru_host::RegisterComponentStorages(*locator, std::u16string(bases.c_str(), bases.size()),
                                            &component_storages) < 0) {
      return set_up_failure("cannot make the host's component storages");
    }
  } catch (const std::exception&) {
    return Fail(EX_USAGE, "--data-dir: not a UTF-8 path");
  }
  if (oru_host::RegisterAgreementsComponents(*locator, storage.services.get()) < 0) {
    return set_up_failure("cannot set up the agreements manager");
  }
  win32::SqliteRegistryStore registry_store(storage.registry);
  win32::ScopedRegistryStoreOverride registry_override(registry_store);
  // What other processes write to the same database reaches the change notifications.
  win32::RegistryChangePoller registry_poller(storage.registry);
  // What a reboot would have done: files replaced while in use go, and the
  // moves listed for the boot are made, now.
  if (const size_t done = win32::RunPendingFileOperations(); done > 0) {
    Say(std::to_string(done) + " file operation(s) listed for the boot done");
  }
  oru_host::LifeCycleComponents life_cycle;
  oru_host::LifeCycleComponentsOptions life_cycle_options;
  life_cycle_options.report_db_path = *data_dir + "/reports.db";
  // Held to the registry's rules: a file that is not ours is refused untouched.
  if (const std::string refused = oru_host::ReportDbRefusal(life_cycle_options.report_db_path); !refused.empty()) {
    return Fail(EX_IOERR, "cannot open the report database in " + *data_dir + ": " + refused);
  }
  std::string report_db_failure;
  life_cycle_options.report_db_failure = &report_db_failure;
  if (oru_host::RegisterLifeCycleComponents(*locator, life_cycle_options, &life_cycle) < 0) {
    // The report database that cannot be made or read is a storage failure.
    if (!report_db_failure.empty()) {
      return Fail(EX_IOERR, "cannot open the report database in " + *data_dir + ": " + report_db_failure);
    }
    return set_up_failure("cannot make the host's life-cycle components");
  }
  if (oru_host::RegisterSystemInfoHost(*locator) < 0) return set_up_failure("cannot make the host's system information");
  if (oru_host::RegisterSystemSupportComponents(*locator) < 0) {
    return set_up_failure("cannot make the host's system support components");
  }
  if (oru_host::RegisterPeriodicGcComponents(*locator) < 0) return set_up_failure("cannot make the host's garbage collector");
  oru::objptr_t<oru_host::VpnClientImpl> tunnel_engine;
  if (oru_host::RegisterVpnClientImpl(*locator, &tunnel_engine) < 0) {
    return set_up_failure("cannot make the host's tunnel engine");
  }
  {
    // The service offers the regions named on the command line; its servers
    // answer every check.
    oru_host::VpnRegionsScript regions;
    for (const std::string& code : options->vpn_regions) regions.regions.emplace_back(code, 1);
    tunnel_engine->SetRegionsScript(regions);
  }
  oru::objptr_t<oru_host::IpmComponentSimulation> ipm_component;
  if (oru_host::RegisterIpmComponentSimulation(*locator, &ipm_component) < 0) {
    return set_up_failure("cannot make the host's in-product message component");
  }
  oru::objptr_t<oru_host::PortalAgent> portal_agent;
  oru::objptr_t<oru_host::PortalHostServices> portal_services;
  if (oru_host::RegisterPortalAgent(*locator, &portal_agent) < 0 ||
      oru_host::RegisterPortalHostServices(*locator, &portal_services) < 0 ||
      oru_host::RegisterPortalTokenServices(*locator) < 0 ||
      oru_host::RegisterPortalPushServices(*locator, portal_agent.get()) < 0) {
    return set_up_failure("cannot make the host's portal agent");
  }
  if (oru_host::RegisterPortalSignInServices(*locator, portal_agent.get()) < 0) {
    return set_up_failure("cannot make the host's portal sign-in services");
  }
  if (oru_host::RegisterNetworkHostServices(*locator) < 0) {
    return set_up_failure("cannot make the host's network services");
  }
  if (oru_host::RegisterDiagnosticsComponents(*locator) < 0) {
    return set_up_failure("cannot make the host's diagnostics components");
  }
  if (oru_host::RegisterHttpComponents(*locator, limits.Http()) < 0) {
    return set_up_failure("cannot make the host's HTTP client");
  }
  if (oru_host::RegisterProxyHttpClientFactory(*locator) < 0) {
    return set_up_failure("cannot make the host's proxy HTTP client");
  }
  if (oru_host::RegisterPerfmonComponents(*locator, storage.registry) < 0) {
    return set_up_failure("cannot make the host's performance monitor components");
  }
  if (oru_host::RegisterStatisticsComponents(*locator) < 0) {
    return set_up_failure("cannot make the host's statistics transport");
  }
  if (oru_host::RegisterLicenseInfo(*locator) < 0) return set_up_failure("cannot make the host's licence information");
  // The one task the product asks the facade about is the bases updater's.
  updates.task_manager.SetTaskId(u"Updater", kUpdaterTaskId);
  if (oru_host::RegisterUpdateComponents(*locator, updates) < 0) {
    return set_up_failure("cannot make the host's secure storage, restart control and patch manager");
  }
  // The updater's run events: what the updated components ask for reaches
  // the product through them.
  oru_host::UpdaterSimulation updater;
  if (oru_host::RegisterUpdaterSimulation(*locator, &updater) < 0) {
    return set_up_failure("cannot make the host's updater events");
  }
  // What the automatic update hears of the installed bases and asks of the
  // computer's idleness, and the installer's news of updated components.
  const auto bases_type_source = oru_host::CreateBasesTypeSource();
  const auto component_installer = oru_host::CreateComponentInstaller();
  const auto idle_service = oru_host::CreateIdleService();
  const auto bases_info = oru_host::CreateBasesInfoProvider();
  if (oru_host::RegisterBasesTypeSource(*locator, *bases_type_source) < 0 ||
      oru_host::RegisterComponentInstaller(*locator, *component_installer) < 0 ||
      oru_host::RegisterIdleService(*locator, *idle_service) < 0 ||
      oru_host::RegisterBasesInfoProvider(*locator, *bases_info) < 0) {
    return set_up_failure("cannot make the host's bases information and component installer");
  }
  if (oru_host::RegisterProcessMonitor(*locator) < 0) return set_up_failure("cannot make the host's process monitor");
  // Feature flags and states (none set: every feature off) and the
  // foreground changes the busy-user decisions and the gaming mode watch.
  if (oru_host::RegisterBusyUserSources(*locator) < 0) return set_up_failure("cannot make the host's feature sources");
  // A service sees no desktop: only the remote-calls switch is offered.
  if (oru_host::RegisterDeviceSignals(*locator, false) < 0) {
    return set_up_failure("cannot make the host's remote-calls state");
  }
  // No protection driver: the control answers "not available".
  if (oru_host::RegisterSelfDefenceControl(*locator) < 0) {
    return set_up_failure("cannot make the host's self-defence control");
  }
  oru::objptr_t<oru_host::WlanNetworkSources> wlan_sources;
  if (oru_host::RegisterWlanSources(*locator, &wlan_sources) < 0) {
    return set_up_failure("cannot make the host's wireless sources");
  }
  // Nothing joins and nothing is scripted: the cloud answers no network.
  if (oru_host::RegisterWlanJudgementServices(*locator, wlan_sources) < 0) {
    return set_up_failure("cannot make the host's wireless judgement services");
  }
  if (oru_host::RegisterRegistryService(*locator) < 0) {
    return set_up_failure("cannot make the host's registry service");
  }
  if (oru_host::RegisterSettingsManager(*locator) < 0) {
    return set_up_failure("cannot make the host's settings manager");
  }
  belvok_host::BelvokRoot root;
  root.SetHostLocator(locator.get());
  // The product's flush of the report database writes its log into the file.
  if (const std::shared_ptr<belvok_host::RootServices> services = belvok_host::RootServicesOf(root)) {
    const oru::objptr_t<oru_host::ReportDbHost> report_db = life_cycle.report_db;
    const uint32_t trace_level = options->trace_level;
    services->AddSystemMessage(
        bl_lib::kFlushReportdbMessageClass, bl_lib::kFlushReportdbMessageId, [report_db, trace_level]() -> int32_t {
          const int done = report_db ? report_db->Checkpoint() : -1;
          Trace(trace_level, 800, "report database written out -> " + std::to_string(done));
          return done == 0 ? 0 : oru::eUnexpected;
        });
  }
  // What an installation leaves, overlaid by what the product last wrote
  // into its profiles (a value not kept keeps the installation's, and the
  // profile is written again whole); from then on each change is kept as it
  // is made, so that a killed service loses none.
  belvok_host::ProfileStore profile_store(storage.registry, oru_host::StorageComponentsOptions().product_key);
  ztr_app::SeedProfiles(root.Profiles());
  if (!profile_store.Load(root.Profiles())) Say("cannot read the kept task profiles; starting from the seeded ones");
  if (!profile_store.Save(root.Profiles())) {
    return Fail(EX_IOERR, "cannot keep the task profiles in the registry in " + *data_dir + ": " +
                              StoreFailure(profile_store.LastError()));
  }
  // A change refused is undone and its caller hears why.
  profile_store.KeepSaved(root.Profiles(), [] { Say("cannot keep the task profiles in the registry; change refused"); });
  if (oru_host::RegisterBelvokBridge(*locator, root.Object(), root.TaskManagerObject().Ref()) < 0) {
    return set_up_failure("cannot register the bridge to the framework");
  }
  const oru::objptr_t<oru_host::TmEventSources> tm_sources = oru_host::RegisterTmEventSources(*locator);
  if (!tm_sources) return set_up_failure("cannot register the task-manager events' host sources");
  // The engine's task settings pass through the service-configuration source.
  tunnel_engine->SetTaskConfigurator(
      [sources = tm_sources](const char16_t* name, const oru::anydescrptr_holder_t<>* settings) {
        return sources->FireServiceConfigured(name, reinterpret_cast<uintptr_t>(settings));
      });
  // So is the in-product message component's task.
  ipm_component->SetTaskConfigurator(
      [sources = tm_sources](const char16_t* name, const oru::anydescrptr_holder_t<>* settings) {
        return sources->FireServiceConfigured(name, reinterpret_cast<uintptr_t>(settings));
      });
  // The proxy detector's settings component is configured through the same source.
  portal_services->SetProxySettingsConfigurator(
      [sources = tm_sources](const char16_t* name, const oru::anydescrptr_holder_t<>* settings) {
        return sources->FireServiceConfigured(name, reinterpret_cast<uintptr_t>(settings));
      });
  // The old product's settings and persistent data, as an upgrade hands
  // them over; the owners' data go below the host service's own storage.
  oru::objptr_t<oru::IStorage> host_storage;
  oru::objptr_t<oru::IStorage> persistent_root;
  if (storage.services->GetStorage(oru_host::StorageComponentsOptions().service_class_id, host_storage.put()) < 0 ||
      host_storage->CreateChild("PersistentData", persistent_root.put()) < 0) {
    return set_up_failure("cannot make the storage of carried persistent data");
  }
  settings_exporters.Configure(locator.get(), persistent_root);
  if (locator->Register(bl::upgrade::IBelvokSettingsExporter::iid,
                        static_cast<bl::upgrade::IBelvokSettingsExporter*>(&settings_exporters)) < 0 ||
      locator->Register(bl::upgrade::IPersistentDataExporter::iid,
                        static_cast<bl::upgrade::IPersistentDataExporter*>(&settings_exporters)) < 0) {
    return set_up_failure("cannot register the host's settings exporters");
  }
  // No settings password: nothing is under password protection.
  if (oru_host::RegisterSettingsAccess(*locator) < 0) return set_up_failure("cannot make the host's settings access");
  std::u16string secure_desktop_host;
  try {
    const oru::string16_t wide = text_utils::Utf8ToUtf16(oru::string8_t(options->secure_desktop_host.c_str()));
    secure_desktop_host.assign(wide.c_str(), wide.size());
  } catch (const std::exception&) {
    return Fail(EX_USAGE, "--secure-desktop-host: not a UTF-8 name");
  }
  if (!secure_desktop_host.empty()) {
    // The host program lies beside this one and reaches the sessions
    // registry through ui.sock, which its environment names.
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    win32::RegisterProcessExecutable(secure_desktop_host,
                                     (self.parent_path() / options->secure_desktop_host).string());
    try {
      const oru::string16_t socket = text_utils::Utf8ToUtf16(oru::string8_t((*data_dir + "/ui.sock").c_str()));
      win32::SetEnvironmentBlockStrings({u"ZTR_SD_SOCKET=" + std::u16string(socket.c_str(), socket.size())});
    } catch (const std::exception&) {
      return Fail(EX_USAGE, "--secure-desktop-host: the data folder is not a UTF-8 path");
    }
  }
  if (oru_host::RegisterSecureDesktopHost(*locator, std::move(secure_desktop_host)) < 0) {
    return set_up_failure("cannot make the host's secure-desktop components");
  }
  // The security controller's view of the host's settings structures: none yet.
  const auto compatibility = oru_host::CompatibilitySettingsProvider::Create();
  if (locator->Register(rcn_settings_compatibility::ICompatibilitySettingsProvider::iid,
                        static_cast<rcn_settings_compatibility::ICompatibilitySettingsProvider*>(compatibility.get())) <
      0) {
    return set_up_failure("cannot register the host's settings compatibility provider");
  }
  root.SetTraceOutput(options->trace_level, &belvok_host::WriteTraceLineToStderr);
  // The host's own records allocate through the root as the module's do.
  bv_oru::SetBelvokRoot(root.Object());

  void* module = dlopen(options->module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return Fail(EX_NOINPUT, dlerror());
  char resolved_path[PATH_MAX];
  Say("loaded " + std::string(realpath(options->module_path.c_str(), resolved_path) != nullptr
                                  ? resolved_path
                                  : options->module_path.c_str()));

  auto plugin = Resolve<module_entry::PluginMessageHandlerFn>(module, "BelvokPluginMessageHandler", &error);
  auto get_factory = Resolve<module_entry::GetObjectFactoryFn>(module, "oruGetObjectFactory", &error);
  auto can_unload = Resolve<module_entry::CanUnloadModuleFn>(module, "oruCanUnloadModule", &error);
  auto get_tracer = Resolve<module_entry::GetTracerFn>(module, "GetTracer", &error);
  auto dll_main = Resolve<module_entry::PluginMessageHandlerFn>(module, "DllMain", &error);
  if (plugin == nullptr || get_factory == nullptr || can_unload == nullptr || get_tracer == nullptr ||
      dll_main == nullptr) {
    return Fail(EX_NOINPUT, error);
  }
  // The host's service manager makes the module's service objects through it.
  locator->SetModuleObjectFactory(get_factory);
  // User interfaces and the command-line tool reach the remote client
  // factory the life cycle makes, and only that one, through ui.sock.
  oru_host::RemoteClientsServer ui_channel(
      nullptr,
      [trace_level = options->trace_level](uint32_t level, const std::string& line) {
        Trace(trace_level, level, line);
      },
      limits.ui);
  locator->SetServiceClassSetup(kRemoteClientFactoryClassId,
                                {nullptr, [&ui_channel](oru::IObject* made) {
                                   ui_channel.SetFactory(made);
                                   return oru::sOk;
                                 }});
  // Secure-desktop host programs register with the sessions manager there
  // too, and user interfaces their sessions' locators, through which the
  // business logic reaches them back (the shutdown blocker among others).
  ui_channel.SetServiceLocator(locator.get());
  if (!ui_channel.Listen(*data_dir + "/ui.sock")) {
    return Fail(EX_CANTCREAT, "cannot serve " + *data_dir + "/ui.sock: error " + std::to_string(win32::GetLastError()));
  }
  if (oru_host::RegisterSharedHelperComponents(*locator, get_factory) < 0) {
    return set_up_failure("cannot register the object-factory registry");
  }
  // The module's texts and localized files lie in "loc" beside it.
  if (oru_host::RegisterLocalizationComponents(
          *locator, std::filesystem::absolute(options->module_path).parent_path().string() + "/loc") < 0) {
    return set_up_failure("cannot make the host's localization services");
  }

  bool as_expected = true;
  uint32_t error_word = 0xFFFFFFFF;
  const int loaded = plugin(root.Object(), kPluginLoad, &error_word);
  const size_t resolved = CountResolved(root);
  std::string classes;
  for (const auto& c : root.Classes()) classes += " (" + std::to_string(c.a) + "," + std::to_string(c.b) + ")";
  Say("plug-in message 100 -> " + std::to_string(loaded) + ", error word " + std::to_string(error_word) + ", " +
      std::to_string(resolved) + " kernel functions resolved, classes" + classes + " registered");
  as_expected = as_expected && loaded == 1 && error_word == 0 && resolved == 85 && root.Classes().size() == 3;

  oru::IObjectFactory* factory = nullptr;
  const oru::result_t rc = get_factory(locator.get(), options->class_id, &factory);
  Say("oruGetObjectFactory(" + Hex(options->class_id) + ") -> " + DescribeCode(rc));
  // A class id the module does not offer is a failed step too.
  as_expected = as_expected && rc == 0 && factory != nullptr;
  if (factory != nullptr) {
    Say("oruCanUnloadModule -> " + UnloadAnswer(can_unload()) + " while the factory is held");
    factory->Release();
  }

  ztr_app::PerformanceMonitorObjects performance_monitor;
  // What the host lacks for it (the updater's run events) is no failure of the run.
  performance_monitor.Start(locator.get(), get_factory,
                            [&](const std::string& line) { Trace(options->trace_level, 800, line); });

  // Declared before the product: gone only after the core is.
  UpdaterRuns updater_runs(root, updater);
  ProductRun product(root, *locator, life_cycle, &Say);
  const ProductRun::Started started = product.Start(stop_requested);
  as_expected = as_expected && started.ok;
  // The runs of "Updater" the product starts are played from now on.
  if (started.ok) updater_runs.Start(product.core(), tm_sources);
  if (started.ok && !started.stopped && options->once) {
    const ProductRun::Delayed delayed = product.WaitForDelayedTasks(kDelayedStartTimeoutMs, stop_requested);
    as_expected = as_expected && delayed != ProductRun::Delayed::kNotStarted;
  }
  if (started.ok && stop_signal == 0 && !options->once) {
    Say("running; SIGINT, SIGTERM, SIGHUP or SIGQUIT stops");
    // A service of Type=notify counts as started from here (no-op elsewhere).
    sd_notify(0, "READY=1");
    int signal_number = 0;
    if (sigwait(&stop_signals, &signal_number) == 0) take_stop_signal(signal_number);
  }
  updater_runs.Stop();
  product.Stop();
  // Each change was kept as made or refused; this keeps what the host
  // changed besides.
  profile_store.StopKeeping();
  std::string storage_failure;
  if (!profile_store.Save(root.Profiles())) {
    storage_failure = "cannot keep the task profiles in the registry in " + *data_dir + ": " +
                      StoreFailure(profile_store.LastError()) + "; it keeps them as they were last saved";
  }
  // Its connections release their facades while the module is still there.
  ui_channel.Stop();
  ui_channel.SetFactory(nullptr);
  performance_monitor.Release();
  // The host has stopped: it keeps no module object any longer.
  locator->ReleaseKeptObjects();

  const oru::result_t unload_check = can_unload();
  Say("oruCanUnloadModule -> " + UnloadAnswer(unload_check));
  const int unloaded = plugin(root.Object(), kPluginUnload, nullptr);
  Say("plug-in message 101 -> " + std::to_string(unloaded));
  as_expected = as_expected && unloaded == 1;

  // A write the registry refused for want of space fails whatever step it
  // was part of; that step's own failure is its consequence.
  if (storage_failure.empty() && registry->RefusedForSpace()) {
    storage_failure = "the registry in " + *data_dir +
                      " refused a write: no space left on the device; it keeps what was written before";
  }
  if (unload_check != 0) {
    Fail(EX_SOFTWARE, "the module still holds objects; not unloading it");
    const int code = storage_failure.empty() ? EX_SOFTWARE : Fail(EX_IOERR, storage_failure);
    // The module's threads may still use the host's objects: the process
    // ends here without destroying them under those threads.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }
  locator->SetModuleObjectFactory(nullptr);
  locator->Clear();
  if (dlclose(module) != 0) return Fail(EX_SOFTWARE, dlerror());
  Say("unloaded");
  if (!storage_failure.empty()) return Fail(EX_IOERR, storage_failure);
  {
    std::lock_guard lock(refused_mutex);
    if (!refused_libraries.empty()) {
      std::string named;
      for (const std::string& library : refused_libraries) named += (named.empty() ? "" : "; ") + library;
      return Fail(EX_NOINPUT, "refused to load untrusted libraries: " + named);
    }
  }
  return as_expected ? 0 : EX_SOFTWARE;
}
