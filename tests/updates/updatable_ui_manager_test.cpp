/*
 * Takes user interface updates through their whole life: content delivered, package downloaded and
 * checked, product files replaced, restart awaited, and rollback. The fixture joins real storage,
 * file, zip and HTTP code and a local TLS server with doubles for the message service, scheduler,
 * locks and statistics. Jobs of the manager wait in a fake pool until a test runs them, while
 * downloads proceed on other threads, so tests must wait for those. The persistent state and the
 * files on disk outlive the manager object, which lets Make() stand for a product restart. Tests
 * judge the outcome by stored state, product files, usage events and trace lines.
 */
#include "updates/updatable_ui_manager.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "core/lifecycle/product_info.h"
#include "core/public/profile_structures.h"
#include "doubles/certificate_checker_double.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/http_host_fixture.h"
#include "doubles/http_test_server.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/reboot_manager_double.h"
#include "doubles/record_ids.h"
#include "doubles/scheduler_double.h"
#include "doubles/site_pki.h"
#include "doubles/temp_folder.h"
#include "ipm/public/content_records.h"
#include "oru_host/framework/file_factory.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "oru_host/storage/storage_components.h"
#include "platform_utils/zipper.h"
#include "runtime/event_sink_list.h"
#include "runtime/istorage.h"
#include "runtime/object_impl.h"
#include "runtime/service_locator.h"
#include "win32/files/pending_file_operations.h"

namespace updates {
namespace {

using State = UiUpdateContentState;
namespace fs = std::filesystem;

constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
// Host and path must agree with the fixture's connect_to entry for updates.test:443 and with the
// "/ui/c1.zip" scripts. The scheme matters as well, since a plain http address is refused before
// any request.
constexpr const char* kUrl = "https://updates.test/ui/c1.zip";

oru::string16_t Wide(const std::string& text) {
  const std::u16string wide = oru::test::Widen(text);
  return oru::string16_t(wide.data(), static_cast<uint32_t>(wide.size()));
}
// Casts each UTF-16 unit to one char, so it suits only the ASCII ids, keys and paths used here.
std::string Narrow(const oru::string16_t& text) {
  std::string out;
  for (const char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

// Gives upper-case hex, high half of each byte first, so a byte 0xAF becomes "AF". The same
// spelling is expected in the manager's "calculated:" trace line.
std::string Sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back("0123456789ABCDEF"[digest[i] >> 4]);
    hex.push_back("0123456789ABCDEF"[digest[i] & 0x0F]);
  }
  return hex;
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A marker instead of an exception lets a missing file show up as a plain difference in
  // comparisons. MakePackage() would record the digest of this marker for a file the product does
  // not have.
  if (!in) return "(missing)";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- doubles of the in-product message service ----

class ContentDouble final : public oru::ObjectImpl<ipm::IContent> {
 public:
  explicit ContentDouble(oru::anydescrptr_holder_t<> structure) : m_structure(std::move(structure)) {}
  oru::result_t GetId(ipm::ContentId*) override { return oru::eNotImplemented; }
  // Reports the settings type whatever structure is held. A content added by PrependOtherType()
  // therefore passes as settings here and can be recognised as foreign only by the structure that
  // GetContent() hands out.
  oru::result_t GetSerId(oru::types::serid_t* serid) override {
    *serid = ipm::serids::kAppConfigSettings;
    return 0;
  }
  oru::result_t GetContentState(uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetContent(oru::anydescrptr_holder_t<>* content) override {
    *content = m_structure;
    return 0;
  }
  oru::result_t GetContentFolder(oru::string16_t*) override { return oru::eNotImplemented; }
  bool IsNotDefault() override { return true; }

 private:
  // The private destructor keeps instances off the stack; they end when their last reference is
  // released.
  ~ContentDouble() override = default;
  oru::anydescrptr_holder_t<> m_structure;
};

class ContentArrayDouble final : public oru::ObjectImpl<ipm::IContentArray> {
 public:
  // Owns its own vector of references, so a SetContents() call made after delivery does not change
  // an array already handed out.
  explicit ContentArrayDouble(std::vector<oru::objptr_t<ipm::IContent>> contents) : m_contents(std::move(contents)) {}
  // An index past the end gives a failing result and leaves the output alone. Otherwise a copy of
  // the pointer is made and detached, which leaves the caller with a reference of its own.
  oru::result_t GetAt(uint32_t index, ipm::IContent** content) override {
    if (index >= m_contents.size()) return static_cast<oru::result_t>(0x8000005E);
    *content = oru::objptr_t<ipm::IContent>(m_contents[index]).detach();
    return 0;
  }
  oru::result_t GetSize(uint32_t* size) override {
    *size = static_cast<uint32_t>(m_contents.size());
    return 0;
  }
  bool IsNotEmpty() override { return !m_contents.empty(); }

 private:
  ~ContentArrayDouble() override = default;
  std::vector<oru::objptr_t<ipm::IContent>> m_contents;
};

// The texts are passed on unchecked, so tests can put in broken dates, http addresses or digests
// that match nothing.
struct Package {
  std::string url;
  std::string sha256;
  std::string expires;
};

// Both interfaces of the service: the contents the test sets, the content
// requests (their callbacks kept) and the content-update subscriber.
class IpmServiceDouble final : public oru::UncountedObjectImpl<ipm::IIPMService, ipm::IIpmService2> {
 public:
  // A content "id" carrying one settings record per package.
  void SetContents(const std::vector<std::pair<std::string, std::vector<Package>>>& contents) {
    std::lock_guard lock(m_mutex);
    m_contents.clear();
    for (const auto& [id, packages] : contents) {
      ipm::AppConfigSettings settings;
      settings.contentId = oru::string8_t(id.c_str());
      for (const Package& p : packages) {
        ipm::UpdatableUiSettings ui;
        ui.url = Wide(p.url);
        ui.sha256 = oru::string8_t(p.sha256.c_str());
        ui.expirationDate = oru::string8_t(p.expires.c_str());
        oru::anydescrptr_holder_t<> held;
        // The clone is needed because ui is a local of the loop, while the record must live on
        // inside the content. The outer settings structure is cloned below for the same reason.
        held.clone_from(ui, &m_allocator);
        settings.settings.push_back(held);
      }
      oru::anydescrptr_holder_t<> structure;
      structure.clone_from(settings, &m_allocator);
      m_contents.push_back(oru::objptr_t<ipm::IContent>(new ContentDouble(structure)));
    }
  }

  oru::result_t GetContent(oru::types::serid_t, const ipm::IpmLocale*, oru::anydescrptr_holder_t<>*, bool*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetContentArray(oru::types::serid_t, const ipm::IpmLocale*,
                                oru::types::vector_t<oru::anydescrptr_holder_t<>>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetCustomizableContentAsync(oru::types::serid_t serid, const ipm::IpmLocale* locale,
                                            ipm::IContentRequestCallback* callback) override {
    return Note("content", serid, locale, callback);
  }
  oru::result_t GetUpdatedCustomizableContentAsync(oru::types::serid_t serid, const ipm::IpmLocale* locale,
                                                   ipm::IContentRequestCallback* callback) override {
    return Note("updated", serid, locale, callback);
  }
  oru::result_t CancelContentAsyncRequest(oru::types::serid_t, ipm::IContentRequestCallback*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SubscribeToContentUpdates(oru::types::serid_t, const ipm::IpmLocale*,
                                          ipm::IContentUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SubscribeToContentArrayUpdates(oru::types::serid_t, const ipm::IpmLocale*,
                                               ipm::IContentUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  oru::result_t UnsubscribeFromContentUpdates(oru::IObject*) override { return oru::eNotImplemented; }

  // Accepts only the settings type without a locale, so a wrong request from the manager shows up
  // as an error. With no contents it answers 1, which is not a failure, and creates no array; the
  // "no content" rollback case relies on this path.
  oru::result_t GetCustomizableContent(oru::types::serid_t serid, const char16_t* locale,
                                       ipm::IContentArray** array) override {
    std::lock_guard lock(m_mutex);
    if (serid != ipm::serids::kAppConfigSettings || locale != nullptr) return oru::eInvalidArgument;
    if (m_contents.empty()) return 1;
    *array = new ContentArrayDouble(m_contents);
    return 0;
  }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t SubscribeToContentUpdates(oru::types::serid_t serid, const char16_t* locale,
                                          ipm::IContentArrayUpdatesSubscriber* subscriber) override {
    std::lock_guard lock(m_mutex);
    if (serid != ipm::serids::kAppConfigSettings || locale != nullptr) return oru::eInvalidArgument;
    // Stored as a bare pointer without a reference, so the subscriber has to unsubscribe before it
    // goes away.
    m_subscriber = subscriber;
    return 0;
  }
  oru::result_t UnsubscribeFromContentUpdates(ipm::IContentArrayUpdatesSubscriber* subscriber) override {
    std::lock_guard lock(m_mutex);
    // Clears the slot only for the subscriber that holds it; a late call from an earlier one
    // cannot remove its successor.
    if (m_subscriber == subscriber) m_subscriber = nullptr;
    return 0;
  }

  // A content of another type in front of the rest.
  void PrependOtherType() {
    std::lock_guard lock(m_mutex);
    ipm::VerCheck other;
    oru::anydescrptr_holder_t<> structure;
    structure.clone_from(other, &m_allocator);
    m_contents.insert(m_contents.begin(), oru::objptr_t<ipm::IContent>(new ContentDouble(structure)));
  }

  // "updated" or "content", in the order asked.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  // Ends the last request.
  void Answer() {
    // The callback is copied under the lock and called after the lock is released. It may come
    // back into this double with a new request, and the mutex is not recursive, so calling it
    // while locked could deadlock. At least one request must have been made, because back() on an
    // empty vector is undefined.
    oru::objptr_t<ipm::IContentRequestCallback> callback;
    {
      std::lock_guard lock(m_mutex);
      callback = m_callbacks.back();
    }
    // Even the answer that nothing newer is available makes the manager process the contents it
    // can already get. That work is queued, so it happens when the test runs the pool.
    callback->OnContentIsNotAvailable(ipm::kUpToDate);
  }
  ipm::IContentArrayUpdatesSubscriber* Subscriber() const {
    std::lock_guard lock(m_mutex);
    return m_subscriber;
  }

 protected:
  void DeleteThis() override {}

 private:
  // Both kinds of request end up here, so m_requests and m_callbacks grow together and the last
  // callback belongs to the last request. The callback is shared, which keeps it alive until the
  // test answers.
  oru::result_t Note(const char* kind, oru::types::serid_t serid, const ipm::IpmLocale* locale,
                     ipm::IContentRequestCallback* callback) {
    std::lock_guard lock(m_mutex);
    if (serid != ipm::serids::kAppConfigSettings || locale != nullptr) return oru::eInvalidArgument;
    m_requests.push_back(kind);
    m_callbacks.push_back(oru::objptr_t<ipm::IContentRequestCallback>::share(callback));
    return 0;
  }

  mutable std::mutex m_mutex;
  // Declared before m_contents and so destroyed after it, since the structures in the contents
  // were cloned with this allocator.
  oru::test::CountingAllocator m_allocator;
  std::vector<oru::objptr_t<ipm::IContent>> m_contents;
  std::vector<std::string> m_requests;
  std::vector<oru::objptr_t<ipm::IContentRequestCallback>> m_callbacks;
  ipm::IContentArrayUpdatesSubscriber* m_subscriber = nullptr;
};

// Events as "key=value" and "Finish".
class FeatureUsageDouble final
    : public oru::UncountedObjectImpl<statistics::feature_usage::IFeatureUsageStatistics,
                                      statistics::feature_usage::IFeatureUsageControl> {
 public:
  // The double serves as its own control, so it adds a reference for the pointer it returns.
  // Events of every feature land in one list; Features() tells which names were asked for.
  oru::result_t CreateControl(const oru::string16_t& feature,
                              statistics::feature_usage::IFeatureUsageControl** control) override {
    std::lock_guard lock(m_mutex);
    m_features.push_back(Narrow(feature));
    AddRef();
    *control = this;
    return 0;
  }
  oru::result_t CreateProtectionUsageControl(statistics::feature_usage::IUiStatisticsControl**) override {
    return oru::eNotImplemented;
  }
  oru::result_t CreateStructuredFeatureUsageControl(const std::u16string&,
                                                    statistics::feature_usage::IStructuredFeatureUsageControl**) override {
    return oru::eNotImplemented;
  }
  oru::result_t AddEvent(const oru::string16_t& key, const oru::string16_t& value) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back(Narrow(key) + "=" + Narrow(value));
    return 0;
  }
  oru::result_t Finish() override {
    std::lock_guard lock(m_mutex);
    ++m_finishes;
    return 0;
  }

  // The events since the last call.
  std::vector<std::string> Take() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> taken;
    // Swapping empties the list, so a comparison after a step sees the events of that step and not
    // those of earlier ones.
    taken.swap(m_events);
    return taken;
  }
  std::vector<std::string> Features() const {
    std::lock_guard lock(m_mutex);
    return m_features;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_features;
  std::vector<std::string> m_events;
  uint32_t m_finishes = 0;
};

// Provider and lock in one object: each acquisition adds a reference for the caller and counts in
// taken, each release counts in released. Equal counts after an update show that the lock was
// given back.
class ModulesLockDouble final
    : public oru::UncountedObjectImpl<IProductModulesUpdateLockProvider, IProductModulesUpdateLock> {
 public:
  oru::result_t AcquireLock(IProductModulesUpdateLock** lock) override {
    if (refuse) return static_cast<oru::result_t>(0x80000046);
    ++taken;
    AddRef();
    *lock = this;
    return 0;
  }
  oru::result_t TryAcquireLock(IProductModulesUpdateLock** lock) override { return AcquireLock(lock); }
  bool IsNotAcquired() override { return false; }
  oru::result_t ReleaseLock() override {
    ++released;
    return 0;
  }

  std::atomic<bool> refuse{false};
  std::atomic<int> taken{0};
  std::atomic<int> released{0};

 protected:
  void DeleteThis() override {}
};

// Uses the real subscription base and exposes its sink count, so a test can see that the manager
// subscribed to crash events.
class CrashSource final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<statistics::ICrashEventsSubscription>> {
 public:
  uint32_t SinkCount() const { return static_cast<uint32_t>(sinks().TakeSnapshot().size()); }

 protected:
  void DeleteThis() override {}
};

// The product folder as it is before an update. Rollback tests compare the whole map, so a lost,
// changed or additional file makes them fail.
const std::map<std::string, std::string> kOldFiles = {{"a.js", "old a"}, {"b.js", "old b"}};

class UpdatableUiManagerTest : public ::testing::Test {
 public:
  UpdatableUiManagerTest()
      : tls(oru::test::HttpTestServer::Tls{oru::test::GetSitePki().ServedChain(), oru::test::GetSitePki().leaf.key}) {
    oru::CheckResult(oru_host::RegisterStorageComponents(*host, folder.path()), "test", 1);
    oru::CheckResult(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), "test", 2);
    for (const oru::iid_t iid : {oru::IRegistryStorageFactory::iid, oru::IJsonStorageFactory2::iid,
                                 oru::IStorageSerializer2::iid, IMetaInfoProvider::iid}) {
      oru::objptr_t<oru::IObject> object;
      oru::CheckResult(host->GetInterface(iid, 0, object.put_void()), "test", 3);
      // The loop's own pointer ends with each pass and the locator is handed a bare pointer, so
      // this list holds the reference that keeps the object alive for the fixture.
      host_objects.push_back(object);
      setting.locator.Provide(iid, object.get());
    }
    environment.SetVariable(u"ProductFolder", oru::test::Widen(product.string()));
    environment.SetVariable(u"DataFolder", oru::test::Widen(data.string()));
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(oru::IFileFactory::iid, files.get());
    setting.locator.Provide(statistics::ICrashEventsSubscription::iid, &crashes);

    // The logic's own jobs run when the test says; the HTTP client's on the
    // host's threads.
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    // The factory is replaced only after the core's pool was made from the fake one. In the other
    // order the manager's jobs would run on real threads and RunAll() would have nothing to run.
    setting.locator.Provide(oru::IThreadPoolFactory::iid, http.pools.get());
    setting.locator.Provide(ITimer::iid, http.timer.get());
    setting.locator.Provide(IUrlService::iid, http.urls.get());
    oru_host::HttpClientSettings settings;
    // Sends connections for updates.test:443 to the local server, so the https addresses in the
    // contents can be used unchanged.
    settings.connect_to = {tls.ConnectTo("updates.test", 443)};
    http.LocalHost(settings);
    setting.locator.Provide(IHttpClientFactory::iid, http.factory.get());
    setting.locator.Provide(ICertificateChecker::iid, &checker);
    loaded.root.SetHostLocator(&setting.locator);

    auto& core = setting.core;
    core.Provide(bl::IScheduler::iid, &scheduler);
    core.Provide(bl::IPersistentStorage::iid, storage.get());
    core.Provide(ipm::IIPMService::iid, static_cast<ipm::IIPMService*>(&ipm));
    core.Provide(ipm::IIpmService2::iid, static_cast<ipm::IIpmService2*>(&ipm));
    core.Provide(IProductModulesUpdateLockProvider::iid, static_cast<IProductModulesUpdateLockProvider*>(&modules));
    core.Provide(IRebootManager::iid, &reboots);
    core.Provide(statistics::feature_usage::IFeatureUsageStatistics::iid,
                 static_cast<statistics::feature_usage::IFeatureUsageStatistics*>(&usage));
    win32::SetBootIdForTesting(u"boot-1");
    // The files must be in place before a manager exists and before MakePackage() reads them for
    // their digests.
    for (const auto& [name, text] : kOldFiles) Write(product / name, text);
    Make();
  }
  ~UpdatableUiManagerTest() override {
    // The manager is stopped first so that it starts nothing new; the loop below then waits for
    // running requests before the services they use are taken down.
    Drop();
    // The network thread may still hold what the client got from the setting.
    while (http.factory->ActiveRequests() != 0) std::this_thread::yield();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    // Storage and host objects came from the host locator, so these references are given up before
    // the locator is cleared.
    storage.reset();
    host_objects.clear();
    host->Clear();
  }

  void Make() {
    // Ends the previous manager before creating the next, so two never share the storage. Stored
    // state and files are untouched, which makes this the restart used by the tests.
    Drop();
    product_platform::ILogic* made = nullptr;
    kUpdatableUiManagerRegistration.creator(&made, setting.context);
    logic.attach(static_cast<UpdatableUiManager*>(made));
    logic->AcquireDependencies();
  }
  void Drop() {
    // Harmless when there is no manager, so Make(), the destructor and tests may all call it.
    // Otherwise the order is stop, disconnect, release, and last the jobs still kept in the pool
    // are dropped, so that they do not run in a later part of the test.
    if (!logic) return;
    logic->OnProductGoingToStop();
    logic->DisconnectAll();
    logic.reset();
    pool.DropAll();
  }
  // A product start: the start-up event, the delayed start, and the answer
  // to the content request it makes.
  void Start(bool startup_flag = true) {
    // The flag matters for a rollback that waits for a reboot: with false it goes on waiting. The
    // content request made during the delayed start stays open until Process() answers it.
    logic->OnProductStarted(startup_flag);
    logic->OnDelayedStartup();
  }
  // The answer to the last content request, and the processing it starts.
  void Process() {
    ipm.Answer();
    pool.RunAll();
  }
  void AwaitJobOrState(State state) {
    // A finished download either queues a job or, when it failed, moves the state without one, so
    // both ends are watched. There is no time limit: waiting for a state that cannot come spins
    // for good. If the state already holds, the loop ends at once, so callers start the download
    // first, which sets kInProgress.
    while (pool.KeptCount() == 0 && logic->LoadState().contentState != static_cast<uint32_t>(state)) {
      std::this_thread::yield();
    }
    pool.RunAll();
  }

  // The package of new files over the product's files, and its digest.
  std::string MakePackage(const std::map<std::string, std::string>& contents = {{"a.js", "new a"},
                                                                                {"b.js", "new b"}}) {
    const fs::path staging = fs::path(folder.path()) / "staging";
    // Clears the files staged for the previous package, since several tests build two.
    fs::remove_all(staging);
    std::string originals = "[";
    std::string updates = "[";
    for (const auto& [name, text] : contents) {
      // Records the digest of what the product holds at this moment. A package must therefore be
      // built while the files it is meant to replace are in place; one built after an update would
      // name the updated files as its originals.
      originals += (originals.size() > 1 ? "," : "") + std::string("{\"filename\":\"") + name +
                   "\",\"checksum\":\"" + Sha256(Read(product / name)) + "\"}";
      updates += (updates.size() > 1 ? "," : "") + std::string("{\"filename\":\"") + name + "\",\"checksum\":\"" +
                 Sha256(text) + "\"}";
    }
    // For a.js alone the index reads
    // {"originalFiles":[{"filename":"a.js","checksum":"..."}],"updateFiles":[{"filename":"a.js","checksum":"..."}]},
    // the first digest taken from the product's file and the second from the new text.
    Write(staging / "index.json", "{\"originalFiles\":" + originals + "],\"updateFiles\":" + updates + "]}");
    const fs::path zip = fs::path(folder.path()) / "package.zip";
    fs::remove(zip);
    zipper::ZipWriter writer(6);
    EXPECT_TRUE(writer.Open(Wide(zip.string())));
    EXPECT_TRUE(writer.AddFile(Wide((staging / "index.json").string()), u"index.json"));
    for (const auto& [name, text] : contents) {
      Write(staging / name, text);
      EXPECT_TRUE(writer.AddFile(Wide((staging / name).string()), oru::test::Widen(name).c_str()));
    }
    EXPECT_TRUE(writer.Close());
    // Returns the bytes and not the path, because the next call overwrites the same package.zip.
    return Read(zip);
  }
  fs::path StorageFolder(const std::string& id = "c1") const { return data / "UpdatableUi" / id; }

  // The product's own files (not those set aside for deletion at the boot).
  std::map<std::string, std::string> ProductFiles() const {
    std::map<std::string, std::string> found;
    for (const auto& item : fs::directory_iterator(product)) {
      const std::string name = item.path().filename().string();
      if (name.ends_with(".unmod") || name.ends_with(".mod")) continue;
      found[name] = Read(item.path());
    }
    return found;
  }
  // The product value as written into the environment key, or "(unset)".
  std::string VersionUpdateValue() {
    oru::objptr_t<oru::IRegistryStorageFactory> factory;
    host->GetInterface(oru::IRegistryStorageFactory::iid, 0, factory.put_void());
    std::string path = "HKLM\\" + Narrow(platform::ProductInfo::GetInstance().GetEnvironmentKey());
    oru::objptr_t<oru::IStorage> key;
    // Keeps three outcomes apart: "(unset)" when the key or value cannot be read, "(other)" when
    // the value is not a string, and otherwise the text itself. An empty result therefore means
    // that the value exists and is empty, which is what a rollback leaves.
    if (factory->CreateRegistryStorage(path.c_str(), key.put(), 0) < 0) return "(unset)";
    oru::variant_t value;
    if (key->GetValue("IsVersionUpdateEnabled", &value, 0) < 0) return "(unset)";
    if (value.tag() != oru::variant_t::tag_of<oru::string8_t>()) return "(other)";
    const oru::string8_t& text = value.get<oru::string8_t>();
    return std::string(text.data(), text.size());
  }
  void Seed(const UiUpdateState& state) {
    // Writes the record under the same names the manager loads from, so LoadState() returns it.
    // The holder takes a non-const pointer, hence the const_cast. Called before Make(), it lets a
    // manager start in the middle of an update.
    const oru::objptr_t<bl::IPersistentStructure> value(storage->GetStructure(
        "UpdatableUi", "State",
        oru::anydescrptr_holder_t<>(const_cast<UiUpdateState*>(&state), UiUpdateState_SerObjTraits::descriptor,
                                    nullptr)));
    ASSERT_EQ(value->Set(oru::anydescrptr_holder_t<>(const_cast<UiUpdateState*>(&state),
                                                     UiUpdateState_SerObjTraits::descriptor, nullptr)) >= 0,
              true);
  }
  State CurrentState() { return static_cast<State>(logic->LoadState().contentState); }
  bool Traced(uint32_t level, const std::string& text) const {
    for (const auto& line : setting.tracer.Lines()) {
      // Compares the end of the line, so the component prefix can be left out, but the given text
      // has to run to the very end.
      if (line.level == level && line.text.size() >= text.size() &&
          line.text.compare(line.text.size() - text.size(), text.size(), text) == 0) {
        return true;
      }
    }
    return false;
  }
  bool TracedStart(uint32_t level, const std::string& start) const {
    for (const auto& line : setting.tracer.Lines()) {
      // Finds the text anywhere in the line, for messages that continue with a value the test does
      // not spell out, such as an expiry time.
      if (line.level == level && line.text.find(start) != std::string::npos) return true;
    }
    return false;
  }

  // c1 applied and active: its package already present, the user interface
  // restarted.
  void ApplyC1() {
    const std::string zip = MakePackage();
    // With the right package already in the storage folder nothing is downloaded, so the server's
    // request list stays empty for the tests that build on this.
    Write(StorageFolder() / "data.zip", zip);
    ipm.SetContents({{"c1", {{kUrl, Sha256(zip), "2099-1-1"}}}});
    Start();
    Process();
    // The state waits for a restart until the new user interface reports ready; this call moves it
    // to kUpdateApplied.
    logic->OnGuiReady(7);
    ASSERT_EQ(CurrentState(), State::kUpdateApplied);
    // Throws away the events of the preparation, so the test that follows compares just its own.
    usage.Take();
  }

  oru::test::HttpHostFixture http;
  oru::test::HttpTestServer tls;
  oru::test::CertificateCheckerDouble checker;
  oru::test::TempFolder folder;
  // Both paths are derived from folder, so folder has to be declared before them.
  const fs::path product = fs::path(folder.path()) / "product";
  const fs::path data = fs::path(folder.path()) / "data";
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  std::vector<oru::objptr_t<oru::IObject>> host_objects;
  oru::objptr_t<bl::IPersistentStorage> storage;
  oru::objptr_t<oru::IFileFactory> files = oru_host::CreateFileFactory();
  oru::test::FakeEnvironment environment;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  product_platform::test::LogicTestSetting setting;
  oru::test::LoadedBelvokRoot loaded;
  // These ids equal the subscribed events checked in TheRegistration. The two lists have to be
  // kept in step when the manager subscribes to something else.
  product_platform::test::EventBus bus{setting.locator,
                                       {0xCDFA4100, 0xBD759B4F, 0x7179329B, 0x2414FBAA, 0x3483E482, 0x141A8D3E,
                                        0x8B1B98A2}};
  bl::test::SchedulerDouble scheduler;
  IpmServiceDouble ipm;
  ModulesLockDouble modules;
  updates::test::RebootManagerDouble reboots;
  FeatureUsageDouble usage;
  CrashSource crashes;
  oru::objptr_t<UpdatableUiManager> logic;
};

TEST_F(UpdatableUiManagerTest, TheRegistration) {
  const auto& r = kUpdatableUiManagerRegistration;
  EXPECT_EQ(r.clsid, 0xFE08BD04u);
  EXPECT_EQ(r.displayName, nullptr);
  // Only the beginning of each list is compared, so entries after the expected ids do not fail the
  // test, while a changed order among them does.
  EXPECT_TRUE(bl_test::StartsWith(
      bl_test::IdsOf(r.requiredInterfaces),
      bl_test::Ids{0xD802FAB0, 0xE2E06DE0, 0x656DB87A, 0xC975CEA7, 0x16C3AD16, 0x884ABD03, 0xA46DBBC9}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.optionalInterfaces), bl_test::Ids{0x31A91AAE}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.receivedEvents), bl_test::Ids{0xA7C921B3, 0x9C8173CC, 0x1FCEACBD}));
  EXPECT_TRUE(bl_test::StartsWith(
      bl_test::IdsOf(r.subscribedEvents),
      bl_test::Ids{0xCDFA4100, 0xBD759B4F, 0x7179329B, 0x2414FBAA, 0x3483E482, 0x141A8D3E, 0x8B1B98A2}));
}

TEST_F(UpdatableUiManagerTest, ADownloadedPackageIsCheckedAppliedAndCompletedAtTheNextUserInterface) {
  const std::string zip = MakePackage();
  tls.Script("/ui/c1.zip", oru::test::ScriptedResponse{200, {}, zip});
  ipm.SetContents({{"c1", {{kUrl, Sha256(zip), "2099-1-1"}}}});
  Start();
  EXPECT_EQ(crashes.SinkCount(), 1u);
  ASSERT_EQ(ipm.Requests(), std::vector<std::string>{"updated"});
  ASSERT_NE(ipm.Subscriber(), nullptr);
  Process();
  // Process() only started the download, leaving the state at kInProgress. This waits for the
  // network thread to queue the next job and runs it, which checks and applies the package.
  AwaitJobOrState(State::kNone);

  EXPECT_EQ(usage.Features(), std::vector<std::string>{"UpdatableUi"});
  EXPECT_EQ(usage.Take(), (std::vector<std::string>{"IpmContentUpdated=c1", "UpdateDownloadStarted=c1",
                                                    "UpdateApplyStarted=c1", "UpdateWaitingRestart=c1"}));
  EXPECT_EQ(ProductFiles(), (std::map<std::string, std::string>{{"a.js", "new a"}, {"b.js", "new b"}}));
  EXPECT_EQ(tls.Requests().size(), 1u);
  const UiUpdateState state = logic->LoadState();
  EXPECT_EQ(state.contentState, static_cast<uint32_t>(State::kUpdateWaitingRestart));
  EXPECT_EQ(Narrow(state.contentId), "c1");
  EXPECT_TRUE(state.wasTfuEnabled);
  // While the update is active the environment value reads "0"; the rollback tests expect it to
  // become empty again.
  EXPECT_EQ(VersionUpdateValue(), "0");
  uint64_t expires = 0;
  ASSERT_TRUE(ParseExpirationDate("2099-1-1", &expires));
  EXPECT_EQ(state.expirationDate, expires);
  const auto adds = scheduler.Adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].id, 0xA29D3B89u);
  EXPECT_EQ(adds[0].name, "UpdatableUiRollbackSchedule");
  EXPECT_EQ(adds[0].persistent, 1u);
  // Built just to work out the start time that belongs to the expiry date; its id 1 and name "x"
  // are not compared. The real task starts at that moment, so an expired update is rolled back. It
  // is persistent, and any task with the same id is removed as well, so no second one stays
  // behind.
  bl::Schedule expected(1, "x");
  expected.StartAt(expires);
  EXPECT_EQ(adds[0].start_time, expected.record()->start_time);
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0xA29D3B89u});
  EXPECT_EQ(reboots.Calls(), std::vector<std::string>{"listeners"});
  EXPECT_EQ(modules.taken.load(), 1);
  EXPECT_EQ(modules.released.load(), 1);

  logic->OnGuiReady(42);
  // The 2 in the line is the stored number of kUpdateWaitingRestart, the state checked just
  // before.
  EXPECT_TRUE(Traced(700, "State on gui pid 42 ready: 2"));
  EXPECT_EQ(usage.Take(), std::vector<std::string>{"UpdateApplied=c1"});
  EXPECT_EQ(CurrentState(), State::kUpdateApplied);

  // The same content again changes nothing.
  ipm.SetContents({{"c1", {{kUrl, Sha256(zip), "2099-1-1"}}}});
  // The content that is already applied is recognised: no event, no change of state and no second
  // request to the server.
  ipm.Subscriber()->OnContentUpdated(ipm::serids::kAppConfigSettings, nullptr);
  pool.RunAll();
  EXPECT_TRUE(usage.Take().empty());
  EXPECT_EQ(CurrentState(), State::kUpdateApplied);
  EXPECT_EQ(tls.Requests().size(), 1u);
}

TEST_F(UpdatableUiManagerTest, APackageAlreadyPresentWithTheRightDigestIsAppliedWithoutARequest) {
  const std::string zip = MakePackage();
  Write(StorageFolder() / "data.zip", zip);
  ipm.SetContents({{"c1", {{kUrl, Sha256(zip), "2099-1-1"}}}});
  Start();
  Process();
  EXPECT_TRUE(Traced(700, "Data for c1 already downloaded"));
  EXPECT_EQ(usage.Take(),
            (std::vector<std::string>{"IpmContentUpdated=c1", "UpdateApplyStarted=c1", "UpdateWaitingRestart=c1"}));
  // The events lack "UpdateDownloadStarted", and the apply ran within Process(), so no waiting for
  // the network is needed.
  EXPECT_EQ(CurrentState(), State::kUpdateWaitingRestart);
  EXPECT_TRUE(tls.Requests().empty());
}

// A download that ends when the core takes no more work (its pool stopped)
// ends the update instead of leaving it in progress, which would hold every
// later content to the retry.
TEST_F(UpdatableUiManagerTest, AnApplyTheCoreRefusesEndsTheUpdate) {
  const std::string zip = MakePackage();
  oru::test::ScriptedResponse held{200, {}, zip};
  // The server holds the answer back, which gives the test time to see kInProgress and to change
  // the pool before the download can end.
  held.hold = true;
  tls.Script("/ui/c1.zip", held);
  ipm.SetContents({{"c1", {{kUrl, Sha256(zip), "2099-1-1"}}}});
  Start();
  Process();
  tls.AwaitRequests(1);
  EXPECT_EQ(CurrentState(), State::kInProgress);
  // Has to come before Release(): the network thread could otherwise queue the apply job while the
  // pool still accepts it.
  pool.SetAddTaskResult(oru::eOutOfMemory);
  tls.Release("/ui/c1.zip");
  // No job can be kept now, so the wait ends through the state: the failed hand-over itself has to
  // bring it back to kNone.
  AwaitJobOrState(State::kNone);
  EXPECT_EQ(pool.KeptCount(), 0u);
  EXPECT_EQ(CurrentState(), State::kNone);
  EXPECT_EQ(ProductFiles(), kOldFiles);
  // The modules lock was never asked for, and the product's own update category is allowed again,
  // so nothing of the abandoned update stays in force.
  EXPECT_EQ(modules.taken.load(), 0);
  EXPECT_TRUE(logic->IsCategoryAllowed(u"TRQ21"));

  // The next content is taken, not only retried.
  pool.SetAddTaskResult(0);
  tls.Script("/ui/c1.zip", oru::test::ScriptedResponse{200, {}, zip});
  ipm.Subscriber()->OnContentUpdated(ipm::serids::kAppConfigSettings, nullptr);
  pool.RunAll();
  AwaitJobOrState(State::kNone);
  // The package is requested a second time, so the earlier download was not reused.
  EXPECT_EQ(tls.Requests().size(), 2u);
  EXPECT_EQ(CurrentState(), State::kUpdateWaitingRestart);
  EXPECT_EQ(ProductFiles(), (std::map<std::string, std::string>{{"a.js", "new a"}, {"b.js", "new b"}}));
}

TEST_F(UpdatableUiManagerTest, AWrongDigestOrAPlainHttpAddressFailsTheDownloadAndKeepsNothing) {
  const std::string zip = MakePackage();
  // A well-formed package with other contents, so what fails is the comparison with the digest
  // announced in the settings and not the unpacking.
  const std::string other = MakePackage({{"a.js", "evil"}});
  tls.Script("/ui/c1.zip", oru::test::ScriptedResponse{200, {}, other});
  ipm.SetContents({{"c1", {{kUrl, Sha256(zip), "2099-1-1"}}}});
  Start();
  Process();
  AwaitJobOrState(State::kNone);
  EXPECT_TRUE(Traced(300, "Downloaded data not match. Expected: " + Sha256(zip) + ", calculated: " + Sha256(other)));
  EXPECT_EQ(usage.Take(), (std::vector<std::string>{"IpmContentUpdated=c1", "UpdateDownloadStarted=c1",
                                                    "UpdateDownloadFailed=c1"}));
  EXPECT_EQ(CurrentState(), State::kNone);
  // The whole storage folder is gone after the mismatch, so the bytes received cannot be taken for
  // a package already present.
  EXPECT_FALSE(fs::exists(StorageFolder()));
  EXPECT_EQ(ProductFiles(), kOldFiles);

  // Selected again the next time.
  ipm.Subscriber()->OnContentUpdated(ipm::serids::kAppConfigSettings, nullptr);
  // A failed download does not put the content on the skipped list: the next notification selects
  // it again and leads to a second request.
  pool.RunAll();
  AwaitJobOrState(State::kNone);
  EXPECT_EQ(tls.Requests().size(), 2u);
  EXPECT_EQ(usage.Take().front(), "IpmContentUpdated=c1");

  // Over plain http nothing is asked.
  ipm.SetContents({{"c1", {{"http://updates.test/ui/c1.zip", Sha256(zip), "2099-1-1"}}}});
  ipm.Subscriber()->OnContentUpdated(ipm::serids::kAppConfigSettings, nullptr);
  pool.RunAll();
  // "UpdateDownloadStarted" is missing and the request count stays at 2, so the address is refused
  // before a connection is made.
  EXPECT_EQ(usage.Take(), (std::vector<std::string>{"IpmContentUpdated=c1", "UpdateDownloadFailed=c1"}));
  EXPECT_EQ(tls.Requests().size(), 2u);
  EXPECT_EQ(CurrentState(), State::kNone);
  EXPECT_FALSE(fs::exists(StorageFolder() / "data.zip"));
  EXPECT_EQ(ProductFiles(), kOldFiles);
}

TEST_F(UpdatableUiManagerTest, EachRollbackTriggerRestoresTheProductAndTheValue) {
  struct Case {
    const char* what;
    std::function<void(UpdatableUiManagerTest&)> trigger;
    const char* reason;
  };
  const Case cases[] = {
      {"crash", [](UpdatableUiManagerTest& t) { t.logic->OnCrash(u"C:\\ui.exe", u"ui.dll", false, 0); },
       "RollbackByDump"},
      {"schedule",
       [](UpdatableUiManagerTest& t) {
         t.logic->OnSchedule(0xA29D3B89);
         t.pool.RunAll();
       },
       "RollbackBySchedule"},
      {"no content",
       [](UpdatableUiManagerTest& t) {
         t.ipm.SetContents({});
         t.ipm.Subscriber()->OnContentUpdated(ipm::serids::kAppConfigSettings, nullptr);
         t.pool.RunAll();
       },
       "RollbackByNoContent"},
      {"migration", [](UpdatableUiManagerTest& t) { t.logic->OnMigrationStarted(); }, "RollbackByMigration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ApplyC1();
    EXPECT_EQ(VersionUpdateValue(), "0");
    // Each pass applies an update as well, so the calls made so far are counted first. The trigger
    // must then add exactly one, except for the migration, which adds none.
    const size_t notified = reboots.Calls().size();
    c.trigger(*this);
    EXPECT_EQ(usage.Take(), (std::vector<std::string>{std::string(c.reason) + "=c1", "RollbackWaitingRestart=c1"}));
    EXPECT_EQ(CurrentState(), State::kRollbackWaitingRestart);
    EXPECT_EQ(ProductFiles(), kOldFiles);
    EXPECT_EQ(VersionUpdateValue(), "");
    EXPECT_EQ(reboots.Calls().size(), notified + (std::string(c.reason) == "RollbackByMigration" ? 0 : 1));
    const UiUpdateState state = logic->LoadState();
    // Only a crash puts the content on the skipped list. The other reasons say nothing against the
    // package, so it may be taken again later.
    EXPECT_EQ(state.skippedContents.size(), std::string(c.reason) == "RollbackByDump" ? 1u : 0u);

    // A restart ends the rollback; only a crashed content is never taken again.
    Make();
    // The package is read from the storage folder before Start(), which ends the rollback and
    // deletes that folder.
    ipm.SetContents({{"c1", {{kUrl, Sha256(Read(StorageFolder() / "data.zip")), "2099-1-1"}}}});
    Start();
    EXPECT_EQ(usage.Take(), std::vector<std::string>{"RollbackDone=c1"});
    EXPECT_FALSE(fs::exists(StorageFolder()));
    Process();
    if (std::string(c.reason) == "RollbackByDump") {
      EXPECT_TRUE(Traced(700, "No update content"));
      EXPECT_EQ(CurrentState(), State::kNone);
    } else {
      // Only the first event is compared, since no answer is scripted for the download that may
      // follow.
      EXPECT_EQ(usage.Take().front(), "IpmContentUpdated=c1");
    }
    // Back to the start for the next case.
    Drop();
    fs::remove_all(data);
    fs::remove_all(product);
    for (const auto& [name, text] : kOldFiles) Write(product / name, text);
    Seed(UiUpdateState{});
    usage.Take();
    setting.tracer.ClearRecords();
    Make();
  }
}

TEST_F(UpdatableUiManagerTest, ANewContentRollsTheAppliedOneBackAndIsTakenAfterTheUserInterfaceRestarted) {
  // Built before ApplyC1(), while the product still has its old files. The package is applied
  // after c1 was rolled back, so its index must hold the digests of the old texts; built later it
  // would record "new a" as the original.
  const std::string zip2 = MakePackage({{"a.js", "c2 a"}});
  ApplyC1();
  tls.Script("/ui/c2.zip", oru::test::ScriptedResponse{200, {}, zip2});
  ipm.SetContents({{"c2", {{"https://updates.test/ui/c2.zip", Sha256(zip2), "2099-1-1"}}}});
  ipm.Subscriber()->OnContentUpdated(ipm::serids::kAppConfigSettings, nullptr);
  pool.RunAll();
  EXPECT_EQ(usage.Take(), (std::vector<std::string>{"IpmContentUpdated=c2", "RollbackByNewContent=c1",
                                                    "RollbackWaitingRestart=c1"}));
  EXPECT_EQ(ProductFiles(), kOldFiles);
  // Nothing of c2 is downloaded yet: the old update has to be fully undone first, and that takes a
  // restart of the user interface.
  EXPECT_TRUE(tls.Requests().empty());

  const size_t requests = ipm.Requests().size();
  logic->OnGuiReady(9);
  EXPECT_EQ(usage.Take(), std::vector<std::string>{"RollbackDone=c1"});
  EXPECT_FALSE(fs::exists(StorageFolder("c1")));
  // The end of the rollback makes the manager ask for content once more. Without this request c2
  // would wait for some later notification.
  ASSERT_EQ(ipm.Requests().size(), requests + 1);
  EXPECT_EQ(ipm.Requests().back(), "updated");
  Process();
  AwaitJobOrState(State::kNone);
  EXPECT_EQ(CurrentState(), State::kUpdateWaitingRestart);
  EXPECT_EQ(Narrow(logic->LoadState().contentId), "c2");
  // The c2 package carries a.js alone, so b.js shows the old text restored by the rollback and not
  // that of c1.
  EXPECT_EQ(ProductFiles(), (std::map<std::string, std::string>{{"a.js", "c2 a"}, {"b.js", "old b"}}));
}

TEST_F(UpdatableUiManagerTest, AHalfAppliedUpdateIsRestoredAtTheNextStart) {
  // The product files replaced, and the product gone before the state moved on.
  const std::string zip = MakePackage();
  Write(StorageFolder() / "data.zip", zip);
  // Applies the package directly, without the manager, so the files change while the stored state
  // still says kInProgress, as after a sudden end in the middle of an update.
  ASSERT_EQ(UiUpdateStorage(&setting.locator, &setting.tracer, u"c1").Apply(), UiUpdateApplyResult::kApplied);
  ASSERT_EQ(ProductFiles().at("a.js"), "new a");
  UiUpdateState state;
  state.contentId = u"c1";
  state.contentState = static_cast<uint32_t>(State::kInProgress);
  Seed(state);
  Make();
  Start();
  EXPECT_EQ(ProductFiles(), kOldFiles);
  EXPECT_FALSE(fs::exists(StorageFolder()));
  EXPECT_EQ(CurrentState(), State::kNone);
  // The repair at start reports nothing, unlike a regular rollback, which ends with
  // "RollbackDone".
  EXPECT_TRUE(usage.Take().empty());
}

TEST_F(UpdatableUiManagerTest, ARollbackWaitingForTheRebootEndsOnlyWithTheStartUpFlag) {
  UiUpdateState state;
  state.contentId = u"c1";
  state.contentState = static_cast<uint32_t>(State::kRollbackWaitingReboot);
  Seed(state);
  Make();
  Start(false);
  EXPECT_EQ(CurrentState(), State::kRollbackWaitingReboot);
  // The 4 is the stored number of kRollbackWaitingReboot. A start without the flag leaves it in
  // place, and the new manager started with true then finishes the rollback.
  EXPECT_TRUE(Traced(700, "State on startup: 4"));
  Make();
  Start(true);
  EXPECT_EQ(CurrentState(), State::kNone);
  EXPECT_EQ(usage.Take(), std::vector<std::string>{"RollbackDone=c1"});
}

TEST_F(UpdatableUiManagerTest, ContentDuringAnUpdateIsRetriedOrWaitsForAConsistentState) {
  for (const State s : {State::kInProgress, State::kUpdateWaitingRestart, State::kRollbackWaitingRestart,
                        State::kRollbackWaitingReboot}) {
    SCOPED_TRACE(static_cast<uint32_t>(s));
    Drop();
    UiUpdateState state;
    state.contentId = u"c1";
    state.contentState = static_cast<uint32_t>(s);
    Seed(state);
    Make();
    setting.tracer.ClearRecords();
    // The scheduler double keeps its calls over all passes, so the test compares with the count
    // from before this notification.
    const size_t adds = scheduler.Adds().size();
    // Called on the manager itself, because Start() is not run here and would change the seeded
    // state.
    logic->OnContentUpdated(ipm::serids::kAppConfigSettings, nullptr);
    pool.RunAll();
    if (s == State::kInProgress) {
      EXPECT_TRUE(Traced(700, "Update in progress, schedule retry"));
      const auto added = scheduler.Adds();
      ASSERT_EQ(added.size(), adds + 1);
      EXPECT_EQ(added.back().id, 0xECA996F3u);
      EXPECT_EQ(added.back().name, "UpdatableUiRetrySchedule");
      // The retry is not persistent, while the rollback task is.
      EXPECT_EQ(added.back().persistent, 0u);
      bl::Schedule expected(1, "x");
      expected.StartAfter(18'000'000'000);
      EXPECT_EQ(added.back().start_time, expected.record()->start_time);
      EXPECT_EQ(scheduler.Removes().back(), 0xECA996F3u);
    } else {
      // In the waiting states no retry is scheduled, because the awaited restart or reboot makes
      // the manager ask for content again.
      EXPECT_TRUE(Traced(700, "Waiting to get consistent state"));
      EXPECT_EQ(scheduler.Adds().size(), adds);
    }
    EXPECT_EQ(CurrentState(), s);
  }
  // Content of another type is not looked at.
  setting.tracer.ClearRecords();
  // A notification for another type is dropped before a job is queued, so the pool stays empty.
  logic->OnContentUpdated(ipm::serids::kVerCheck, nullptr);
  EXPECT_EQ(pool.KeptCount(), 0u);
}

TEST_F(UpdatableUiManagerTest, TheProductsOwnCategoriesAreRefusedWhileAnUpdateIsActive) {
  const std::string own = Narrow(platform::ProductInfo::GetInstance().record().identifier);
  for (uint32_t s = 0; s <= 5; ++s) {
    UiUpdateState state;
    state.contentId = u"c1";
    state.contentState = s;
    // Written without a new Make(), so each check also shows that the manager reads the stored
    // state anew and keeps no copy from its start.
    Seed(state);
    // States 1, 2 and 5 block. State 4, a rollback waiting for the reboot, does not, nor does 0,
    // where no update is active.
    const bool blocked = s == 1 || s == 2 || s == 5;
    SCOPED_TRACE(s);
    EXPECT_EQ(logic->IsCategoryAllowed(u"TRQ21"), !blocked);
    EXPECT_EQ(logic->IsCategoryAllowed(Wide(own)), !blocked);
    // The comparison is exact: a longer name and one in lower case are both allowed, even while
    // the product's own category is blocked.
    EXPECT_TRUE(logic->IsCategoryAllowed(u"TRQ21X"));
    EXPECT_TRUE(logic->IsCategoryAllowed(u"trq21"));
    EXPECT_EQ(Traced(700, "Blocking update category TRQ21"), blocked);
    setting.tracer.ClearRecords();
  }
}

TEST_F(UpdatableUiManagerTest, SelectionTakesTheFirstValidCandidateInDeliveryOrder) {
  uint64_t now = 0;
  ASSERT_TRUE(ParseExpirationDate("2030-1-1", &now));
  // Fixes the time at 2030-1-1, so the cases do not depend on the day the tests run.
  http.clock.SetSystemTime(now);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::vector<Package>>> contents;
    const char* selected;
    std::vector<std::string> traced300;
  };
  // Plain http makes the selected content fail before any request. The state is then back at
  // kNone, so each case starts alike and the placeholder digest is never compared.
  const std::string http_url = "http://updates.test/x.zip";
  const Case cases[] = {
      {"expiry equal to now, then delivery order",
       {{"now", {{http_url, "00", "2030-1-1"}}}, {"late", {{http_url, "00", "2099-1-1"}}},
        {"early", {{http_url, "00", "2031-1-1"}}}},
       "late",
       {}},
      {"bad expiration texts",
       {{"bad1", {{http_url, "00", "2024-x-1"}}}, {"bad2", {{http_url, "00", "2024-1"}}},
        {"good", {{http_url, "00", "2041-2-29"}, {http_url, "00", "2099-1-1"}}}},
       "good",
       {"Skipped content bad1 with bad expiration date: 2024-x-1",
        "Skipped content bad2 with bad expiration date: 2024-1",
        "Skipped content good with bad expiration date: 2041-2-29"}},
      {"unsafe content ids",
       {{"..", {{http_url, "00", "2099-1-1"}}}, {"a\\b", {{http_url, "00", "2099-1-1"}}},
        {"c:", {{http_url, "00", "2099-1-1"}}}, {".", {{http_url, "00", "2099-1-1"}}},
        {std::string(65, 'x'), {{http_url, "00", "2099-1-1"}}}, {"ok_1.2-3", {{http_url, "00", "2099-1-1"}}}},
       "ok_1.2-3",
       {"Skipped content with unsafe id: ..", "Skipped content with unsafe id: a\\b",
        "Skipped content with unsafe id: c:", "Skipped content with unsafe id: ."}},
      {"nothing valid", {{"old", {{http_url, "00", "2029-12-31"}}}, {"none", {}}}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setting.tracer.ClearRecords();
    ipm.SetContents(c.contents);
    // Puts a foreign structure at index 0 in every case. It has to be traced and passed over
    // without stopping the search for a valid candidate.
    ipm.PrependOtherType();
    logic->OnContentUpdated(ipm::serids::kAppConfigSettings, nullptr);
    pool.RunAll();
    if (c.selected != nullptr) {
      EXPECT_TRUE(TracedStart(700, std::string("Current selected ui update ") + c.selected + ", expires on "));
      EXPECT_EQ(usage.Take().front(), std::string("IpmContentUpdated=") + c.selected);
    } else {
      EXPECT_TRUE(Traced(700, "No update content"));
      EXPECT_TRUE(TracedStart(300, "!anyUpdatableUiSettings.empty()"));
    }
    EXPECT_TRUE(Traced(300, "Skipped content 0 of unexpected type"));
    for (const std::string& line : c.traced300) EXPECT_TRUE(Traced(300, line)) << line;
    EXPECT_EQ(CurrentState(), State::kNone);
    EXPECT_FALSE(fs::exists(data / "UpdatableUi" / ".."  / "c:"));
  }
  // No id that left the checks ever became a folder.
  if (fs::exists(data / "UpdatableUi")) {
    for (const auto& item : fs::directory_iterator(data / "UpdatableUi")) {
      // Looks at what really reached the disk: whatever folders the cases created must carry ids
      // that the check accepts.
      EXPECT_TRUE(IsSafeContentId(oru::test::Widen(item.path().filename().string()))) << item.path();
    }
  }
}

TEST_F(UpdatableUiManagerTest, TheEndOfTheUpdaterTaskAsksForTheContentAtHand) {
  auto profile = [](const char16_t* type) {
    auto p = std::make_unique<cProfileBase>();
    p->sType.assign_utf16(type);
    return p;
  };
  // A finished scan asks for nothing. The updater's end asks for "content", the request for what
  // is at hand, while a product start asks for "updated".
  logic->OnTmMessage(profile(u"scan").get());
  EXPECT_TRUE(ipm.Requests().empty());
  logic->OnTmMessage(profile(u"updater").get());
  EXPECT_EQ(ipm.Requests(), std::vector<std::string>{"content"});
}

TEST(UpdatableUiExpirationDate, TextsAndDays) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t days;  // since 1601-01-01
  };
  const Case cases[] = {
      {"1601-1-1", true, 0},      {"1601-01-02", true, 1},  {"2000-3-1", true, 145791}, {"2099-1-1-extra", true, 181891},
      {"2024-x-1", false, 0},     {"2024-1", false, 0},     {"", false, 0},             {"2024-2-30", false, 0},
      {"2023-2-29", false, 0},    {"2024-13-1", false, 0},  {"1600-12-31", false, 0},   {"-1-1-1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at 7 so that the expected 0 for 1601-1-1 proves the value was written.
    uint64_t date = 7;
    EXPECT_EQ(ParseExpirationDate(c.text, &date), c.ok);
    if (c.ok) {
      // A day is 86400 seconds of ten million ticks each, so one tick is 100 nanoseconds and
      // 1601-01-02 gives 864000000000.
      EXPECT_EQ(date, c.days * 864'000'000'000);
    }
  }
}

}  // namespace
}  // namespace updates
