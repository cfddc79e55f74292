#include "network/wifi_notification_publisher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doubles/logic_test_core.h"
#include "edition/public/user_activity_balloons.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"

namespace network {
namespace {

std::string Narrow(const oru::string16_t& text) { return std::string(text.begin(), text.end()); }

// The product event publisher: keeps every balloon and answers a chosen result.
class BalloonsDouble final : public oru::UncountedObjectImpl<IUserActivityBalloons> {
 public:
  struct Published {
    uint32_t event;
    oru::anydescrptr_holder_t<> payload;
    uint32_t display_type;
    std::string tag;
  };
  oru::result_t PublishBalloon(uint32_t event, const oru::anydescrptr_holder_t<>& payload, uint32_t display_type,
                               const oru::string8_t& tag) override {
    published.push_back({event, payload, display_type, std::string(tag.c_str())});
    return answer;
  }
  oru::result_t RemoveBalloons(const oru::string8_t&) override { return 0; }

  std::vector<Published> published;
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

class WifiNotificationPublisherTest : public ::testing::Test {
 protected:
  WifiNotificationPublisherTest() { setting.locator.Provide(IUserActivityBalloons::iid, &balloons); }

  oru::objptr_t<WifiNotificationPublisher> Publisher() { return WifiNotificationPublisher::Create(&setting.locator); }
  bool Traced(const std::string& text) const {
    return setting.HasLine(700, "[vpn.wifi_protection.notifications]\t" + text);
  }

  product_platform::test::LogicTestSetting setting;
  BalloonsDouble balloons;
};

TEST_F(WifiNotificationPublisherTest, EachNoticeIsOneEventWithItsPayloadAndTag) {
  struct Case {
    const char* name;
    std::function<void(IWifiNotificationPublisher&)> notify;
    uint32_t event;
    uint32_t serid;
    const char* tag;
    const char* trace;
    std::function<void(const oru::anydescrptr_holder_t<>&)> check;
  };
  const size_t live_before = setting.allocator.LiveBlocks();
  const oru::string16_t ssid(u"CafeNet");
  const oru::string8_t region("nl");
  const Case cases[] = {
      {"insecure network", [&](IWifiNotificationPublisher& p) { p.NotifyInsecureNetworkConnected(ssid); }, 0x30065,
       0x973FED8A, "InsecureWiFi", "Notify insecure Wi-Fi network [CafeNet] connected",
       [](const oru::anydescrptr_holder_t<>& payload) {
         const auto* value = payload.get<InsecureNetworkConnectedPayload>();
         ASSERT_NE(value, nullptr);
         EXPECT_EQ(value->first, 1u);
         EXPECT_EQ(value->second, 0u);
         EXPECT_FALSE(value->optionalValue.has_value);
         EXPECT_EQ(Narrow(value->ssid), "CafeNet");
       }},
      {"established on insecure",
       [&](IWifiNotificationPublisher& p) {
         p.NotifyVpnEstablishedOnInsecureNetwork(ssid, region, wifi_weakness::kWpsAvailable);
       },
       0x400C9, 0x0B0AF8D8, "VpnConnection", "Notify VPN established on insecure Wi-Fi connected on [nl]",
       [](const oru::anydescrptr_holder_t<>& payload) {
         const auto* value = payload.get<VpnEstablishedOnInsecureNetworkPayload>();
         ASSERT_NE(value, nullptr);
         EXPECT_EQ(Narrow(value->ssid), "CafeNet");
         EXPECT_EQ(std::string(value->region.c_str()), "nl");
         EXPECT_EQ(value->weakness, wifi_weakness::kWpsAvailable);
       }},
      {"established on insecure, optimal region",
       [&](IWifiNotificationPublisher& p) {
         p.NotifyVpnEstablishedOnInsecureNetwork(ssid, oru::string8_t(), wifi_weakness::kNoPassword);
       },
       0x400C9, 0x0B0AF8D8, "VpnConnection", "Notify VPN established on insecure Wi-Fi connected on []",
       [](const oru::anydescrptr_holder_t<>& payload) {
         const auto* value = payload.get<VpnEstablishedOnInsecureNetworkPayload>();
         ASSERT_NE(value, nullptr);
         EXPECT_TRUE(value->region.empty());
         EXPECT_EQ(value->weakness, wifi_weakness::kNoPassword);
       }},
      {"established on user defined",
       [&](IWifiNotificationPublisher& p) { p.NotifyVpnEstablishedOnUserDefinedNetwork(ssid, region); }, 0x400DC,
       0x5D6FCC62, "VpnConnection", "Notify VPN established on user defined Wi-Fi connected on [nl]",
       [](const oru::anydescrptr_holder_t<>& payload) {
         const auto* value = payload.get<VpnEstablishedOnUserDefinedNetworkPayload>();
         ASSERT_NE(value, nullptr);
         EXPECT_EQ(Narrow(value->ssid), "CafeNet");
         EXPECT_EQ(std::string(value->region.c_str()), "nl");
       }},
      {"impossible", [&](IWifiNotificationPublisher& p) { p.NotifyVpnImpossible(ssid); }, 0x300CC, 0xE5E678FF,
       "VpnConnection", "Notify impossibility vpn connection",
       [](const oru::anydescrptr_holder_t<>& payload) {
         const auto* value = payload.get<VpnImpossiblePayload>();
         ASSERT_NE(value, nullptr);
         EXPECT_EQ(Narrow(value->ssid), "CafeNet");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    balloons.published.clear();
    setting.tracer.ClearRecords();
    c.notify(*Publisher());
    EXPECT_TRUE(Traced(c.trace));
    ASSERT_EQ(balloons.published.size(), 1u);
    const BalloonsDouble::Published& published = balloons.published[0];
    EXPECT_EQ(published.event, c.event);
    ASSERT_NE(published.payload.descriptor(), nullptr);
    EXPECT_EQ(published.payload.descriptor()->serid, c.serid);
    EXPECT_EQ(published.display_type, 1u);
    EXPECT_EQ(published.tag, c.tag);
    c.check(published.payload);
  }
  balloons.published.clear();
  EXPECT_EQ(setting.allocator.LiveBlocks(), live_before);
}

TEST_F(WifiNotificationPublisherTest, AFailedPublishOrAMissingPublisherReachesTheCaller) {
  balloons.answer = static_cast<oru::result_t>(0x80000043);
  try {
    Publisher()->NotifyVpnImpossible(oru::string16_t(u"CafeNet"));
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000043));
  }
  // A positive answer is no failure.
  balloons.answer = 1;
  EXPECT_NO_THROW(Publisher()->NotifyInsecureNetworkConnected(oru::string16_t(u"CafeNet")));

  setting.locator.Provide(IUserActivityBalloons::iid, nullptr);
  EXPECT_THROW(Publisher()->NotifyInsecureNetworkConnected(oru::string16_t(u"CafeNet")), oru::GetInterfaceException);
}

TEST_F(WifiNotificationPublisherTest, AnswersItsOwnInterfaceIds) {
  const oru::objptr_t<WifiNotificationPublisher> publisher = Publisher();
  for (const oru::iid_t id : {0u, 0x291DCD69u}) {
    void* out = nullptr;
    ASSERT_EQ(publisher->QueryInterface(id, &out), 0);
    EXPECT_EQ(out, static_cast<IWifiNotificationPublisher*>(publisher.get()));
    static_cast<oru::IObject*>(out)->Release();
  }
  void* out = &balloons;
  EXPECT_EQ(publisher->QueryInterface(0x0A19E8B6, &out), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace network
