/*
 * Checks the client host as a registered component, found in the locator by id, and as a
 * standalone object. In the second case the test changes state through the concrete class and
 * observes it through the interfaces, with a sink that turns segment switches into short strings.
 */
#include "oru_host/network/dnx_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oru_host/framework/life_cycle_components.h"
#include "runtime/interface_helpers.h"

namespace oru_host {
namespace {

class SwitchSink final : public oru::UncountedObjectImpl<dnx::IDnxSegmentEvents> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t OnSegmentSwitched(const dnx::DnxSegmentSwitch& change) override {
    // Gives the name plus `+` or `-` for the notification flag, or `none` for no segment. A switch
    // from nothing to {"ru", true} is heard as `none>ru+`.
    const auto text = [](const std::optional<dnx::DnxSegmentDescription>& d) {
      return d ? std::string(d->name.view()) + (d->notification ? "+" : "-") : std::string("none");
    };
    heard.push_back(text(change.oldSegment) + ">" + text(change.newSegment));
    return oru::sOk;
  }
  std::vector<std::string> heard;

 protected:
  // The sink lives on the test's stack, so dropping references must not delete it.
  void DeleteThis() override {}
};

TEST(DnxClientHostTest, TheLifeCycleComponentsBringTheClient) {
  oru::objptr_t<ServiceLocator> locator = CreateMinimalLocator();
  LifeCycleComponents made;
  ASSERT_EQ(RegisterLifeCycleComponents(*locator, {}, &made), 0);
  ASSERT_TRUE(made.dnx);
  for (const oru::iid_t iid : {0x4FB6DB3Fu, 0x91882863u, 0xB93A0707u}) {
    void* raw = nullptr;
    EXPECT_EQ(locator->GetInterface(iid, 0, &raw), 0) << std::hex << iid;
    ASSERT_NE(raw, nullptr);
    // The lookup hands its reference over through a void pointer, so no smart pointer gives it
    // back.
    static_cast<oru::IObject*>(raw)->Release();
  }
  locator->Clear();
}

TEST(DnxClientHostTest, SegmentsSwitchesAndNotices) {
  oru::objptr_t<DnxClientHost> client = DnxClientHost::Create();
  dnx::DnxSegmentDescription segment;
  EXPECT_EQ(client->GetCurrentSegment(&segment), static_cast<oru::result_t>(0x8000004C)) << "none by default";

  SwitchSink sink;
  dnx::IDnxSegmentEventsSubscription* subscription = client.get();
  EXPECT_EQ(subscription->Subscribe(&sink), 0);
  client->Switch(std::nullopt, dnx::DnxSegmentDescription{oru::string8_t("ru"), true});
  client->Switch(dnx::DnxSegmentDescription{oru::string8_t("ru"), true}, std::nullopt);
  EXPECT_EQ(sink.heard, (std::vector<std::string>{"none>ru+", "ru+>none"}));
  // `sink` is declared after `client` and dies first, so it is taken off the list while it still
  // exists.
  EXPECT_EQ(subscription->Unsubscribe(&sink), 0);
  EXPECT_EQ(client->SegmentSinks(), 0u);

  client->SetCurrentSegment(dnx::DnxSegmentDescription{oru::string8_t("kz"), true});
  EXPECT_EQ(client->GetCurrentSegment(&segment), 0);
  EXPECT_EQ(segment.name.view(), "kz");
  // The failure wins over the segment set just before: the answer is the error although `kz` was
  // stored.
  client->FailCurrentSegment(static_cast<oru::result_t>(0x80000055));
  EXPECT_EQ(client->GetCurrentSegment(&segment), static_cast<oru::result_t>(0x80000055));

  static_cast<dnx::IDnxNetworkNotification*>(client.get())->Notify();
  static_cast<dnx::IDnxNetworkNotification*>(client.get())->Notify();
  EXPECT_EQ(client->Notifications(), 2u);
}

}  // namespace
}  // namespace oru_host
