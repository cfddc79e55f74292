// ztr-service: seeds the product's environment key in its registry as an
// installer would (values already there are kept), brings up both framework
// hosts, loads the module as they do
// (plug-in message 100, a factory by class id), creates and starts the
// business-logic core and runs the product's start-up stages, then stops the
// core once on SIGINT or SIGTERM (at once with --once, after the delayed
// start), checks that the module may unload, sends message 101 and unloads
// it. Each step is reported on stdout; traces go to stderr.
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "belvok_host/belvok_root.h"
#include "environment_seed.h"
#include "module/public/module_entry.h"
#include "options.h"
#include "oru_host/belvok_bridge.h"
#include "oru_host/environment.h"
#include "oru_host/life_cycle_components.h"
#include "oru_host/object_factory_registry.h"
#include "oru_host/periodic_gc_components.h"
#include "oru_host/product_info_components.h"
#include "oru_host/service_locator.h"
#include "oru_host/storage_components.h"
#include "oru_host/system_info_host.h"
#include "oru_host/system_support_components.h"
#include "oru_host/threading_components.h"
#include "product_run.h"
#include "runtime/belvok_root.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/sqlite_registry_store.h"

namespace {

using namespace ztr_app;

constexpr uint32_t kPluginLoad = 100;
constexpr uint32_t kPluginUnload = 101;

std::string ProgramDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

void Say(const std::string& line) {
  std::fprintf(stdout, "ztr-service: %s\n", line.c_str());
  std::fflush(stdout);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "ztr-service: %s\n", message.c_str());
  return 1;
}

// How long --once waits for the delayed start on the host's threads.
constexpr uint32_t kDelayedStartTimeoutMs = 30000;

// Blocks the stop signals in every thread, so that the main thread takes
// them with sigwait; threads started later inherit the mask.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// The kernel functions the root's ResolveImports filled.
size_t CountResolved(belvok_host::BelvokRoot& root) {
  for (const auto& call : root.Calls(belvok_host::BelvokRoot::Table::Object)) {
    if (call.op != 13 || call.args.size() < 2) continue;
    auto* record = reinterpret_cast<const BelvokImportRecord*>(call.args[1]);
    size_t count = 0;
    for (; record != nullptr && record->target != nullptr; ++record) {
      if (*record->target != nullptr) ++count;
    }
    return count;
  }
  return 0;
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
  std::string error;
  const auto options = ParseOptions(argc, argv, ProgramDir(), &error);
  if (!options) return Fail(error);
  const sigset_t stop_signals = BlockStopSignals();

  std::error_code ec;
  std::filesystem::create_directories(options->data_dir, ec);
  if (ec) return Fail("cannot create the data folder " + options->data_dir + ": " + ec.message());
  // The registry database may hold secrets: the folder is the service's alone.
  std::filesystem::permissions(options->data_dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return Fail("cannot restrict the data folder " + options->data_dir + ": " + ec.message());

  oru::objptr_t<oru_host::ServiceLocator> locator = oru_host::CreateMinimalLocator(options->trace_level);
  if (oru_host::RegisterThreadingComponents(*locator) < 0) return Fail("cannot make the host's thread pool and timer");
  if (oru_host::RegisterProductInfoComponents(*locator) < 0) return Fail("cannot make the host's environment");
  oru_host::StorageComponents storage;
  if (oru_host::RegisterStorageComponents(*locator, options->data_dir, {}, &storage) < 0) {
    return Fail("cannot open the registry in " + options->data_dir);
  }
  win32::SqliteRegistryStore registry_store(storage.registry);
  win32::ScopedRegistryStoreOverride registry_override(registry_store);
  // As an installer would have left it, before anything reads it.
  if (SeedEnvironmentKey(registry_store, oru_host::EnvironmentOptions().environment_key,
                         InstallerEnvironment(options->module_path, options->data_dir)) != 0) {
    return Fail("cannot seed the product's environment in " + options->data_dir);
  }
  oru_host::LifeCycleComponents life_cycle;
  if (oru_host::RegisterLifeCycleComponents(*locator, {}, &life_cycle) < 0) {
    return Fail("cannot make the host's life-cycle components");
  }
  if (oru_host::RegisterSystemInfoHost(*locator) < 0) return Fail("cannot make the host's system information");
  if (oru_host::RegisterSystemSupportComponents(*locator) < 0) return Fail("cannot make the host's system support components");
  if (oru_host::RegisterPeriodicGcComponents(*locator) < 0) return Fail("cannot make the host's garbage collector");
  belvok_host::BelvokRoot root;
  root.SetHostLocator(locator.get());
  if (oru_host::RegisterBelvokBridge(*locator, root.Object()) < 0) return Fail("cannot register the bridge to the framework");
  root.SetTraceOutput(options->trace_level, &belvok_host::WriteTraceLineToStderr);
  // The host's own records allocate through the root as the module's do.
  bv_oru::SetBelvokRoot(root.Object());

  void* module = dlopen(options->module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return Fail(dlerror());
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
    return Fail(error);
  }
  // The host's service manager makes the module's service objects through it.
  locator->SetModuleObjectFactory(get_factory);
  if (oru_host::RegisterSharedHelperComponents(*locator, get_factory) < 0) {
    return Fail("cannot register the object-factory registry");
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
  as_expected = as_expected && (rc == 0 || rc == oru::eNotImplemented);
  if (factory != nullptr) {
    Say("oruCanUnloadModule -> " + std::to_string(can_unload()) + " (factory held)");
    factory->Release();
  }

  ProductRun product(root, *locator, life_cycle, &Say);
  const bool started = product.Start();
  as_expected = as_expected && started;
  if (started && options->once) product.WaitForDelayedTasks(kDelayedStartTimeoutMs);
  if (started && !options->once) {
    Say("running; SIGINT or SIGTERM stops");
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    Say(std::string("stop signal ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
  }
  product.Stop();

  const oru::result_t unload_check = can_unload();
  Say("oruCanUnloadModule -> " + std::to_string(unload_check));
  const int unloaded = plugin(root.Object(), kPluginUnload, nullptr);
  Say("plug-in message 101 -> " + std::to_string(unloaded));
  as_expected = as_expected && unloaded == 1;

  if (unload_check != 0) return Fail("the module still holds objects; not unloading it");
  locator->SetModuleObjectFactory(nullptr);
  locator->Clear();
  if (dlclose(module) != 0) return Fail(dlerror());
  Say("unloaded");
  return as_expected ? 0 : 1;
}
