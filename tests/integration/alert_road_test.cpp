// A question to the user through the product as it runs: the requester asks
// the alert request queue while no user interface is there, a session's
// user interface registers its locator, the alert is decided and shown
// there, and the user's answer reaches the requester exactly once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "contracts/ui/alerts.h"
#include "contracts/ui/ui_service_locator.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/alert_doubles.h"
#include "doubles/core_hosts.h"
#include "doubles/fake_service_locator.h"
#include "oru_host/framework/life_cycle_components.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"
#include "ui_bridge/public/notification_settings.h"
#include "win32/security/identity_model.h"
#include "win32/system/clock.h"

namespace {

using ui_bridge::NotificationSettingsEntry;
using ui_bridge::test::FakeAskAction;
using ui_bridge::test::RecordingRequester;

class UiLocator final : public oru::test::FakeServiceLocator {
 public:
  UiLocator() {
    SetMissingResult(oru::eNotFound);
    Provide(IAlertAskAction::iid, &ask_action);
  }
  FakeAskAction ask_action;
};

template <class I>
oru::objptr_t<I> Ask(oru::IServiceLocator* locator, oru::clsid_t clsid = 0) {
  // Starts as null, so a failed lookup that writes nothing gives an empty pointer along with the
  // recorded failure.
  void* raw = nullptr;
  EXPECT_EQ(locator->GetInterface(I::iid, clsid, &raw), 0) << std::hex << I::iid;
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

template <class Done>
void WaitFor(Done&& done) {
  while (!done()) std::this_thread::yield();
}

TEST(AlertRoadTest, AQuestionWaitsForAUserInterfaceAndItsAnswerComesBackOnce) {
  // Taken before the hosts exist and compared after their block has ended, so an object they leave
  // behind shows up as a difference.
  const int32_t baseline = oru::GetModuleObjectCount();
  win32::ResetIdentityModel();
  win32::AddSession(1, std::nullopt);
  win32::ManualClock clock;
  // Installed before the hosts are made and removed after they are gone. The test never advances
  // the clock, so no step may depend on time passing on it.
  win32::ScopedClockOverride installed{clock};
  RecordingRequester requester;
  // The requester and the locator live outside the block because their addresses are handed to the
  // hosts, and the locator's reference count is read once the hosts are gone.
  UiLocator ui;
  {
    product_platform::test::CoreHosts hosts;
    oru_host::LifeCycleComponents components;
    ASSERT_EQ(oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components), 0);
    ASSERT_NE(hosts.MakeCore(), nullptr);
    ASSERT_EQ(hosts.Start(), 0);

    NotificationSettingsEntry request;
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(request, Ask<oru::IAllocator>(hosts.locator.get()).get());
    TaskDescriptor task;
    task.first = u"vpn.wifi_protection.alert";
    task.second = task.first;
    oru::objptr_t<ICancellable> cancel;
    {
      // The queue pointer is dropped right after sending, so the saved alert has to last without
      // the caller holding the queue.
      const auto queue = Ask<IAlertRequestQueue>(hosts.locator.get());
      ASSERT_EQ(queue->SendRequest(task, holder, &requester, cancel.put()), 0);
    }
    EXPECT_EQ(hosts.Count("bl\t[ModernAlertsSink]\tNo active UI found, save alert"), 1u);
    EXPECT_TRUE(requester.Resolved().empty());

    {
      const auto registration =
          Ask<IUiServiceLocatorRegistration>(hosts.locator.get(), kUiServiceLocatorRegistryClassId);
      ASSERT_EQ(registration->RegisterServiceLocator(GuiId::FromSession(1), &ui), 0);
    }
    WaitFor([&] { return ui.ask_action.Calls().size() == 1; });
    EXPECT_EQ(ui.ask_action.Calls()[0].task, u"vpn.wifi_protection.alert");
    EXPECT_EQ(
        hosts.Count("bl\t[ShouldShowAlertLogic]\tAlert will be shown because it's not hidden by notification settings"),
        1u);

    NotificationSettingsEntry answer;
    // Set on the answer only; the request kept its default. Finding 3 in the requester's last
    // request below therefore shows that the answer's data came through, not just its result code
    // 0.
    answer.value = 3;
    ui.ask_action.Calls()[0].callback->OnAnswer(0, &answer,
                                                oru::SerObjDescriptorImpl<NotificationSettingsEntry>::GetDescriptor());
    // The recorded calls carry the callback, so they are emptied before the object count is
    // compared.
    ui.ask_action.DropCallbacks();
    ASSERT_EQ(requester.Resolved(), (std::vector<oru::result_t>{0}));
    const oru::anydescrptr_holder_t<> heard = requester.LastRequest();
    ASSERT_NE(heard.get<NotificationSettingsEntry>(), nullptr);
    EXPECT_EQ(heard.get<NotificationSettingsEntry>()->value, 3u);
    cancel.reset();

    components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
    EXPECT_EQ(hosts.SendToConfiguration(0xCDF441E7), 0);
    EXPECT_EQ(hosts.Stop(), 0);
    EXPECT_EQ(hosts.DestroyCore(), 0);
    // Counted again after the shutdown, as stopping could resolve or revoke a request that was
    // still held as open.
    EXPECT_EQ(requester.Resolved().size(), 1u) << "exactly once";
    EXPECT_TRUE(requester.Revoked().empty());
  }
  EXPECT_EQ(ui.RefCount(), 1u) << "the registry let the user interface's locator go";
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline);
  win32::ResetIdentityModel();
}

}  // namespace
