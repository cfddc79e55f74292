#include "network/wlan_connection_statistics_sender.h"

#include <gtest/gtest.h>

#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "runtime/objptr.h"

namespace network {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;

class WlanConnectionStatisticsSenderTest : public ::testing::Test {
 protected:
  WlanConnectionStatisticsSenderTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    product_platform::ILogic* made = nullptr;
    CreateWlanConnectionStatisticsSender(&made, setting.context);
    logic = static_cast<WlanConnectionStatisticsSender*>(made);
  }
  ~WlanConnectionStatisticsSenderTest() override {
    pool.DropAll();
    logic->Release();
  }

  LogicTestSetting setting;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  EventBus bus{setting.locator,
               {bl_lib::IDelayedStartupEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
                bl_lib::IProductStartedEvents::iid}};
  WlanConnectionStatisticsSender* logic = nullptr;
};

TEST_F(WlanConnectionStatisticsSenderTest, TheRecordAndTheThreeLifeCycleSinks) {
  const auto& r = kWlanConnectionStatisticsSenderRegistration;
  EXPECT_EQ(r.clsid, 0xC1D19E72u);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_EQ(r.optionalInterfaces, nullptr);
  EXPECT_EQ(r.exclusiveInterfaces, nullptr);
  EXPECT_EQ(r.publishedInterfaces[0], 0x12FF38C7u);
  EXPECT_EQ(r.publishedInterfaces[1], 0xBB52558Bu);
  EXPECT_EQ(r.publishedInterfaces[2], 0u);
  const uint32_t used[] = {0x8B9E5DF9, 0x585F1A7D, 0xF9CE18B3, 0x0CD9D143, 0};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(r.receivedEvents[i], used[i]) << i;
  const uint32_t subscribed[] = {0xBD759B4F, 0x3483E482, 0xCDFA4100, 0};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r.subscribedEvents[i], subscribed[i]) << i;
  for (oru::iid_t events : {0xBD759B4Fu, 0x3483E482u, 0xCDFA4100u}) EXPECT_EQ(bus.Sinks(events), 1u) << events;
}

TEST_F(WlanConnectionStatisticsSenderTest, EachSwitchIsFoundByItsIdAndStoresWhatItIsGiven) {
  EXPECT_EQ(logic->VpnInfoSwitch(), 1u) << "the VPN part is off until configured";
  EXPECT_EQ(logic->SendingSwitch(), 0u);

  void* raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(0x12FF38C7, &raw), 0);
  oru::objptr_t<IWlanStatisticsSettings> vpn_info(static_cast<IWlanStatisticsSettings*>(raw));
  raw = nullptr;
  ASSERT_EQ(logic->QueryInterface(0xBB52558B, &raw), 0);
  oru::objptr_t<IWlanStatisticsSendSwitch> sending(static_cast<IWlanStatisticsSendSwitch*>(raw));

  const uint32_t zero = 0;
  const uint32_t seven = 7;
  EXPECT_EQ(vpn_info->SetValue(&zero), 0);
  EXPECT_EQ(sending->SetValue(&seven), 0);
  EXPECT_EQ(logic->VpnInfoSwitch(), 0u);
  EXPECT_EQ(logic->SendingSwitch(), 7u) << "one switch does not set the other";

  raw = &raw;
  EXPECT_EQ(logic->QueryInterface(0x12345678, &raw), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(raw, nullptr);
}

}  // namespace
}  // namespace network
