/*
 * Drives NetDetectLogic, whose detection thread works out network and Internet states and tells
 * them to subscribed listeners. For the Internet state it takes the servers from the host file
 * controller, asks for proxies, resolves names and tries to connect, here to real loopback ports.
 * The fixture supplies the services through locators, and time stands still until a test advances
 * the manual clock. Since the states come from another thread, the tests wait for a listener, a
 * trace line or a pending wait before they check. Listeners are not reference counted, so the
 * detection must have ended, or the listener have left, before one is destroyed.
 */
#include "network/net_detect_logic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/framework/events_dispatcher.h"
#include "doubles/fake_dns_server.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "doubles/recording_timer.h"
#include "network/net_detector.h"
#include "network/public/proxy_provider.h"
#include "oru_host/framework/timer.h"
#include "oru_host/network/network_host_services.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "runtime/belvok_root.h"
#include "runtime/objptr.h"
#include "win32/network/network_list.h"
#include "win32/network/winsock.h"
#include "win32/processes/handles.h"
#include "win32/registry/registry.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"

namespace network {
namespace {

using network_state_provider::kStateDetected;
using network_state_provider::kStateLost;

// A loopback port of the system, listened on or not.
struct Loopback {
  // The port in `a` is 0, so bind lets the system choose a free one, and getsockname below reads
  // back which it was.
  explicit Loopback(bool listen) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t size = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    if (listen) {
      ::listen(fd, 16);
    } else {
      ::close(fd);
      // Keeps the destructor from closing the descriptor twice. The port number stays known, but
      // with its socket closed nothing accepts connections there.
      fd = -1;
    }
  }
  ~Loopback() {
    if (fd >= 0) ::close(fd);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
  int fd = -1;
  uint16_t port = 0;
};

// The host's name resolution: answers an address, or holds the caller until
// released and then fails as a lookup without a network does.
class ResolverDouble final : public oru::UncountedObjectImpl<IHostResolver> {
 public:
  // An empty `answer` is a success without addresses, which differs from a failed lookup.
  oru::result_t ResolveHost(const oru::string16_t& name, AddressList16* addresses) override {
    std::unique_lock lock(m_mutex);
    asked.emplace_back(name.c_str());
    m_changed.notify_all();
    if (!blocks) {
      if (!answer.empty()) addresses->push_back(oru::string16_t(answer.c_str()));
      return 0;
    }
    m_changed.wait(lock, [&] { return m_released; });
    ++returned;
    return static_cast<oru::result_t>(0x80010102);
  }
  void AwaitAsked() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !asked.empty(); });
  }
  void LetGo() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

  // Public because a test locks it to read `asked`, which the detection thread fills.
  std::mutex m_mutex;
  bool blocks = false;
  std::u16string answer;
  std::vector<std::u16string> asked;
  size_t returned = 0;

 protected:
  // The doubles are locals or members of the fixture, so there is nothing to delete when a
  // reference goes.
  void DeleteThis() override {}

 private:
  std::condition_variable m_changed;
  bool m_released = false;
};

// Hears states; records whether the thread impersonated while it was told.
template <class Events>
class StateSink final : public oru::UncountedObjectImpl<Events> {
 public:
  oru::result_t OnStateChanged(uint32_t state) override {
    ::win32::HANDLE token = nullptr;
    // A thread has a token of its own only while it impersonates, so opening the thread's token
    // succeeds just then.
    const bool impersonating =
        ::win32::OpenThreadToken(::win32::GetCurrentThread(), ::win32::TOKEN_QUERY, 1, &token) != 0;
    if (impersonating) ::win32::CloseHandle(token);
    std::lock_guard lock(m_mutex);
    m_states.push_back(state);
    // Stays true once set: a single report made under impersonation is enough to fail the check,
    // whatever follows.
    m_impersonated = m_impersonated || impersonating;
    m_changed.notify_all();
    return 0;
  }
  // Waits for at least `count` states, because a later subscription or a timer can add more before
  // the waiter wakes.
  void Await(size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_states.size() >= count; });
  }
  std::vector<uint32_t> States() {
    std::lock_guard lock(m_mutex);
    return m_states;
  }
  bool Impersonated() {
    std::lock_guard lock(m_mutex);
    return m_impersonated;
  }
  // Goes through Events first, so that the result is the IObject of the interface being
  // subscribed.
  oru::IObject* AsSink() { return static_cast<oru::IObject*>(static_cast<Events*>(this)); }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<uint32_t> m_states;
  bool m_impersonated = false;
};
using NetworkSink = StateSink<network_state_provider::INetworkStateEvents>;
using InternetSink = StateSink<network_state_provider::IInternetStateEvents>;

// Wakes its waiter whenever what it waits for may have changed.
class Watch {
 public:
  void Notify() {
    // Await checks its condition under this mutex. Taking it here too means a change made before
    // Notify can't slip in between a waiter's check and its sleep, where the wake-up would be
    // lost.
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
  }
  template <class Done>
  void Await(Done done) {
    std::unique_lock lock(m_mutex);
    // The condition runs with m_mutex held and may take other locks, such as a sink's in Heard. A
    // caller of Notify must therefore not hold those locks.
    m_changed.wait(lock, [&] { return done(); });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// Hears Internet states and tells `watch`; throws after each when asked to.
class WatchedInternetSink final : public oru::UncountedObjectImpl<network_state_provider::IInternetStateEvents> {
 public:
  WatchedInternetSink(Watch& watch, bool throws) : m_watch(watch), m_throws(throws) {}
  oru::result_t OnStateChanged(uint32_t) override {
    {
      // The inner scope frees the sink's lock before Notify. A waiter holds the watch's lock while
      // it asks Heard for this one, so holding both here in the opposite order could deadlock.
      std::lock_guard lock(m_mutex);
      ++m_heard;
    }
    m_watch.Notify();
    // Thrown after the count and the wake-up, so Heard includes the calls that failed.
    if (m_throws) throw std::runtime_error("listener failed");
    return 0;
  }
  size_t Heard() {
    std::lock_guard lock(m_mutex);
    return m_heard;
  }
  oru::IObject* AsSink() { return static_cast<network_state_provider::IInternetStateEvents*>(this); }

 protected:
  void DeleteThis() override {}

 private:
  Watch& m_watch;
  const bool m_throws;
  std::mutex m_mutex;
  size_t m_heard = 0;
};

// Leaves at the first state it hears, from the thread that tells it.
class LeavingInternetSink final : public oru::UncountedObjectImpl<network_state_provider::IInternetStateEvents> {
 public:
  explicit LeavingInternetSink(network_state_provider::IInternetStateEventsSubscription* from) : m_from(from) {}
  oru::result_t OnStateChanged(uint32_t) override {
    // The exchange lets the first state alone unsubscribe; a further state finds m_left already
    // true.
    if (!m_left.exchange(true)) m_from->Unsubscribe(AsSink());
    return 0;
  }
  oru::IObject* AsSink() { return static_cast<network_state_provider::IInternetStateEvents*>(this); }

 protected:
  void DeleteThis() override {}

 private:
  network_state_provider::IInternetStateEventsSubscription* m_from;
  std::atomic<bool> m_left{false};
};

class HostFileControllerDouble final : public oru::UncountedObjectImpl<IHostFileController> {
 public:
  oru::result_t GetUpdaterMVUrls(TextList16* servers) override {
    std::lock_guard lock(m_mutex);
    // Counts the requests for servers, so that a test can tell whether a probe was made at all.
    ++asked;
    servers->clear();
    // Widens character by character, which is right for the plain ASCII addresses used here.
    for (const std::string& s : urls) servers->push_back(oru::string16_t(std::u16string(s.begin(), s.end()).c_str()));
    return 0;
  }
  oru::result_t CheckHostsFile(TextList16*) override { return oru::eNotImplemented; }
  oru::result_t CureHostsFile() override { return oru::eNotImplemented; }
  // Takes effect at the next request for servers, so a test sets the list before whatever starts
  // the next probe.
  void Set(std::vector<std::string> list) {
    std::lock_guard lock(m_mutex);
    urls = std::move(list);
  }
  size_t Asked() {
    std::lock_guard lock(m_mutex);
    return asked;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::vector<std::string> urls;
  size_t asked = 0;
};

class ProxyProviderDouble final : public oru::UncountedObjectImpl<IProxyProvider> {
 public:
  oru::result_t GetProxies(const ProxyTarget& target, uint32_t, ProxyServerList* proxies) override {
    std::lock_guard lock(m_mutex);
    // Noted before the result is looked at, so a failing request is recorded as well.
    targets.emplace_back(target.host.c_str());
    if (result != 0) return result;
    for (const ProxyServer& p : list) proxies->push_back(p);
    return 0;
  }
  oru::result_t RequestCredentials(ProxyServer*) override { return oru::eNotImplemented; }

  std::mutex m_mutex;
  std::vector<std::u16string> targets;
  ProxyServerList list;
  oru::result_t result = 0;

 protected:
  void DeleteThis() override {}
};

// A token of this process: impersonating it makes the thread impersonate.
class TokenDouble final : public oru::UncountedObjectImpl<IUserToken> {
 public:
  oru::result_t Impersonate() override {
    ::win32::HANDLE token = nullptr;
    // Impersonating with a process token needs the right to duplicate it besides the right to
    // query it.
    if (::win32::OpenProcessToken(::win32::GetCurrentProcess(), ::win32::TOKEN_QUERY | ::win32::TOKEN_DUPLICATE,
                                  &token) == 0) {
      return oru::eUnexpected;
    }
    // The handle can be closed right after this, since the thread goes on impersonating without
    // it.
    const bool ok = ::win32::ImpersonateLoggedOnUser(token) != 0;
    ::win32::CloseHandle(token);
    return ok ? 0 : oru::eUnexpected;
  }

 protected:
  void DeleteThis() override {}
};

class TokenProviderDouble final : public oru::UncountedObjectImpl<ITokenProvider> {
 public:
  // Counts requests for the product's own token separately from those for a named account, so that
  // tests can tell which way was taken.
  oru::result_t CreateUserToken(IUserToken** out) override {
    std::lock_guard lock(m_mutex);
    ++own_tokens;
    token.AddRef();
    *out = &token;
    return 0;
  }
  oru::result_t CreateThisUserToken(const oru::string16_t& user, const oru::string16_t& password,
                                    IUserToken** out) override {
    std::lock_guard lock(m_mutex);
    // The password is kept as it arrives, which shows whether it was decrypted on the way here.
    users.emplace_back(user.c_str());
    passwords.emplace_back(password.c_str());
    token.AddRef();
    *out = &token;
    return 0;
  }

  std::mutex m_mutex;
  TokenDouble token;
  size_t own_tokens = 0;
  std::vector<std::u16string> users;
  std::vector<std::u16string> passwords;

 protected:
  void DeleteThis() override {}
};

// The legacy form of a password here is "enc:" and the plain text.
class PasswordCryptDouble final : public oru::UncountedObjectImpl<IPasswordCrypt> {
 public:
  oru::result_t Crypt(oru::string16_t*, uint32_t) override { return oru::eNotImplemented; }
  oru::result_t LegacyCryptoHelperCryptPassword(oru::string16_t* password, uint32_t mode) override {
    const std::u16string text(password->c_str());
    // rfind with position 0 matches at the start only. "enc:secret" passes and becomes "secret"
    // once substr(4) has cut off the four characters of "enc:". A text without the prefix is an
    // invalid argument and stays unchanged.
    if (mode != crypt_mode::kDecrypt || text.rfind(u"enc:", 0) != 0) return oru::eInvalidArgument;
    *password = oru::string16_t(text.substr(4).c_str());
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

class NetDetectLogicTest : public ::testing::Test {
 protected:
  NetDetectLogicTest() {
    ::win32::SetNetworkConnectivity(::win32::NLM_CONNECTIVITY_IPV4_LOCALNETWORK |
                                    ::win32::NLM_CONNECTIVITY_IPV4_INTERNET);
    ::win32::ClearRegistry();
    // The services must be in the locators before AcquireDependencies is called below.
    setting.locator.Provide(ITimer::iid, &timer);
    setting.locator.Provide(IProxyProvider::iid, &proxies);
    setting.locator.Provide(ITokenProvider::iid, &tokens);
    setting.locator.Provide(IPasswordCrypt::iid, &crypt);
    setting.core.Provide(IHostFileController::iid, &controller);
    // The order fixes the indexes: dispatchers[0] carries the delayed start and dispatchers[1] the
    // stop. The destructor and several tests use index 1 to stop the detection.
    for (const oru::iid_t events : {bl_lib::IDelayedStartupEvents::iid, bl_lib::IProductGoingToStopEvents::iid}) {
      const oru::iid_t id = product_platform::SubscriptionIdOf(events);
      dispatchers.push_back(product_platform::EventsDispatcher::Create());
      // The locator is given a plain pointer, so `answers` keeps each object for as long as the
      // fixture lives.
      answers.push_back(
          std::make_unique<product_platform::test::LocatorAnswer>(id, dispatchers.back()->AsInterface()));
      setting.locator.Provide(id, answers.back().get());
    }
    product_platform::ILogic* made = nullptr;
    kNetDetectLogicRegistration.creator(&made, setting.context);
    logic.attach(static_cast<NetDetectLogic*>(made));
    logic->AcquireDependencies();
    EXPECT_EQ(logic->QueryInterface(INetDetectEnvironment::iid, environment.put_void()), 0);
    // The logic's own environment is registered as a service, and the destructor takes it out
    // again before it lets the logic go.
    setting.locator.Provide(INetDetectEnvironment::iid, environment.get());
    EXPECT_EQ(logic->QueryInterface(network_state_provider::INetworkStateEventsSubscription::iid,
                                    network.put_void()),
              0);
    EXPECT_EQ(logic->QueryInterface(network_state_provider::IInternetStateEventsSubscription::iid,
                                    internet.put_void()),
              0);
  }
  ~NetDetectLogicTest() override {
    // Ends the detector (and its hold on the environment) as the product's stop does.
    for (oru::IObject* sink : dispatchers[1]->sinks().TakeSnapshot()) {
      static_cast<bl_lib::IProductGoingToStopEvents*>(sink)->OnProductGoingToStop();
    }
    // The locator's entry is cleared before the environment and then the logic are released, so it
    // doesn't point at something already gone.
    setting.locator.Provide(INetDetectEnvironment::iid, nullptr);
    environment.reset();
    ::win32::SetStalledConnects(false);
    ::win32::SetNetworkConnectivity(std::nullopt);
    ::win32::ClearRegistry();
    logic.reset();
    dispatchers.clear();
  }

  ::win32::ManualClock clock;
  ::win32::ScopedClockOverride clock_override{clock};
  product_platform::test::LogicTestSetting setting;
  // Must be declared before `timer`, which is built from its pointer.
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::test::RecordingTimer timer{host_timer.get()};
  ProxyProviderDouble proxies;
  TokenProviderDouble tokens;
  PasswordCryptDouble crypt;
  HostFileControllerDouble controller;
  // Sinks outlive the detector: the fixture ends it before they go.
  NetworkSink net;
  InternetSink first;
  InternetSink second;
  InternetSink sink;
  // One for each pass of a test that loops over cases, since a new subscription is what starts the
  // next report.
  InternetSink others[3];
  std::vector<oru::objptr_t<product_platform::EventsDispatcher>> dispatchers;
  std::vector<std::unique_ptr<product_platform::test::LocatorAnswer>> answers;
  oru::objptr_t<NetDetectLogic> logic;
  oru::objptr_t<INetDetectEnvironment> environment;
  oru::objptr_t<network_state_provider::INetworkStateEventsSubscription> network;
  oru::objptr_t<network_state_provider::IInternetStateEventsSubscription> internet;
};

TEST_F(NetDetectLogicTest, ListenersHearOnlyTheirKindAndANewOneMakesTheStatesRepeat) {
  ASSERT_EQ(network->Subscribe(net.AsSink()), 0);
  // Subscribing alone brings a first report; the clock isn't moved.
  net.Await(1);
  EXPECT_EQ(net.States(), (std::vector<uint32_t>{kStateDetected}));
  // A network listener alone: nothing is probed.
  EXPECT_EQ(controller.Asked(), 0u);

  ASSERT_EQ(internet->Subscribe(first.AsSink()), 0);
  first.Await(1);
  EXPECT_EQ(first.States(), (std::vector<uint32_t>{kStateDetected}));
  // An empty server list doesn't mean offline: nothing is pinged and the state is still
  // kStateDetected.
  EXPECT_EQ(setting.CountContaining("No servers to ping"), 1u);

  ASSERT_EQ(internet->Subscribe(second.AsSink()), 0);
  second.Await(1);
  // The second Internet listener makes the state come again for the first one, although it hasn't
  // changed.
  first.Await(2);
  EXPECT_EQ(first.States(), (std::vector<uint32_t>{kStateDetected, kStateDetected}));
  // One report for each subscription so far: its own, that of `first` and that of `second`.
  net.Await(3);
  // The detection asks for tokens, as own_tokens shows below, but must have dropped the
  // impersonation by the time it calls listeners.
  EXPECT_FALSE(net.Impersonated());
  EXPECT_FALSE(first.Impersonated());
  {
    std::lock_guard lock(tokens.m_mutex);
    EXPECT_GT(tokens.own_tokens, 0u);
  }

  // `net` subscribed to the network states only, so the Internet subscription doesn't know it and
  // returns an error.
  EXPECT_EQ(internet->Unsubscribe(net.AsSink()), static_cast<oru::result_t>(0x8000004C));
  EXPECT_EQ(internet->Unsubscribe(second.AsSink()), 0);
  EXPECT_EQ(internet->Unsubscribe(first.AsSink()), 0);
  EXPECT_EQ(network->Unsubscribe(net.AsSink()), 0);
}

// A listener that throws is traced and passed over: the listeners after it
// hear the state, and the detection goes on for later ones.
TEST_F(NetDetectLogicTest, AListenerThatThrowsKeepsNoOtherFromTheStateNorEndsTheDetection) {
  Watch watch;
  // Each traced line wakes the watch as well, because detection_ended depends on the trace and not
  // on a sink.
  setting.tracer.SetCommitHook([&](const std::string&) { watch.Notify(); });
  // Takes a line at level 300 that names DetectionThread as the sign that the thread has failed.
  // The waits below also end on it, so such a failure shows up as a failed check instead of a test
  // that hangs.
  const auto detection_ended = [&] {
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == 300 && line.text.find("DetectionThread") != std::string::npos) return true;
    }
    return false;
  };
  WatchedInternetSink thrower(watch, true);
  WatchedInternetSink after(watch, false);
  WatchedInternetSink later(watch, false);
  // Subscribed first and waited for, so that it has thrown at least once before the next listener
  // joins.
  ASSERT_EQ(internet->Subscribe(thrower.AsSink()), 0);
  watch.Await([&] { return thrower.Heard() >= 1; });
  ASSERT_EQ(internet->Subscribe(after.AsSink()), 0);
  watch.Await([&] { return after.Heard() >= 1 || detection_ended(); });
  EXPECT_GE(after.Heard(), 1u);
  ASSERT_EQ(internet->Subscribe(later.AsSink()), 0);
  watch.Await([&] { return later.Heard() >= 1 || detection_ended(); });
  EXPECT_GE(later.Heard(), 1u);
  EXPECT_FALSE(detection_ended());
  // Each state heard by `thrower` ended in a throw, so there must be at least as many traced
  // messages.
  EXPECT_GE(setting.CountContaining("listener failed"), thrower.Heard());

  // The listeners leave and the detector ends before they go.
  for (WatchedInternetSink* listener : {&thrower, &after, &later}) {
    EXPECT_EQ(internet->Unsubscribe(listener->AsSink()), 0);
  }
  for (oru::IObject* stop_sink : dispatchers[1]->sinks().TakeSnapshot()) {
    static_cast<bl_lib::IProductGoingToStopEvents*>(stop_sink)->OnProductGoingToStop();
  }
  // The hook refers to the local `watch` and must be gone before the watch is.
  setting.tracer.SetCommitHook(nullptr);
}

// A listener that leaves from the detection thread holds the detector there
// for a moment. A stop in that moment ends the detection thread itself: were
// the last release left to that thread, its end would wait for the very
// thread it runs on.
TEST_F(NetDetectLogicTest, TheStopEndsTheDetectionThreadWhileACallOnItHoldsTheDetector) {
  // The hook runs on whichever thread writes the trace. This id tells the detection thread's lines
  // from those of the test.
  const std::thread::id test_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool finishing = false;
  bool stop_returned = false;
  setting.tracer.SetCommitHook([&](const std::string& text) {
    std::unique_lock lock(mutex);
    // Lets the held detection thread go on, since the stop has now got as far as finishing it.
    if (text.find("Finishing...") != std::string::npos) {
      finishing = true;
      changed.notify_all();
      return;
    }
    // Catches the detection thread inside the Unsubscribe made by LeavingInternetSink. `holding`
    // stays true afterwards, so a later StopDetection line passes without waiting.
    if (std::this_thread::get_id() != test_thread && !holding && text.ends_with("StopDetection")) {
      holding = true;
      changed.notify_all();
      // Waiting frees the mutex, so the stop's own trace lines can enter the hook meanwhile. The
      // second condition releases the thread even if the stop returns without writing
      // "Finishing...".
      changed.wait(lock, [&] { return finishing || stop_returned; });
    }
  });
  LeavingInternetSink leaving(internet.get());
  ASSERT_EQ(internet->Subscribe(leaving.AsSink()), 0);
  {
    std::unique_lock lock(mutex);
    // The stop must not come before the thread is held, or the moment under test would be missed.
    changed.wait(lock, [&] { return holding; });
  }
  for (oru::IObject* stop_sink : dispatchers[1]->sinks().TakeSnapshot()) {
    static_cast<bl_lib::IProductGoingToStopEvents*>(stop_sink)->OnProductGoingToStop();
  }
  {
    std::lock_guard lock(mutex);
    stop_returned = true;
    changed.notify_all();
  }
  // Checked right after the stop with no further wait, so the thread must have finished before the
  // stop returned.
  EXPECT_EQ(setting.CountContaining("DetectionThread finished"), 1u) << "ended by the stop";
  EXPECT_EQ(setting.CountContaining("Finishing..."), 1u);
  setting.tracer.SetCommitHook(nullptr);
}

TEST_F(NetDetectLogicTest, ProbesDecideTheInternetStateAndOfflineArmsTheTimer) {
  const Loopback open(true);
  const Loopback closed(false);
  struct Case {
    const char* name;
    std::string url;
    bool stalled;
    uint32_t state;
  };
  const Case cases[] = {
      {"open port", open.Url(), false, kStateDetected},
      {"closed port", closed.Url(), false, kStateLost},
      {"never completing", open.Url(), true, kStateLost},
  };
  // The number of states `sink` has heard: one for each case, so 3 after the loop.
  size_t heard = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the subscription, because subscribing starts the probe that reads the list.
    controller.Set({c.url});
    ::win32::SetStalledConnects(c.stalled);
    // The first case subscribes `sink` itself. The later ones add another listener, which makes
    // the detection probe the new server and report to `sink` too.
    if (heard == 0) {
      ASSERT_EQ(internet->Subscribe(sink.AsSink()), 0);
    } else {
      // `heard` is 1 and 2 here, so others[0] stays unused in this test.
      InternetSink& again = others[heard];
      // The re-check timer may wait on the clock too.
      const size_t waiting = clock.PendingWaits();
      ASSERT_EQ(internet->Subscribe(again.AsSink()), 0);
      // The clock may move only once the connection attempt is waiting on it. Advanced earlier,
      // the time would pass before the attempt began, and its wait would never end.
      if (c.stalled) {
        // The attempt waits in a select; ten seconds end it.
        clock.AwaitPendingWaits(waiting + 1);
        clock.Advance(kConnectSteps * kConnectStepMs);
      }
      again.Await(1);
      // Leaves before the next pass, so that `sink` is again the one listener left over.
      ASSERT_EQ(internet->Unsubscribe(again.AsSink()), 0);
    }
    sink.Await(++heard);
    EXPECT_EQ(sink.States().back(), c.state);
  }
  EXPECT_GE(setting.CountContaining("Can't establish connection to \"127.0.0.1\""), 2u);
  ::win32::SetStalledConnects(false);

  // Offline arms the re-check once per report; its firing probes again and
  // reports both states.
  size_t sets = 0;
  for (const std::string& op : timer.Ops()) sets += op == "Set 180000" ? 1 : 0;
  EXPECT_GE(sets, 1u);
  controller.Set({closed.Url()});
  // Used to start a probe of the closed port: a network subscription repeats the Internet state as
  // well while an Internet listener is there.
  ASSERT_EQ(network->Subscribe(net.AsSink()), 0);
  net.Await(1);
  // The new listener made the states come again.
  sink.Await(++heard);
  // With three cases and the repeat just awaited this is 4, so the timer's two firings below bring
  // the fifth and the sixth state.
  const size_t before = heard;
  const size_t net_before = net.States().size();
  // Nobody subscribes here, so the next report can come from the re-check timer alone.
  clock.Advance(kInternetCheckIntervalMs);
  sink.Await(before + 1);
  net.Await(net_before + 1);
  EXPECT_EQ(sink.States().back(), kStateLost);
  EXPECT_GE(setting.CountContaining("Internet checking timer worked"), 1u);

  // Online again cancels the timer.
  controller.Set({open.Url()});
  // The timer was armed again by the offline report before this, so a further interval leads to
  // one more probe.
  clock.Advance(kInternetCheckIntervalMs);
  sink.Await(before + 2);
  EXPECT_EQ(sink.States().back(), kStateDetected);
  // Being the last operation, it shows that the timer was not armed again after the online report.
  EXPECT_EQ(timer.Ops().back(), "CancelAndWait");
  EXPECT_EQ(internet->Unsubscribe(sink.AsSink()), 0);
  EXPECT_EQ(network->Unsubscribe(net.AsSink()), 0);
}

TEST_F(NetDetectLogicTest, AProxyForTheFirstServerIsTheOnlyOneTried) {
  const Loopback proxy(true);
  const Loopback closed(false);
  // Neither server can be connected to, so kStateDetected can come from the proxy alone.
  controller.Set({closed.Url(), closed.Url()});
  ProxyServer entry;
  entry.host = u"127.0.0.1";
  entry.port = proxy.port;
  proxies.list.push_back(entry);
  ASSERT_EQ(internet->Subscribe(sink.AsSink()), 0);
  sink.Await(1);
  EXPECT_EQ(sink.States(), (std::vector<uint32_t>{kStateDetected}));
  EXPECT_EQ(setting.CountContaining("Pinging proxy addr: 127.0.0.1 port: " + std::to_string(proxy.port)), 1u);
  // No failed attempt is traced, which shows that the closed servers were not tried beside the
  // proxy.
  EXPECT_EQ(setting.CountContaining("Can't establish connection"), 0u);
  std::lock_guard lock(proxies.m_mutex);
  // The proxies are asked for once, for the first server, although the list has two.
  ASSERT_EQ(proxies.targets.size(), 1u);
  const std::string url = closed.Url();
  // The target's host field carries the whole address of the server, with scheme and port, and not
  // just the host name.
  EXPECT_EQ(proxies.targets[0], std::u16string(url.begin(), url.end()));
  EXPECT_EQ(internet->Unsubscribe(sink.AsSink()), 0);
}

TEST_F(NetDetectLogicTest, TheRasSwitchSkipsTheLibraryAndTheUpdatersAccountIsLoggedOn) {
  ::win32::SetRegistryDword(::win32::HKEY_LOCAL_MACHINE, u"SOFTWARE\\MorvaneLab", u"#NotLoadRasApi", 1);
  // Supplies the updater's account directly, with the password in its encrypted form,
  // "enc:secret". The token provider must be handed "secret".
  logic->SetUpdaterRunAsQuery([](UpdaterRunAs* run_as) {
    run_as->enabled = true;
    run_as->userName = u"updater";
    run_as->password = u"enc:secret";
    return oru::sOk;
  });
  ASSERT_EQ(internet->Subscribe(sink.AsSink()), 0);
  sink.Await(1);
  // With the registry value at 1 the skip is traced and no loading is, so both counts are needed
  // to show the switch works.
  EXPECT_EQ(setting.CountContaining("Forced to skip rasapi32.dll"), 1u);
  EXPECT_EQ(setting.CountContaining("Loading rasapi32.dll"), 0u);
  EXPECT_FALSE(sink.Impersonated());
  {
    std::lock_guard lock(tokens.m_mutex);
    // Asserted and not just expected, since front() on an empty vector is undefined.
    ASSERT_FALSE(tokens.passwords.empty());
    EXPECT_EQ(tokens.users.front(), u"updater");
    EXPECT_EQ(tokens.passwords.front(), u"secret");
  }
  // Covers both forms of the password, because "enc:secret" contains the word too.
  EXPECT_EQ(setting.CountContaining("secret"), 0u);
  EXPECT_EQ(internet->Unsubscribe(sink.AsSink()), 0);
}

TEST_F(NetDetectLogicTest, TheUpdaterProfilesRunAsAccountComesFromTheTaskManager) {
  // Ties the global root to one pass of the loop, so a profile added for one case is not found in
  // the next.
  struct Root {
    Root() { bv_oru::SetBelvokRoot(root.Object()); }
    ~Root() { bv_oru::SetBelvokRoot(nullptr); }
    belvok_host::BelvokRoot root;
  };
  const struct {
    const char* name;
    bool bridge;
    bool profile;
    belvok_host::ProfileRunAs run_as;
    const char16_t* user;  // null: the product's own token
  } cases[] = {
      {"an account", true, true, {true, u"updater", u"enc:secret"}, u"updater"},
      {"no account", true, true, {false, u"someone", u"enc:secret"}, nullptr},
      {"no such profile", true, false, {}, nullptr},
      {"no task manager", false, true, {true, u"updater", u"enc:secret"}, nullptr},
  };
  // The account is used only when the bridge is there, the profile exists and its run-as is
  // enabled. In the second case a name and password are present but switched off, so the own token
  // is asked for.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root loaded;
    if (c.profile) {
      belvok_host::TaskProfile updater{.name = "Updater"};
      updater.run_as = c.run_as;
      loaded.root.Profiles().Add(std::move(updater));
    }
    const auto bridge = oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
    setting.locator.Provide(IBelvokBridge::iid, c.bridge ? bridge.get() : nullptr);
    {
      std::lock_guard lock(tokens.m_mutex);
      tokens.users.clear();
      tokens.passwords.clear();
      tokens.own_tokens = 0;
    }
    // Called on the test's own thread, which is why RevertToSelf has to follow before anything
    // else runs here.
    environment->Impersonate();
    ::win32::RevertToSelf();
    std::lock_guard lock(tokens.m_mutex);
    if (c.user != nullptr) {
      EXPECT_EQ(tokens.users, (std::vector<std::u16string>{c.user}));
      EXPECT_EQ(tokens.passwords, (std::vector<std::u16string>{u"secret"}));
      // The account replaces the product's own token; it isn't asked for in addition.
      EXPECT_EQ(tokens.own_tokens, 0u);
    } else {
      EXPECT_TRUE(tokens.users.empty());
      EXPECT_EQ(tokens.own_tokens, 1u);
    }
    // The bridge ends with this pass, so the locator must let go of its pointer first.
    setting.locator.Provide(IBelvokBridge::iid, nullptr);
  }
  EXPECT_EQ(setting.CountContaining("secret"), 0u);
}

TEST_F(NetDetectLogicTest, ResolveProxyAndGetServersAnswerByTheirSources) {
  ProxyQuery query;
  query.url = oru::string8_t("http://h.test/");
  // The results tell the cases apart: 3 for a provider with no proxies, 0 for a proxy found and 1
  // for no provider at all.
  EXPECT_EQ(environment->ResolveProxy(&query), 3);  // an empty list
  ProxyServer entry;
  entry.host = u"proxy.test";
  entry.port = 3128;
  proxies.list.push_back(entry);
  EXPECT_EQ(environment->ResolveProxy(&query), 0);
  EXPECT_EQ(std::string(query.address.c_str()), "proxy.test");
  EXPECT_EQ(query.port, 3128u);
  setting.locator.Provide(IProxyProvider::iid, nullptr);
  // A marker that shows the query is left untouched when there is no provider.
  query.address = oru::string8_t("kept");
  EXPECT_EQ(environment->ResolveProxy(&query), 1);
  EXPECT_EQ(std::string(query.address.c_str()), "kept");

  controller.Set({"http://a.test", "http://b.test"});
  TextList8 servers;
  // Here 1 comes with a filled list, unlike the 1 of ResolveProxy, which comes with nothing
  // resolved.
  EXPECT_EQ(environment->GetServers(&servers), 1);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(std::string(servers[1].c_str()), "http://b.test");
}

TEST_F(NetDetectLogicTest, AServerThatDoesNotSplitIsSkipped) {
  const Loopback open(true);
  // "h.test" has no scheme, so it can't be split into host and port. The detection moves on to the
  // second server, and the state comes from that one.
  controller.Set({"h.test", open.Url()});
  ASSERT_EQ(internet->Subscribe(sink.AsSink()), 0);
  sink.Await(1);
  EXPECT_EQ(sink.States(), (std::vector<uint32_t>{kStateDetected}));
  EXPECT_EQ(setting.CountContaining("Can't extract address from h.test"), 1u);
  EXPECT_EQ(setting.CountContaining("Successful connection to \"127.0.0.1\" is established"), 1u);
  EXPECT_EQ(internet->Unsubscribe(sink.AsSink()), 0);
}

// The host resolver's first address is the one connected to.
TEST_F(NetDetectLogicTest, TheHostResolversAddressIsTheOneConnectedTo) {
  const Loopback open(true);
  ResolverDouble resolver;
  resolver.answer = u"127.0.0.1";
  setting.locator.Provide(IHostResolver::iid, &resolver);
  // The port is real but the name is not, so a connection succeeds only if the double's address
  // takes the place of the name.
  controller.Set({"http://server.test:" + std::to_string(open.port) + "/"});
  ASSERT_EQ(internet->Subscribe(sink.AsSink()), 0);
  sink.Await(1);
  EXPECT_EQ(sink.States(), (std::vector<uint32_t>{kStateDetected}));
  EXPECT_EQ(setting.CountContaining("DnsClient returns 127.0.0.1"), 1u);
  // The trace gives the name from the server's address, although the connection went to 127.0.0.1.
  EXPECT_EQ(setting.CountContaining("Successful connection to \"server.test\" is established"), 1u);
  EXPECT_EQ(internet->Unsubscribe(sink.AsSink()), 0);
  std::lock_guard lock(resolver.m_mutex);
  // The resolver is asked for the bare host, without scheme or port, and just once.
  EXPECT_EQ(resolver.asked, (std::vector<std::u16string>{u"server.test"}));
}

// A name that the name server answers is resolved as the system's resolver
// would, through the host's resolver or the detector's own lookup, and its
// address is the one connected to.
TEST_F(NetDetectLogicTest, ANameTheNameServerAnswersIsTheAddressConnectedTo) {
  const Loopback open(true);
  oru::test::FakeDnsServer server;
  server.Script("server.test", {"127.0.0.1"});
  // Sends name lookups to the fake server while it is in scope; it must not outlive `server`.
  const oru::test::ScopedNameServers servers(server);
  const auto host_resolver = oru_host::HostResolver::Create();
  const struct {
    const char* name;
    bool host_resolver;
    const char* traced;
  } cases[] = {
      {"the host's resolver", true, "DnsClient returns 127.0.0.1"},
      {"the detector's own lookup", false, "Server \"server.test\" has address 127.0.0.1"},
  };
  size_t heard = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a resolver in the locator the detector does its own lookup, so this one line chooses
    // the path.
    setting.locator.Provide(IHostResolver::iid, c.host_resolver ? host_resolver.get() : nullptr);
    controller.Set({"http://server.test:" + std::to_string(open.port) + "/"});
    // A fresh listener in each pass, so that Await(1) can't be met by a state from the pass
    // before.
    InternetSink& listener = others[heard];
    ASSERT_EQ(internet->Subscribe(listener.AsSink()), 0);
    listener.Await(1);
    EXPECT_EQ(listener.States(), (std::vector<uint32_t>{kStateDetected}));
    // The trace runs on through both passes, but each path writes a different text, so the count
    // is 1 in each.
    EXPECT_EQ(setting.CountContaining(c.traced), 1u);
    ASSERT_EQ(internet->Unsubscribe(listener.AsSink()), 0);
    ++heard;
  }
  // One connection for each path, counted over the whole test.
  EXPECT_EQ(setting.CountContaining("Successful connection to \"server.test\" is established"), 2u);
  setting.locator.Provide(IHostResolver::iid, nullptr);
}

// What the detection thread waits for when the stop comes.
enum class Hang { kHostResolver, kOwnLookup, kConnection };

// Runs the same stop test with the fixture once for each kind of wait.
class NetDetectStopTest : public NetDetectLogicTest, public ::testing::WithParamInterface<Hang> {};

// The stop cancels what the detection thread waits for: a lookup that its
// name server never answers, in the host's resolver or the detector's own,
// or a connection that never completes. Nothing of them is reported. Were
// the stop to wait for a time-out, this test would not end: the name
// server's is an hour, and the clock never moves.
TEST_P(NetDetectStopTest, TheStopEndsAHangingLookupOrConnectionAtOnce) {
  const Hang hang = GetParam();
  const Loopback open(true);
  oru::test::FakeDnsServer server;
  // Queries are still received and counted, so the test can await one, but no reply is sent.
  server.SetSilent(true);
  const oru::test::ScopedNameServers servers(server);
  const auto host_resolver = oru_host::HostResolver::Create();
  setting.locator.Provide(IHostResolver::iid, hang == Hang::kHostResolver ? host_resolver.get() : nullptr);
  if (hang == Hang::kConnection) {
    ::win32::SetStalledConnects(true);
    controller.Set({open.Url()});
  } else {
    controller.Set({"http://server.test/"});
  }
  // Taken before the subscription, so that waits already there, such as a timer's, aren't mistaken
  // for the connection's.
  const size_t waiting = clock.PendingWaits();
  ASSERT_EQ(internet->Subscribe(sink.AsSink()), 0);
  if (hang == Hang::kConnection) {
    clock.AwaitPendingWaits(waiting + 1);
  } else {
    // The query has reached the server, so the lookup is under way when the stop comes.
    server.AwaitQueries(1);
  }
  for (oru::IObject* stop_sink : dispatchers[1]->sinks().TakeSnapshot()) {
    static_cast<bl_lib::IProductGoingToStopEvents*>(stop_sink)->OnProductGoingToStop();
  }
  // The stop has returned by now, and the thread must have finished within it, without the clock
  // having moved.
  EXPECT_EQ(setting.CountContaining("DetectionThread finished"), 1u);
  EXPECT_EQ(setting.CountContaining("Finished"), 1u);
  // A cancelled lookup must not be traced as a failed one.
  EXPECT_EQ(setting.CountContaining("Failed to ResolveHost"), 0u);
  EXPECT_EQ(setting.CountContaining("is not resolved"), 0u);
  EXPECT_EQ(setting.CountContaining("Successful connection"), 0u);
  // Written by the detector's own lookup. The connection case has no host resolver either, so it
  // goes this way too and the line appears once.
  EXPECT_EQ(setting.CountContaining("Begin server name"), hang == Hang::kHostResolver ? 0u : 1u);
  // Just the wait for a connection traces this; the two lookups end without it.
  EXPECT_EQ(setting.CountContaining("Terminate event signaled"), hang == Hang::kConnection ? 1u : 0u);
  // An interrupted probe proves neither state, so the listener is told nothing.
  EXPECT_TRUE(sink.States().empty());
  setting.locator.Provide(IHostResolver::iid, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Hangs, NetDetectStopTest,
                         ::testing::Values(Hang::kHostResolver, Hang::kOwnLookup, Hang::kConnection));

TEST(ParseServerUrlTest, HostAndPortOfEachServerForm) {
  // The scheme gives the port when none is written: 21 for ftp, 80 for http. A colon with nothing
  // after it gives 0, and a number too large keeps its low 16 bits, so 70000 becomes 4464. The
  // part before "@" is dropped for ftp but stays in the host for http. Without a scheme the
  // address doesn't split.
  const struct {
    const char* url;
    bool splits;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"ftp://u@h.test/x", true, "h.test", 21},
      {"http://h:8080/a", true, "h", 8080},
      {"http://h", true, "h", 80},
      {"http://h:", true, "h", 0},
      {"http://u@h.test/", true, "u@h.test", 80},
      {"http://h:70000", true, "h", static_cast<uint16_t>(70000 & 0xFFFF)},
      {"h.test", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ServerAddress address;
    EXPECT_EQ(ParseServerUrl(c.url, &address), c.splits);
    // After a failed split the contents of `address` are not checked.
    if (!c.splits) continue;
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
}

}  // namespace
}  // namespace network
