// The whole product under churn: started over a fresh data folder through the
// hosts ztr-service composes, on the manual clock, then driven by the events
// its subsystems listen to in an order drawn from a seed, and stopped at a
// point drawn from it too (calls in flight, timers due). The stop must end
// within a bounded wait (else every thread still running is named with its
// stack and the run aborts), the module must keep no object, and a restart
// over the same folder must find every value the run stored.
//
// ZTR_CHURN_SEEDS=N runs N seeds from ZTR_CHURN_FIRST (default 1) instead
// of the few of an ordinary run (scripts/churn). A seed prints its events;
// a failing one is replayed by the seed alone.
#include <gtest/gtest.h>
#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "belvok_host/profile_store.h"
#include "contracts/ui/ui_service_locator.h"
#include "core/lifecycle/bl_core.h"
#include "core/lifecycle/product_info.h"
#include "core/public/agreements_manager.h"
#include "core/public/balloon_queue.h"
#include "core/public/belvok_tm_facade.h"
#include "core/public/bl_core_object.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/profile_structures.h"
#include "core/public/remote_client_factory.h"
#include "core/public/vpn_connection.h"
#include "diagnostics/error_report_sending.h"
#include "diagnostics/public/error_reporting.h"
#include "doubles/core_hosts.h"
#include "doubles/file_times.h"
#include "doubles/http_test_server.h"
#include "doubles/maker_signing.h"
#include "doubles/mute_host_tickets.h"
#include "doubles/temp_folder.h"
#include "doubles/wifi_product_doubles.h"
#include "ipm/public/content_records.h"
#include "ipm/public/content_updates.h"
#include "module/public/module_entry.h"
#include "network/public/net_detect.h"
#include "network/public/wifi_protection.h"
#include "network/public/wlan_host_services.h"
#include "network/wifi_network_settings_manager.h"
#include "oru_host/framework/agreements_components.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/localization.h"
#include "oru_host/framework/malloc_allocator.h"
#include "oru_host/network/http_client.h"
#include "oru_host/simulations/bases_download.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "oru_host/simulations/ipm_host_services.h"
#include "oru_host/simulations/vpn_client_impl.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/ui_transport/remote_clients_channel.h"
#include "oru_host/ui_transport/secure_desktop_host.h"
#include "portal/public/hbx_connect.h"
#include "portal/public/portal_agent.h"
#include "portal/public/xmpp.h"
#include "runtime/module_object_count.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/text_utils.h"
#include "security/public/secure_desktop.h"
#include "ui_bridge/serializable_blob.h"
#include "updater_runs.h"
#include "updates/public/updatable_base.h"
#include "vpn/public/vpn_client_settings.h"
#include "win32/processes/handles.h"
#include "win32/processes/processes.h"
#include "win32/security/acl.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

using product_platform::test::CoreHosts;
using product_platform::test::StoredSettings;

// ---- what still runs, without a debugger ----

std::atomic<bool> g_stack_printed{false};

void PrintOwnStack(int) {
  if (__sanitizer_print_stack_trace != nullptr) {
    __sanitizer_print_stack_trace();
  } else {
    void* frames[64];
    const int depth = backtrace(frames, 64);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  }
  g_stack_printed.store(true);
}

std::string ReadSmall(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
  return s;
}

// Every thread of the process: its name, its state and where the kernel
// holds it, then its own stack, printed by the thread itself.
void DumpThreads() {
  const int signal_number = SIGRTMIN + 7;
  struct sigaction action {};
  action.sa_handler = &PrintOwnStack;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  std::vector<pid_t> tids;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    closedir(tasks);
  }
  std::sort(tids.begin(), tids.end());
  std::cerr << "what still runs: " << tids.size() << " threads\n";
  for (const pid_t tid : tids) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::string state = ReadSmall(task + "/stat");
    if (const size_t close = state.rfind(')'); close != std::string::npos && close + 2 < state.size()) {
      state = state.substr(close + 2, 1);
    }
    std::cerr << "--- thread " << tid << " (" << ReadSmall(task + "/comm") << ") state " << state << " wchan "
              << ReadSmall(task + "/wchan") << (tid == self ? " [the watchdog]" : "") << "\n";
    const std::string kernel = ReadSmall(task + "/stack");
    if (!kernel.empty()) std::cerr << kernel << "\n";
    if (tid == self) continue;
    g_stack_printed.store(false);
    if (syscall(SYS_tgkill, getpid(), tid, signal_number) != 0) continue;
    // A thread that cannot take the signal is named without its stack.
    for (int i = 0; i < 2000 && !g_stack_printed.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::cerr.flush();
}

// Aborts the run, naming what still runs, when a phase outlasts its bound:
// a guard against a hang, never a measure of speed.
class Watchdog {
 public:
  Watchdog() : m_thread([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  void Enter(std::string phase, std::chrono::seconds bound) {
    std::lock_guard lock(m_mutex);
    m_phase = std::move(phase);
    m_deadline = std::chrono::steady_clock::now() + bound;
    m_changed.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock lock(m_mutex);
    while (!m_done) {
      if (std::chrono::steady_clock::now() > m_deadline) {
        std::cerr << "churn: " << m_phase << " did not end within its bound\n";
        DumpThreads();
        std::abort();
      }
      m_changed.wait_until(lock, m_deadline);
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done = false;
  std::string m_phase = "the start";
  std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  std::thread m_thread;
};

// Bounds of the guard: generous for the slowest sanitizer on a busy machine.
constexpr std::chrono::seconds kStartBound{300};
constexpr std::chrono::seconds kEventBound{120};
constexpr std::chrono::seconds kStopBound{60};

// ---- the user interfaces and secure-desktop hosts, in this process ----

// A session's locator as a user interface registers it: it offers nothing.
class EmptyLocator final : public oru::UncountedObjectImpl<oru::IServiceLocator> {
 public:
  oru::result_t GetInterface(oru::iid_t, oru::clsid_t, void** out) override {
    *out = nullptr;
    return oru::eNotFound;
  }

 protected:
  void DeleteThis() override {}
};

class SecureDesktopSession final : public oru::UncountedObjectImpl<halcor_common::ISecureDesktopSession> {
 public:
  oru::result_t RequestSecureDesktop(int32_t, bool, const char16_t*, uint32_t* verdict, int64_t* ttl) override {
    *verdict = 0;
    *ttl = 0;
    return 0;
  }
  oru::result_t RequestSecureDesktopWithPassword(int32_t, bool, const char16_t*, oru::anydescrptr_holder_t<>*,
                                                 uint32_t* verdict, int64_t* ttl) override {
    *verdict = 0;
    *ttl = 0;
    return 0;
  }
  oru::result_t CancelSecureDesktop() override { return 0; }

 protected:
  void DeleteThis() override {}
};

// One client of ui.sock. Its objects outlive its connection, which keeps
// references to them until it is closed.
struct UiClient {
  EmptyLocator locator;
  SecureDesktopSession session;
  std::shared_ptr<oru_host::RemoteClientsConnection> connection;
  std::mutex mutex;  // guards facade
  oru::objptr_t<IBelvokTmFacade> facade;
  std::atomic<bool> closed{false};

  void Close() {
    if (closed.exchange(true)) return;
    connection->Close();
  }
  ~UiClient() {
    {
      std::lock_guard lock(mutex);
      facade = nullptr;
    }
    if (connection) Close();
  }
};

// ---- the product ----

struct Network {
  const char* ssid;
  uint32_t authentication;
  uint32_t adapter;
};
constexpr Network kNetworks[] = {
    {"CafeNet", 0, 0xADA00007u}, {"AirportFree", 0, 0xADA00007u}, {"HomeNet", 7, 0xADA00007u}, {"Office", 0, 0xADA00008u}};

network::WlanConnectionRecord RecordOf(const Network& network, uint32_t quality) {
  network::WlanConnectionRecord record;
  record.flags = network::wlan_record_flags::kConnected | network::wlan_record_flags::kComparableBssid;
  const std::string ssid = network.ssid;
  record.ssidLength = static_cast<uint32_t>(ssid.size());
  std::memcpy(record.ssid, ssid.data(), ssid.size());
  record.bssidLength = 6;
  for (uint8_t i = 0; i < 6; ++i) record.bssid[i] = static_cast<uint8_t>(ssid[0] + i);
  record.authentication = network.authentication;
  record.cipher = network.authentication == 0 ? 0 : 4;
  record.adapterData1 = network.adapter;
  record.signalQuality = quality;
  return record;
}


std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

constexpr char kPushServer[] = "push.portal.invalid";
constexpr char kUpdater[] = "Updater";
// In the data folder: the tickets of the host programs to start mute.
constexpr char kMuteTickets[] = "sd-mute-tickets";
// The clock time the calls in flight at a stop are given: a host program's
// grace (10 s) and some.
constexpr uint64_t kStopGraceMs = 15'000;
constexpr uint64_t kStopGraceStepMs = 500;

// ---- what lies outside the product: the update source's site ----

constexpr char16_t kBasesSource[] = u"http://updates.test/bases";

std::string Base(uint32_t threshold) {
  return "<?xml version=\"1.0\"?><base><wifi_protection_config><EnableThresholdValue value=\"" +
         std::to_string(threshold) + "\"/></wifi_protection_config></base>";
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The maker's keys, made once: every seed signs with them.
const oru::test::MakerSigning& Signing() {
  static const oru::test::MakerSigning signing;
  return signing;
}

// The update source's site and the bases folder of the data folder, with
// the base the installation left; outlives both products of a seed.
struct Site {
  explicit Site(const std::string& data_dir) : bases(data_dir + "/Bases") {
    std::filesystem::create_directories(bases);
    const std::string installed = oru_host::PackContent(Base(7));
    std::ofstream(bases + "/vant.xms", std::ios::binary) << installed;
    thresholds[installed] = 7;
  }

  // The base of `threshold`, signed by the maker, served from now on.
  void Serve(uint32_t threshold) {
    const std::string body = oru_host::PackContent(Base(threshold));
    {
      std::lock_guard lock(mutex);
      thresholds[body] = threshold;
    }
    const std::string copy = scratch.File("signed.xms");
    std::ofstream(copy, std::ios::binary) << body;
    Signing().Sign(copy, Signing().maker());
    server.Script("/bases/vant.xms", oru::test::ScriptedResponse{200, {}, body});
    server.Script("/bases/vant.xms.p7s", oru::test::ScriptedResponse{200, {}, Bytes(copy + ".p7s")});
  }
  // The value of the installed base; 0 for a file no base of the seed's.
  uint32_t Installed() {
    const std::string installed = Bytes(bases + "/vant.xms");
    std::lock_guard lock(mutex);
    const auto found = thresholds.find(installed);
    return found == thresholds.end() ? 0 : found->second;
  }

  oru::test::HttpTestServer server;
  oru::test::TempFolder scratch;
  const std::string bases;
  std::mutex mutex;
  std::map<std::string, uint32_t> thresholds;  // a base's bytes, by its value
};

// A user interface's callback for new reports: it only counts the answers.
class ReportsCallback final : public oru::UncountedObjectImpl<error_reporting::IReportsCallback> {
 public:
  oru::result_t OnReports(uint32_t, const oru::vector_t<error_reporting::ReportFileInfo>&) override {
    ++answers;
    return 0;
  }
  std::atomic<int> answers{0};

 protected:
  void DeleteThis() override {}
};

// The product as ztr-service composes it, over a data folder that outlives it.
struct Product {
  Product(const std::string& data_dir, const std::string& socket, Site& bases_site)
      : hosts(product_platform::test::ModuleEntries{&BelvokPluginMessageHandler, &oruGetObjectFactory}, true,
              data_dir),
        updater_runs(hosts.root, hosts.updater),
        socket_path(socket),
        site(bases_site),
        reports(data_dir + "/Reports") {}

  // The start as ztr-service runs it, up to the delayed start; the session's
  // user interface registered and the Internet found.
  void Start() {
    oru_host::ServiceLocator& locator = *hosts.locator;
    ASSERT_EQ(oru_host::RegisterLifeCycleComponents(locator, {}, &components), 0);
    ASSERT_EQ(oru_host::RegisterVpnClientImpl(locator, &engine), 0);
    engine->SetTaskConfigurator([sources = hosts.tm_sources](const char16_t* name,
                                                             const oru::anydescrptr_holder_t<>* settings) {
      return sources->FireServiceConfigured(name, reinterpret_cast<uintptr_t>(settings));
    });
    ASSERT_EQ(doubles.Register(hosts), 0);
    ASSERT_EQ(oru_host::RegisterAgreementsComponents(locator, hosts.storage.services.get()), 0);
    // The host program beside the service, as ztr-service names it.
    ASSERT_EQ(oru_host::RegisterSecureDesktopHost(locator, u"ztr-sd-host"), 0);
    // The host updater's fetch of a base, over the host's own HTTP client
    // from the update source's site, judged against the maker's root.
    ASSERT_EQ(oru_host::RegisterPackedStorageComponents(locator), 0);
    oru_host::HttpClientSettings http_settings;
    http_settings.connect_to = {site.server.ConnectTo("updates.test", 80)};
    http = oru_host::HttpClientFactory::Create(http_settings, nullptr);
    ASSERT_EQ(locator.Register(IHttpClientFactory::iid, static_cast<IHttpClientFactory*>(http.get())), 0);
    hosts.updates.file_signatures.SetTrustedRoots({Signing().root().der});
    // The in-product message component, its task configured as the engine's.
    ASSERT_EQ(oru_host::RegisterIpmComponentSimulation(locator, &ipm), 0);
    ipm->SetTaskConfigurator([sources = hosts.tm_sources](const char16_t* name,
                                                          const oru::anydescrptr_holder_t<>* settings) {
      return sources->FireServiceConfigured(name, reinterpret_cast<uintptr_t>(settings));
    });
    const char* build = std::getenv("ZTR_BUILD_DIR");
    ASSERT_EQ(oru_host::RegisterLocalizationComponents(locator,
                                                       std::string(build != nullptr ? build : ".") + "/lib/loc"),
              0);
    hosts.portal_push.transport->SetServerDomain(kPushServer);
    belvok_host::TaskProfile updater{.name = "Updater", .enabled = true, .level = 2};
    updater.type = "Updater";
    hosts.root.Profiles().Add(std::move(updater));
    // The task profiles as ztr-service keeps them: what the last run kept
    // overlays the seeded ones, and every change is kept as it is made.
    profiles = std::make_unique<belvok_host::ProfileStore>(hosts.storage.registry,
                                                           oru_host::StorageComponentsOptions().product_key);
    ASSERT_TRUE(profiles->Load(hosts.root.Profiles()));
    loaded_updater = hosts.root.Profiles().Find(kUpdater);
    ASSERT_TRUE(profiles->Save(hosts.root.Profiles()));
    profiles->KeepSaved(hosts.root.Profiles());
    // User interfaces reach the remote client factory the life cycle makes
    // through ui.sock, as ztr-service serves it.
    locator.SetServiceClassSetup(kRemoteClientFactoryClassId, {nullptr, [this](oru::IObject* made) {
                                                                 channel.SetFactory(made);
                                                                 return oru::sOk;
                                                               }});
    channel.SetServiceLocator(&locator);
    ASSERT_TRUE(channel.Listen(socket_path));
    ASSERT_NE(hosts.MakeCore(), nullptr);
    const oru::result_t started = hosts.Start();
    if (started != 0) {
      for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    }
    ASSERT_EQ(started, 0);
    EXPECT_EQ(hosts.SendToConfiguration(0x384E7D1C), 0);
    EXPECT_EQ(hosts.SendToConfiguration(0x75A544A4), 0);
    {
      const auto registration = product_platform::test::Ask<IUiServiceLocatorRegistration>(
          &locator, kUiServiceLocatorRegistryClassId);
      ASSERT_EQ(registration->RegisterServiceLocator(GuiId::FromSession(1), &doubles.ui), 0);
    }
    EXPECT_EQ(product_platform::test::Ask<bl_lib::IDelayedTasksStart>(&locator)->OnStartDelayedTasks(), 0);
    updater_runs.Start(hosts.core, hosts.tm_sources);
    product_platform::test::WaitFor(hosts, [&] { return doubles.internet.Subscribers() != 0; });
    doubles.internet.Detected();
    // The session's user interface hands error reporting its folders.
    std::filesystem::create_directories(reports);
    if (const auto init = Service<error_reporting::IErrorReportingInit>()) {
      error_reporting::ErrorReportingSettings settings;
      settings.reportFolders.value.reportsFolder = oru::string16_t(Wide(reports).c_str());
      settings.reportFolders.value.minidumpFolder = oru::string16_t(Wide(reports + "/minidump").c_str());
      settings.reportFolders.has_value = true;
      EXPECT_EQ(init->Init(&settings), 0);
    }
  }

  // The stop as ztr-service makes it, then what it lets go before the module
  // unloads.
  void Stop() {
    doubles.ui.ask_action.DropCallbacks();
    updater_runs.Stop();
    hosts.StopAsTheService(&components);
    // Each change was kept as made; this keeps what the host changed besides.
    if (profiles) {
      profiles->StopKeeping();
      EXPECT_TRUE(profiles->Save(hosts.root.Profiles()));
    }
    // A question asked while the product stopped: the session's user
    // interface lets it go as its connection closes.
    doubles.ui.ask_action.DropCallbacks();
    channel.Stop();
    channel.SetFactory(nullptr);
    hosts.locator->ReleaseKeptObjects();
  }

  bl_lib::BlCore& Core() { return *bl_lib::BlCore::FromHead(static_cast<belvok::FrameworkObjectHead*>(hosts.core)); }
  template <class I>
  oru::objptr_t<I> Logic() {
    void* raw = nullptr;
    Core().GetLogicInterface(I::iid, &raw);
    return oru::objptr_t<I>(static_cast<I*>(raw));
  }
  template <class I>
  oru::objptr_t<I> Service(oru::clsid_t clsid = 0) {
    oru::objptr_t<I> answer;
    hosts.locator->GetInterface(I::iid, clsid, answer.put_void());
    return answer;
  }

  // The in-product message component's subscription, where the host's
  // content arrives.
  oru_host::HostContentSubscription* ContentSubscription() {
    void* raw = nullptr;
    if (hosts.locator->GetInterface(ipm::IHostContentSubscription::iid, 0, &raw) < 0 || raw == nullptr) return nullptr;
    const oru::objptr_t<ipm::IHostContentSubscription> held(static_cast<ipm::IHostContentSubscription*>(raw));
    // The locator keeps it.
    return static_cast<oru_host::HostContentSubscription*>(held.get());
  }

  product_platform::test::WifiProductDoubles doubles;
  CoreHosts hosts;
  std::unique_ptr<belvok_host::ProfileStore> profiles;
  std::optional<belvok_host::TaskProfile> loaded_updater;  // as the start found it kept
  oru_host::LifeCycleComponents components;
  oru::objptr_t<oru_host::VpnClientImpl> engine;
  oru::objptr_t<oru_host::HttpClientFactory> http;
  oru::objptr_t<oru_host::IpmComponentSimulation> ipm;
  ztr_app::UpdaterRuns updater_runs;
  oru_host::RemoteClientsServer channel;
  std::string socket_path;
  Site& site;
  const std::string reports;
};

// What the run stored, as the product confirmed it.
struct Stored {
  std::optional<vpn::VpnClientSettings> settings;
  std::set<std::u16string> remembered;        // networks with a kept decision
  std::map<std::string, bool> agreements;     // the last fact registered
  std::optional<belvok_host::TaskProfile> updater;  // its kept fields as the stop left them
  uint32_t base = 0;                          // the installed base's value
};

void ChangeSettings(Product& product, const std::function<void(vpn::VpnClientSettings&)>& change,
                    Stored* stored) {
  const auto tracer = product.Service<oru::ITracer>();
  if (network::ModifyVpnClientSettings(product.hosts.locator.get(), tracer.get(), change) == 0 && stored != nullptr) {
    stored->settings = StoredSettings(product.hosts.locator.get());
  }
}

// ---- the churn ----

enum class Event {
  kWifiJoin,
  kWifiChange,
  kWifiLeave,
  kNetworkCategory,
  kCloudNetwork,
  kInternet,
  kTunnelDrop,
  kTunnelFail,
  kTunnelScriptUp,
  kAnswer,
  kUiConnect,
  kUiCall,
  kUiDropMidCall,
  kUiLocator,
  kSecureDesktopStart,
  kSecureDesktopVanish,
  kAgreement,
  kPortalStatus,
  kPortalPush,
  kSignIn,
  kUpdaterRun,
  kSuspendWake,
  kPowerSave,
  kTaskManagerSettings,
  kVpnSettings,
  kClockShort,
  kClockLong,
  kCrashDump,
  kIpmContent,
  kBasesDownload,
  kSdHost,
  kSdHostKill,
  kTmFacade,
  kSdHostMute,
  kCount
};

const char* NameOf(Event event) {
  static const char* const names[] = {
      "wifi-join",      "wifi-change",     "wifi-leave",      "network-category", "cloud-network", "internet",
      "tunnel-drop",    "tunnel-fail",     "tunnel-up",       "answer",           "ui-connect",    "ui-call",
      "ui-drop-in-call", "ui-locator",     "sd-start",        "sd-vanish",        "agreement",     "portal-status",
      "portal-push",    "sign-in",         "updater-run",     "suspend-wake",     "power-save",    "tm-settings",
      "vpn-settings",   "clock-short",     "clock-long",      "crash-dump",       "ipm-content",   "bases-download",
      "sd-host",        "sd-host-kill",    "tm-facade",       "sd-host-mute"};
  static_assert(sizeof(names) / sizeof(names[0]) == static_cast<size_t>(Event::kCount));
  return names[static_cast<size_t>(event)];
}

// The events a seed draws from: all of them, or the first `kinds` of the
// table, as it was when an older regression seed was found.
constexpr size_t kAllEvents = static_cast<size_t>(Event::kCount);
constexpr size_t kFirstTableEvents = static_cast<size_t>(Event::kCrashDump);

struct Figures {
  size_t events = 0;
  std::chrono::microseconds stop{0};
  std::chrono::microseconds product_stop{0};  // of it, the product's own stop
};

class Churn {
 public:
  // With a `script`, its events are played in its order instead of drawn
  // (each still draws what it needs).
  Churn(uint64_t seed, size_t kinds, std::vector<Event> script, const std::string& data_dir,
        const std::string& socket, win32::ManualClock& clock)
      : m_rng(seed), m_seed(seed), m_kinds(kinds), m_script(std::move(script)), m_data_dir(data_dir),
        m_socket(socket), m_clock(clock), m_site(data_dir) {}

  Figures Run(Watchdog& watchdog);

 private:
  uint64_t Draw(uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(m_rng); }
  bool Coin() { return Draw(2) == 0; }
  void Play(Event event);
  // Runs `work` on a thread of its own; what it gives is set once it ended.
  std::shared_ptr<std::atomic<bool>> InFlight(std::function<void()> work) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_in_flight_ended.push_back(ended);
    m_in_flight.emplace_back([work = std::move(work), ended] {
      work();
      *ended = true;
    });
    return ended;
  }
  // The calls in flight at the stop end with it; a bounded wait among them
  // (a host program's grace) is given its time on the clock, which nothing
  // else moves by then. What waits longer still holds the stop.
  void JoinInFlight() {
    uint64_t given = 0;
    const auto all_ended = [&] {
      for (const auto& ended : m_in_flight_ended) {
        if (!*ended) return false;
      }
      return true;
    };
    while (given < kStopGraceMs && !all_ended()) {
      std::this_thread::yield();
      m_clock.Advance(kStopGraceStepMs);
      given += kStopGraceStepMs;
    }
    for (std::thread& thread : m_in_flight) thread.join();
    m_in_flight.clear();
    m_in_flight_ended.clear();
  }
  // A confirmation asked of the sessions manager as session 1's user, in
  // flight; what it gives is set once the request ended.
  std::shared_ptr<std::atomic<bool>> RequestConfirmation() {
    oru::IServiceLocator* locator = m_product->hosts.locator.get();
    return InFlight([locator] {
      win32::HANDLE token = nullptr;
      if (!win32::WTSQueryUserToken(1, &token)) return;
      win32::ImpersonateLoggedOnUser(token);
      win32::CloseHandle(token);
      void* raw = nullptr;
      // The shared manager, as the controller has it: the one the host
      // programs register with.
      if (locator->GetInterface(halcor_common::ISecureDesktopSessionManager::iid, 0, &raw) >= 0 && raw != nullptr) {
        const oru::objptr_t<halcor_common::ISecureDesktopSessionManager> manager(
            static_cast<halcor_common::ISecureDesktopSessionManager*>(raw));
        oru::objptr_t<halcor_common::ISecureDesktopSession> session;
        if (manager->Create(session.put()) >= 0 && session) {
          uint32_t verdict = 0;
          int64_t ttl = 0;
          session->RequestSecureDesktop(2, false, u"churn", &verdict, &ttl);
        }
      }
      win32::RevertToSelf();
    });
  }
  UiClient* AnyClient() {
    std::vector<UiClient*> open;
    for (const auto& client : m_clients) {
      if (!client->closed.load()) open.push_back(client.get());
    }
    return open.empty() ? nullptr : open[Draw(open.size())];
  }
  // A facade call of the set the user interfaces make.
  static void CallFacade(UiClient& client, uint64_t which) {
    oru::objptr_t<IBelvokTmFacade> facade;
    {
      std::lock_guard lock(client.mutex);
      facade = client.facade;
    }
    if (!facade) {
      IBelvokTmFacade* raw = nullptr;
      client.connection->CreateUiFacade(static_cast<uint32_t>(::getpid()), &raw);
      std::lock_guard lock(client.mutex);
      client.facade = oru::objptr_t<IBelvokTmFacade>(raw);
      return;
    }
    switch (which % 5) {
      case 0:
        facade->RegisterClient();
        break;
      case 1:
        facade->UnregisterClient();
        break;
      case 2: {
        TmBlob blob;
        facade->GetProfileInfo(kUpdater, sizeof kUpdater - 1, &blob);
        break;
      }
      case 3:
        facade->SetProfileState(kUpdater, sizeof kUpdater - 1, 1, 0, 0);
        break;
      default: {
        uint8_t flag = 0;
        facade->GetProfileFlag(kUpdater, sizeof kUpdater - 1, &flag);
        break;
      }
    }
  }

  std::mt19937_64 m_rng;
  const uint64_t m_seed;
  const size_t m_kinds;
  const std::vector<Event> m_script;
  const std::string m_data_dir;
  const std::string m_socket;
  win32::ManualClock& m_clock;
  // Outlive the products: the site serves them, the callback is theirs to call.
  Site m_site;
  ReportsCallback m_reports_callback;
  // Holds the content structures the host's component is given.
  const oru::objptr_t<oru_host::MallocAllocator> m_allocator = oru_host::MallocAllocator::Create();
  std::unique_ptr<Product> m_product;
  Stored m_stored;
  std::vector<std::unique_ptr<UiClient>> m_clients;
  std::vector<std::thread> m_in_flight;
  std::vector<std::shared_ptr<std::atomic<bool>>> m_in_flight_ended;
  size_t m_answered = 0;
  int m_dumps = 0;
};

void Churn::Play(Event event) {
  Product& p = *m_product;
  switch (event) {
    case Event::kWifiJoin:
    case Event::kWifiChange: {
      const Network& network = kNetworks[Draw(std::size(kNetworks))];
      oru_host::ReputationScript script;
      script.timing = static_cast<oru_host::ReputationScript::Timing>(Draw(4));
      script.delayMs = static_cast<uint32_t>(Draw(60'000));
      script.error = Draw(4) == 0 ? static_cast<oru::result_t>(0x80000046) : 0;
      script.response.verdict = static_cast<uint32_t>(Draw(3));
      script.response.security = static_cast<uint32_t>(Draw(3));
      script.response.codes.push_back(0);
      p.hosts.wlan.reputation->Script(network.ssid, script);
      p.hosts.wlan.monitor->Join(RecordOf(network, static_cast<uint32_t>(20 + Draw(80))));
      break;
    }
    case Event::kWifiLeave:
      p.hosts.wlan.monitor->Leave(RecordOf(kNetworks[Draw(std::size(kNetworks))], 0));
      break;
    case Event::kNetworkCategory:
      p.hosts.wlan.categories->SetCategory(network::AdapterGuidOf(RecordOf(kNetworks[Draw(std::size(kNetworks))], 0)),
                                           static_cast<uint32_t>(Draw(3)));
      break;
    case Event::kCloudNetwork:
      p.hosts.wlan.dnx_status->SetAvailable(Coin());
      break;
    case Event::kInternet:
      p.doubles.internet.Detected();
      break;
    case Event::kTunnelDrop: {
      // Drawn first: whether a tunnel is up yet is the product's timing,
      // and a seed must draw the same numbers either way.
      const bool leak_prevention = Coin();
      if (const auto connection = p.engine->LastConnection()) {
        connection->Report(leak_prevention ? vpn::vpn_state::kTrafficLeakPrevention : vpn::vpn_state::kDisconnected,
                           vpn::vpn_state_reason::kNetworkError);
      }
      break;
    }
    case Event::kTunnelFail: {
      oru_host::VpnClientScript script = p.engine->Script();
      script.outcome = vpn::vpn_state::kDisconnected;
      script.outcome_reason = vpn::vpn_state_reason::kNetworkError;
      p.engine->SetScript(script);
      break;
    }
    case Event::kTunnelScriptUp: {
      oru_host::VpnClientScript script = p.engine->Script();
      script.outcome = vpn::vpn_state::kConnected;
      script.outcome_reason = vpn::vpn_state_reason::kClientRequest;
      p.engine->SetScript(script);
      break;
    }
    case Event::kAnswer: {
      // Drawn first, in the order they always were: whether a question was
      // asked yet is the product's timing.
      network::InsecureWiFiAnswer answer;
      answer.ssid = oru::string16_t(Wide(kNetworks[Draw(std::size(kNetworks))].ssid).c_str());
      answer.decision = static_cast<uint32_t>(Draw(3));
      answer.remember = Coin();
      const auto calls = p.doubles.ui.ask_action.Calls();
      if (m_answered >= calls.size() || !calls[m_answered].callback) break;
      calls[m_answered++].callback->OnAnswer(
          0, &answer, oru::SerObjDescriptorImpl<network::InsecureWiFiAnswer>::GetDescriptor());
      break;
    }
    case Event::kUiConnect: {
      auto client = std::make_unique<UiClient>();
      client->connection = oru_host::RemoteClientsConnection::Connect(m_socket);
      ASSERT_NE(client->connection, nullptr);
      CallFacade(*client, 0);
      m_clients.push_back(std::move(client));
      break;
    }
    case Event::kUiCall:
      if (UiClient* client = AnyClient()) CallFacade(*client, Draw(5));
      break;
    case Event::kUiDropMidCall:
      if (UiClient* client = AnyClient()) {
        const uint64_t which = Draw(5);
        InFlight([client, which] { CallFacade(*client, which); });
        if (Coin()) std::this_thread::yield();
        client->Close();
      }
      break;
    case Event::kUiLocator:
      if (UiClient* client = AnyClient()) {
        if (Coin()) {
          client->connection->RegisterUiServiceLocator(GuiId::FromSession(1), &client->locator);
        } else {
          client->connection->UnregisterUiServiceLocator(GuiId::FromSession(1));
        }
      }
      break;
    case Event::kSecureDesktopStart:
      if (UiClient* client = AnyClient()) {
        client->connection->RegisterSecureDesktopSession(&client->session);
        client->connection->PingSecureDesktop();
      }
      break;
    case Event::kSecureDesktopVanish:
      if (UiClient* client = AnyClient()) {
        if (Coin()) {
          client->connection->UnregisterSecureDesktopSession();
        } else {
          client->Close();
        }
      }
      break;
    case Event::kAgreement: {
      const auto manager = p.Service<licensing::agreements::IAgreementsManager>();
      if (!manager) break;
      licensing::agreements::AcceptanceFact fact;
      static const char* const kIds[] = {"Eula", "Dnx"};
      const char* id = kIds[Draw(2)];
      fact.agreementId = id;
      fact.factModiticationDate = win32::GetClock().SystemTimeAsFileTime();
      fact.accepted = Coin();
      if (manager->RegisterAcceptanceFact(fact) == 0) m_stored.agreements[id] = fact.accepted;
      break;
    }
    case Event::kPortalStatus:
      switch (Draw(3)) {
        case 0:
          p.hosts.portal_agent->SetStatus(static_cast<uint32_t>(Draw(5)));
          break;
        case 1:
          p.hosts.portal_agent->ReportConnectionError(static_cast<int32_t>(0xA2CE0004));
          break;
        default:
          p.hosts.portal_agent->ReportInfrastructureUnavailable();
          break;
      }
      break;
    case Event::kPortalPush: {
      hbx::xmpp::NewDeviceInAccountMessage joined;
      joined.device1 = static_cast<uint32_t>(Draw(1000));
      joined.device2 = static_cast<uint32_t>(Draw(1000));
      const oru::anydescrptr_holder_t<> message(
          &joined, oru::SerObjDescriptorImpl<hbx::xmpp::NewDeviceInAccountMessage>::GetDescriptor(), nullptr);
      p.hosts.portal_push.transport->FireMessage("NewDevice_" + std::to_string(Draw(1000)),
                                                 std::string(kPushServer) + "/portal", message);
      break;
    }
    case Event::kSignIn: {
      oru_host::PortalAgentScript registration;
      registration.outcome = static_cast<oru_host::PortalAgentScript::Outcome>(Draw(3));
      registration.delay_ms = static_cast<uint32_t>(Draw(30'000));
      p.hosts.portal_agent->SetScript(registration);
      oru_host::SignInScript sign_in;
      sign_in.login = static_cast<oru_host::SignInScript::Login>(Draw(6));
      p.hosts.portal_sign_in.sign_in->SetScript(sign_in);
      const auto connect = p.Logic<hbx::IHbxConnect>();
      if (!connect) break;
      InFlight([connect] { connect->Connect(oru::string8_t("user@example.invalid"), oru::string8_t("secret")); });
      break;
    }
    case Event::kUpdaterRun: {
      belvok_host::UpdaterRunScript script{0xA0, 0, {}, 0};
      if (Coin()) script.components = {u"bases"};
      if (Draw(4) == 0) script = {0x004000F0, 0xA042000A, {}, 0};
      p.updater_runs.task().SetScript(script);
      using Op = uintptr_t (*)(belvok::ObjectRef*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
      belvok::ObjectRef* tm = p.hosts.root.TaskManagerObject().Ref();
      belvok::ObjectOperation<Op>(tm, 7)(tm, reinterpret_cast<uintptr_t>("Updater"), 1, 0, 0, 0, 0);
      break;
    }
    case Event::kSuspendWake:
      if (Coin()) {
        p.components.power->Signal(&bl_lib::IPowerEvents::OnSystemSuspending);
      } else {
        p.components.SignalWakeUp();
      }
      break;
    case Event::kPowerSave:
      p.components.power_save->Signal(&bl_lib::IPowerSaveModeEvents::OnPowerSaveModeChanged,
                                      static_cast<int32_t>(1 + Draw(2)));
      break;
    case Event::kTaskManagerSettings: {
      cProfileInfo info;
      info.scheduleMode = static_cast<uint32_t>(Draw(3));
      p.hosts.CallTaskManagerClient<belvok::TmSettingsChangedOp>(belvok::kTmSettingsChanged, "Updater",
                                                                 static_cast<void*>(&info), 0xFFFFFFFFu, 3u, 0u);
      break;
    }
    case Event::kVpnSettings: {
      const bool suggest = Coin();
      const bool blocking = Coin();
      ChangeSettings(
          p,
          [&](vpn::VpnClientSettings& settings) {
            settings.insecureNetworks.action =
                suggest ? vpn::vpn_network_action::kSuggestVpn : vpn::vpn_network_action::kStartVpn;
            settings.trafficLeakPrevention = blocking;
          },
          &m_stored);
      break;
    }
    case Event::kClockShort:
      m_clock.Advance(Draw(120'000));
      break;
    case Event::kClockLong: {
      static const uint64_t kSpans[] = {3'600'000, 6 * 3'600'000, 86'400'000, 7 * 86'400'000};
      m_clock.Advance(kSpans[Draw(std::size(kSpans))]);
      break;
    }
    case Event::kCrashDump: {
      // The dump writer leaves a dump of the service and its crash
      // statistics where error reporting looks; a user interface may ask.
      const int n = ++m_dumps;
      const std::string name =
          text_utils::Utf16ToUtf8(error_reporting::GetDumpPrefix(platform::ProductInfo::GetInstance())).c_str() +
          std::string(".21.3.0.100_12.29_08.") + (n < 10 ? "0" : "") + std::to_string(n) + "_4242.SVC.dmp";
      const std::string dump = p.reports + "/" + name;
      {
        std::ofstream out(dump, std::ios::binary);
        out << "MDMP marker=0x" << std::hex << n << "\n" << std::string(4096, 'd');
      }
      oru::test::SetFileWriteTime(dump, m_clock.SystemTimeAsFileTime());
      std::ofstream(dump + ".stat", std::ios::binary) << "/opt/ztr/ztr-service\nbl.so\n";
      if (Coin()) {
        if (const auto reports = p.Service<error_reporting::IErrorReports>()) reports->CheckNewDumps(&m_reports_callback);
      }
      break;
    }
    case Event::kIpmContent: {
      // The host's component has new content of a type the product follows:
      // kept for its reads and pushed to its subscribers.
      // Drawn first: which types the product follows yet is its timing.
      const uint64_t pick = Draw(1u << 16);
      ipm::ContentId id;
      for (uint8_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>(Draw(256));
      const std::string content_id = "churn-" + std::to_string(Draw(1000));
      // An empty push withdraws what there was.
      const bool withdraw = Draw(4) == 0;
      oru_host::HostContentSubscription* subscription = p.ContentSubscription();
      if (subscription == nullptr) break;
      std::vector<oru::types::serid_t> followed;
      for (const auto& call : subscription->Calls()) {
        if (call.operation == "Subscribe") followed.push_back(call.serid);
      }
      if (followed.empty()) break;
      const oru::types::serid_t serid = followed[pick % followed.size()];
      oru::anydescrptr_holder_t<> structure;
      if (serid == ipm::serids::kVerCheck) {
        ipm::VerCheck check;
        check.contentId = oru::string8_t(content_id.c_str());
        check.newVersion = oru::string16_t(u"21.4.0.1");
        structure.clone_from(check, m_allocator.get());
      } else if (serid == ipm::serids::kNewsContainer) {
        ipm::NewsContainer container;
        container.contentId = oru::string8_t(content_id.c_str());
        structure.clone_from(container, m_allocator.get());
      }
      std::vector<oru::objptr_t<ipm::IRawContent>> kept;
      ipm::RawContentVector pushed;
      if (!structure.empty() && !withdraw) {
        const oru::objptr_t<ipm::IRawContent> raw(oru_host::HostRawContent::Create(id, structure).detach());
        kept.push_back(raw);
        pushed.push_back(raw);
      }
      p.ipm->Store(serid, u"en-US", kept);
      subscription->Push(serid, pushed);
      break;
    }
    case Event::kBasesDownload: {
      // A run of the updater that fetches a new base from the site.
      m_site.Serve(static_cast<uint32_t>(1 + Draw(9)));
      belvok_host::UpdaterRunScript script;
      script.work = [site = &m_site, hosts = &p.hosts](std::vector<std::u16string>* updated) {
        const oru::result_t rc = oru_host::DownloadComponentFile(*hosts->locator, *hosts->component_installer,
                                                                 {kBasesSource, site->bases, u"vant.xms", u"VANT"});
        if (rc >= 0) updated->push_back(u"VANT");
        return rc;
      };
      p.updater_runs.task().SetScript(std::move(script));
      using Op = uintptr_t (*)(belvok::ObjectRef*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
      belvok::ObjectRef* tm = p.hosts.root.TaskManagerObject().Ref();
      belvok::ObjectOperation<Op>(tm, 7)(tm, reinterpret_cast<uintptr_t>(kUpdater), 1, 0, 0, 0, 0);
      break;
    }
    case Event::kSdHost:
      // A confirmation of the session's user: the sessions manager starts
      // the real host program, which registers over ui.sock and answers.
      RequestConfirmation();
      break;
    case Event::kSdHostMute: {
      // The same, with a host program that lives on and never registers.
      // A scripted run waits until it runs (or the request ended with a
      // host that was there), so that what follows finds it; a drawn one
      // may be queued behind another request of the session.
      const std::string tickets = m_data_dir + "/" + kMuteTickets;
      oru::test::AddMuteHostTicket(tickets);
      const auto ended = RequestConfirmation();
      if (!m_script.empty()) {
        product_platform::test::WaitFor(p.hosts,
                                        [&] { return oru::test::MuteHostTickets(tickets) == 0 || *ended; });
      }
      break;
    }
    case Event::kSdHostKill: {
      // A host program vanishes, wherever it was. Drawn first: which hosts
      // run yet is the product's timing.
      const uint64_t pick = Draw(1u << 16);
      std::vector<win32::DWORD> running;
      for (const win32::ProcessRecord& record : win32::ProcessRecords()) {
        if (!record.exited && record.command_line.find(u"ztr-sd-host") != std::u16string::npos) {
          running.push_back(record.pid);
        }
      }
      if (running.empty()) break;
      if (win32::HANDLE host = win32::OpenProcess(win32::SYNCHRONIZE, win32::kFalse, running[pick % running.size()])) {
        win32::TerminateProcess(host, 9);
        win32::CloseHandle(host);
      }
      break;
    }
    case Event::kTmFacade:
      // A user interface changes the Updater's schedule through its facade.
      if (UiClient* client = AnyClient()) {
        const auto mode = static_cast<uint32_t>(Draw(3));
        oru::objptr_t<IBelvokTmFacade> facade;
        {
          std::lock_guard lock(client->mutex);
          facade = client->facade;
        }
        if (!facade) {
          CallFacade(*client, 0);
          break;
        }
        cProfileInfo info;
        TmBlob blob;
        if (ui_bridge::PutToBlob(nullptr, &info, &blob) != 0) break;
        if (facade->GetProfileInfo(kUpdater, sizeof kUpdater - 1, &blob) != 0) break;
        if (ui_bridge::GetFromBlobInto(nullptr, blob, &info) != 0) break;
        info.scheduleMode = mode;
        TmBlob changed;
        if (ui_bridge::PutToBlob(nullptr, &info, &changed) != 0) break;
        facade->SetProfileInfo(kUpdater, sizeof kUpdater - 1, &changed, 0);
      }
      break;
    case Event::kCount:
      break;
  }
}

Figures Churn::Run(Watchdog& watchdog) {
  Figures figures;
  const int32_t baseline = oru::GetModuleObjectCount();
  std::cout << "churn: seed " << m_seed << std::endl;
  watchdog.Enter("seed " + std::to_string(m_seed) + ": the start", kStartBound);
  m_product = std::make_unique<Product>(m_data_dir, m_socket, m_site);
  m_product->Start();
  if (::testing::Test::HasFatalFailure()) return figures;
  ChangeSettings(
      *m_product,
      [](vpn::VpnClientSettings& settings) {
        settings.useRecommendedSettings = true;
        settings.insecureNetworks.action = vpn::vpn_network_action::kSuggestVpn;
        settings.insecureNetworks.enabled = true;
        settings.insecureNetworkKinds.clear();
        settings.insecureNetworkKinds.push_back(network::wifi_weakness::kNoPassword);
      },
      &m_stored);

  const size_t events = m_script.empty() ? 20 + Draw(60) : m_script.size();
  std::string played;
  for (size_t i = 0; i < events; ++i) {
    const auto event = m_script.empty() ? static_cast<Event>(Draw(m_kinds)) : m_script[i];
    played += std::string(i == 0 ? "" : " ") + NameOf(event);
    watchdog.Enter("seed " + std::to_string(m_seed) + ": event " + std::to_string(i) + " " + NameOf(event),
                   kEventBound);
    // What an event throws fails the seed; the product is stopped still.
    try {
      Play(event);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "seed " << m_seed << ": event " << i << " " << NameOf(event) << " threw: " << e.what();
      break;
    } catch (...) {
      ADD_FAILURE() << "seed " << m_seed << ": event " << i << " " << NameOf(event) << " threw";
      break;
    }
    if (::testing::Test::HasFatalFailure()) break;
  }
  figures.events = events;
  std::cout << "churn: seed " << m_seed << ": " << events << " events: " << played << std::endl;

  // Stopped at this point: maybe with a call in flight and timers due.
  switch (Draw(3)) {
    case 0:
      if (UiClient* client = AnyClient()) {
        const uint64_t which = Draw(5);
        InFlight([client, which] { CallFacade(*client, which); });
      }
      break;
    case 1:
      m_clock.Advance(Draw(600'000));
      break;
    default:
      break;
  }
  // What the product holds now is what the restart must find.
  m_stored.settings = StoredSettings(m_product->hosts.locator.get());
  for (const auto& entry : m_stored.settings->wifiNetworks) {
    m_stored.remembered.insert(std::u16string(entry.network.c_str(), entry.network.size()));
  }

  watchdog.Enter("seed " + std::to_string(m_seed) + ": the stop", kStopBound);
  const auto stop_began = std::chrono::steady_clock::now();
  m_product->Stop();
  figures.product_stop =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - stop_began);
  // The calls in flight end with it: what still waits for them is in the stop.
  JoinInFlight();
  figures.stop = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - stop_began);
  // What the host kept of the profiles and the bases at the stop.
  m_stored.updater = m_product->hosts.root.Profiles().Find(kUpdater);
  m_stored.base = m_site.Installed();
  const bool failed = ::testing::Test::HasFailure();
  if (failed) {
    for (const std::string& line : m_product->hosts.Lines()) std::cerr << line << "\n";
  }
  EXPECT_EQ(m_product->hosts.root.Heap().LiveBlocks(), 0u) << "seed " << m_seed;
  m_clients.clear();
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline) << "seed " << m_seed << ": objects left";
  EXPECT_EQ(oruCanUnloadModule(), 0) << "seed " << m_seed;
  m_product.reset();
  m_answered = 0;

  // The restart over the same folder.
  watchdog.Enter("seed " + std::to_string(m_seed) + ": the restart", kStartBound);
  m_product = std::make_unique<Product>(m_data_dir, m_socket, m_site);
  m_product->Start();
  if (!::testing::Test::HasFatalFailure()) {
    const vpn::VpnClientSettings kept = StoredSettings(m_product->hosts.locator.get());
    EXPECT_EQ(kept.insecureNetworks.action, m_stored.settings->insecureNetworks.action) << "seed " << m_seed;
    EXPECT_EQ(kept.insecureNetworks.enabled, m_stored.settings->insecureNetworks.enabled) << "seed " << m_seed;
    EXPECT_EQ(kept.trafficLeakPrevention, m_stored.settings->trafficLeakPrevention) << "seed " << m_seed;
    std::set<std::u16string> found;
    for (const auto& entry : kept.wifiNetworks) found.insert(std::u16string(entry.network.c_str(), entry.network.size()));
    for (const std::u16string& network : m_stored.remembered) {
      EXPECT_TRUE(found.count(network) != 0) << "seed " << m_seed << ": a remembered network was lost";
    }
    // The task profiles as the start found them kept: what the run's
    // changes through the facade and the product's own left.
    EXPECT_TRUE(m_stored.updater.has_value() && m_product->loaded_updater.has_value()) << "seed " << m_seed;
    if (m_stored.updater && m_product->loaded_updater) {
      EXPECT_EQ(m_product->loaded_updater->enabled, m_stored.updater->enabled) << "seed " << m_seed;
      EXPECT_EQ(m_product->loaded_updater->level, m_stored.updater->level) << "seed " << m_seed;
      EXPECT_EQ(m_product->loaded_updater->schedule.info.scheduleMode, m_stored.updater->schedule.info.scheduleMode)
          << "seed " << m_seed << ": the Updater's schedule";
    }
    // The base the last fetch left is what the restarted product reads.
    EXPECT_NE(m_stored.base, 0u) << "seed " << m_seed << ": the installed base is no whole base";
    // The product's own base, not the host's threshold double.
    if (const auto base = m_product->Logic<IUpdatableBase>()) {
      oru::objptr_t<IWifiProtectionUpdatableData> data;
      EXPECT_EQ(base->GetUpdatableData(data.put()), 0) << "seed " << m_seed;
      if (data) {
        EXPECT_EQ(data->GetEnableThresholdValue(), m_stored.base) << "seed " << m_seed << ": the fetched base";
      }
    } else {
      ADD_FAILURE() << "seed " << m_seed << ": no updatable base after the restart";
    }
    if (const auto manager = m_product->Service<licensing::agreements::IAgreementsManager>()) {
      for (const auto& [id, accepted] : m_stored.agreements) {
        licensing::agreements::AcceptanceFact fact;
        EXPECT_EQ(manager->GetAcceptanceFact(oru::string8_t(id.c_str()), &fact), 0) << id;
        EXPECT_EQ(fact.accepted, accepted) << "seed " << m_seed << ": agreement " << id;
      }
    }
  }
  watchdog.Enter("seed " + std::to_string(m_seed) + ": the second stop", kStopBound);
  m_product->Stop();
  if (::testing::Test::HasFailure() && !failed) {
    for (const std::string& line : m_product->hosts.Lines()) std::cerr << line << "\n";
  }
  m_product.reset();
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline) << "seed " << m_seed << ": objects left after the restart";
  std::cout << "churn: seed " << m_seed << ": stop " << figures.stop.count() / 1000.0 << " ms (the product's "
            << figures.product_stop.count() / 1000.0 << " ms)" << std::endl;
  return figures;
}

// One seed from its start to its restart's stop, in a fresh folder.
Figures RunSeed(uint64_t seed, size_t kinds = kAllEvents, std::vector<Event> script = {}) {
  win32::ResetIdentityModel();
  win32::AddSession(1, win32::MakeIdentityForUid(static_cast<uint32_t>(::geteuid()), u"tester", false));
  product_platform::test::SetEnvironmentText(u"PCID", u"{01234567-89ab-cdef-0123-456789abcdef}");
  product_platform::test::SetEnvironmentText(u"Localization", u"en-US");
  oru::test::TempFolder data;
  product_platform::test::SetEnvironmentText(u"Bases", Wide(data.File("Bases")));
  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
  // Short: a socket's path has little room.
  char made[] = "/tmp/ztr-churn-XXXXXX";
  EXPECT_NE(::mkdtemp(made), nullptr);
  const std::string socket = std::string(made) + "/ui.sock";
  // The secure-desktop host program beside the service, and where it
  // reaches the sessions registry; it confirms every request.
  const char* build = std::getenv("ZTR_BUILD_DIR");
  win32::RegisterProcessExecutable(u"ztr-sd-host", std::string(build != nullptr ? build : ".") + "/lib/ztr-sd-host");
  win32::SetEnvironmentBlockStrings({u"ZTR_SD_SOCKET=" + Wide(socket), u"SD_VERDICT=1", u"SD_TTL=0",
                                     u"SD_MUTE_TICKETS=" + Wide(data.File(kMuteTickets))});
  Figures figures;
  {
    Watchdog watchdog;
    Churn churn(seed, kinds, std::move(script), data.path(), socket, clock);
    figures = churn.Run(watchdog);
  }
  // Every host program still running ends.
  win32::ResetProcessTable();
  ::unlink(socket.c_str());
  ::rmdir(made);
  product_platform::test::RemoveEnvironmentText(u"Bases");
  product_platform::test::RemoveEnvironmentText(u"PCID");
  product_platform::test::RemoveEnvironmentText(u"Localization");
  win32::ResetIdentityModel();
  return figures;
}

std::vector<uint64_t> Seeds() {
  const char* count = std::getenv("ZTR_CHURN_SEEDS");
  const char* first = std::getenv("ZTR_CHURN_FIRST");
  const uint64_t from = first != nullptr ? std::strtoull(first, nullptr, 10) : 1;
  const uint64_t n = count != nullptr ? std::strtoull(count, nullptr, 10) : 3;
  std::vector<uint64_t> seeds;
  for (uint64_t i = 0; i < n; ++i) seeds.push_back(from + i);
  return seeds;
}

class ChurnTest : public ::testing::TestWithParam<uint64_t> {
 protected:
  static void TearDownTestSuite() {
    std::cout << "churn: " << s_seeds << " seeds, " << s_events << " events (per seed " << s_fewest << " to "
              << s_most << ", " << (s_seeds != 0 ? static_cast<double>(s_events) / static_cast<double>(s_seeds) : 0.0)
              << " on average), the longest stop " << s_longest_stop.count() / 1000.0 << " ms" << std::endl;
  }
  static void Count(const Figures& figures) {
    ++s_seeds;
    s_events += figures.events;
    s_fewest = s_seeds == 1 ? figures.events : std::min(s_fewest, figures.events);
    s_most = std::max(s_most, figures.events);
    s_longest_stop = std::max(s_longest_stop, figures.stop);
  }
  static inline size_t s_seeds = 0;
  static inline size_t s_events = 0;
  static inline size_t s_fewest = 0;
  static inline size_t s_most = 0;
  static inline std::chrono::microseconds s_longest_stop{0};
};

TEST_P(ChurnTest, StopsInTimeLeavesNoObjectAndKeepsWhatItStored) { Count(RunSeed(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Seeds, ChurnTest, ::testing::ValuesIn(Seeds()));

}  // namespace

namespace {

// The seeds that found a fault, by what they found. A seed's events follow
// from the table of events above: these replay the part of it that was
// there when they were found, new events go at its end.
TEST(ChurnRegressionTest, Seed1TheWifiJudgementsCloudRequestInFlightAtTheStop) { RunSeed(1, kFirstTableEvents); }
TEST(ChurnRegressionTest, Seed15AVpnStartWaitingForTheTunnelAtTheStop) { RunSeed(15, kFirstTableEvents); }
// Its wait has no time limit once the product's timers stopped.
TEST(ChurnRegressionTest, AConfirmationWaitingForAHostThatNeverRegistersAtTheStop) {
  RunSeed(1, kAllEvents, {Event::kSdHostMute});
}

}  // namespace
