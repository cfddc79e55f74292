/*
 * Drives the connection notifications logic and the internal errors dispatcher through test
 * doubles. Connection and leak prevention events are fired by hand; the logic answers by
 * withdrawing, queuing or publishing balloons, and the queue and publisher doubles write these
 * calls to one journal, which keeps their relative order. Heard() takes the journal's lines, so
 * each check sees what happened since the previous one. The dispatcher test uses a fake thread
 * pool instead, so errors reach the sinks only when the test runs the pool.
 */
#include "vpn/vpn_connection_notifications.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/service_manager_double.h"
#include "doubles/vpn_doubles.h"
#include "vpn/public/vpn_client_settings.h"

namespace vpn {
namespace {

using product_platform::test::LogicTestSetting;
using test::Text;

// Walks the linked list of published descriptors, passing over nodes that have no descriptor, and
// returns null when the id is not published.
const oru::SerObjDescriptor* Published(oru::types::serid_t serid) {
  for (const auto* p = oru::FirstPublishedDescriptor(); p != nullptr; p = p->next()) {
    if (p->descriptor() != nullptr && p->descriptor()->serid == serid) return p->descriptor();
  }
  return nullptr;
}

// A withdrawal leaves these two lines in this order, the published balloons first and then the
// queued ones, both picked by the tag.
const std::string kWithdrawn[] = {"remove-published VpnConnection", "remove-queued VpnConnection"};
// The second hex value is the payload's serialization id, one of those TheRegistrations looks up
// among the published descriptors.
const std::string kEstablished = "add 0x400CE 0xE8DC6A79 1 VpnConnection 604800000 2";
const std::string kDisabled = "add 0x400D5 0x79696225 1 VpnConnection 604800000 2";

class PreventionSource final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<ITrafficLeakPreventionStateSubscription>> {
 public:
  void Fire(bool active) {
    for (oru::IObject* sink : sinks().TakeSnapshot()) {
      // Sinks are kept as plain IObject pointers, so the cast holds only if the subscriber passed
      // its ITrafficLeakPreventionStateEvents interface.
      static_cast<ITrafficLeakPreventionStateEvents*>(sink)->OnTrafficLeakPreventionStateChanged(active);
    }
  }
  uint32_t SinkCount() const { return sinks().TakeSnapshot().size(); }

 protected:
  // The source is a member of the fixture and must not be deleted through its interface.
  void DeleteThis() override {}
};

VpnConnectionInfo Info(VpnConnectionState state, VpnStateReason reason, VpnActionReason action, bool was_connected,
                       const char* region = "de", bool optimal = false) {
  VpnConnectionInfo info;
  info.state = state;
  info.stateReason = reason;
  info.actionReason = action;
  info.stateWasConnected = was_connected;
  info.region = region;
  info.optimalRegion = optimal;
  return info;
}

// Builds the logic on the doubles and stops it before they go. Each source and service is provided
// before AcquireDependencies, after which the logic is already subscribed, so a test can fire
// events at once.
class VpnConnectionNotificationsTest : public ::testing::Test {
 protected:
  VpnConnectionNotificationsTest() {
    // The one connection double is both the event source, found through the locator, and the
    // connection itself, found through the core. The casts choose the base pointer that matches
    // each interface id.
    setting.locator.Provide(IVpnConnectionStateSubscription::iid,
                            static_cast<IVpnConnectionStateSubscription*>(&connection));
    setting.locator.Provide(ITrafficLeakPreventionStateSubscription::iid,
                            static_cast<ITrafficLeakPreventionStateSubscription*>(&prevention));
    setting.locator.Provide(IServiceManager::iid, &manager);
    // The manager gets the address of the record, so a test can change `stored` later and the
    // logic meets the new value at its next read.
    manager.PutNamed(kVpnClientLogicServiceName, &stored);
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &queue);
    setting.core.Provide(IUserActivityBalloons::iid, &publisher);
    setting.core.Provide(IVpnConnection::iid, static_cast<IVpnConnection*>(&connection));
    logic = oru::objptr_t<VpnConnectionNotifications>(new VpnConnectionNotifications(setting.context));
    logic->AcquireDependencies();
  }
  ~VpnConnectionNotificationsTest() override {
    // The logic is stopped and released here, while the sources, the queue and the settings it
    // works with are still alive.
    logic->OnStop();
    logic.reset();
  }

  std::vector<std::string> Heard() { return journal.Take(); }
  // Expected lines of a withdrawal followed by what comes after it: Withdrawn({kDisabled}) gives
  // the two removals and then the added balloon, three lines in all.
  static std::vector<std::string> Withdrawn(std::vector<std::string> then = {}) {
    std::vector<std::string> lines(std::begin(kWithdrawn), std::end(kWithdrawn));
    lines.insert(lines.end(), then.begin(), then.end());
    return lines;
  }

  LogicTestSetting setting;
  // The journal is declared before the queue and the publisher because both are constructed from
  // it.
  test::NotificationJournal journal;
  test::BalloonQueueDouble queue{journal};
  test::PublisherDouble publisher{journal};
  test::VpnConnectionDouble connection;
  PreventionSource prevention;
  oru::test::ServiceManagerDouble manager;
  VpnClientSettings stored;
  oru::objptr_t<VpnConnectionNotifications> logic;
};

TEST_F(VpnConnectionNotificationsTest, TheRegistrations) {
  const auto& r = kVpnConnectionNotificationsRegistration;
  EXPECT_EQ(r.clsid, 0x0AB1D661u);
  // Only the beginning of each id list is compared, so further ids may follow the expected ones.
  EXPECT_TRUE(
      bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0x3B24E030, 0xA3C67580, 0x877F2E8E}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.receivedEvents), bl_test::Ids{0x585F1A7D, 0xD2E16170}));
  EXPECT_EQ(r.displayName, nullptr);
  const auto& d = kInternalErrorsEventDispatcherRegistration;
  EXPECT_EQ(d.clsid, 0x471DC1B9u);
  EXPECT_EQ(d.requiredInterfaces, nullptr);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(d.publishedInterfaces), bl_test::Ids{0x38FD5E63, 0xB321E141}));
  // One sink per source: a second subscription would make the logic handle each event twice.
  EXPECT_EQ(connection.SinkCount(), 1u);
  EXPECT_EQ(prevention.SinkCount(), 1u);
  for (const oru::types::serid_t serid : {0xE8DC6A79u, 0x79696225u, 0x2CDC9CC9u, 0xC2A6AEA8u, 0xA72E15D1u}) {
    EXPECT_NE(Published(serid), nullptr) << std::hex << serid;
  }
  // Ties the id to the payload type that later tests read from the notifications carrying it.
  EXPECT_EQ(sizeof(VpnCannotEstablishPayload), Published(0xA72E15D1)->size);
}

TEST_F(VpnConnectionNotificationsTest, AUserConnectionWithdrawsTheWaitingBalloonsThenQueuesTheNewOne) {
  // The first argument is the state being left, while the info carries the new one, as the trace
  // "from Connecting to Connected" shows. The removal has to come before the add: the new balloon
  // has the same tag and would otherwise be withdrawn with the old ones.
  connection.Fire(vpn_state::kConnecting, Info(vpn_state::kConnected, 0, vpn_action_reason::kClientRequest, false));
  EXPECT_EQ(Heard(), Withdrawn({kEstablished}));
  EXPECT_TRUE(test::Traced(setting, 700, "Revoke all balloons with 'VpnConnection' tag"));
  EXPECT_TRUE(test::Traced(setting, 700, "Notify vpn connection established"));
  EXPECT_TRUE(test::Traced(setting, 700, "Connection state changed from Connecting to Connected reason ClientRequest"));
  const auto balloons = queue.Balloons();
  ASSERT_EQ(balloons.size(), 1u);
  const auto* payload = balloons[0].payload.get<VpnConnectionEstablishedPayload>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(Text(payload->region), "de");
  EXPECT_EQ(balloons[0].settingsKey, -16);
  EXPECT_EQ(balloons[0].settingsValue, 0u);
}

// Losing the connection publishes a notification directly and withdraws nothing. The return to
// Connected withdraws the waiting balloons and queues the established one, even though the info
// says the connection had been up before.
TEST_F(VpnConnectionNotificationsTest, ALostConnectionIsClosedThenEstablishedAgain) {
  connection.Fire(vpn_state::kConnected,
                  Info(vpn_state::kReconnecting, vpn_state_reason::kNetworkError, vpn_action_reason::kClientRequest, true));
  EXPECT_EQ(Heard(), (std::vector<std::string>{"publish 0x300CF 0xC2A6AEA8 1 VpnConnection"}));
  connection.Fire(vpn_state::kReconnecting,
                  Info(vpn_state::kConnected, vpn_state_reason::kNetworkError, vpn_action_reason::kRestoreConnection, true));
  EXPECT_EQ(Heard(), Withdrawn({kEstablished}));
}

// Each row fires from Connecting, whatever its history. The second and third rows differ only in
// the was-connected flag, yet the second is silent and the third withdraws and queues a balloon,
// so the flag decides and not the state being left. The action reason matters too: with 1 in place
// of 2, a disconnect after being connected only withdraws.
TEST_F(VpnConnectionNotificationsTest, EndingsAndTheirNotifications) {
  const struct {
    const char* what;
    VpnConnectionInfo info;
    std::vector<std::string> heard;
  } cases[] = {
      {"failure before connected",
       Info(vpn_state::kDisconnected, vpn_state_reason::kServiceError, 4, false, "us", true),
       {"publish 0x300D0 0xA72E15D1 1 VpnConnection"}},
      {"the user's own stop before connected", Info(vpn_state::kDisconnected, vpn_state_reason::kClientRequest, 2, false), {}},
      {"the user's disconnect", Info(vpn_state::kDisconnected, vpn_state_reason::kClientRequest, 2, true),
       Withdrawn({kDisabled})},
      {"an explicit disconnect", Info(vpn_state::kDisconnected, vpn_state_reason::kClientRequest, 1, true), Withdrawn()},
      {"a Wi-Fi autostart", Info(vpn_state::kConnected, 0, vpn_action_reason::kAutostartOnInsecureWiFiNetwork, false),
       Withdrawn()},
      {"connecting", Info(vpn_state::kConnecting, 0, 2, false), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connection.Fire(vpn_state::kConnecting, c.info);
    EXPECT_EQ(Heard(), c.heard);
  }
  // Payloads remain available after Heard() has taken the lines, so the first one still belongs to
  // the first row, the service error.
  const auto payloads = journal.Payloads();
  ASSERT_GE(payloads.size(), 1u);
  const auto* failure = payloads[0].get<VpnCannotEstablishPayload>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->reason, vpn_state_reason::kServiceError);
  // The row passed region "us" together with the optimal flag; the flag wins and the payload's
  // region stays empty.
  EXPECT_TRUE(failure->region.empty()) << "an optimal connection carries no region";
  EXPECT_EQ(setting.CountContaining("Notify vpn connection cannot establish"), 1u);
}

// The setting is read again for each event, since changing it between two events changes the
// outcome. It governs only the new balloon: the old ones are withdrawn either way.
TEST_F(VpnConnectionNotificationsTest, AStartUpConnectionIsAnnouncedOnlyWhenAsked) {
  for (const bool notify : {true, false}) {
    SCOPED_TRACE(notify);
    stored.startupConnection.notify = notify;
    connection.Fire(vpn_state::kConnecting, Info(vpn_state::kConnected, 0, vpn_action_reason::kAtStartup, false));
    EXPECT_EQ(Heard(), notify ? Withdrawn({kEstablished}) : Withdrawn());
  }
}

// A connecting event is silent by itself, as the table of endings shows, but publishes a
// notification when the engine has a message. The payload type is the one used for a failed
// connection, with reason kEndOfLife although the event carried reason 0.
TEST_F(VpnConnectionNotificationsTest, TheEnginesMessageAndSuspendedTraffic) {
  connection.SetMessage("service says no");
  connection.Fire(vpn_state::kConnecting, Info(vpn_state::kConnecting, 0, 2, false, "fr"));
  EXPECT_EQ(Heard(), (std::vector<std::string>{"publish 0x300D6 0xA72E15D1 1 VpnConnection"}));
  const auto payloads = journal.Payloads();
  ASSERT_FALSE(payloads.empty());
  const auto* message = payloads.back().get<VpnCannotEstablishPayload>();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->reason, vpn_state_reason::kEndOfLife);
  EXPECT_EQ(Text(message->region), "fr");
  // As a signed result this value is negative, which marks a failure. The event that follows is
  // the same as before, so the silence comes from the failed read.
  connection.message_result = static_cast<oru::result_t>(0x80000046);
  connection.Fire(vpn_state::kConnecting, Info(vpn_state::kConnecting, 0, 2, false, "fr"));
  EXPECT_TRUE(Heard().empty()) << "a failing message read skips the message";

  // Only the start of the suspension queues a balloon, and it does so without withdrawing others;
  // the end neither adds nor removes one.
  prevention.Fire(true);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"add 0x300E0 0x2CDC9CC9 0 VpnConnection 604800000 2"}));
  prevention.Fire(false);
  EXPECT_TRUE(Heard().empty());
  EXPECT_TRUE(test::Traced(setting, 700, "Notify internet traffic suspended"));
}

// --- the internal errors ---

class ErrorSink final : public oru::UncountedObjectImpl<IInternalErrorsEvents> {
 public:
  ErrorSink(std::vector<std::string>& heard, std::mutex& mutex, const char* name)
      : m_heard(heard), m_mutex(mutex), m_name(name) {}
  oru::result_t OnErrorOccurred(uint32_t component, oru::result_t result, const oru::string8_t& text) override {
    std::lock_guard lock(m_mutex);
    m_heard.push_back(std::string(m_name) + " " + std::to_string(component) + " " + test::Hex(static_cast<uint32_t>(result)) +
                      " " + Text(text));
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::vector<std::string>& m_heard;
  std::mutex& m_mutex;
  const char* m_name;
};

TEST(InternalErrorsEventDispatcherTest, ErrorsReachEachSinkInOrderAsynchronously) {
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  LogicTestSetting setting;
  // The factory must be in the locator before ThreadPoolImpl::Create, which is given that locator
  // to build the pool around the fake one.
  setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
  setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
  oru::objptr_t<InternalErrorsEventDispatcher> dispatcher(new InternalErrorsEventDispatcher(setting.context));
  std::mutex mutex;
  std::vector<std::string> heard;
  ErrorSink first(heard, mutex, "first");
  ErrorSink second(heard, mutex, "second");
  IInternalErrorsSubscription* subscription = dispatcher.get();
  ASSERT_EQ(subscription->Subscribe(static_cast<IInternalErrorsEvents*>(&first)), 0);
  ASSERT_EQ(subscription->Subscribe(static_cast<IInternalErrorsEvents*>(&second)), 0);
  IInternalErrors* errors = dispatcher.get();

  EXPECT_EQ(errors->SendError(2, static_cast<oru::result_t>(0x80000051), oru::string8_t("x")), 0);
  EXPECT_TRUE(test::Traced(setting, 700, "SendError: component = Regions, rc = 0x80000051, optionalParam:x"));
  // The trace is already written while no sink has been called: SendError logs at once and leaves
  // the delivery to the pool.
  EXPECT_TRUE(heard.empty()) << "asynchronously";
  pool.RunAll();
  EXPECT_EQ(heard, (std::vector<std::string>{"first 2 0x80000051 x", "second 2 0x80000051 x"}));

  // Component 3 has a name, while 0 and 7 fall back to "Undefined"; a result of 0 is logged like
  // an error code.
  const struct {
    uint32_t component;
    const char* name;
  } names[] = {{3, "VpnConnection"}, {7, "Undefined"}, {0, "Undefined"}};
  for (const auto& n : names) {
    errors->SendError(n.component, 0, oru::string8_t("y"));
    EXPECT_TRUE(test::Traced(setting, 700, std::string("SendError: component = ") + n.name + ", rc = 0x00000000, optionalParam:y"));
  }
  // Delivers and discards the three errors above, so that whatever is heard later could only come
  // from the call made while stopping.
  pool.RunAll();
  heard.clear();

  // While the core is stopping, SendError still returns 0 but drops the error. Running the pool
  // before the check shows that no delivery was left waiting.
  setting.core.SetStopping(true);
  EXPECT_EQ(errors->SendError(2, 1, oru::string8_t("z")), 0);
  EXPECT_TRUE(test::Traced(setting, 700, "Stopping and skip sending"));
  pool.RunAll();
  EXPECT_TRUE(heard.empty());

  // The sinks are uncounted locals, so a subscription cannot keep them alive and they are removed
  // first. The dispatcher is then stopped and released before the core gives up its pool, and
  // tasks still queued are dropped last.
  subscription->Unsubscribe(static_cast<IInternalErrorsEvents*>(&first));
  subscription->Unsubscribe(static_cast<IInternalErrorsEvents*>(&second));
  dispatcher->OnStop();
  dispatcher.reset();
  setting.core.SetThreadPool(nullptr);
  pool.DropAll();
}

}  // namespace
}  // namespace vpn
