/*
 * Checks the logic that kDnxNetworkSettingsNotificationRegistration creates, using a settings
 * source, a power source and a client that the fixture puts into the locator. Make() builds the
 * logic, Stored() and PowerSource::Fire() feed it events, and the results are read from
 * ClientDouble::calls and the trace. The locator is filled before Make(); a test that swaps an
 * entry does so either before creation or between events.
 */
#include "statistics/dnx_network_settings_notification.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/framework/fire_event.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "oru_host/ui_transport/tm_event_sources.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"

namespace dnx {
namespace {

constexpr const char* kPrefix = "bl\t[DnxNetworkSettingsNotification]\t";

class PowerSource final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<bl_lib::IPowerEventsSubscription>> {
 public:
  // `leaving` refers to power save: true sends OnSystemWakedUp, false sends OnSystemSuspending.
  void Fire(bool leaving) {
    for (oru::IObject* sink : sinks().TakeSnapshot()) {
      auto* events = static_cast<bl_lib::IPowerEvents*>(sink);
      leaving ? events->OnSystemWakedUp() : events->OnSystemSuspending();
    }
  }
  uint32_t SinkCount() const { return sinks().TakeSnapshot().size(); }

 protected:
  void DeleteThis() override {}
};

class ClientDouble final : public oru::UncountedObjectImpl<IDnxNetworkNotification> {
 public:
  oru::result_t Notify() override {
    ++calls;
    return oru::sOk;
  }
  std::atomic<int> calls{0};

 protected:
  void DeleteThis() override {}
};

class DnxNetworkSettingsNotificationTest : public ::testing::Test {
 protected:
  DnxNetworkSettingsNotificationTest() {
    setting.locator.Provide(ISettingsChangeSource::iid, static_cast<ISettingsChangeSource*>(sources.get()));
    setting.locator.Provide(bl_lib::IPowerEventsSubscription::iid, &power);
    setting.locator.Provide(IDnxNetworkNotification::iid, &client);
  }
  // Drops the logic before the members are destroyed, so it unsubscribes while `sources` and
  // `power` still exist.
  ~DnxNetworkSettingsNotificationTest() override { logic.reset(); }

  void Make() {
    product_platform::ILogic* made = nullptr;
    kDnxNetworkSettingsNotificationRegistration.creator(&made, setting.context);
    // Reached only if the creator did not throw, so after a failed creation `logic` stays empty.
    logic.attach(made);
  }
  void Stored(const char16_t* provider) {
    const oru::anydescrptr_holder_t<> holder;
    sources->FireServiceSettingsChanged(provider, holder);
  }
  size_t Count(const std::string& text) const { return setting.CountLine(kPrefix + text); }

  product_platform::test::LogicTestSetting setting;
  oru::objptr_t<oru_host::TmEventSources> sources = oru_host::TmEventSources::Create();
  PowerSource power;
  ClientDouble client;
  oru::objptr_t<product_platform::ILogic> logic;
};

TEST_F(DnxNetworkSettingsNotificationTest, TheRegistrationAndTheSubscriptions) {
  const auto& r = kDnxNetworkSettingsNotificationRegistration;
  EXPECT_EQ(r.clsid, 0xFFF824B3u);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_EQ(r.publishedInterfaces, nullptr);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.receivedEvents), bl_test::Ids{0x838A16D3, 0x74E98FB3}));
  EXPECT_EQ(r.displayName, nullptr);
  Make();
  EXPECT_EQ(sources->ServiceSettingsSinks(), 1u);
  EXPECT_EQ(power.SinkCount(), 1u);
  logic.reset();
  EXPECT_EQ(sources->ServiceSettingsSinks(), 0u);
  EXPECT_EQ(power.SinkCount(), 0u);
}

TEST_F(DnxNetworkSettingsNotificationTest, AStoredProxyChangeNotifiesOnce) {
  Make();
  Stored(u"bl.ProxySettingsProvider");
  EXPECT_EQ(client.calls.load(), 1);
  EXPECT_EQ(Count("Proxy settings changed"), 1u);
  EXPECT_EQ(Count("Perform Dnx notification"), 1u);
  // A change stored by another provider must leave the count at 1.
  Stored(u"bl.VpnClientLogic");
  EXPECT_EQ(client.calls.load(), 1);
  Stored(u"bl.ProxySettingsProvider");
  EXPECT_EQ(client.calls.load(), 2) << "nothing is merged";
}

TEST_F(DnxNetworkSettingsNotificationTest, LeavingPowerSaveNotifiesEnteringDoesNot) {
  Make();
  power.Fire(false);
  EXPECT_EQ(client.calls.load(), 0);
  power.Fire(true);
  EXPECT_EQ(client.calls.load(), 1);
  EXPECT_EQ(Count("Perform Dnx notification"), 1u);
  EXPECT_EQ(Count("Proxy settings changed"), 0u);
}

TEST_F(DnxNetworkSettingsNotificationTest, WithoutTheSettingsSourceThereIsNoLogic) {
  setting.locator.Provide(ISettingsChangeSource::iid, nullptr);
  try {
    Make();
    ADD_FAILURE() << "made";
  } catch (const oru::CheckResultFailedException& e) {
    // The expected value is a source line number, so moving the check that throws changes it even
    // if the behaviour stays the same.
    EXPECT_EQ(e.line(), 26u);
  }
  EXPECT_FALSE(logic);
}

TEST_F(DnxNetworkSettingsNotificationTest, AClientWithoutTheNoticeFailsThatEventOnly) {
  Make();
  // The client is swapped after Make() and the swap takes effect, so the logic looks it up when an
  // event arrives and does not rely on the one present at creation. The failed event is traced,
  // not thrown out of Fire(), and the next event works once the client is back.
  setting.locator.Provide(IDnxNetworkNotification::iid, nullptr);
  power.Fire(true);
  size_t traced = 0;
  for (const std::string& line : setting.tracer.Texts()) {
    // Adds 1 for a line that holds both texts and 0 otherwise; the failed event must leave exactly
    // one such line.
    traced += line.find("dnx_network_settings_notification") != std::string::npos &&
              line.find("75") != std::string::npos;
  }
  EXPECT_EQ(traced, 1u);
  setting.locator.Provide(IDnxNetworkNotification::iid, &client);
  power.Fire(true);
  EXPECT_EQ(client.calls.load(), 1);
}

}  // namespace
}  // namespace dnx
