#include "core/logics/periodic_gc_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "oru_host/framework/periodic_gc_components.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

// The VPN connection's state events as the controller hears them.
class StateEventsSource final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<IPeriodicGcHostEventsSubscription>> {
 public:
  // Tells every sink of a change from `previous` to `next`; how many heard.
  uint32_t Signal(uint32_t previous, uint32_t next = vpn::vpn_state::kDisconnected) {
    uint32_t called = 0;
    vpn::VpnConnectionInfo info;
    info.state = next;
    for (oru::IObject* sink : sinks().TakeSnapshot()) {
      static_cast<IPeriodicGcHostEvents*>(sink)->OnStateChanged(previous, info);
      ++called;
    }
    return called;
  }

 protected:
  void DeleteThis() override {}
};

class PeriodicGCControllerTest : public ::testing::Test {
 protected:
  PeriodicGCControllerTest() {
    setting.locator.Provide(IPeriodicGarbageCollector::iid,
                            static_cast<IPeriodicGarbageCollector*>(collector.get()));
    setting.locator.Provide(IPeriodicGcHostEventsSubscription::iid,
                            static_cast<IPeriodicGcHostEventsSubscription*>(&source));
  }
  ~PeriodicGCControllerTest() override { logic.reset(); }

  void Make() {
    logic = oru::objptr_t<PeriodicGCController>(new PeriodicGCController(setting.context));
  }
  size_t CollectorRequests() const {
    size_t n = 0;
    for (const auto& request : setting.locator.Requests()) n += request.iid == IPeriodicGarbageCollector::iid ? 1 : 0;
    return n;
  }

  product_platform::test::LogicTestSetting setting;
  oru::objptr_t<oru_host::PeriodicGarbageCollector> collector = oru_host::PeriodicGarbageCollector::Create();
  StateEventsSource source;
  StateEventsSource* events = &source;
  oru::objptr_t<PeriodicGCController> logic;
};

TEST_F(PeriodicGCControllerTest, TheCollectorIsMadeOnceOnDemandOrWhenTheVpnLeavesConnected) {
  // 's' StartController, a digit: a change from that previous state.
  const struct {
    const char* steps;
    size_t requests;
    bool collector;
  } cases[] = {
      {"ss2", 1, true}, {"1", 0, false}, {"12", 1, true}, {"2s2", 1, true},
      {"s", 1, true},   {"03", 0, false}, {"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    logic.reset();  // a fresh logic per case
    setting.tracer.ClearRecords();
    const size_t before = CollectorRequests();
    Make();
    for (const char* step = c.steps; *step != '\0'; ++step) {
      if (*step == 's') {
        EXPECT_EQ(logic->StartController(), 0);
      } else {
        EXPECT_EQ(events->Signal(static_cast<uint32_t>(*step - '0')), 1u);
      }
    }
    EXPECT_EQ(CollectorRequests() - before, c.requests);
    EXPECT_EQ(logic->HasCollector(), c.collector);
    EXPECT_EQ(setting.CountLine("bl\t[PeriodicGCController]\tCreate periodic garbage collector"), c.requests);
  }
}

TEST_F(PeriodicGCControllerTest, StartControllerTracesAndAnswersTheFailure) {
  setting.locator.Provide(IPeriodicGarbageCollector::iid, nullptr);
  setting.locator.SetMissingResult(static_cast<oru::result_t>(0x8000004C));
  Make();
  EXPECT_EQ(logic->StartController(), static_cast<oru::result_t>(0x8000004C));
  EXPECT_TRUE(setting.HasLine(700, "bl\t[PeriodicGCController]\tStart controller"));
  EXPECT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_FALSE(logic->HasCollector());
  vpn::VpnConnectionInfo reconnecting;
  reconnecting.state = vpn::vpn_state::kReconnecting;
  const vpn::VpnConnectionState connected = vpn::vpn_state::kConnected;
  EXPECT_EQ(logic->OnStateChanged(connected, reconnecting), 0) << "the event is answered 0 all the same";
  EXPECT_EQ(setting.Lines(300).size(), 2u);
  EXPECT_EQ(logic->OnConnectionInitiated(vpn::VpnConnectRequest{}), 0);
  EXPECT_EQ(logic->OnConnectionAttemptStarted(vpn::VpnConnectionAttempt{}), 0);

  // Once the host has one, the next request makes it.
  setting.locator.Provide(IPeriodicGarbageCollector::iid, static_cast<IPeriodicGarbageCollector*>(collector.get()));
  EXPECT_EQ(logic->StartController(), 0);
  EXPECT_TRUE(logic->HasCollector());
  logic.reset();
  EXPECT_EQ(collector->AddRef(), 2u) << "the collector goes with the logic";
  collector->Release();
}

TEST_F(PeriodicGCControllerTest, WithoutTheHostsSubscriptionTheLogicLivesOn) {
  setting.locator.Provide(IPeriodicGcHostEventsSubscription::iid, nullptr);
  Make();
  EXPECT_EQ(setting.CountContaining("Failed to subscribe events iid:"), 1u);
  EXPECT_EQ(events->Signal(2), 0u);
  EXPECT_EQ(logic->StartController(), 0);
}

TEST_F(PeriodicGCControllerTest, TheLogicsSinkLeavesTheHostWithTheLogic) {
  Make();
  EXPECT_EQ(events->Signal(1), 1u);
  void* raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(IPeriodicGcController::iid, &raw), 0);
  static_cast<IPeriodicGcController*>(raw)->Release();
  logic.reset();
  EXPECT_EQ(events->Signal(2), 0u);
}

TEST(PeriodicGCControllerRegistrationTest, PublishesTheControllerAndReceivesTheHostsEvent) {
  const LogicRegistration& r = kPeriodicGCControllerRegistration;
  EXPECT_EQ(r.clsid, 0x20D5DFADu);
  ASSERT_NE(r.publishedInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0x5E74101D}));
  ASSERT_NE(r.receivedEvents, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.receivedEvents), (bl_test::Ids{0x585F1A7D}));
  EXPECT_EQ(IPeriodicGcHostEventsSubscription::iid, 0xCCDE9DD5u);
}

}  // namespace
}  // namespace bl_lib
