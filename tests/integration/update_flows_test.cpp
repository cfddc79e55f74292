// Updates through the product as ztr-service composes the hosts, fetched from
// a real local HTTP server: a bases update run whose file only replaces the
// installed one once its signature is trusted, and the product update: a
// newer version offered, its setup downloaded over HTTPS and started only
// once it is the maker's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "belvok_host/framework_scheduler.h"
#include "belvok_host/updater_task.h"
#include "contracts/ui/ui_load_control.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/fire_event.h"
#include "core/public/agreements_service.h"
#include "core/public/bl_core_object.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/core_hosts.h"
#include "doubles/fake_agreements.h"
#include "doubles/fake_setup_program.h"
#include "doubles/http_test_server.h"
#include "doubles/maker_signing.h"
#include "doubles/site_pki.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "oru_host/framework/agreements_components.h"
#include "oru_host/framework/file_factory.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/module_information.h"
#include "oru_host/framework/system_info_host.h"
#include "oru_host/network/http_client.h"
#include "oru_host/security/signature_verifier.h"
#include "oru_host/simulations/bases_download.h"
#include "oru_host/simulations/diagnostics_components.h"
#include "oru_host/storage/packed_storage.h"
#include "product_update/public/product_update.h"
#include "product_update/public/product_update_detail.h"
#include "product_update/setup_messages.h"
#include "product_update/setup_process_wrapper.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/updatable_base.h"
#include "updates/public/update_history.h"
#include "win32/processes/processes.h"
#include "win32/registry/registry.h"
#include "win32/security/certificates.h"
#include "win32/security/identity_model.h"
#include "win32/system/clock.h"

namespace {

constexpr char16_t kEnvironmentKey[] = u"Software\\MorvaneLab\\ZTR21.3\\environment";
constexpr uint32_t kUpdaterFailed = 0x004000F0;
constexpr uint32_t kUpdaterCompleted = 0xA0;
// What the product-update logic's tracer writes in front of its messages.
const std::string kLogic = "bl\t[ProductUpdate]\t";

void SetEnvironmentText(const std::u16string& name, const std::u16string* text) {
  win32::HKEY key = nullptr;
  ASSERT_EQ(win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, nullptr, 0,
                                   win32::KEY_WRITE | win32::KEY_WOW64_32KEY, nullptr, &key, nullptr),
            0);
  if (text == nullptr) {
    win32::RegDeleteValueW(key, name.c_str());
  } else {
    ASSERT_EQ(win32::RegSetValueExW(key, name.c_str(), 0, win32::REG_SZ,
                                    reinterpret_cast<const win32::BYTE*>(text->c_str()),
                                    static_cast<win32::DWORD>((text->size() + 1) * sizeof(char16_t))),
              0);
  }
  win32::RegCloseKey(key);
}

std::string Base(uint32_t threshold) {
  return "<?xml version=\"1.0\"?><base><wifi_protection_config><EnableThresholdValue value=\"" +
         std::to_string(threshold) + "\"/></wifi_protection_config></base>";
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ChangeSink final : public oru::UncountedObjectImpl<IUpdatableBaseEvents> {
 public:
  void OnUpdatableDataChanged() override { ++calls; }
  std::atomic<int> calls{0};

 protected:
  void DeleteThis() override {}
};

class HistorySubscriber final : public oru::UncountedObjectImpl<IUpdateHistoryEvents> {
 public:
  void OnUpdateHistoryChanged(uint32_t, uint32_t current) override { last.store(current); }
  std::atomic<uint32_t> last{0};

 protected:
  void DeleteThis() override {}
};

template <class I>
oru::objptr_t<I> Ask(product_platform::test::CoreHosts& hosts, oru::iid_t iid) {
  void* raw = nullptr;
  EXPECT_EQ(hosts.locator->GetInterface(iid, 0, &raw), 0) << std::hex << iid;
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

// The product started over a bases folder holding the installed base, the
// update source's site on a local HTTP server reached through the host's own
// client, and the maker's root pinned in the host's file-signature verifier.
class BasesUpdateFlowTest : public ::testing::Test {
 protected:
  static constexpr char16_t kSource[] = u"http://updates.test/bases";

  BasesUpdateFlowTest() {
    std::filesystem::create_directories(bases);
    const std::u16string folder(bases.begin(), bases.end());
    SetEnvironmentText(u"Bases", &folder);
    std::ofstream(installed, std::ios::binary) << oru_host::PackContent(Base(7));
    installed_bytes = Bytes(installed);

    EXPECT_EQ(oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components), 0);
    EXPECT_EQ(oru_host::RegisterPackedStorageComponents(*hosts.locator), 0);
    oru_host::HttpClientSettings settings;
    settings.connect_to = {server.ConnectTo("updates.test", 80)};
    http = oru_host::HttpClientFactory::Create(settings, nullptr);
    hosts.locator->Register(IHttpClientFactory::iid, static_cast<IHttpClientFactory*>(http.get()));
    hosts.updates.file_signatures.SetTrustedRoots({signing.root().der});

    belvok_host::TaskProfile updater{.name = "Updater", .enabled = true};
    updater.type = "Updater";
    hosts.root.Profiles().Add(std::move(updater));
    belvok_host::UpdaterRunScript script;
    script.work = [this](std::vector<std::u16string>* updated) {
      const oru::result_t rc = oru_host::DownloadComponentFile(
          *hosts.locator, *hosts.component_installer, {kSource, bases, u"vant.xms", u"VANT"});
      if (rc >= 0) updated->push_back(u"VANT");
      return rc;
    };
    task.SetScript(std::move(script));
  }
  ~BasesUpdateFlowTest() override {
    if (HasFailure()) {
      for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    }
    if (hosts.core != nullptr) {
      if (subscription) subscription->Unsubscribe(&changes);
      subscription.reset();
      data.reset();
      components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
      hosts.SendToConfiguration(0xCDF441E7);
      hosts.SendReleaseMessage();
      hosts.Stop();
      hosts.DestroyCore();
    }
    hosts.locator->Unregister(IHttpClientFactory::iid);
    SetEnvironmentText(u"Bases", nullptr);
  }

  // The start-up stages as the host runs them; the installed base is loaded.
  void StartProduct() {
    ASSERT_NE(hosts.MakeCore(), nullptr);
    ASSERT_EQ(hosts.Start(), 0);
    ASSERT_EQ(hosts.SendToConfiguration(0x384E7D1C), 0);
    const auto base = Ask<IUpdatableBase>(hosts, IUpdatableBase::iid);
    ASSERT_TRUE(base);
    ASSERT_EQ(base->GetUpdatableData(data.put()), 0);
    ASSERT_EQ(base->GetSubscription(subscription.put()), 0);
    ASSERT_EQ(subscription->Subscribe(&changes), 0);
    ASSERT_EQ(data->GetEnableThresholdValue(), 7u);
  }

  // Serves `body` and, beside it, a signature `signer` made of `signed_body`.
  void Serve(const std::string& body, const std::string& signed_body, const oru::test::TestCertificate& signer) {
    const std::string copy = scratch.File("signed.xms");
    std::ofstream(copy, std::ios::binary) << signed_body;
    signing.Sign(copy, signer);
    server.Script("/bases/vant.xms", oru::test::ScriptedResponse{200, {}, body});
    server.Script("/bases/vant.xms.p7s", oru::test::ScriptedResponse{200, {}, Bytes(copy + ".p7s")});
  }

  // A start of "Updater" through the framework's task manager, played.
  void RunUpdater() {
    using Op = uintptr_t (*)(belvok::ObjectRef*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    belvok::ObjectRef* tm = hosts.root.TaskManagerObject().Ref();
    const auto rc = static_cast<oru::result_t>(static_cast<uint32_t>(belvok::ObjectOperation<Op>(tm, 7)(
        tm, reinterpret_cast<uintptr_t>("Updater"), 1, 0, 0, 0, 0)));
    ASSERT_EQ(rc, 0);
    ++runs;
    ASSERT_EQ(task.RunStarted(), 1u);
    while (hosts.CountContaining("Updater task finished") < runs) std::this_thread::yield();
  }

  // Nothing staged is left beside the installed file.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(bases)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride installed_clock{clock};
  oru::test::HttpTestServer server;
  oru::test::MakerSigning signing;
  oru::test::TempFolder scratch;
  product_platform::test::CoreHosts hosts;
  const std::string bases = hosts.data_folder.File("Bases");
  const std::string installed = bases + "/vant.xms";
  std::string installed_bytes;
  oru_host::LifeCycleComponents components;
  oru::objptr_t<oru_host::HttpClientFactory> http;
  belvok_host::UpdaterTask task{hosts.root, hosts.updater.update_process};
  size_t runs = 0;
  ChangeSink changes;
  oru::objptr_t<IWifiProtectionUpdatableData> data;
  oru::objptr_t<IUpdatableBaseSubscription> subscription;
};

TEST_F(BasesUpdateFlowTest, ATrustedBaseReplacesTheInstalledOneWholeAndTheProductServesItsValues) {
  StartProduct();
  HistorySubscriber history;
  const auto dispatcher = Ask<product_platform::IEventsDispatcher>(
      hosts, product_platform::SubscriptionIdOf(IUpdateHistoryEvents::iid));
  ASSERT_EQ(dispatcher->Subscribe(static_cast<IUpdateHistoryEvents*>(&history)), 0);
  // The history is kept across products in this process: forgotten first.
  const auto reset = Ask<product_platform::IEventsDispatcher>(
      hosts, product_platform::FiringIdOf(IUpdateHistoryResetEvents::iid));
  product_platform::FireEvent(reset.get(), &IUpdateHistoryResetEvents::OnUpdateHistoryReset);

  const std::string update = oru_host::PackContent(Base(3));
  Serve(update, update, signing.maker());
  RunUpdater();

  // The file and its signature were fetched, in that order.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/bases/vant.xms");
  EXPECT_EQ(requests[1].target, "/bases/vant.xms.p7s");
  // On disk: the new file alone, in place of the old one.
  EXPECT_EQ(Bytes(installed), update);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"vant.xms"}));
  // What the product serves changed once, to the new values, and its
  // subscribers heard of it once.
  EXPECT_EQ(data->GetEnableThresholdValue(), 3u);
  EXPECT_EQ(changes.calls.load(), 1);
  // The lines the user's trace shows, in their order: the logic's load of
  // the new file comes after the host put it in place.
  const int64_t placed = hosts.IndexOf("Bases file vant.xms updated");
  const int64_t loaded = hosts.IndexOf("bl\t[UpdatableBaseLogic]\tLoaded EnableThresholdValue = 3, rc = 0x00000000");
  EXPECT_GE(placed, 0);
  EXPECT_GT(loaded, placed);
  EXPECT_GT(hosts.IndexOf("bl\t[UpdatableBaseLogic]\tOnBaseUpdated"), loaded);
  EXPECT_GT(hosts.IndexOf("bl\t[BasesHealthMonitor]\tUpdate bases completed with result = 0x00000000 (No error)"),
            loaded);
  EXPECT_EQ(hosts.Count("bl\t[UpdatableBaseLogic]\tOnBaseUpdated"), 1u);
  EXPECT_EQ(hosts.Count("bl\t[BasesHealthMonitor]\tUpdate bases started"), 1u);
  EXPECT_EQ(hosts.CountContaining("Update bases failed"), 0u);
  EXPECT_EQ(hosts.root.Profiles().Find("Updater")->state, kUpdaterCompleted);
  while (history.last.load() != kUpdateHistoryUpdated) std::this_thread::yield();
  EXPECT_EQ(dispatcher->Unsubscribe(static_cast<IUpdateHistoryEvents*>(&history)), 0);
}

TEST_F(BasesUpdateFlowTest, AnUntrustedOrMissingBaseIsRefusedAndNothingChanges) {
  StartProduct();
  const std::string update = oru_host::PackContent(Base(3));
  const oru::test::MakerSigning other_world;
  struct Case {
    const char* what;
    std::string signed_body;
    const oru::test::TestCertificate* signer;
    bool served;
    size_t requests;
    const char* host_line;
    const char* product_line;
  };
  const Case cases[] = {
      {"a signature of other bytes", oru_host::PackContent(Base(9)), &signing.maker(), true, 2,
       "Bases file vant.xms refused: its signature is not trusted (flags 0x00000100: the signature is not valid)",
       "bl\t[BasesHealthMonitor]\tUpdate bases failed with error = 0x8000005a (Invalid signature)"},
      {"a signer outside the pinned root", update, &other_world.maker(), true, 2,
       "Bases file vant.xms refused: its signature is not trusted (flags 0x00000040: the signer does not chain to "
       "a pinned root)",
       "bl\t[BasesHealthMonitor]\tUpdate bases failed with error = 0x8000005a (Invalid signature)"},
      {"no file on the site", update, &signing.maker(), false, 1, "Bases file vant.xms not fetched: 0x8000004c",
       "bl\t[BasesHealthMonitor]\tUpdate bases failed with error = 0x8000004c (Not found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Serve(update, c.signed_body, *c.signer);
    if (!c.served) server.Script("/bases/vant.xms", oru::test::ScriptedResponse{404});
    const size_t before = server.Requests().size();
    const int64_t from = static_cast<int64_t>(hosts.Lines().size()) - 1;
    RunUpdater();
    EXPECT_EQ(server.Requests().size(), before + c.requests);
    // The host's refusal, then the product's own account of the run: failed
    // with the host's code.
    const int64_t refused = hosts.IndexOf(c.host_line, from);
    EXPECT_GT(refused, from);
    EXPECT_GT(hosts.IndexOf(c.product_line, from), refused);
    EXPECT_EQ(hosts.root.Profiles().Find("Updater")->state, kUpdaterFailed);
    // Nothing changed on disk nor in what the product serves.
    EXPECT_EQ(Bytes(installed), installed_bytes);
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"vant.xms"}));
    EXPECT_EQ(data->GetEnableThresholdValue(), 7u);
    EXPECT_EQ(changes.calls.load(), 0);
  }
  EXPECT_EQ(hosts.CountContaining("Update bases completed"), 0u);
  EXPECT_EQ(hosts.CountContaining("Bases file vant.xms updated"), 0u);
  EXPECT_EQ(hosts.CountContaining("OnBaseUpdated"), 0u);
}

// The product update as the started product has it, over the product's own
// hosts: with no offer it rests waiting for a new version.
class ProductUpdateFlowTest : public ::testing::Test {
 protected:
  ProductUpdateFlowTest() {
    EXPECT_EQ(oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components), 0);
  }
  ~ProductUpdateFlowTest() override {
    SetEnvironmentText(u"ProductUpdateTestXmlPath", nullptr);
    StopProduct();
  }

  // Once: what the product's own threads still use goes only after it.
  void StopProduct() {
    if (HasFailure() && !dumped) {
      dumped = true;
      for (const std::string& line : hosts.Lines()) std::cerr << line << "\n";
    }
    update.reset();
    hosts.StopAsTheService(&components);
    hosts.locator->Unregister(agreements::IAgreements::iid);
  }

  // The offer file the environment names for the product's own offer path.
  void OfferFromFile(const std::string& xml, mode_t mode) {
    const std::string file = scratch.File("offer.xml");
    std::ofstream(file) << xml;
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    const std::u16string path(file.begin(), file.end());
    SetEnvironmentText(u"ProductUpdateTestXmlPath", &path);
  }

  // The delayed start and a user interface ready, as the core fires them,
  // with the licence agreement accepted: the logic initialises.
  void Initialise() {
    AcceptEula();
    const auto delayed = Ask<product_platform::IEventsDispatcher>(
        hosts, product_platform::FiringIdOf(bl_lib::IDelayedStartupEvents::iid));
    ASSERT_TRUE(delayed);
    product_platform::FireEvent(delayed.get(), &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
    const auto gui = Ask<product_platform::IEventsDispatcher>(hosts, product_platform::FiringIdOf(IGuiReadyEvents::iid));
    ASSERT_TRUE(gui);
    product_platform::FireEvent(gui.get(), &IGuiReadyEvents::OnGuiReady, uint32_t{4242});
    while (hosts.Count(kLogic + "Initialize done") == 0) std::this_thread::yield();
  }

  // The user accepts the licence agreement.
  virtual void AcceptEula() {
    agreements.SetAnswer("Eula", 0);
    hosts.locator->Register(agreements::IAgreements::iid, &agreements);
  }

  void StartProduct() {
    ASSERT_NE(hosts.MakeCore(), nullptr);
    ASSERT_EQ(hosts.Start(), 0);
    ASSERT_EQ(hosts.SendToConfiguration(0x384E7D1C), 0);
    update = Ask<bl::product_update::IProductUpdate>(hosts, bl::product_update::IProductUpdate::iid);
    ASSERT_TRUE(update);
  }

  // The host switching its traces on makes the logic trace its state.
  void TraceState() {
    const size_t before = hosts.CountContaining(kLogic + "Logic state: ");
    const auto dispatcher = Ask<product_platform::IEventsDispatcher>(
        hosts, product_platform::FiringIdOf(bl_lib::ITracesEnabledEvents::iid));
    ASSERT_TRUE(dispatcher);
    product_platform::FireEvent(dispatcher.get(), &bl_lib::ITracesEnabledEvents::OnTracesEnabled);
    while (hosts.CountContaining(kLogic + "Logic state: ") == before) std::this_thread::yield();
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride installed_clock{clock};
  oru::test::HttpTestServer server;
  product_platform::test::CoreHosts hosts;
  oru_host::LifeCycleComponents components;
  oru::test::TempFolder scratch;
  oru::test::FakeAgreements agreements;
  oru::objptr_t<bl::product_update::IProductUpdate> update;
  bool dumped = false;
};

TEST_F(ProductUpdateFlowTest, WithNoOfferTheStartedProductRestsWaitingForANewVersion) {
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  bool available = true;
  EXPECT_EQ(update->IsNewVersionAvailable(&available), 0);
  EXPECT_FALSE(available);
  // No setup has failed: 1, the time untouched.
  uint32_t category = 7;
  uint64_t time = 42;
  EXPECT_EQ(update->GetLastUpdateResult(&category, &time), 1);
  EXPECT_EQ(time, 42u);
  // Its machines wait for the delayed start and the user interface; the
  // stored state is the first one, with no offer held.
  TraceState();
  EXPECT_EQ(hosts.Count(kLogic + "Init state: NotInitialized"), 1u);
  EXPECT_EQ(hosts.Count(kLogic + "Logic state: WaitForNewVersion"), 1u);
  EXPECT_EQ(hosts.Count(kLogic + "No active content"), 1u);
  // It never left its start state, and nothing was fetched.
  EXPECT_EQ(hosts.CountContaining("Main state machine transition"), 0u);
  EXPECT_EQ(hosts.CountContaining("Start downloading"), 0u);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ProductUpdateFlowTest, AnOfferFileOthersCouldChangeIsNotReadAndNothingIsOffered) {
  OfferFromFile("<VerCheck contentId=\"offer-99\" newVersion=\"99.0.0.1\"/>", 0666);
  ASSERT_NO_FATAL_FAILURE(StartProduct());
  ASSERT_NO_FATAL_FAILURE(Initialise());
  while (hosts.CountContaining(kLogic + "LoadTestXml result: ") == 0) std::this_thread::yield();
  EXPECT_EQ(hosts.CountContaining("product update\tTest XML is not trusted"), 1u);
  EXPECT_EQ(hosts.CountContaining("Content added/replaced"), 0u);
  TraceState();
  EXPECT_EQ(hosts.Count(kLogic + "Logic state: WaitForNewVersion"), 1u);
  EXPECT_EQ(hosts.Count(kLogic + "No active content"), 1u);
  EXPECT_EQ(hosts.CountContaining("Main state machine transition"), 0u);
}


// A newer version offered to the started product, downloaded from the
// maker's site on a local HTTPS server and started as the setup program of
// the process table. The maker's root is pinned in the host's signature
// verifier (ztr-service pins none), and the hosts have what ztr-service
// composes for a download: files, HTTP, the XML storages, the agreements
// manager, the computer's sessions and the trace channels.
class ProductUpdateDownloadFlowTest : public ProductUpdateFlowTest {
 protected:
  static constexpr char kSetupTarget[] = "/ztr/setup.exe";
  static constexpr uint32_t kFirstNotificationSchedule = 0xF46C0B9C;
  static constexpr uint32_t kReloadSchedule = 0x073F0574;
  static constexpr uint64_t kMinuteMs = 60'000;

  ProductUpdateDownloadFlowTest() {
    bl::product_update::testing::ForgetProductUpdateTestMode();
    const std::string trust_file = trust.File("roots.pem");
    const std::string pem = oru::test::ToPem(oru::test::GetSitePki().root.der);
    oru::test::WriteFileBytes(trust_file, std::vector<uint8_t>(pem.begin(), pem.end()));
    win32::SetChainEngineRoots({oru::test::GetSitePki().root.der});
    oru_host::HttpClientSettings http;
    http.trust_file = trust_file;
    http.connect_to = {site.ConnectTo(oru::test::kSiteHost, 443)};
    EXPECT_EQ(oru_host::RegisterHttpComponents(*hosts.locator, http), 0);
    EXPECT_EQ(oru_host::RegisterFileFactory(*hosts.locator), 0);
    EXPECT_EQ(oru_host::RegisterPackedStorageComponents(*hosts.locator), 0);
    EXPECT_EQ(oru_host::RegisterSystemInfoHost(*hosts.locator), 0);
    EXPECT_EQ(oru_host::RegisterDiagnosticsComponents(*hosts.locator), 0);
    EXPECT_EQ(oru_host::RegisterAgreementsComponents(*hosts.locator, hosts.storage.services.get()), 0);
    verifier = oru_host::SignatureVerifier::Create({signing.root().der});
    EXPECT_EQ(hosts.locator->Register(ISignatureVerifier::iid, static_cast<ISignatureVerifier*>(verifier.get())), 0);
    EXPECT_EQ(oru_host::RegisterModuleInformation(*hosts.locator), 0);
    // The installation's values, as the installer leaves them.
    SetValue(u"ProductType", u"vant");
    SetValue(u"ProductVersion", u"21.3.10.0");
    SetValue(u"ProductRoot", oru::test::Widen(scratch.path()));
    SetValue(u"Temp", oru::test::Widen(temp.path()));
    SetValue(u"TraceRoot", oru::test::Widen(scratch.path()));
    SetValue(u"Localization", u"en-US");
    // The setup program plays its side of the conversation from the
    // download folder, which only the service may write into.
    EXPECT_EQ(::mkdir(setup_folder.c_str(), 0700), 0);
    // A user is logged on: the new-version screen has a desktop to show on.
    win32::AddSession(1, win32::MakeLocalUserIdentity(u"alice", 1001));
  }
  ~ProductUpdateDownloadFlowTest() override {
    StopProduct();
    program.OpenGate();
    win32::ResetProcessTable();
    win32::ResetIdentityModel();
    for (const std::u16string& name : values) SetEnvironmentText(name, nullptr);
    win32::UseHostTrustStoreForChains();
    bl::product_update::testing::ForgetProductUpdateTestMode();
  }

  // The user accepts the licence agreement in the product's own manager.
  void AcceptEula() override {
    const auto service = Ask<::agreements::IAgreementsService>(hosts, ::agreements::IAgreementsService::iid);
    ASSERT_TRUE(service);
    ASSERT_EQ(service->SetAgreementAcceptance(oru::string8_t("Eula"), true), 0);
  }

  void SetValue(const std::u16string& name, const std::u16string& value) {
    SetEnvironmentText(name, &value);
    values.push_back(name);
  }

  // The offer of version 22 whose setup lies on the site.
  void OfferVersion22() {
    OfferFromFile(std::string("<VerCheck contentId=\"offer-22\" newVersion=\"22.0.0.1\" distributiveUrl=\"https://") +
                      oru::test::kSiteHost + kSetupTarget + "\" usePpcsSettingsFromInstalledVersion=\"0\"/>",
                  0644);
  }

  // The site serves `bytes` as the setup, signed behind its end by `signer`
  // over `signed_bytes`.
  void ServeSetup(const std::string& signed_bytes, const oru::test::TestCertificate& signer, const std::string& bytes) {
    const std::string file = scratch.File("served.exe");
    std::ofstream(file, std::ios::binary) << signed_bytes;
    signing.SignAppended(file, signer);
    std::string served = Bytes(file);
    served.replace(0, signed_bytes.size(), bytes);
    site.Script(kSetupTarget, oru::test::ScriptedResponse{200, {}, served});
    served_bytes = served;
  }

  // The setup program's side: each downloaded item answered with success.
  void ScriptSetup() {
    bl::product_update::ItemDownloaded done;
    done.result = 0;
    const std::string answer = oru::test::FakeSetupProgram::SendStep(done.Serialize());
    std::ofstream(setup_folder + "/script") << "read\nread\n" + answer + "read\nread\n" + answer;
  }

  // Up to the first notification's schedule, which the offer made.
  void StartWithOffer() {
    OfferVersion22();
    ASSERT_NO_FATAL_FAILURE(StartProduct());
    ASSERT_NO_FATAL_FAILURE(Initialise());
    ASSERT_NO_FATAL_FAILURE(WaitForSchedule(kFirstNotificationSchedule));
  }

  // The clock moves only once the schedule it should run is there.
  void WaitForSchedule(uint32_t id) {
    product_platform::test::WaitFor(hosts, [&] {
      const auto schedules = belvok_host::SchedulerProbe(hosts.root).Schedules();
      return std::any_of(schedules.begin(), schedules.end(),
                         [id](const belvok_host::ScheduleView& view) { return view.id == id; });
    });
  }

  std::vector<std::string> Transitions() const {
    std::vector<std::string> seen;
    const std::string prefix = kLogic + "Main state machine transition ";
    for (const std::string& line : hosts.Lines()) {
      const size_t at = line.find(prefix);
      if (at != std::string::npos) seen.push_back(line.substr(at + prefix.size()));
    }
    return seen;
  }

  // The processes of the setup program, in their order.
  std::vector<win32::ProcessRecord> SetupRuns() const {
    std::vector<win32::ProcessRecord> runs;
    for (const win32::ProcessRecord& record : win32::ProcessRecords()) {
      if (record.command_line.find(setup_name) != std::u16string::npos) runs.push_back(record);
    }
    return runs;
  }

  std::vector<std::string> SetupFolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(setup_folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  oru::test::HttpTestServer site{
      oru::test::HttpTestServer::Tls{oru::test::GetSitePki().ServedChain(), oru::test::GetSitePki().leaf.key}};
  oru::test::TempFolder trust;
  oru::test::TempFolder temp;
  const std::string setup_folder = temp.File("Setup");
  const std::u16string setup_name = u"ztr_" + std::u16string(bl::product_update::kSetupFileGuid) + u".exe";
  const std::string setup_file = setup_folder + "/" + std::string(setup_name.begin(), setup_name.end());
  oru::test::MakerSigning signing;
  oru::objptr_t<oru_host::SignatureVerifier> verifier;
  oru::test::FakeSetupProgram program{setup_name};
  std::string served_bytes;
  std::vector<std::u16string> values;
};

TEST_F(ProductUpdateDownloadFlowTest, ATrustedNewerVersionIsDownloadedVerifiedAndItsSetupStarted) {
  ServeSetup(std::string(1500, 'P'), signing.maker(), std::string(1500, 'P'));
  ScriptSetup();
  ASSERT_NO_FATAL_FAILURE(StartWithOffer());
  // The offer is taken and waits for its first notification.
  EXPECT_EQ(hosts.Count(kLogic + "LoadTestXml result: 0x00000000, contentId: offer-22, url: https://site.test/ztr/setup.exe"),
            1u);
  EXPECT_EQ(hosts.Count(kLogic + "Checking version 21.3.10.0 < 22.0.0.1"), 1u);
  EXPECT_EQ(hosts.Count(kLogic + "Content added/replaced"), 1u);
  EXPECT_EQ(hosts.Count(kLogic + "Content id: offer-22, ContentSource: 20"), 1u);
  EXPECT_EQ(Transitions(), std::vector<std::string>{"WaitForNewVersion -> WaitFirstNtfSchedule"});
  bool available = true;
  EXPECT_EQ(update->IsNewVersionAvailable(&available), 0);
  EXPECT_FALSE(available);
  EXPECT_TRUE(site.Requests().empty());

  // A day after the product's first start the setup is fetched, verified
  // and asked for the rest of the distributive; the new-version screen is
  // the setup again, on the user's desktop.
  clock.Advance(24 * 60 * kMinuteMs);
  product_platform::test::WaitFor(hosts, [&] { return SetupRuns().size() == 2; });
  const auto requests = site.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kSetupTarget);
  // Its address went through the product's parameters, over the host's locator.
  EXPECT_EQ(hosts.CountContaining("product update\tUrl: https://site.test/ztr/setup.exe, resolved: "
                                  "https://site.test/ztr/setup.exe with res: 0x00000000"),
            1u);
  EXPECT_EQ(Bytes(setup_file), served_bytes);
  const std::string path = temp.path() + "\\Setup\\" + std::string(setup_name.begin(), setup_name.end());
  EXPECT_EQ(hosts.Count("VerifySignature - module checked successfully: " + path + ".part"), 1u);
  const std::vector<win32::ProcessRecord> runs = SetupRuns();
  const std::u16string quoted = u"\"" + std::u16string(path.begin(), path.end()) + u"\"";
  EXPECT_EQ(runs[0].command_line, quoted + u" /c");
  EXPECT_EQ(runs[1].command_line,
            quoted + u"  /u -newverwelcome -noinst /len-US /rSoftware\\MorvaneLab\\ProductUpdate_vant");
  EXPECT_EQ(runs[1].session, 1u);
  const auto received = program.Received();
  ASSERT_EQ(received.size(), 4u);
  for (const auto& [index, item] : {std::pair{1, 1u}, std::pair{3, 3u}}) {
    bl::product_update::MessageReader reader(received[index]);
    bl::product_update::DownloadDistrItem asked;
    asked.Deserialize(reader);
    EXPECT_EQ(asked.item, item);
  }
  EXPECT_EQ(hosts.Count(kLogic + "OnDownloadDistributiveFinished, result: 0"), 1u);
  EXPECT_EQ(Transitions(), (std::vector<std::string>{"WaitForNewVersion -> WaitFirstNtfSchedule",
                                                     "WaitFirstNtfSchedule -> WaitStartDownload",
                                                     "WaitStartDownload -> DownloadDistrSilent",
                                                     "DownloadDistrSilent -> ShowNewVersion"}));

  // The user chooses to be reminded: the product tells of the new version.
  EXPECT_EQ(update->OnUserAction(2), 0);
  // Stored once the state is entered.
  product_platform::test::WaitFor(hosts, [&] { return hosts.Count(kLogic + "state set to WaitRemindLaterSchedule") == 1; });
  EXPECT_EQ(hosts.Count(kLogic + "Main state machine transition ShowNewVersion -> WaitRemindLaterSchedule"), 1u);
  EXPECT_EQ(update->IsNewVersionAvailable(&available), 0);
  EXPECT_TRUE(available);
  TraceState();
  for (const char* line : {"Logic state: WaitRemindLaterSchedule", "Content id: offer-22", "Content source: 20",
                           "New ver: 22.0.0.1", "Distr url: https://site.test/ztr/setup.exe", "Is setup loaded: 1",
                           "Is distr loaded: 1"}) {
    EXPECT_EQ(hosts.Count(kLogic + line), 1u) << line;
  }
  product_platform::test::WaitFor(
      hosts, [&] { return hosts.Count("bl\t[States]\tNewVersionAvailable appeared") == 1; });
  // The download folder holds the verified setup and what the product wrote
  // for it, and nothing half-fetched.
  EXPECT_EQ(SetupFolderNames(),
            (std::vector<std::string>{"script", "upgrade.cfg", std::string(setup_name.begin(), setup_name.end())}));
}

TEST_F(ProductUpdateDownloadFlowTest, ASetupNotSignedByTheMakerIsRefusedNothingStartsAndItIsRetriedLater) {
  const oru::test::MakerSigning other_world;
  struct Case {
    const char* what;
    std::string signed_bytes;
    const oru::test::TestCertificate* signer;
    uint32_t schedule;  // the schedule that starts the download
    uint64_t minutes;   // until it runs
  };
  const Case cases[] = {
      {"a signature of other bytes", std::string(1500, 'Q'), &signing.maker(), kFirstNotificationSchedule, 24 * 60},
      {"a signer outside the pinned root", std::string(1500, 'P'), &other_world.maker(), kReloadSchedule, 180},
  };
  ScriptSetup();
  ASSERT_NO_FATAL_FAILURE(StartWithOffer());
  const std::string path = temp.path() + "\\Setup\\" + std::string(setup_name.begin(), setup_name.end());
  size_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServeSetup(c.signed_bytes, *c.signer, std::string(1500, 'P'));
    ASSERT_NO_FATAL_FAILURE(WaitForSchedule(c.schedule));
    clock.Advance(c.minutes * kMinuteMs);
    ++refused;
    product_platform::test::WaitFor(hosts, [&] {
      return hosts.Count(kLogic + "Main state machine transition DownloadDistrSilent -> WaitReloadDistrSchedule") == refused;
    });
    EXPECT_EQ(site.Requests().size(), refused);
    EXPECT_EQ(hosts.Count("VerifySignature - module have invalid signature: " + path + ".part"), refused);
    EXPECT_EQ(hosts.Count(kLogic + "OnDownloadDistributiveFinished, result: 3"), refused);
    // Nothing ran, and nothing of the download is left where setup starts from.
    EXPECT_TRUE(SetupRuns().empty());
    EXPECT_TRUE(program.Received().empty());
    EXPECT_EQ(SetupFolderNames(), std::vector<std::string>{"script"});
    bool available = true;
    EXPECT_EQ(update->IsNewVersionAvailable(&available), 0);
    EXPECT_FALSE(available);
  }
  EXPECT_EQ(hosts.CountContaining("VerifySignature - module checked successfully"), 0u);
  EXPECT_EQ(Transitions(), (std::vector<std::string>{"WaitForNewVersion -> WaitFirstNtfSchedule",
                                                     "WaitFirstNtfSchedule -> WaitStartDownload",
                                                     "WaitStartDownload -> DownloadDistrSilent",
                                                     "DownloadDistrSilent -> WaitReloadDistrSchedule",
                                                     "WaitReloadDistrSchedule -> WaitStartDownload",
                                                     "WaitStartDownload -> DownloadDistrSilent",
                                                     "DownloadDistrSilent -> WaitReloadDistrSchedule"}));
  // The offer stays, its setup not downloaded.
  ASSERT_NO_FATAL_FAILURE(WaitForSchedule(kReloadSchedule));
  TraceState();
  for (const char* line : {"Logic state: WaitReloadDistrSchedule", "Content id: offer-22", "Is setup loaded: 0",
                           "Is distr loaded: 0"}) {
    EXPECT_EQ(hosts.Count(kLogic + line), 1u) << line;
  }
}

}  // namespace
