#include "network/proxy_settings_provider.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/thread_pool_impl.h"
#include "core/public/bl_settings.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "doubles/service_manager_double.h"
#include "network/public/net_detect.h"
#include "network/public/proxy_detector.h"
#include "runtime/belvok_root.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace network {
namespace {

using network_services::ProxySettingsProviderSettings;

constexpr oru::result_t kCancelled = static_cast<oru::result_t>(0x80000051);
// Never traced: the proxy's host, the user's name and password.
constexpr char16_t kProxyHost[] = u"proxy.corp.test";
constexpr char16_t kUser[] = u"proxy-user";
constexpr char16_t kPassword[] = u"s3cret-pw";
constexpr char16_t kStoredPassword[] = u"enc:s3cret-pw";
constexpr uint16_t kProxyPort = 3128;

std::u16string U(const oru::string16_t& text) { return std::u16string(text.c_str(), text.size()); }
oru::string16_t S(const std::u16string& text) { return oru::string16_t(text.c_str(), static_cast<uint32_t>(text.size())); }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The stored form is "enc:" and the plain text; the legacy form "L1:".
class PasswordCryptDouble final : public oru::UncountedObjectImpl<IPasswordCrypt> {
 public:
  oru::result_t Crypt(oru::string16_t* password, uint32_t mode) override {
    const std::u16string text = U(*password);
    if (mode == crypt_mode::kEncrypt) {
      *password = S(u"enc:" + text);
      return 0;
    }
    if (text.rfind(u"enc:", 0) != 0) return static_cast<oru::result_t>(0x8000005C);
    *password = S(text.substr(4));
    return 0;
  }
  oru::result_t LegacyCryptoHelperCryptPassword(oru::string16_t* password, uint32_t mode) override {
    const std::u16string text = U(*password);
    if (mode != crypt_mode::kDecrypt || text.rfind(u"L1:", 0) != 0) return static_cast<oru::result_t>(0x8000005C);
    *password = S(text.substr(3));
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

class DetectorDouble final
    : public oru::UncountedObjectImpl<IProxyDetector, network_services::IProxyDetectorSettings,
                                      network_services::IProxyDetectorCache> {
 public:
  struct Asked {
    std::u16string url;
    uint32_t flag;
    uint32_t timeout;
  };
  oru::result_t GetProxies(const oru::string16_t& url, uint32_t flag, uint32_t timeout_ms,
                           ProxyServerEntryList* proxies) override {
    std::lock_guard lock(mutex);
    asked.push_back({U(url), flag, timeout_ms});
    for (const ProxyServerEntry& entry : found) proxies->push_back(entry);
    return 0;
  }
  oru::result_t StoreSucceedProxyAuth(const ProxyTarget& target, const ProxyServerEntry& entry) override {
    std::lock_guard lock(mutex);
    stored.push_back(U(target.host) + u" " + U(entry.credentials.userName));
    return 0;
  }
  oru::result_t ApplySettings(const ProxySettingsProviderSettings& settings) override {
    std::lock_guard lock(mutex);
    applied.push_back(settings);
    return 0;
  }
  oru::result_t InvalidateCache() override {
    std::lock_guard lock(mutex);
    ++invalidations;
    return 0;
  }

  std::mutex mutex;
  std::vector<Asked> asked;
  ProxyServerEntryList found;
  std::vector<std::u16string> stored;
  std::vector<ProxySettingsProviderSettings> applied;
  uint32_t invalidations = 0;

 protected:
  void DeleteThis() override {}
};

class PersistentValueDouble final : public oru::UncountedObjectImpl<bl::IPersistentValue> {
 public:
  explicit PersistentValueDouble(const oru::variant_t& value) : m_value(value) {}
  void Lock() override { m_mutex.lock(); }
  bool TryLock() override { return m_mutex.try_lock(); }
  void Unlock() override { m_mutex.unlock(); }
  oru::result_t Set(const oru::variant_t& value) override {
    m_value = value;
    return 0;
  }
  const oru::variant_t& Get() override { return m_value; }

 protected:
  void DeleteThis() override {}

 private:
  std::recursive_mutex m_mutex;
  oru::variant_t m_value;
};

class PersistentStorageDouble final : public oru::UncountedObjectImpl<bl::IPersistentStorage> {
 public:
  void Lock() override {}
  bool TryLock() override { return true; }
  void Unlock() override {}
  bl::IPersistentValue* GetValue(const std::string& node, const std::string& name, const oru::variant_t& initial,
                                 bool) override {
    auto& slot = values[node + "\\" + name];
    if (!slot) slot = std::make_unique<PersistentValueDouble>(initial);
    slot->AddRef();
    return slot.get();
  }
  bl::IPersistentStructure* GetStructure(const std::string&, const std::string&, const oru::anydescrptr_holder_t<>&,
                                         bool) override {
    return nullptr;
  }
  void Seed(const std::string& key, bool value) { values[key] = std::make_unique<PersistentValueDouble>(oru::variant_t(value)); }
  bool Read(const std::string& key) { return values.at(key)->Get().get<bool>(); }

  std::map<std::string, std::unique_ptr<PersistentValueDouble>> values;

 protected:
  void DeleteThis() override {}
};

// Records what is saved as the provider's service settings.
class ServiceManagerRecorder final : public oru::test::ServiceManagerDouble {
 public:
  oru::result_t SetServiceSettings(const char16_t* name, const oru::anydescrptr_holder_t<>* settings) override {
    names.emplace_back(name);
    if (const ProxyInfo* info = settings->get<ProxyInfo>()) saved.push_back(*info);
    return answer;
  }
  std::vector<std::u16string> names;
  std::vector<ProxyInfo> saved;
  oru::result_t answer = 0;
};

class PromptHandleDouble final : public oru::UncountedObjectImpl<IProxyAskActionRequest> {
 public:
  oru::result_t Cancel() override {
    ++cancels;
    return 0;
  }
  uint32_t cancels = 0;

 protected:
  void DeleteThis() override {}
};

// A session's prompt: it keeps the callback until the test answers.
class AskActionDouble final : public oru::UncountedObjectImpl<IProxyAskAction> {
 public:
  oru::result_t Ask(const ProxyAskActionParams& params, IProxyAskActionCallback* callback,
                    IProxyAskActionRequest** request) override {
    std::lock_guard lock(mutex);
    asked.push_back(params);
    this->callback = oru::objptr_t<IProxyAskActionCallback>::share(callback);
    handle.AddRef();
    *request = &handle;
    asked_changed.notify_all();
    return answer;
  }
  void Answer(const std::u16string& user, const std::u16string& stored_password, bool save) {
    ProxyAskActionAnswer reply;
    reply.userName = S(user);
    reply.password = S(stored_password);
    reply.save = save;
    Take()->OnCompleted(reply);
  }
  void CancelPrompt() { Take()->OnCancelled(); }
  void Drop() { Take().reset(); }
  size_t Asked() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
  void AwaitAsked(size_t count) {
    std::unique_lock lock(mutex);
    asked_changed.wait(lock, [&] { return asked.size() >= count; });
  }

  std::mutex mutex;
  std::condition_variable asked_changed;
  std::vector<ProxyAskActionParams> asked;
  oru::objptr_t<IProxyAskActionCallback> callback;
  PromptHandleDouble handle;
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}

 private:
  oru::objptr_t<IProxyAskActionCallback> Take() {
    std::lock_guard lock(mutex);
    return std::move(callback);
  }
};

class UiLocatorsDouble final : public oru::UncountedObjectImpl<IUiServiceLocator> {
 public:
  oru::result_t GetActiveServiceLocators(oru::vector_t<ActiveServiceLocator>*) override { return oru::eNotImplemented; }
  oru::result_t GetServiceLocator(GuiId, oru::IServiceLocator**) override { return oru::eNotImplemented; }
  oru::result_t GetActiveInterfaces(oru::iid_t iid, oru::clsid_t, oru::vector_t<oru::objptr_t<oru::IObject>>* out) override {
    if (iid != IProxyAskAction::iid || sessions.empty()) return oru::eNotFound;
    for (AskActionDouble* session : sessions) {
      out->push_back(oru::objptr_t<oru::IObject>::share(static_cast<IProxyAskAction*>(session)));
    }
    return 0;
  }
  oru::result_t GetSessionInterface(GuiId, oru::iid_t, oru::clsid_t, void**) override { return oru::eNotImplemented; }
  oru::result_t GetAllInterfaces(oru::iid_t, oru::clsid_t, oru::vector_t<oru::objptr_t<oru::IObject>>*) override {
    return oru::eNotImplemented;
  }
  std::vector<AskActionDouble*> sessions;

 protected:
  void DeleteThis() override {}
};

class LifeCycleDouble final : public oru::UncountedObjectImpl<bl_lib::IProductLifeCycleState> {
 public:
  oru::result_t GetStartKind(uint32_t*) override { return oru::eNotImplemented; }
  bool IsInitMode() override { return init_mode; }
  bool IsStartAfterReboot() override { return false; }
  bool IsStopping() override { return false; }
  bool init_mode = false;

 protected:
  void DeleteThis() override {}
};

class RequestCallbackDouble final : public oru::UncountedObjectImpl<IProxyCredentialsCallback> {
 public:
  oru::result_t OnCompleted(const ProxyServerEntry& entry) override {
    completed.push_back(U(entry.credentials.userName) + u"/" + U(entry.credentials.password));
    return 0;
  }
  oru::result_t OnFailed(oru::result_t code) override {
    failed.push_back(code);
    return 0;
  }
  std::vector<std::u16string> completed;
  std::vector<oru::result_t> failed;

 protected:
  void DeleteThis() override {}
};

// The proxy as the verifier's HTTP client meets it: 407 with a Basic offer
// until the expected Basic credentials come, or the scripted second status.
class ProxyHttpDouble final : public oru::UncountedObjectImpl<network_services::IHttpClientFactory> {
 public:
  class Client final : public oru::ObjectImpl<network_services::IProxyHttpClient> {
   public:
    explicit Client(ProxyHttpDouble* owner) : m_owner(owner) {}
    oru::result_t SetProxy(const network_services::HttpProxySettings& settings) override {
      m_credentials = settings.credentials.get<network_services::BasicCredentials>() != nullptr;
      if (m_credentials) {
        const auto* basic = settings.credentials.get<network_services::BasicCredentials>();
        m_match = std::string(basic->userName.c_str()) == Narrow(kUser) &&
                  std::string(basic->password.c_str()) == Narrow(kPassword);
      }
      return 0;
    }
    oru::result_t Request(const char16_t*, const HttpRequestOptions&, oru::IObject**, uint32_t, uint32_t,
                          HttpResponse* response) override {
      if (!m_credentials) {
        response->statusCode = 407;
        response->headers.push_back(HttpHeader{oru::string8_t("Proxy-Authenticate"), oru::string8_t("Basic realm=x")});
        return 0;
      }
      response->statusCode = m_owner->second_status != 0 ? m_owner->second_status : (m_match ? 200 : 407);
      return 0;
    }

   private:
    ~Client() override = default;
    ProxyHttpDouble* m_owner;
    bool m_credentials = false;
    bool m_match = false;
  };

  oru::result_t CreateClient(network_services::IProxyHttpClient** client) override {
    if (fail) return oru::eUnexpected;
    *client = new Client(this);
    return 0;
  }
  uint16_t second_status = 0;
  bool fail = false;

 protected:
  void DeleteThis() override {}
};

template <class Subscription>
class SinkSource final : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<Subscription>> {
 protected:
  void DeleteThis() override {}
};

ProxyInfo ManualProxy(bool with_credentials) {
  ProxyInfo info;
  info.useIEProxySettings = false;
  info.host = S(kProxyHost);
  info.port = kProxyPort;
  if (with_credentials) {
    info.userName = S(kUser);
    info.password = S(kStoredPassword);
    info.useCredentials = true;
  }
  return info;
}

ProxyServerEntry Entry(const std::u16string& host, const std::u16string& user = u"",
                       const std::u16string& password = u"") {
  ProxyServerEntry entry;
  entry.host = S(host);
  entry.port = kProxyPort;
  entry.credentials.userName = S(user);
  entry.credentials.password = S(password);
  return entry;
}

class ProxySettingsProviderTest : public ::testing::Test {
 protected:
  ProxySettingsProviderTest() {
    clock.SetTickCount(5'000'000);
    environment.SetVariable(u"ProductType", u"vant");
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.locator.Provide(IPasswordCrypt::iid, &crypt);
    setting.locator.Provide(IProxyDetector::iid, static_cast<IProxyDetector*>(&detector));
    setting.locator.Provide(IServiceManager::iid, &manager);
    setting.locator.Provide(network_services::IHttpClientFactory::iid, &http);
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.core.Provide(IUiServiceLocator::iid, &ui);
    setting.core.Provide(bl_lib::IProductLifeCycleState::iid, &life_cycle);
    const oru::iid_t sources[] = {
        product_platform::SubscriptionIdOf(IAskActionAppearanceEvents::iid),
        product_platform::SubscriptionIdOf(IServiceConfigurationCustomizeEvents::iid),
        product_platform::SubscriptionIdOf(IAskActionDefaultAnswerEvents::iid),
        product_platform::SubscriptionIdOf(bl_lib::IDelayedStartupEvents::iid),
        product_platform::SubscriptionIdOf(bl_lib::IProductGoingToStopEvents::iid),
    };
    setting.locator.Provide(product_platform::ISessionChangeEventsSubscription::iid, &sessions);
    setting.locator.Provide(network_state_provider::INetworkStateEventsSubscription::iid, &network_states);
    for (const oru::iid_t id : sources) {
      dispatchers[id] = product_platform::EventsDispatcher::Create();
      answers.push_back(std::make_unique<product_platform::test::LocatorAnswer>(id, dispatchers[id]->AsInterface()));
      setting.locator.Provide(id, answers.back().get());
    }
    ui.sessions = {&first, &second};
  }
  ~ProxySettingsProviderTest() override {
    if (logic) Fire<bl_lib::IProductGoingToStopEvents>([](auto* sink) { sink->OnProductGoingToStop(); });
    RunJobs();
    logic.reset();
    pool.DropAll();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    for (const char16_t* secret : {kProxyHost, kUser, kPassword}) {
      EXPECT_EQ(setting.CountContaining(Narrow(secret)), 0u) << Narrow(secret) << " was traced";
    }
  }

  void Make() {
    product_platform::ILogic* made = nullptr;
    kProxySettingsProviderRegistration.creator(&made, setting.context);
    logic.attach(static_cast<ProxySettingsProvider*>(made));
    logic->AcquireDependencies();
  }
  template <class I>
  I* As() {
    return static_cast<I*>(logic.get());
  }
  template <class E, class F>
  void Fire(F&& deliver) {
    const auto snapshot = std::is_same_v<E, ISessionChangeEvents> ? sessions.sinks().TakeSnapshot()
                          : std::is_same_v<E, network_state_provider::INetworkStateEvents>
                              ? network_states.sinks().TakeSnapshot()
                              : dispatchers.at(product_platform::SubscriptionIdOf(E::iid))->sinks().TakeSnapshot();
    for (oru::IObject* sink : snapshot) deliver(static_cast<E*>(sink));
  }
  // Runs the asynchronous executions, also those they plan.
  void RunJobs() {
    while (pool.KeptCount() != 0) pool.RunAll();
  }
  oru::result_t Request(const ProxyServerEntry& entry, RequestCallbackDouble* callback) {
    return As<IProxyCredentialsAsyncProvider>()->GetCredentialsAsync(0, entry, callback, nullptr);
  }
  ProxyInfo Settings() {
    ProxyInfo info;
    As<IProxyServiceSettings>()->GetSettings(&info);
    return info;
  }

  ::win32::ManualClock clock;
  ::win32::ScopedClockOverride clock_override{clock};
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  PasswordCryptDouble crypt;
  DetectorDouble detector;
  ServiceManagerRecorder manager;
  ProxyHttpDouble http;
  PersistentStorageDouble storage;
  LifeCycleDouble life_cycle;
  AskActionDouble first;
  AskActionDouble second;
  UiLocatorsDouble ui;
  SinkSource<product_platform::ISessionChangeEventsSubscription> sessions;
  SinkSource<network_state_provider::INetworkStateEventsSubscription> network_states;
  std::map<oru::iid_t, oru::objptr_t<product_platform::EventsDispatcher>> dispatchers;
  std::vector<std::unique_ptr<product_platform::test::LocatorAnswer>> answers;
  oru::objptr_t<ProxySettingsProvider> logic;
};

// ---- the provider ---------------------------------------------------------------

TEST_F(ProxySettingsProviderTest, ProxiesComeFromTheDetectorOnlyWhileAProxyIsUsed) {
  Make();
  ProxyServerEntry found = Entry(kProxyHost);
  found.credentials.authKind = 2;
  found.entryFlag = 7;
  detector.found.push_back(found);
  ProxyInfo direct;
  direct.useProxy = false;
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&direct), 0);
  ProxyServerList proxies;
  proxies.push_back(ProxyServer{});
  EXPECT_EQ(As<IProxyProvider>()->GetProxies(ProxyTarget{S(u"h.test"), 8080}, 0, &proxies), 0);
  EXPECT_TRUE(proxies.empty());
  EXPECT_TRUE(detector.asked.empty()) << "a direct connection asks no detector";

  ProxyInfo system;
  ASSERT_EQ(As<IProxyServiceSettings>()->SetSettings(&system), 0);
  EXPECT_EQ(As<IProxyProvider>()->GetProxies(ProxyTarget{S(u"h.test"), 8080}, 0, &proxies), 0);
  ASSERT_EQ(detector.asked.size(), 1u);
  EXPECT_EQ(detector.asked[0].url, u"h.test:8080");
  EXPECT_EQ(detector.asked[0].flag, 1u);
  EXPECT_EQ(detector.asked[0].timeout, 30000u);
  ASSERT_EQ(proxies.size(), 1u);
  EXPECT_EQ(U(proxies[0].host), kProxyHost);
  EXPECT_EQ(proxies[0].port, kProxyPort);
  EXPECT_EQ(proxies[0].authKind, 2u);
  EXPECT_EQ(proxies[0].entryFlag, 7u);
  EXPECT_TRUE(setting.HasLine(700, "bl\t[ProxyProvider]\tFound proxies num: 1"));

  EXPECT_EQ(As<IProxyProvider>()->GetProxies(ProxyTarget{}, 0, &proxies), 0);
  EXPECT_TRUE(proxies.empty());
  EXPECT_TRUE(setting.HasLine(800, "bl\t[ProxyProvider]\tSkip resolving proxy for empty host"));
  EXPECT_EQ(detector.asked.size(), 1u);
}

TEST_F(ProxySettingsProviderTest, TheHostRecordFollowsTheSettingsWithThePasswordInTheClear) {
  Make();
  struct Case {
    bool useProxy;
    bool system;
    bool bypass;
    uint32_t mode;
  };
  const Case cases[] = {{true, true, true, 3}, {true, false, false, 1}, {false, true, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ProxyInfo info = ManualProxy(true);
    info.useProxy = c.useProxy;
    info.useIEProxySettings = c.system;
    info.bypassLocalAddresses = c.bypass;
    ASSERT_EQ(As<IProxyServiceSettings>()->SetSettings(&info), 0);
    RunJobs();
    ASSERT_FALSE(detector.applied.empty());
    const ProxySettingsProviderSettings& pushed = detector.applied.back();
    EXPECT_EQ(pushed.proxyMode, c.mode);
    EXPECT_EQ(pushed.systemSettings, c.system);
    EXPECT_EQ(pushed.proxyForLocalAddresses, !c.bypass);
    EXPECT_EQ(pushed.interval1, 600000u);
    EXPECT_EQ(pushed.interval2, 600000u);
    EXPECT_EQ(pushed.interval3, 3000u);
    EXPECT_EQ(U(pushed.manualProxy.host), kProxyHost);
    EXPECT_EQ(pushed.manualProxy.port, kProxyPort);
    EXPECT_EQ(U(pushed.manualProxy.credentials.userName), kUser);
    EXPECT_EQ(U(pushed.manualProxy.credentials.password), kPassword);
    EXPECT_EQ(pushed.manualProxy.entryFlag, 1u);

    // The host component customised: the same record; another name or type is left alone.
    ProxySettingsProviderSettings customised;
    oru::anydescrptr_holder_t<> holder(&customised, network_services::ProxySettingsProviderSettings_SerObjTraits::descriptor, nullptr);
    const std::u16string other = u"network_services.Other";
    Fire<IServiceConfigurationCustomizeEvents>([&](auto* sink) {
      sink->OnServiceConfiguration(other.data(), other.data() + other.size(), &holder);
    });
    EXPECT_EQ(customised.interval1, 0u);
    const std::u16string name = network_services::kProxySettingsComponentName;
    Fire<IServiceConfigurationCustomizeEvents>([&](auto* sink) {
      sink->OnServiceConfiguration(name.data(), name.data() + name.size(), &holder);
    });
    EXPECT_EQ(customised.proxyMode, c.mode);
    EXPECT_EQ(customised.interval1, 600000u);
    EXPECT_EQ(U(customised.manualProxy.credentials.password), kPassword);
  }
  ProxyInfo wrong_type;
  oru::anydescrptr_holder_t<> holder(&wrong_type, ProxyInfo_SerObjTraits::descriptor, nullptr);
  const std::u16string name = network_services::kProxySettingsComponentName;
  Fire<IServiceConfigurationCustomizeEvents>(
      [&](auto* sink) { sink->OnServiceConfiguration(name.data(), name.data() + name.size(), &holder); });
  EXPECT_TRUE(wrong_type == ProxyInfo{});
  EXPECT_EQ(setting.CountContaining("result = false"), 1u);
  EXPECT_EQ(setting.CountContaining("Proxy settings has been changed"), 3u);
}

TEST_F(ProxySettingsProviderTest, EqualSettingsPushNothingAndSettingsWithoutCredentialsKeepTheManualOnes) {
  Make();
  const ProxyInfo with = ManualProxy(true);
  ASSERT_EQ(As<IProxyServiceSettings>()->SetSettings(&with), 0);
  ASSERT_EQ(As<IProxyServiceSettings>()->SetSettings(&with), 0);
  RunJobs();
  EXPECT_EQ(detector.applied.size(), 1u);
  EXPECT_EQ(setting.CountLine("bl\t[ProxyProvider]\tReset prompt show counters"), 2u);
  ProxyInfo without = ManualProxy(false);
  without.port = 8081;
  ASSERT_EQ(As<IProxyServiceSettings>()->SetSettings(&without), 0);
  RunJobs();
  ASSERT_EQ(detector.applied.size(), 2u);
  EXPECT_EQ(detector.applied[1].manualProxy.port, 8081);
  EXPECT_EQ(U(detector.applied[1].manualProxy.credentials.userName), kUser);
  EXPECT_EQ(U(detector.applied[1].manualProxy.credentials.password), kPassword);
}

TEST_F(ProxySettingsProviderTest, AnUndecryptablePasswordEmptiesOnlyTheManualCredentials) {
  Make();
  ProxyInfo info = ManualProxy(true);
  info.password = S(u"garbled");
  ASSERT_EQ(As<IProxyServiceSettings>()->SetSettings(&info), 0);
  RunJobs();
  ASSERT_EQ(detector.applied.size(), 1u);
  EXPECT_TRUE(detector.applied[0].manualProxy.credentials.userName.empty());
  EXPECT_TRUE(detector.applied[0].manualProxy.credentials.password.empty());
  EXPECT_TRUE(setting.HasLine(300, "bl\t[ProxyProvider]\tFailed to decrypt password, resetting authentication"));
  EXPECT_EQ(U(Settings().password), u"garbled") << "the settings keep their stored form";
  EXPECT_TRUE(setting.HasLine(700,
                              "bl\t[ProxyProvider]\tSetProxyInfo, useProxy: yes, useIEProxySettings: no, user name "
                              "provided, password provided, host provided, bypass local addresses: yes"));
}

TEST_F(ProxySettingsProviderTest, ADirectConnectionAskedForIsSavedOnceAndTheFlagCleared) {
  storage.Seed("\\NeedAdjustUseDirectConnection", true);
  Make();
  const ProxyInfo initial = ManualProxy(true);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&initial), 0);
  ASSERT_EQ(manager.saved.size(), 1u);
  EXPECT_EQ(manager.names[0], kProxySettingsProviderServiceName);
  ProxyInfo expected = initial;
  expected.useProxy = false;
  expected.useIEProxySettings = false;
  EXPECT_TRUE(manager.saved[0] == expected);
  EXPECT_FALSE(storage.Read("\\NeedAdjustUseDirectConnection"));
  EXPECT_EQ(setting.CountContaining("Proxy info adjusted - use direct connection"), 1u);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&initial), 0);
  EXPECT_EQ(manager.saved.size(), 1u);
  EXPECT_TRUE(Settings() == initial);
  RunJobs();
  EXPECT_TRUE(detector.applied.empty()) << "initial settings are not pushed";

  ASSERT_EQ(As<IProxySettingsControl>()->SetProxyCredentials(S(u"other-user"), S(u"other-pw")), 0);
  ASSERT_EQ(manager.saved.size(), 2u);
  EXPECT_EQ(U(manager.saved[1].userName), u"other-user");
  EXPECT_EQ(U(manager.saved[1].password), u"enc:other-pw");
  EXPECT_TRUE(manager.saved[1].useCredentials);
}

TEST_F(ProxySettingsProviderTest, TheNetworkComingBackAndALogonInvalidateTheDetectorCache) {
  Make();
  Fire<bl_lib::IDelayedStartupEvents>([](auto* sink) { sink->OnDelayedStartup(); });
  struct Step {
    bool session;
    uint32_t value;
    uint32_t invalidations;
  };
  const Step steps[] = {
      {false, 1, 0},  // the first state after start-up
      {false, 2, 0}, {false, 1, 1}, {false, 1, 2}, {true, kSessionLogoff, 2}, {true, kSessionLogon, 3},
  };
  for (const Step& step : steps) {
    if (step.session) {
      Fire<ISessionChangeEvents>([&](auto* sink) { sink->OnSessionChange(static_cast<uint8_t>(step.value), 1); });
    } else {
      Fire<network_state_provider::INetworkStateEvents>([&](auto* sink) { sink->OnStateChanged(step.value); });
    }
    EXPECT_EQ(detector.invalidations, step.invalidations) << step.session << " " << step.value;
  }
  EXPECT_EQ(setting.CountLine("bl\t[ProxyProvider]\tProxyDetector: invalidate cache"), 3u);
}

TEST_F(ProxySettingsProviderTest, TheLegacyProxyAlertWaitsForAUserInterfaceAndHasADefaultAnswer) {
  Make();
  for (const uint32_t code : {kProxyAlertActionCode, 0x1234u}) {
    uint32_t wait = 0;
    bool answered = false;
    Fire<IAskActionAppearanceEvents>([&](auto* sink) { sink->AdjustAppearance(nullptr, code, nullptr, &wait); });
    Fire<IAskActionDefaultAnswerEvents>([&](auto* sink) { answered = sink->SetDefaultAnswer(code, nullptr); });
    EXPECT_EQ(wait, code == kProxyAlertActionCode ? 1u : 0u);
    EXPECT_EQ(answered, code == kProxyAlertActionCode);
  }
  setting.core.SetStopping(true);
  uint32_t wait = 0;
  Fire<IAskActionAppearanceEvents>(
      [&](auto* sink) { sink->AdjustAppearance(nullptr, kProxyAlertActionCode, nullptr, &wait); });
  EXPECT_EQ(wait, 0u) << "not while stopping";
  setting.core.SetStopping(false);
}

// ---- credentials requests and prompts -----------------------------------------------------

TEST_F(ProxySettingsProviderTest, ARequestDuringASeriesGetsTheSameCredentials) {
  Make();
  const ProxyInfo info = ManualProxy(false);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
  RequestCallbackDouble a;
  RequestCallbackDouble b;
  ASSERT_EQ(Request(Entry(kProxyHost), &a), 0);
  ASSERT_EQ(first.Asked(), 1u);
  ASSERT_EQ(second.Asked(), 1u);
  EXPECT_EQ(first.asked[0].requestHint, 0u);
  EXPECT_EQ(U(first.asked[0].host), kProxyHost);
  EXPECT_TRUE(first.asked[0].password.empty()) << "no stored password goes to the sessions";
  ASSERT_EQ(Request(Entry(kProxyHost), &b), 0);
  EXPECT_EQ(first.Asked(), 1u) << "the second request waits for the series";

  first.Answer(kUser, kStoredPassword, false);
  RunJobs();
  EXPECT_EQ(a.completed, (std::vector<std::u16string>{std::u16string(kUser) + u"/" + kPassword}));
  EXPECT_EQ(b.completed, a.completed);
  EXPECT_EQ(first.handle.cancels + second.handle.cancels, 2u) << "the prompts still shown are withdrawn";
  EXPECT_TRUE(manager.saved.empty()) << "not asked to save";
  second.Drop();
  RunJobs();
  EXPECT_TRUE(a.failed.empty()) << "only the first end of a prompt counts";
}

TEST_F(ProxySettingsProviderTest, ACancelledRequestEndsOnceAndTheOthersStillHearTheAnswer) {
  Make();
  const ProxyInfo info = ManualProxy(false);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
  RequestCallbackDouble cancelled;
  RequestCallbackDouble kept;
  oru::objptr_t<IProxyCredentialsRequest> handle;
  ASSERT_EQ(As<IProxyCredentialsAsyncProvider>()->GetCredentialsAsync(0, Entry(kProxyHost), &cancelled, handle.put()),
            0);
  ASSERT_EQ(Request(Entry(kProxyHost), &kept), 0);
  ASSERT_EQ(handle->Cancel(), 0);
  ASSERT_EQ(handle->Cancel(), 0);
  EXPECT_EQ(cancelled.failed, (std::vector<oru::result_t>{kCancelled}));
  first.Answer(kUser, kStoredPassword, false);
  RunJobs();
  EXPECT_TRUE(cancelled.completed.empty());
  EXPECT_EQ(kept.completed.size(), 1u);
  second.Drop();
}

TEST_F(ProxySettingsProviderTest, ABlockingRequestReturnsTheAnsweredCredentials) {
  Make();
  const ProxyInfo info = ManualProxy(false);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
  ProxyServer server;
  server.host = S(kProxyHost);
  server.port = kProxyPort;
  oru::result_t rc = oru::eUnexpected;
  std::thread caller([&] { rc = As<IProxyProvider>()->RequestCredentials(&server); });
  first.AwaitAsked(1);
  first.Answer(kUser, kStoredPassword, false);
  RunJobs();
  caller.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(U(server.userName), kUser);
  EXPECT_EQ(U(server.password), kPassword);
}

TEST_F(ProxySettingsProviderTest, AnotherProductTypeAnswersOnlyFromTheCache) {
  environment.SetVariable(u"ProductType", u"kis");
  Make();
  ProxyInfo info = ManualProxy(false);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
  RequestCallbackDouble refused;
  EXPECT_EQ(Request(Entry(kProxyHost), &refused), kCancelled);
  RunJobs();
  EXPECT_TRUE(refused.completed.empty());
  EXPECT_TRUE(refused.failed.empty()) << "a request failed at once hears nothing";
  EXPECT_EQ(first.Asked(), 0u);

  info = ManualProxy(true);
  ASSERT_EQ(As<IProxyServiceSettings>()->SetSettings(&info), 0);
  RequestCallbackDouble cached;
  ASSERT_EQ(Request(Entry(u"elsewhere.test"), &cached), 0);
  RunJobs();
  EXPECT_EQ(cached.completed, (std::vector<std::u16string>{std::u16string(kUser) + u"/" + kPassword}));
  EXPECT_EQ(first.Asked(), 0u);
}

// An answer from the cache that the core does not take (no pool yet, or a
// refusing one) fails the request at once, the blocking form included,
// instead of leaving it queued with nothing to answer it.
TEST_F(ProxySettingsProviderTest, AnAnswerFromTheCacheTheCoreRefusesFailsAtOnce) {
  environment.SetVariable(u"ProductType", u"kis");
  Make();
  const ProxyInfo info = ManualProxy(true);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
  pool.SetAddTaskResult(oru::eOutOfMemory);
  RequestCallbackDouble refused;
  ASSERT_EQ(Request(Entry(kProxyHost), &refused), kCancelled) << "else the blocking form would wait for ever";
  ProxyServer server;
  server.host = S(kProxyHost);
  server.port = kProxyPort;
  EXPECT_EQ(As<IProxyProvider>()->RequestCredentials(&server), kCancelled);
  EXPECT_EQ(pool.KeptCount(), 0u);
  EXPECT_TRUE(refused.completed.empty());
  EXPECT_TRUE(refused.failed.empty()) << "a request failed at once hears nothing";

  pool.SetAddTaskResult(0);
  RequestCallbackDouble cached;
  ASSERT_EQ(Request(Entry(kProxyHost), &cached), 0);
  RunJobs();
  EXPECT_EQ(cached.completed, (std::vector<std::u16string>{std::u16string(kUser) + u"/" + kPassword}));
}

TEST_F(ProxySettingsProviderTest, ThisEditionAnswersFromTheCacheOnlyForTheSameHostWithOtherCredentials) {
  Make();
  const ProxyInfo info = ManualProxy(true);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
  struct Case {
    const char* name;
    std::u16string host;
    std::u16string password;
    bool prompts;
  };
  const Case cases[] = {
      {"the cached credentials were tried", u"PROXY.corp.TEST", kPassword, true},
      {"other credentials, the same host in other case", u"Proxy.Corp.Test", u"old-pw", false},
      {"another host", u"other.test", u"old-pw", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t asked = first.Asked();
    RequestCallbackDouble callback;
    ASSERT_EQ(Request(Entry(c.host, kUser, c.password), &callback), 0);
    RunJobs();
    EXPECT_EQ(first.Asked(), asked + (c.prompts ? 1 : 0));
    if (c.prompts) {
      first.Drop();
      second.Drop();
      RunJobs();
      EXPECT_EQ(callback.failed, (std::vector<oru::result_t>{kCancelled}));
    } else {
      EXPECT_EQ(callback.completed, (std::vector<std::u16string>{std::u16string(kUser) + u"/" + kPassword}));
    }
  }
}

// The tick that spaces prompts out comes from the framework when the module
// is loaded on one, else from the host clock: both follow the manual clock.
class ProxyPromptTimeTest : public ProxySettingsProviderTest {
 protected:
  void CheckCancelsRefusePromptsForAGrowingTime() {
    Make();
    const ProxyInfo info = ManualProxy(false);
    ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
    RequestCallbackDouble callback;
    ASSERT_EQ(Request(Entry(kProxyHost), &callback), 0);
    for (const uint32_t interval : {3000u, 9000u, 27000u, 30000u, 30000u}) {
      SCOPED_TRACE(interval);
      first.CancelPrompt();
      second.Drop();
      RunJobs();
      EXPECT_EQ(callback.failed.back(), kCancelled);
      clock.Advance(interval - 1);
      RequestCallbackDouble refused;
      EXPECT_EQ(Request(Entry(kProxyHost), &refused), kCancelled);
      clock.Advance(1);
      const size_t asked = first.Asked();
      ASSERT_EQ(Request(Entry(kProxyHost), &callback), 0);
      EXPECT_EQ(first.Asked(), asked + 1);
    }
    EXPECT_EQ(setting.CountContaining("Proxy credentials request is canceled due to prompt timeout"), 5u);
    ASSERT_EQ(As<IProxyPromptControl>()->ResetPromptTimeout(), 0);
    first.CancelPrompt();
    RunJobs();
    RequestCallbackDouble again;
    clock.Advance(2999);
    EXPECT_EQ(Request(Entry(kProxyHost), &again), kCancelled) << "after a reset the first interval again";
  }
};

TEST_F(ProxyPromptTimeTest, CancelsRefusePromptsForAGrowingTime) { CheckCancelsRefusePromptsForAGrowingTime(); }

TEST_F(ProxyPromptTimeTest, CancelsRefusePromptsForAGrowingTimeOnTheFramework) {
  oru::test::LoadedBelvokRoot loaded;
  CheckCancelsRefusePromptsForAGrowingTime();
}

TEST_F(ProxySettingsProviderTest, ThreeRejectedAnswersEndTheSeriesAndRefusePromptsUntilNewSettings) {
  Make();
  const ProxyInfo info = ManualProxy(false);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
  ui.sessions = {&first};
  RequestCallbackDouble callback;
  ASSERT_EQ(Request(Entry(kProxyHost), &callback), 0);
  for (int answer = 1; answer <= 3; ++answer) {
    first.Answer(kUser, u"enc:wrong", true);
    RunJobs();
  }
  ASSERT_EQ(first.Asked(), 3u);
  EXPECT_EQ(first.asked[1].requestHint, 1u) << "the answer before was incorrect";
  EXPECT_EQ(callback.failed, (std::vector<oru::result_t>{kCancelled}));
  EXPECT_TRUE(callback.completed.empty());
  EXPECT_EQ(setting.CountContaining("Proxy credentials request is canceled as annoying"), 1u);
  EXPECT_TRUE(manager.saved.empty()) << "rejected credentials are never saved";
  RequestCallbackDouble refused;
  EXPECT_EQ(Request(Entry(kProxyHost), &refused), kCancelled);
  ASSERT_EQ(As<IProxyServiceSettings>()->SetSettings(&info), 0);
  ASSERT_EQ(Request(Entry(kProxyHost), &refused), 0);
  EXPECT_EQ(first.Asked(), 4u);
  first.Drop();
  RunJobs();
  EXPECT_EQ(refused.failed, (std::vector<oru::result_t>{kCancelled}));
}

TEST_F(ProxySettingsProviderTest, AnswersAreSavedAfterVerdictsZeroAndThreeOnly) {
  Make();
  const ProxyInfo info = ManualProxy(false);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
  ui.sessions = {&first};
  struct Case {
    uint16_t second_status;
    bool saved;
  };
  const Case cases[] = {{200, true}, {500, true}, {407, false}, {403, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_status);
    http.second_status = c.second_status;
    const size_t saved = manager.saved.size();
    RequestCallbackDouble callback;
    ASSERT_EQ(Request(Entry(kProxyHost), &callback), 0);
    first.Answer(kUser, kStoredPassword, true);
    RunJobs();
    ASSERT_EQ(manager.saved.size(), saved + (c.saved ? 1 : 0));
    if (c.saved) {
      const ProxyInfo& written = manager.saved.back();
      EXPECT_EQ(U(written.host), kProxyHost);
      EXPECT_EQ(written.port, kProxyPort);
      EXPECT_EQ(U(written.userName), kUser);
      EXPECT_EQ(U(written.password), kStoredPassword) << "saved in the form it came in";
      EXPECT_TRUE(written.useCredentials);
      EXPECT_EQ(callback.completed.size(), 1u);
    } else {
      first.Drop();
      RunJobs();
    }
    ASSERT_EQ(As<IProxyServiceSettings>()->SetSettings(&info), 0);
  }
  EXPECT_TRUE(setting.HasLine(700, "bl\t[ProxyProvider]\tSave authentication parameters and proxy address provided"));
}

TEST_F(ProxySettingsProviderTest, ASeriesShowsAtMostFivePrompts) {
  Make();
  const ProxyInfo info = ManualProxy(false);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
  ui.sessions = {&first};
  RequestCallbackDouble callback;
  ASSERT_EQ(Request(Entry(kProxyHost), &callback), 0);
  for (int answer = 1; answer <= 5; ++answer) {
    // New settings reset the counters, so the series is not cut short.
    ASSERT_EQ(As<IProxyServiceSettings>()->SetSettings(&info), 0);
    first.Answer(kUser, u"enc:wrong", false);
    RunJobs();
  }
  EXPECT_EQ(first.Asked(), 5u);
  EXPECT_EQ(callback.completed, (std::vector<std::u16string>{std::u16string(kUser) + u"/wrong"}));
}

TEST_F(ProxySettingsProviderTest, AVerifierThatCannotRunCountsAsVerdictThree) {
  Make();
  const ProxyInfo info = ManualProxy(false);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
  http.fail = true;
  RequestCallbackDouble callback;
  ASSERT_EQ(Request(Entry(kProxyHost), &callback), 0);
  first.Answer(kUser, kStoredPassword, true);
  RunJobs();
  EXPECT_EQ(callback.completed.size(), 1u) << "the series ends";
  EXPECT_EQ(manager.saved.size(), 1u);
  EXPECT_TRUE(setting.HasLine(700, "bl\t[ProxyProvider]\tUnknown error, but credentials are probably valid"));
}

TEST_F(ProxySettingsProviderTest, PromptsAreRefusedWhenTheyCannotBeShown) {
  struct Case {
    const char* name;
    std::u16string host;
    bool use_proxy;
    bool init_mode;
    bool sessions;
  };
  const Case cases[] = {
      {"empty host", u"", true, false, true},
      {"no proxy used", kProxyHost, false, false, true},
      {"init mode", kProxyHost, true, true, true},
      {"no session", kProxyHost, true, false, false},
  };
  Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyInfo info = ManualProxy(false);
    info.useProxy = c.use_proxy;
    ASSERT_EQ(As<IProxyServiceSettings>()->SetSettings(&info), 0);
    life_cycle.init_mode = c.init_mode;
    ui.sessions.clear();
    if (c.sessions) ui.sessions = {&first};
    RequestCallbackDouble callback;
    EXPECT_EQ(Request(Entry(c.host), &callback), kCancelled);
    RunJobs();
    EXPECT_TRUE(callback.failed.empty());
    EXPECT_EQ(first.Asked(), 0u);
  }
  life_cycle.init_mode = false;
  EXPECT_EQ(setting.CountContaining("Proxy credentials request is canceled in init mode"), 1u);
}

TEST_F(ProxySettingsProviderTest, StoppingFailsTheQueuedRequests) {
  Make();
  const ProxyInfo info = ManualProxy(false);
  ASSERT_EQ(As<IProxyServiceSettingsInit>()->InitSettings(&info), 0);
  RequestCallbackDouble callback;
  ASSERT_EQ(Request(Entry(kProxyHost), &callback), 0);
  Fire<bl_lib::IProductGoingToStopEvents>([](auto* sink) { sink->OnProductGoingToStop(); });
  EXPECT_EQ(callback.failed, (std::vector<oru::result_t>{kCancelled}));
  EXPECT_EQ(first.handle.cancels, 1u);
  setting.core.SetStopping(true);
  EXPECT_EQ(Request(Entry(kProxyHost), &callback), kCancelled);
  ProxyServerEntry entry = Entry(kProxyHost);
  EXPECT_EQ(As<IProxyCredentialsProvider>()->GetCredentials(0, &entry), kCancelled);
  setting.core.SetStopping(false);
  first.Drop();
  second.Drop();
}

// ---- upgrade ------------------------------------------------------------------

ServiceNameList Names(std::initializer_list<const char16_t*> names) {
  ServiceNameList list;
  for (const char16_t* n : names) list.push_back(oru::string16_t(n));
  return list;
}

class SourceDouble final : public oru::UncountedObjectImpl<IUpgradeSettingsSource, IUpgradeProfilesSource> {
 public:
  oru::result_t GetServiceNames(ServiceNameList* names) override {
    *names = services;
    return 0;
  }
  oru::result_t GetServiceSettings(const oru::string16_t&, oru::anydescrptr_holder_t<>* out) override {
    out->clone_from(settings, &allocator);
    return 0;
  }
  oru::result_t GetProfileNames(ServiceNameList* names) override {
    *names = profiles;
    return 0;
  }
  oru::result_t GetProfileSettings(const oru::string16_t& name, bv_oru::SerializablePtr* out) override {
    if (!(name == u"Product") || product == nullptr) return oru::eNotFound;
    return out->Assign(product, false);
  }
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }

  ServiceNameList services;
  ServiceNameList profiles;
  ProxyInfo settings;
  cSerializable* product = nullptr;
  oru::test::CountingAllocator allocator;

 protected:
  void DeleteThis() override {}
};

class TargetDouble final : public oru::UncountedObjectImpl<IUpgradeSettingsTarget> {
 public:
  oru::result_t SetServiceSettings(const oru::string16_t& name, const oru::anydescrptr_holder_t<>& settings) override {
    names.emplace_back(U(name));
    if (const ProxyInfo* info = settings.get<ProxyInfo>()) written.push_back(*info);
    return 0;
  }
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }

  std::vector<std::u16string> names;
  std::vector<ProxyInfo> written;

 protected:
  void DeleteThis() override {}
};

class ProxySettingsUpgradeTest : public ProxySettingsProviderTest {
 protected:
  ProxySettingsUpgradeTest() {
    bv_oru::SetBelvokRoot(root.Object());
    installation.services = Names({u"bl.Other", u"BL.proxysettingsprovider"});
    Make();
  }
  ~ProxySettingsUpgradeTest() override { bv_oru::SetBelvokRoot(nullptr); }

  oru::result_t Upgrade() { return As<ISettingsUpgrade>()->Upgrade(0, &previous, &installation, &target); }

  belvok_host::BelvokRoot root;
  SourceDouble previous;
  SourceDouble installation;
  TargetDouble target;
};

TEST_F(ProxySettingsUpgradeTest, OldServiceSettingsWinOverTheOlderFrameworksProduct) {
  cBLBaseSettings product;
  previous.product = &product;
  previous.profiles = Names({u"Product"});
  previous.services = Names({u"bl.proxySettingsProvider"});
  previous.settings = ManualProxy(true);
  ASSERT_EQ(Upgrade(), 0);
  EXPECT_TRUE(setting.HasLine(700, "bl\t[ProxyProvider]\tUpgrade from previous ORU version"));
  ASSERT_EQ(target.written.size(), 1u);
  EXPECT_EQ(target.names[0], kProxySettingsProviderServiceName);
  EXPECT_TRUE(target.written[0] == ManualProxy(true));
  EXPECT_TRUE(Settings() == ManualProxy(true));
}

TEST_F(ProxySettingsUpgradeTest, TheProductsProxyPartBecomesTheSettings) {
  struct Case {
    const char16_t* old_password;
    const char16_t* carried;
  };
  // A password only the legacy form reads is carried in the current form.
  const Case cases[] = {{kStoredPassword, kStoredPassword}, {u"L1:s3cret-pw", kStoredPassword}};
  for (const Case& c : cases) {
    cBLBaseSettings product;
    product.proxy.useProxy = 1;
    product.proxy.useSystemProxySettings = 0;
    product.proxy.bypassLocalAddresses = 1;
    product.proxy.host = cStringObj(u"h");
    product.proxy.port = static_cast<uint16_t>(0x10050);
    product.proxy.userName = cStringObj(kUser);
    product.proxy.password = cStringObj(c.old_password);
    product.proxy.useCredentials = 1;
    previous.product = &product;
    previous.profiles = Names({u"Product"});
    installation.settings = ProxyInfo{};
    ASSERT_EQ(Upgrade(), 0);
    ASSERT_FALSE(target.written.empty());
    ProxyInfo expected;
    expected.useProxy = true;
    expected.useIEProxySettings = false;
    expected.bypassLocalAddresses = true;
    expected.host = S(u"h");
    expected.port = 80;
    expected.userName = S(kUser);
    expected.password = S(c.carried);
    expected.useCredentials = true;
    EXPECT_TRUE(target.written.back() == expected) << Narrow(U(target.written.back().password));
    EXPECT_TRUE(Settings() == expected);
  }
  EXPECT_EQ(setting.CountContaining("Upgrade from Belvok to ORU"), 2u);
}

TEST_F(ProxySettingsUpgradeTest, AProductOfAnotherKindOrAMissingNameFailsTheUpgrade) {
  cTaskSettings task;
  previous.product = &task;
  previous.profiles = Names({u"Product"});
  EXPECT_LT(Upgrade(), 0);
  EXPECT_EQ(setting.CountContaining("bl::ProxySettingsProvider::Upgrade failed: "), 1u);
  EXPECT_TRUE(target.written.empty());

  previous.profiles = Names({});
  EXPECT_EQ(Upgrade(), 0) << "nothing to carry over";
  EXPECT_TRUE(target.written.empty());
  installation.services = Names({u"bl.Other"});
  EXPECT_LT(Upgrade(), 0);
  EXPECT_EQ(setting.CountContaining("bl::ProxySettingsProvider::Upgrade failed: "), 2u);
}

// ---- secrets in records -------------------------------------------------------

// Remembers whether a block it frees still holds the secret.
class ScanningAllocator final : public oru::UncountedObjectImpl<oru::IAllocator> {
 public:
  void* Alloc(size_t size) override {
    void* block = std::malloc(size);
    std::lock_guard lock(m_mutex);
    m_sizes[block] = size;
    return block;
  }
  void* Realloc(void*, size_t) override { return nullptr; }
  void Free(void* block) override {
    if (block == nullptr) return;
    std::lock_guard lock(m_mutex);
    const size_t size = m_sizes[block];
    const std::u16string_view secret(kPassword);
    const std::u16string_view content(static_cast<const char16_t*>(block), size / sizeof(char16_t));
    if (content.find(secret) != std::u16string_view::npos) ++leaked;
    ++freed;
    m_sizes.erase(block);
    std::free(block);
  }
  uint32_t leaked = 0;
  uint32_t freed = 0;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::map<void*, size_t> m_sizes;
};

TEST(ProxyRecordsTest, EveryPasswordBufferIsZeroedBeforeItGoes) {
  ScanningAllocator allocator;
  const auto secret = [&] { return oru::string16_t(kPassword, oru::abi_v1_allocator(&allocator)); };
  {
    ProxyServer server;
    server.password = secret();
    ProxyServer copy = server;
    copy = server;
    ProxyServerEntry entry = ToEntry(server);
    ProxyServerEntry other;
    other = entry;
    ProxyCredentials credentials;
    credentials.password = secret();
    ProxyServer back = ToServer(entry);
    back = ProxyServer{};
    network_services::NtlmCredentials ntlm;
    ntlm.password = secret();
    network_services::NtlmCredentials ntlm_copy = ntlm;
    ntlm_copy = ntlm;
  }
  EXPECT_GT(allocator.freed, 0u);
  EXPECT_EQ(allocator.leaked, 0u);
}

}  // namespace
}  // namespace network
