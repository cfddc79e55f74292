/*
 * Runs one VpnClientLogic against in-process doubles of the host services and of the base product,
 * and checks it by its results, the calls the doubles record and its traces. The fixture fills two
 * locators: the host's, which the logic asks directly, and the remote side's, reached through an
 * opened connection. Triggers come from detector events, the sync event, the base product letting
 * go or direct calls, while the connection loop runs on a pool thread, so tests await a trace or a
 * counter before asserting. Waits run on a manual clock and end when a test advances it or
 * signals. A derived fixture replaces the connection double with the real opener and a simulated
 * base product.
 */
#include "vpn/vpn_client_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "core/public/tm_interfaces.h"
#include "doubles/base_product_folder.h"
#include "doubles/event_bus.h"
#include "doubles/fake_agreements.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fixture_files.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "oru_host/framework/global_registries.h"
#include "oru_host/framework/thread_pool.h"
#include "oru_host/simulations/base_product_simulation.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "platform_utils/instance_guard.h"
#include "runtime/object_impl.h"
#include "vpn/vpn_client_sources.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/registry/registry.h"
#include "win32/system/clock.h"

namespace vpn {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using SessionsSource = test::SourceDouble<IUiServiceLocatorEventsSubscription, IUiServiceLocatorEvents>;

// What Navigate answers when it ends up without a usable facade: after the timeout, after a stop,
// or when the base product's control is missing or reports an incomplete installation.
constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
// Navigate turns this code into oru::eUnexpected, whichever remote step returned it. Another
// failure such as 0x80000005 reaches the caller unchanged.
constexpr oru::result_t kRemoteFailure = static_cast<oru::result_t>(0x80020005);

// The doubles are fixture members or locals, so their DeleteThis does nothing: the enclosing scope
// ends their life, not the last Release.
class ProductInfoDouble final : public oru::UncountedObjectImpl<IBaseProductInfo> {
 public:
  oru::result_t GetBaseProductInfo(BaseProductInfo* out, bool* full) override {
    *full = false;
    // A negative answer returns before the info is copied, so the caller gets full = false and an
    // untouched structure. oru::eNotFound here stands for no base product being installed.
    if (answer < 0) return answer;
    *out = info;
    *full = full_integration;
    return oru::sOk;
  }
  oru::result_t answer = oru::sOk;
  bool full_integration = true;
  BaseProductInfo info{"dru", "en-US", u"/opt/dru", "{9C4E1B27-0D6A-4F3B-8E52-A17C3D9B6E40}", u"SOFTWARE\\Dru"};

 protected:
  void DeleteThis() override {}
};

// Just the full-integration answer can be changed. With oru::sFalse the logic still connects but
// leaves the facade unused.
class IntegrationPolicyDouble final : public oru::UncountedObjectImpl<IVantIntegrationPolicy> {
 public:
  oru::result_t IsCredentialSharingSupported() override { return oru::sOk; }
  oru::result_t IsPartialIntegrationSupported() override { return oru::sOk; }
  oru::result_t IsFullIntegrationSupported() override { return full; }
  oru::result_t full = oru::sOk;

 protected:
  void DeleteThis() override {}
};

class DetectorDouble final : public oru::UncountedObjectImpl<edition::IProductDetector> {
 public:
  // Reports state 0 for whatever id is asked. A test makes the base product appear with Fire(id,
  // 1) and disappear with Fire(id, 0).
  oru::result_t GetProductState(uint32_t, uint32_t* state) override {
    *state = 0;
    return oru::sOk;
  }
  oru::result_t Subscribe(edition::IProductDetectorEvents* sink) override { return m_sinks.Subscribe(sink); }
  oru::result_t Unsubscribe(edition::IProductDetectorEvents* sink) override { return m_sinks.Unsubscribe(sink); }
  void Fire(uint32_t id, uint32_t state) {
    // The loop walks a snapshot and not the live list, so a sink may subscribe or unsubscribe from
    // inside its callback.
    for (oru::IObject* sink : m_sinks.TakeSnapshot()) {
      static_cast<edition::IProductDetectorEvents*>(sink)->OnProductStateChanged(id, state);
    }
  }

 protected:
  void DeleteThis() override {}

 private:
  product_platform::EventSinkList m_sinks;
};

class AgreementEventsSource final
    : public oru::UncountedObjectImpl<licensing::agreements::IAgreementChangedEventsSubscription> {
 public:
  oru::result_t Subscribe(licensing::agreements::IAcceptanceFactChangedEvent* sink) override {
    return m_sinks.Subscribe(sink);
  }
  oru::result_t Unsubscribe(licensing::agreements::IAcceptanceFactChangedEvent* sink) override {
    return m_sinks.Unsubscribe(sink);
  }
  // Does the same as Unsubscribe. Fire calls the sinks on the test's own thread, so there is no
  // delivery on another thread to wait for.
  oru::result_t UnsubscribeAndWait(licensing::agreements::IAcceptanceFactChangedEvent* sink) override {
    return m_sinks.Unsubscribe(sink);
  }
  // Delivers synchronously: when this returns, the logic has already handled the change, and a
  // test can compare trace counts right away.
  void Fire(const char* name, bool accepted) {
    licensing::agreements::AcceptanceFact fact;
    fact.agreementId = oru::string8_t(name);
    fact.accepted = accepted;
    for (oru::IObject* sink : m_sinks.TakeSnapshot()) {
      static_cast<licensing::agreements::IAcceptanceFactChangedEvent*>(sink)->OnAcceptanceFactChanged(fact);
    }
  }
  size_t Sinks() const { return m_sinks.TakeSnapshot().size(); }

 protected:
  void DeleteThis() override {}

 private:
  product_platform::EventSinkList m_sinks;
};

class ControlDouble final : public oru::UncountedObjectImpl<IBaseProductControl> {
 public:
  // The call itself succeeds whatever the flag says, so a test can tell an incomplete installation
  // (ready_answer = false) from a control that cannot be reached.
  oru::result_t IsBaseProductReady(bool* ready) override {
    *ready = ready_answer;
    return oru::sOk;
  }
  uint32_t GetBaseProductServiceState() override { return state; }
  oru::result_t StartBaseProduct() override {
    ++starts;
    // Runs inside the logic's own StartBaseProduct call, after the count. Whatever it triggers may
    // therefore happen before the logic begins to wait, and the logic must not miss a connection
    // that comes that early.
    if (on_start) on_start();
    return oru::sOk;
  }
  bool ready_answer = true;
  // What starting the base product brings about, besides the count.
  std::function<void()> on_start;
  uint32_t state = base_product_service::kStopped;
  // Atomic because Navigate, which leads to the start, is also called from helper threads while
  // the test thread reads the count.
  std::atomic<int> starts{0};

 protected:
  void DeleteThis() override {}
};

class DruUiDouble final : public oru::UncountedObjectImpl<IDruControl> {
 public:
  oru::result_t Navigate(uint32_t control_id) override {
    // Recorded before the answer is given, so a refused navigation is listed too. A call that
    // fails earlier, in GetUiControl, leaves no entry.
    navigated.push_back(control_id);
    return answer;
  }
  std::vector<uint32_t> navigated;
  oru::result_t answer = oru::sOk;

 protected:
  void DeleteThis() override {}
};

// The base product's facade: keeps what registers until it lets go.
class DruFacadeDouble final : public oru::UncountedObjectImpl<IDruFacade> {
 public:
  oru::result_t RegisterFacade(IVantFacade* facade, uint32_t version, uint32_t* cookie,
                               oru::IObject** session) override {
    std::lock_guard hold(m_mutex);
    // The version is noted before a possible refusal, so Versions() counts attempts and not
    // successes.
    versions.push_back(version);
    if (register_answer < 0) return register_answer;
    // Takes a reference of its own, which keeps the logic's facade alive until LetGo or until a
    // later registration replaces it.
    m_registered = oru::objptr_t<IVantFacade>::share(facade);
    *cookie = 7;
    *session = nullptr;
    return oru::sOk;
  }
  oru::result_t GetUiControl(IDruControl** control) override {
    if (ui_answer < 0) return ui_answer;
    // The caller receives a counted reference and has to release it, as with an interface returned
    // through an out parameter.
    ui.AddRef();
    *control = &ui;
    return oru::sOk;
  }
  oru::result_t Notify(uint32_t event) override {
    std::lock_guard hold(m_mutex);
    notified.push_back(event);
    return oru::sOk;
  }
  // The base product goes: it tells the facade and lets it go.
  void LetGo() {
    // The pointer is moved out under the lock and called after the lock is released. OnDisconnect
    // may lead back into RegisterFacade or Notify, which take the same non-recursive mutex. The
    // move also leaves m_registered null, so a second LetGo, such as the one in the fixture's
    // destructor, does nothing.
    oru::objptr_t<IVantFacade> facade;
    {
      std::lock_guard hold(m_mutex);
      facade = std::move(m_registered);
    }
    if (facade) facade->OnDisconnect();
  }
  // Returns a copy made under the lock, because registrations can arrive on a pool thread while
  // the test compares the list.
  std::vector<uint32_t> Versions() {
    std::lock_guard hold(m_mutex);
    return versions;
  }
  std::vector<uint32_t> Notified() {
    std::lock_guard hold(m_mutex);
    return notified;
  }

  oru::result_t register_answer = oru::sOk;
  oru::result_t ui_answer = oru::sOk;
  DruUiDouble ui;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<uint32_t> versions;
  std::vector<uint32_t> notified;
  oru::objptr_t<IVantFacade> m_registered;
};

// Atomic counters, since the notifications can come from the loop's thread while the test thread
// spins on them.
class FacadeEvents final : public oru::UncountedObjectImpl<IDruFacadeEvents> {
 public:
  void OnDruFacadeConnected() override { ++connected; }
  void OnDruFacadeDisconnected() override { ++disconnected; }
  std::atomic<int> connected{0};
  std::atomic<int> disconnected{0};

 protected:
  void DeleteThis() override {}
};

// The base product's side of the remote connection, as the test sets it.
struct RemoteSide {
  // Read each time the logic asks the connection whether it is alive. Setting it does not wake the
  // loop, so a test has to signal the sync event afterwards.
  std::atomic<bool> alive{true};
  // Counts opened connections, not registrations. Losing the facade and reconnecting leaves it at
  // 1, while a de-initialisation followed by a new connection makes it 2.
  std::atomic<int> opened{0};
  oru::test::FakeServiceLocator locator;
};

// Holds just a reference to the fixture's RemoteSide. Connections opened one after another thus
// share the same alive flag and locator, and the fixture must outlive them.
class ConnectionDouble final : public DruRemoteConnection {
 public:
  explicit ConnectionDouble(RemoteSide& side) : m_side(side) {}
  bool IsAlive() noexcept override { return m_side.alive.load(); }
  oru::objptr_t<oru::IServiceLocator> ServiceLocator() override {
    return oru::objptr_t<oru::IServiceLocator>::share(&m_side.locator);
  }

 private:
  RemoteSide& m_side;
};

// GetServiceSettings is the one call with a useful answer. The others return oru::eNotImplemented,
// so an upgrade that came to depend on them would show up as a failure.
class UpgradeSourceDouble final : public oru::UncountedObjectImpl<IUpgradeSettingsSource> {
 public:
  oru::result_t GetServiceNames(ServiceNameList*) override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t GetServiceSettings(const oru::string16_t& name, oru::anydescrptr_holder_t<>* settings) override {
    // The name is noted before the lookup, so a test sees which record was asked for even when
    // none is stored. An empty holder stands for a previous version without a record and gives
    // oru::eNotFound.
    asked.emplace_back(name.c_str());
    if (stored.empty()) return oru::eNotFound;
    settings->assign(stored, nullptr);
    return oru::sOk;
  }
  oru::anydescrptr_holder_t<> stored;
  std::vector<std::u16string> asked;

 protected:
  void DeleteThis() override {}
};

class UpgradeTargetDouble final : public oru::UncountedObjectImpl<IUpgradeSettingsTarget> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t SetServiceSettings(const oru::string16_t& name, const oru::anydescrptr_holder_t<>& settings) override {
    names.emplace_back(name.c_str());
    // get yields null when the holder contains another type. The name is then recorded without an
    // entry in written, so a record of the wrong type shows as a difference in size between the
    // two lists.
    const VpnClientSettings* value = settings.get<VpnClientSettings>();
    if (value != nullptr) written.push_back(*value);
    return oru::sOk;
  }
  std::vector<std::u16string> names;
  std::vector<VpnClientSettings> written;

 protected:
  void DeleteThis() override {}
};

// Builds a logic that is subscribed but not connected: the base product counts as installed and
// the Eula as accepted, yet nothing opens until a test fires a trigger. Members are destroyed in
// reverse order of declaration, so the logic, declared last, would go before the doubles it points
// to.
class VpnClientLogicTest : public ::testing::Test {
 protected:
  VpnClientLogicTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, factory.get());
    setting.locator.Provide(IUiServiceLocatorEventsSubscription::iid, &sessions);
    setting.locator.Provide(edition::IProductDetector::iid, &detector);
    setting.locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid, &agreement_events);
    setting.locator.Provide(::agreements::IAgreements::iid, &agreements);
    setting.locator.Provide(IServiceManager::iid, &store);
    setting.locator.Provide(IBaseProductControl::iid, &control);
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    // Goes into the remote side's locator and not the host's, so the logic can find the facade
    // just through a connection it has opened.
    side.locator.Provide(IDruFacade::iid, &dru);
    // The pool is created from the locator, so the thread pool factory has to be provided before
    // this line.
    pool = product_platform::ThreadPoolImpl::Create(&setting.locator);
    setting.core.SetThreadPool(pool);
    setting.core.Provide(IBaseProductInfo::iid, &product);
    setting.core.Provide(IVantIntegrationPolicy::iid, &policy);
    setting.core.Provide(edition::IProductDetector::iid, &detector);
    agreements.SetAnswer("Eula", oru::sOk);
    // A signal left from an earlier test would wake the loop once.
    win32::WaitForSingleObjectEx(sync_event, 0, win32::kFalse);
    logic = oru::objptr_t<VpnClientLogic>(new VpnClientLogic(setting.context));
    // In place before the logic acquires its dependencies, so whichever trigger comes first
    // already uses the double and is counted. The path check shows that the product info reaches
    // the opener.
    logic->SetConnectionOpener([this](oru::IServiceLocator*, const BaseProductInfo& info) {
      EXPECT_EQ(std::u16string(info.installPath.c_str()), u"/opt/dru");
      ++side.opened;
      return std::unique_ptr<DruRemoteConnection>(new ConnectionDouble(side));
    });
    logic->AcquireDependencies();
    EXPECT_EQ(logic->Subscribe(&events), 0);
  }
  ~VpnClientLogicTest() override {
    // The order matters. The stop signal ends the loop, which lets pool->Stop() return; only then
    // does the base product drop its facade reference and the logic go. The pool is detached from
    // the core before its own release, and the event handle the loop was woken through is closed
    // last.
    logic->OnProductGoingToStop();
    pool->Stop();
    dru.LetGo();
    logic->Unsubscribe(&events);
    logic.reset();
    setting.core.SetThreadPool(nullptr);
    pool.reset();
    win32::CloseHandle(sync_event);
  }

  size_t Count(const std::string& part) const { return setting.CountContaining(part); }
  // The count is a total since the start of the test, not since this call. After one connection
  // has been traced, waiting for the next one needs 2, because 1 is met at once.
  void Await(const std::string& part, size_t count = 1) const {
    while (Count(part) < count) std::this_thread::yield();
  }
  // Connected through the detector's report of the base product.
  void Connect() {
    // Waits for the trace and then for the subscriber's count, as the two do not happen at the
    // same moment. Returning after the trace alone could let a test run ahead of
    // OnDruFacadeConnected.
    detector.Fire(0, 1);
    Await("Connected to DRU facade");
    while (events.connected.load() == 0) std::this_thread::yield();
  }
  // Makes the task manager answer profile reads with the given auto-start word and log profile
  // writes. The word is captured by value, so a logged write does not change what the next read
  // returns.
  void ProfileAutoStart(uint32_t word) {
    loaded.root.TaskManagerObject().SetHandler(belvok::kTmOpGetProfileInfo, [this, word](const auto& args) -> uintptr_t {
      // The handler receives raw machine words: args[0] is the address of the profile name and
      // args[1] that of the settings block to fill or read.
      asked_profiles.emplace_back(reinterpret_cast<const char*>(args[0]));
      ProductAutoStartWord(*reinterpret_cast<cBLSettings*>(args[1])) = word;
      return 0;
    });
    loaded.root.TaskManagerObject().SetHandler(belvok::kTmOpSetProfileInfo, [this](const auto& args) -> uintptr_t {
      // Each write becomes one string of name, auto-start word and the last two arguments.
      // "Product 1 0 0" is the profile Product with word 1 and both arguments 0.
      stored_profiles.push_back(std::string(reinterpret_cast<const char*>(args[0])) + " " +
                                std::to_string(ProductAutoStartWord(*reinterpret_cast<cBLSettings*>(args[1]))) +
                                " " + std::to_string(args[2]) + " " + std::to_string(args[3]));
      return 0;
    });
  }

  // Declared first, so the override is in force before the later members are built and is lifted
  // after they are gone.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::LoadedBelvokRoot loaded;
  // Built from loaded.root, which therefore has to be declared above it and outlive it.
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  LogicTestSetting setting;
  oru::objptr_t<oru_host::ThreadPoolFactory> factory = oru_host::ThreadPoolFactory::Create(&setting.tracer);
  oru::objptr_t<product_platform::ThreadPoolImpl> pool;
  EventBus bus{setting.locator,
               {bl_lib::IProductStartedEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
                bl_lib::IProductSettingsSetEvents::iid}};
  SessionsSource sessions;
  DetectorDouble detector;
  AgreementEventsSource agreement_events;
  oru::test::FakeAgreements agreements;
  test::VpnSettingsStore store;
  ControlDouble control;
  ProductInfoDouble product;
  IntegrationPolicyDouble policy;
  DruFacadeDouble dru;
  RemoteSide side;
  FacadeEvents events;
  // Setting this event wakes the logic's loop, which is how the tests play the base product's
  // signal.
  win32::HANDLE sync_event = platform_utils::OpenFacadeSyncEvent(nullptr);
  std::vector<std::string> asked_profiles;
  std::vector<std::string> stored_profiles;
  oru::objptr_t<VpnClientLogic> logic;
};

TEST_F(VpnClientLogicTest, TheRegistrationAndTheSubscriptions) {
  const auto& r = kVpnClientLogicRegistration;
  EXPECT_EQ(r.clsid, 0x45671882u);
  // Just the leading ids and their order are fixed here; further ids may follow them.
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xA3FCB77F, 0xC15E91CF, 0xB09BB9FC}));
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xCDFA4100, 0x3483E482, 0xA6711ADA}));
  EXPECT_EQ(sessions.Sinks(), 1u);
  // The sessions' registry is a service logic: asked by its class id, which
  // the host's service manager needs to answer it.
  const auto requests = setting.locator.Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(),
                      oru::test::FakeServiceLocator::Request{0x914E318E, 0x734FFA2C}),
            requests.end());
  EXPECT_EQ(agreement_events.Sinks(), 1u);
  // Each of these interfaces has to be answered by the same object. A successful QueryInterface
  // adds a reference, which is released at once; a leftover one would keep the logic alive past
  // logic.reset().
  for (const oru::iid_t iid : {0x2D025290u, 0xD57A9D2Fu, 0x1C1062F2u, 0xA72D4986u, 0x08602F81u, 0xF0176A00u,
                               0x0D3912ABu, 0x579C851Eu}) {
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(iid, &raw), 0) << std::hex << iid;
    if (raw != nullptr) static_cast<oru::IObject*>(raw)->Release();
  }
}

TEST_F(VpnClientLogicTest, AnUpgradeWithoutARecordWritesNothing) {
  UpgradeSourceDouble previous;
  UpgradeTargetDouble target;
  // A missing record is not an error for the upgrade: it returns 0 and does not call the target at
  // all.
  EXPECT_EQ(logic->Upgrade(0, &previous, nullptr, &target), 0);
  EXPECT_EQ(previous.asked, (std::vector<std::u16string>{u"bl.VpnClientLogic"}));
  EXPECT_TRUE(target.names.empty());
  EXPECT_EQ(Count("Upgrade from previous ORU version"), 1u);
}

TEST_F(VpnClientLogicTest, ThePreviousRecordIsCarriedOverWithItsRegionsCleared) {
  struct Case {
    uint32_t action;
    bool enabled;
    uint32_t upgraded_action;
  };
  // Only action 0 is rewritten, to 2, whether the old entry was enabled or not; 1 and 3 pass
  // through. The old enabled flag becomes useRecommendedSettings, so {3, false} ends as action 3
  // with recommended settings off.
  for (const Case& c : {Case{0, true, 2}, Case{0, false, 2}, Case{1, true, 1}, Case{3, false, 3}}) {
    VpnClientSettingsV1 old;
    old.autoStartup = false;
    old.startupConnection.region = oru::string8_t("nl");
    old.insecureNetworks.action = c.action;
    old.insecureNetworks.enabled = c.enabled;
    old.insecureNetworks.region = oru::string8_t("de");
    WifiNetworkVpnSettings network;
    network.network = oru::string16_t(u"cafe");
    network.settings.region = oru::string8_t("fr");
    network.settings.action = 1;
    old.wifiNetworks.push_back(network);
    old.insecureNetworkKinds.push_back(4);
    UpgradeSourceDouble previous;
    // The holder carries the record with its type. VpnClientSettingsV1 here gets the action
    // rewrite, while the VpnClientSettings of the next test keeps its action 0.
    previous.stored.clone_from(old, &setting.allocator);
    UpgradeTargetDouble target;
    ASSERT_EQ(logic->Upgrade(0, &previous, nullptr, &target), 0);
    ASSERT_EQ(target.written.size(), 1u);
    const VpnClientSettings& written = target.written[0];
    EXPECT_EQ(target.names, (std::vector<std::u16string>{u"bl.VpnClientLogic"}));
    EXPECT_FALSE(written.autoStartup);
    EXPECT_EQ(written.insecureNetworks.action, c.upgraded_action) << c.action;
    EXPECT_EQ(written.useRecommendedSettings, c.enabled);
    EXPECT_TRUE(written.insecureNetworks.region.empty());
    // Asserted, not merely expected, because the following lines index element 0.
    ASSERT_EQ(written.wifiNetworks.size(), 1u);
    EXPECT_TRUE(written.wifiNetworks[0].settings.region.empty());
    EXPECT_EQ(written.wifiNetworks[0].settings.action, 1u);
    EXPECT_EQ(written.startupConnection.region, oru::string8_t("nl")) << "only the network regions are cleared";
    EXPECT_EQ(written.insecureNetworkKinds.size(), 1u);
  }
}

// A record already of the current type passes through the same upgrade call: flags, the user's
// selected region and the action survive, and just the regions of the insecure and Wi-Fi networks
// are emptied.
TEST_F(VpnClientLogicTest, ACurrentRecordIsKeptWithItsRegionsCleared) {
  VpnClientSettings current;
  current.autoStartup = false;
  current.useRecommendedSettings = false;
  current.trafficLeakPrevention = true;
  current.userSelectedRegion = oru::string8_t("se");
  current.insecureNetworks.region = oru::string8_t("de");
  current.insecureNetworks.action = 0;
  WifiNetworkVpnSettings network;
  network.settings.region = oru::string8_t("fr");
  current.wifiNetworks.push_back(network);
  UpgradeSourceDouble previous;
  previous.stored.clone_from(current, &setting.allocator);
  UpgradeTargetDouble target;
  ASSERT_EQ(logic->Upgrade(0, &previous, nullptr, &target), 0);
  ASSERT_EQ(target.written.size(), 1u);
  const VpnClientSettings& written = target.written[0];
  EXPECT_FALSE(written.autoStartup);
  EXPECT_FALSE(written.useRecommendedSettings);
  EXPECT_TRUE(written.trafficLeakPrevention);
  EXPECT_EQ(written.userSelectedRegion, oru::string8_t("se"));
  EXPECT_EQ(written.insecureNetworks.action, 0u) << "only the previous version's default action changes";
  EXPECT_TRUE(written.insecureNetworks.region.empty());
  EXPECT_TRUE(written.wifiNetworks[0].settings.region.empty());
}

TEST_F(VpnClientLogicTest, SettingsReachTheProductProfileOnlyWhenTheAutoStartDiffers) {
  struct Case {
    uint32_t profile_word;
    bool auto_startup;
    std::vector<std::string> stored;
  };
  // The word is compared as on or off. 1 with true and 0 with false already agree, so nothing is
  // written. 0 with true writes 1, and 5 with false writes 0, since a non-zero word counts as on.
  for (const Case& c : {Case{1, true, {}}, Case{0, false, {}}, Case{0, true, {"Product 1 0 0"}},
                        Case{5, false, {"Product 0 0 0"}}}) {
    stored_profiles.clear();
    asked_profiles.clear();
    ProfileAutoStart(c.profile_word);
    VpnClientSettings settings;
    settings.autoStartup = c.auto_startup;
    settings.userSelectedRegion = oru::string8_t("de");
    EXPECT_EQ(logic->SetSettings(&settings), 0);
    // The profile is read exactly once per SetSettings, also when no write follows.
    EXPECT_EQ(asked_profiles, (std::vector<std::string>{"Product"}));
    EXPECT_EQ(stored_profiles, c.stored) << c.profile_word << " " << c.auto_startup;
    // The settings are kept by the logic whether or not the profile had to be written.
    VpnClientSettings read;
    EXPECT_EQ(logic->GetSettings(&read), 0);
    EXPECT_EQ(read.autoStartup, c.auto_startup);
    EXPECT_EQ(read.userSelectedRegion, oru::string8_t("de"));
  }
  // The recorded lists are cleared for each case but the traces add up: four syncs, of which the
  // last two cases wrote, once with true and once with false.
  EXPECT_EQ(Count("Sync settings oru->belvok"), 4u);
  EXPECT_EQ(Count("SetProfileInfo, auto startup = true"), 1u);
  EXPECT_EQ(Count("SetProfileInfo, auto startup = false"), 1u);
}

TEST_F(VpnClientLogicTest, AFailedProfileReadLeavesTheProfileAlone) {
  ProfileAutoStart(0);
  // Replaces the read handler that ProfileAutoStart has just installed and leaves its write
  // handler, so an unwanted write would still be recorded. SetSettings reports success even though
  // the profile could not be read.
  loaded.root.TaskManagerObject().SetHandler(belvok::kTmOpGetProfileInfo,
                                             [](const auto&) -> uintptr_t { return 0x80000040u; });
  VpnClientSettings settings;
  EXPECT_EQ(logic->SetSettings(&settings), 0);
  EXPECT_TRUE(stored_profiles.empty());
}

TEST_F(VpnClientLogicTest, TheProfilesAutoStartComesBackThroughTheServiceManager) {
  VpnClientSettings settings;
  settings.autoStartup = true;
  // The profile already says 1, so this SetSettings stores auto start as on without writing the
  // profile.
  ProfileAutoStart(1);
  ASSERT_EQ(logic->SetSettings(&settings), 0);
  cBLSettings same;
  ProductAutoStartWord(same) = 1;
  // The opposite direction: the profile's settings changed. An equal value must not be written
  // back, otherwise each side's update could set off another on the other side. Both calls trace a
  // sync, but just the differing one updates the store.
  logic->OnSettingsSet(&same);
  EXPECT_EQ(store.writes, 0u);
  cBLSettings other;
  ProductAutoStartWord(other) = 0;
  logic->OnSettingsSet(&other);
  EXPECT_EQ(Count("Sync settings belvok->oru"), 2u);
  EXPECT_EQ(Count("Update settings"), 1u);
  EXPECT_EQ(store.writes, 1u);
  EXPECT_FALSE(store.stored.autoStartup);
}

TEST_F(VpnClientLogicTest, NullSettingsAreRefused) {
  EXPECT_EQ(logic->GetSettings(nullptr), static_cast<oru::result_t>(0x80000046));
  EXPECT_EQ(logic->SetSettings(nullptr), static_cast<oru::result_t>(0x80000046));
  // The trace holds the text of the failed check, once for the getter and once for the setter.
  EXPECT_EQ(Count("!!settings"), 2u);
}

TEST_F(VpnClientLogicTest, TheInstalledBaseProductGetsThisProductsFacade) {
  Connect();
  EXPECT_EQ(dru.Versions(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(side.opened.load(), 1);
  EXPECT_EQ(Count("Product type: dru installed; localization: en-US; installation path: /opt/dru"), 1u);
  // Connected: the notifications reach the base product.
  EXPECT_EQ(logic->HbxConnected(), 0);
  EXPECT_EQ(logic->ResetAllNotifications(), 0);
  // The order is that of the calls: HbxConnected sends 0 and ResetAllNotifications sends 1.
  EXPECT_EQ(dru.Notified(), (std::vector<uint32_t>{0, 1}));
  // A second trigger or another agreement starts nothing new.
  const size_t planned = Count(" planned");
  agreement_events.Fire("Dnx", true);
  agreement_events.Fire("Eula", false);
  EXPECT_EQ(Count(" planned"), planned);
  // Called while initialised, this returns without opening or registering anything.
  logic->InitializeFacade();
  EXPECT_EQ(side.opened.load(), 1);
  EXPECT_EQ(dru.Versions().size(), 1u);
}

TEST_F(VpnClientLogicTest, WithoutTheEulaOrWithoutABaseProductNothingConnects) {
  // The value 1 is not negative and so no failure code, yet it does not count as accepted: the
  // check wants oru::sOk and throws on anything else tried here.
  agreements.SetAnswer("Eula", static_cast<oru::result_t>(1));
  EXPECT_THROW(logic->InitializeFacade(), oru::CheckFailedException);
  agreements.SetAnswer("Eula", oru::sOk);
  product.answer = oru::eNotFound;
  logic->InitializeFacade();
  EXPECT_EQ(Count("No DRU product detected"), 1u);
  EXPECT_EQ(side.opened.load(), 0);
  // The flag went back: the next trigger tries again.
  product.answer = oru::sOk;
  logic->InitializeFacade();
  // Checked without waiting, because InitializeFacade opens the connection before it returns.
  EXPECT_EQ(side.opened.load(), 1);
}

TEST_F(VpnClientLogicTest, ALostConnectionDisconnectsAndTheNextSignalReconnects) {
  Connect();
  // Cleared before the signal. The loop looks at the connection when it wakes, so in the reverse
  // order it could still find it alive and use up the signal.
  side.alive = false;
  win32::SetEvent(sync_event);
  Await("No remote connection");
  while (events.disconnected.load() == 0) std::this_thread::yield();
  side.alive = true;
  win32::SetEvent(sync_event);
  Await("Connected to DRU facade", 2);
  EXPECT_EQ(dru.Versions().size(), 2u);
  EXPECT_EQ(side.opened.load(), 1) << "the remote connection stays";
}

TEST_F(VpnClientLogicTest, TheBaseProductLettingGoResetsTheConnection) {
  Connect();
  dru.LetGo();
  Await("Disconnect from DRU facade");
  // The loop woke and found no facade; it tries again after the sync event,
  // a wake-up or the minute.
  Await("WaitFacadeEventNotification, wait event result");
  // The loop has to be waiting before time moves. Advancing earlier would make its wait start from
  // the later time, and kFacadeWaitMs would not have passed for it.
  clock.AwaitPendingWaits(1);
  // Nothing has registered again yet, so the second connection below can be put down to the
  // elapsed wait.
  EXPECT_EQ(dru.Versions().size(), 1u);
  clock.Advance(kFacadeWaitMs);
  Await("Connected to DRU facade", 2);
  while (events.disconnected.load() == 0) std::this_thread::yield();
}

TEST_F(VpnClientLogicTest, TheBaseProductRemovedDeinitialisesWithoutWaitingOutTheLoop) {
  const uint64_t start = clock.TickCount64();
  Connect();
  detector.Fire(0, 0);
  Await("Deinitialize facade completed");
  Await("Facade not initialized");
  // The manual clock stands still unless a test advances it, so an unchanged tick count proves the
  // loop was woken and did not time out.
  EXPECT_EQ(clock.TickCount64(), start) << "no time passed";
  // Initialisable again.
  detector.Fire(4, 1);
  Await("Connected to DRU facade", 2);
  // De-initialising drops the remote connection, so this one is opened anew, unlike after a lost
  // connection, where the count stays at 1.
  EXPECT_EQ(side.opened.load(), 2);
}

TEST_F(VpnClientLogicTest, GoingToStopEndsTheLoop) {
  Connect();
  logic->OnProductGoingToStop();
  // The pool's wait for its tasks returns: the loop ended, without another try.
  pool->Stop();
  EXPECT_EQ(Count("Try connect to DRU"), 1u);
  EXPECT_EQ(events.disconnected.load(), 0) << "no notification while stopping";
}

TEST_F(VpnClientLogicTest, NavigateWithoutAFacadeStartsTheStoppedBaseProductAndWaitsForIt) {
  // Stopped, starting and stopping are handled alike: one start request, then a wait for the
  // facade.
  for (const uint32_t state : {base_product_service::kStopped, base_product_service::kStarting,
                                    base_product_service::kStopping}) {
    control.state = state;
    const int starts = control.starts.load();
    // Taken as a baseline, so the test can tell when this round's Navigate has begun its own wait.
    const size_t waits = clock.PendingWaits();
    // 1 marks that Navigate has not returned; it is neither success nor kNotReady.
    std::atomic<oru::result_t> rc{1};
    std::thread caller([&] { rc = logic->Navigate(7); });
    clock.AwaitPendingWaits(waits + 1);
    // Brackets the limit: at 89999 ms the caller must still be waiting, and one more millisecond
    // makes 90000 and ends it.
    clock.Advance(89999);
    EXPECT_EQ(rc.load(), 1);
    clock.Advance(1);
    caller.join();
    EXPECT_EQ(rc.load(), kNotReady) << state;
    EXPECT_EQ(control.starts.load(), starts + 1);
  }
  EXPECT_EQ(Count("Dru not running, try to start it"), 3u);
  EXPECT_EQ(Count("Dru waiting timeout. Passed = 90000"), 3u);
}

TEST_F(VpnClientLogicTest, NavigateWithoutAFacadeAndARunningOrUnknownBaseProductIsNotReady) {
  // The initialisation a running base product starts finds none to connect.
  product.answer = oru::eNotFound;
  struct Case {
    uint32_t state;
    size_t initialisations;
  };
  // The counts are totals. The running state starts one initialisation, and the three states after
  // it leave the total at 1.
  for (const Case& c : {Case{base_product_service::kRunning, 1}, Case{base_product_service::kMissing, 1},
                        Case{base_product_service::kNotQueried, 1}, Case{7, 1}}) {
    control.state = c.state;
    EXPECT_EQ(logic->Navigate(1), kNotReady) << c.state;
    EXPECT_EQ(Count("InitializeFacade"), c.initialisations) << c.state;
  }
  EXPECT_EQ(control.starts.load(), 0);
  EXPECT_EQ(Count("rc == oru::sFalse"), 4u);
  // From here on the earlier guards are tried: first an installation that is not complete, then a
  // control that the locator no longer provides. Both give the same result and differ in the
  // failed check that is traced.
  control.ready_answer = false;
  EXPECT_EQ(logic->Navigate(1), kNotReady);
  EXPECT_EQ(Count("(rc == oru::sOk) && isInstallationCompleted"), 1u);
  setting.locator.Provide(IBaseProductControl::iid, nullptr);
  EXPECT_EQ(logic->Navigate(1), kNotReady);
  EXPECT_EQ(Count("oru::GetInterface(GetServiceLocator(), druControl.Ref())"), 1u);
}

TEST_F(VpnClientLogicTest, NavigateThroughTheFacadeMapsRemoteFailures) {
  Connect();
  struct Case {
    oru::result_t ui_answer;
    oru::result_t navigate_answer;
    oru::result_t rc;
  };
  // A remote failure becomes oru::eUnexpected both when fetching the control and when navigating,
  // while 0x80000005 is handed through.
  for (const Case& c : {Case{0, 0, 0}, Case{kRemoteFailure, 0, oru::eUnexpected}, Case{0, kRemoteFailure, oru::eUnexpected},
                        Case{0, static_cast<oru::result_t>(0x80000005), static_cast<oru::result_t>(0x80000005)}}) {
    dru.ui_answer = c.ui_answer;
    dru.ui.answer = c.navigate_answer;
    EXPECT_EQ(logic->Navigate(12), c.rc) << c.ui_answer << " " << c.navigate_answer;
  }
  EXPECT_EQ(control.starts.load(), 0);
  // Four calls but three entries: the second case fails while fetching the control and does not
  // reach Navigate on it.
  EXPECT_EQ(dru.ui.navigated, (std::vector<uint32_t>{12, 12, 12}));
}

TEST_F(VpnClientLogicTest, GoingToStopEndsAWaitingNavigate) {
  control.state = base_product_service::kStopped;
  std::atomic<oru::result_t> rc{1};
  std::thread caller([&] { rc = logic->Navigate(3); });
  // Makes sure Navigate is really waiting, so the stop has a wait to end. The clock is not
  // advanced, which leaves the signal as the only way out.
  clock.AwaitPendingWaits(1);
  logic->OnProductGoingToStop();
  caller.join();
  EXPECT_EQ(rc.load(), kNotReady);
  // The stop wakes Navigate through the same event that a new connection uses, so after waking it
  // has to check for a facade and finds none.
  EXPECT_EQ(Count("facade connection event received"), 1u);

  // The stop's signal is spent: a caller after it gets its answer at once.
  std::future<oru::result_t> later = std::async(std::launch::async, [&] { return logic->Navigate(4); });
  // A limit in real time, because the manual clock would not move for a caller that is stuck.
  const bool in_time = later.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // One day is far beyond the 90 seconds Navigate waits. Without this, get() and the destructor of
  // the std::async future would block and the test would hang instead of failing.
  if (!in_time) clock.Advance(24 * 60 * 60 * 1000);  // lets a stuck wait end
  EXPECT_TRUE(in_time) << "a Navigate after the stop waited for the base product";
  EXPECT_EQ(later.get(), kNotReady);
}

TEST_F(VpnClientLogicTest, WithoutFullIntegrationNoFacadeIsUsed) {
  // Set after the logic was built and before the connection. The facade still registers, but
  // HbxConnected then succeeds without notifying and Navigate takes the path for a missing facade.
  policy.full = oru::sFalse;
  Connect();
  EXPECT_EQ(Count("Full integration not supported"), 1u);
  EXPECT_EQ(logic->HbxConnected(), 0);
  EXPECT_TRUE(dru.Notified().empty());
  control.state = base_product_service::kMissing;
  EXPECT_EQ(logic->Navigate(1), kNotReady);
  EXPECT_TRUE(dru.ui.navigated.empty());
}

// The base product behind its own remote-access libraries, in a folder of
// its own, as the product meets it once installed: the logic opens its real
// remote connection.
class VpnClientLogicBaseProductTest : public VpnClientLogicTest {
 protected:
  using Call = oru_host::SimulatedBaseProduct::DruCall;
  static constexpr const char16_t* kAuthorization = u"{5D0C7A12-3E4B-4C8F-9A61-2B7E8D4F1C33}";

  VpnClientLogicBaseProductTest() {
    win32::HKEY key = nullptr;
    // Goes to the in-memory store, as the registry override is a member and so already active when
    // this body runs.
    EXPECT_EQ(win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, kDruAuthorizationKey, 0, nullptr, 0,
                                     win32::KEY_WRITE, nullptr, &key, nullptr),
              0);
    const std::u16string text(kAuthorization);
    // The size is in bytes and includes the terminating null, as REG_SZ expects: 38 characters
    // plus 1, times 2, gives 78.
    EXPECT_EQ(win32::RegSetValueExW(key, kDruAuthorizationValue, 0, win32::REG_SZ,
                                    reinterpret_cast<const win32::BYTE*>(text.c_str()),
                                    static_cast<win32::DWORD>((text.size() + 1) * sizeof(char16_t))),
              0);
    win32::RegCloseKey(key);
    setting.locator.Provide(platform_utils::IStructureGlobalRegistry::iid,
                            static_cast<platform_utils::IStructureGlobalRegistry*>(structures.get()));
    setting.locator.Provide(platform_utils::IClassGlobalRegistry::iid,
                            static_cast<platform_utils::IClassGlobalRegistry*>(classes.get()));
    // The path and the opener change together: the opener set by the base fixture expects
    // /opt/dru. No trigger has fired yet, so nothing was opened with the old pair.
    product.info.installPath = oru::string16_t(folder.Wide().c_str());
    logic->SetConnectionOpener(&OpenDruRemoteConnection);
  }
  void SetUp() override { ZTR_REQUIRE_FIXTURES(); }
  ~VpnClientLogicBaseProductTest() override {
    // Nothing of the base product outlives it: the loop ends, the base
    // product lets go, the connection closes.
    logic->OnProductGoingToStop();
    // This destructor and the destruction of this class's members come before the base fixture's
    // destructor. The loop has to end here, while the simulated base product and the registries
    // still exist.
    pool->Stop();
    base.LetGo(false);
    // Closes the connection while the simulated base product is still alive.
    logic->DeinitializeFacade();
    // The locator belongs to the base fixture and outlives the two registries, so their pointers
    // are withdrawn before the registries are destroyed.
    setting.locator.Provide(platform_utils::IStructureGlobalRegistry::iid, nullptr);
    setting.locator.Provide(platform_utils::IClassGlobalRegistry::iid, nullptr);
  }

  static std::u16string SyncEventName() {
    const oru::string16_t name = platform_utils::GetFacadeSyncObjectName();
    // Built with an explicit length, so it takes the name's full size and does not stop at the
    // first null.
    return std::u16string(name.c_str(), name.size());
  }
  template <class Condition>
  static void AwaitThat(Condition condition) {
    while (!condition()) std::this_thread::yield();
  }
  // The base product gone, noticed at its next signal.
  void LoseTheBaseProduct() {
    base.SetAlive(false);
    // The liveness is changed before the signal, since the loop checks it on waking. A failed
    // ASSERT_TRUE in a helper leaves just the helper, not the calling test.
    ASSERT_TRUE(base.Signal());
    Await("No remote connection");
    // Waits for exactly one disconnection, so the helper fits once into a test and before any
    // other disconnection.
    AwaitThat([this] { return events.disconnected.load() == 1; });
  }

  win32::MemoryRegistryStore registry_store;
  win32::ScopedRegistryStoreOverride registry{registry_store};
  oru::objptr_t<oru_host::StructureGlobalRegistry> structures = oru_host::StructureGlobalRegistry::Create();
  oru::objptr_t<oru_host::ClassGlobalRegistry> classes = oru_host::ClassGlobalRegistry::Create();
  oru::test::BaseProductFolder folder;
  // Gets the same authorization text that the constructor puts into the registry, and the name of
  // the event the logic's loop waits on, so its Signal() wakes that loop.
  oru_host::SimulatedBaseProduct base{kAuthorization, SyncEventName()};
};

TEST_F(VpnClientLogicBaseProductTest, TheInstalledBaseProductGetsThisProductsFacadeThroughItsLibraries) {
  Connect();
  EXPECT_EQ(base.RegisteredVersions(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(base.LoaderFolder(), folder.Wide());
  const std::array<uint8_t, 16> loader_class = base.LoaderClassId();
  // First and last byte of the class id in the product info, {9C4E1B27-...6E40}. Byte 0 being 0x9C
  // means the id is passed in the order of its text; a Windows GUID in memory would start with
  // 0x27.
  EXPECT_EQ(loader_class[0], 0x9C);
  EXPECT_EQ(loader_class[15], 0x40);
  EXPECT_EQ(base.Authorizations(), (std::vector<std::u16string>{kAuthorization}));
  EXPECT_EQ(Count("5D0C7A12"), 0u) << "the authorization is never traced";
  EXPECT_EQ(base.FactoriesAsked(), (std::vector<oru::clsid_t>{0x7BDF9A39, 0xF3F0523F, 0xC066A74D, 0xB0A7B2BD}));
  EXPECT_EQ(structures->Registered().size(), 2u);
  EXPECT_EQ(classes->Registered().size(), 2u);
  EXPECT_EQ(base.FacadesFromOwnLocator(), 1u);
  EXPECT_EQ(base.SessionReferences(), 1u) << "the logic holds its session";
  // The base product calls the facade it holds.
  const oru::objptr_t<IVantFacade> facade = base.Facade();
  ASSERT_TRUE(facade);
  // Called from the base product's side, through the reference it keeps, which shows that the
  // registered facade leads back into the logic.
  EXPECT_EQ(facade->OnEvent(5), 0);
  EXPECT_EQ(Count("OnEvent: eventId = 5"), 1u);
  // Connected: the notifications reach the base product.
  EXPECT_EQ(logic->HbxConnected(), 0);
  EXPECT_EQ(logic->ResetAllNotifications(), 0);
  EXPECT_EQ(base.Notified(), (std::vector<uint32_t>{0, 1}));
  // A second initialisation loads nothing again.
  logic->InitializeFacade();
  EXPECT_EQ(base.LiveLoaders(), 1u);
  EXPECT_EQ(base.RegisteredVersions().size(), 1u);
}

TEST_F(VpnClientLogicBaseProductTest, ALostTaskManagerDisconnectsAndTheNextSignalReconnects) {
  Connect();
  LoseTheBaseProduct();
  // The session given back (just after the subscribers were told).
  AwaitThat([this] { return base.SessionReferences() == 0; });
  // Back, and serving as its own locator this time.
  base.SetAnswersServiceLocator(false);
  base.SetAlive(true);
  ASSERT_TRUE(base.Signal());
  Await("Connected to DRU facade", 2);
  EXPECT_EQ(base.RegisteredVersions(), (std::vector<uint32_t>{1, 1}));
  // This time the facade came from the remote object itself, because the separate locator was
  // switched off before the reconnection.
  EXPECT_EQ(base.FacadesFromRemoteObject(), 1u);
  EXPECT_EQ(base.LiveLoaders(), 1u) << "the remote connection stays";
  // The trace can come before the subscriber's notification, so the second one is awaited and not
  // simply expected.
  AwaitThat([this] { return events.connected.load() == 2; });
}

TEST_F(VpnClientLogicBaseProductTest, TheBaseProductLettingGoAndSignallingReconnects) {
  Connect();
  ASSERT_TRUE(base.LetGo());
  Await("Disconnect from DRU facade");
  AwaitThat([this] { return events.disconnected.load() == 1; });
  AwaitThat([this] { return base.SessionReferences() == 0; });
  // Without this signal the loop would sit out its wait, and the clock is not advanced here.
  ASSERT_TRUE(base.Signal());
  Await("Connected to DRU facade", 2);
  EXPECT_TRUE(base.Facade());
}

TEST_F(VpnClientLogicBaseProductTest, ARefusedRegistrationWaitsForADeinitialisation) {
  base.SetFailure(Call::kRegisterFacade, kRemoteFailure);
  detector.Fire(0, 1);
  // Waits for the attempt, since a refused registration produces no connected trace to wait for.
  AwaitThat([this] { return base.RegisteredVersions().size() == 1; });
  // Still initialised: no second connection until the base product is removed.
  logic->InitializeFacade();
  EXPECT_EQ(base.LiveLoaders(), 1u);
  // A refusal leaves the logic initialised, unlike a missing base product, where the next trigger
  // may try again. Reporting the product as removed is what clears the state and closes the
  // loader.
  detector.Fire(0, 0);
  Await("Deinitialize facade completed");
  EXPECT_EQ(base.LiveLoaders(), 0u);
  base.SetFailure(Call::kRegisterFacade, oru::sOk);
  // The total of 1 that Connect waits for is right here, because the refused attempt did not count
  // as a connection.
  Connect();
  EXPECT_EQ(base.RegisteredVersions().size(), 2u);
}

TEST_F(VpnClientLogicBaseProductTest, TheBaseProductRemovedDeinitialisesWithoutWaitingOutTheLoop) {
  const uint64_t start = clock.TickCount64();
  Connect();
  detector.Fire(0, 0);
  Await("Deinitialize facade completed");
  Await("Facade not initialized");
  EXPECT_EQ(clock.TickCount64(), start) << "no time passed";
  AwaitThat([this] { return events.disconnected.load() == 1; });
  // Everything of the base product is given back; it holds nothing of ours.
  EXPECT_EQ(base.LiveLoaders(), 0u);
  EXPECT_EQ(base.LiveConnections(), 0u);
  EXPECT_EQ(base.SessionReferences(), 0u);
  EXPECT_FALSE(base.Facade());
}

TEST_F(VpnClientLogicBaseProductTest, NavigateStartsTheStoppedBaseProductAndOpensItsControlOnceItsFacadeConnects) {
  Connect();
  LoseTheBaseProduct();
  control.state = base_product_service::kStopped;
  // Started, the base product does not come up: the wait ends after 90 s.
  std::atomic<oru::result_t> rc{1};
  std::thread caller([&] { rc = logic->Navigate(7); });
  clock.AwaitPendingWaits(2);  // the loop's and Navigate's
  // This also passes the loop's own one-minute wait. The base product is still not alive, so a
  // retry brings no facade and Navigate goes on waiting up to its limit.
  clock.Advance(89999);
  EXPECT_EQ(rc.load(), 1);
  clock.Advance(1);
  caller.join();
  EXPECT_EQ(rc.load(), kNotReady);
  EXPECT_EQ(Count("Dru waiting timeout. Passed = 90000"), 1u);
  // Started, it comes up and signals: its control opens.
  control.on_start = [this] {
    base.SetAlive(true);
    base.Signal();
  };
  // Runs on the test thread with the clock standing still. The start revives and signals the base
  // product, the loop reconnects on its pool thread, and that connection is what lets this call
  // return.
  EXPECT_EQ(logic->Navigate(7), 0);
  EXPECT_EQ(control.starts.load(), 2);
  EXPECT_EQ(Count("IDruUiControl::Navigate, facade connection event received"), 1u);
  // One entry for two Navigate calls: the first timed out before it had a control to use.
  EXPECT_EQ(base.Navigated(), (std::vector<uint32_t>{7}));
}

TEST_F(VpnClientLogicBaseProductTest, NavigateThroughTheFacadeMapsTheBaseProductsRemoteFailures) {
  Connect();
  struct Case {
    Call call;
    oru::result_t failure;
    oru::result_t rc;
  };
  for (const Case& c : {Case{Call::kNavigate, oru::sOk, oru::sOk}, Case{Call::kGetUiControl, kRemoteFailure, oru::eUnexpected},
                        Case{Call::kNavigate, kRemoteFailure, oru::eUnexpected},
                        Case{Call::kNavigate, static_cast<oru::result_t>(0x80000005), static_cast<oru::result_t>(0x80000005)}}) {
    // A failure stays set for its call until it is changed, so each case puts it back to oru::sOk
    // and the next one starts clean.
    base.SetFailure(c.call, c.failure);
    EXPECT_EQ(logic->Navigate(12), c.rc) << static_cast<uint32_t>(c.call) << " " << c.failure;
    base.SetFailure(c.call, oru::sOk);
  }
  // As with the doubles, the case that fails in GetUiControl leaves no entry, so three of four
  // calls are listed.
  EXPECT_EQ(base.Navigated(), (std::vector<uint32_t>{12, 12, 12}));
  EXPECT_EQ(control.starts.load(), 0);
}

TEST_F(VpnClientLogicBaseProductTest, GoingToStopEndsTheLoopAndAWaitingNavigate) {
  Connect();
  LoseTheBaseProduct();
  control.state = base_product_service::kStopped;
  std::atomic<oru::result_t> rc{1};
  std::thread caller([&] { rc = logic->Navigate(3); });
  clock.AwaitPendingWaits(2);  // the loop's and Navigate's
  // One call has to end two separate waits: Navigate's, checked by the join, and the loop's,
  // checked by the pool's stop below.
  logic->OnProductGoingToStop();
  caller.join();
  EXPECT_EQ(rc.load(), kNotReady);
  // The pool's wait for its tasks returns: the loop ended at the signal.
  pool->Stop();
  EXPECT_EQ(Count("Stop signal received"), 1u);
  EXPECT_TRUE(base.Navigated().empty());
  // Stopping ends the waits but does not close the connection; the fixture's destructor does that
  // through DeinitializeFacade.
  EXPECT_EQ(base.LiveLoaders(), 1u) << "the connection goes with the de-initialisation";
}

}  // namespace
}  // namespace vpn
