// The task manager's calls through the product as it runs: a settings
// change of kind 3 reaches the settings-changed dispatcher with the stored
// settings and comes out of its pipeline as the settings-changed event; a
// task's configuration changed by the host does the same; an alert asked for
// a process is routed to the user interface of its session.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/events_dispatcher.h"
#include "core/public/ask_action_params.h"
#include "core/public/bl_core_object.h"
#include "core/public/tm_events.h"
#include "doubles/core_hosts.h"
#include "doubles/process_monitor_double.h"
#include "oru_host/framework/life_cycle_components.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/security/identity_model.h"

namespace {

class SettingsChangedSubscriber final : public oru::UncountedObjectImpl<ISettingsChangedByUIAsyncEvent> {
 public:
  void OnSettingsChangedByUIAsync(const char* profile, const cProfileConfig* old_config,
                                  const cProfileConfig* new_config) override {
    std::lock_guard lock(m_mutex);
    m_heard.push_back(std::string(profile) + " " + std::to_string(old_config->schedule.scheduleMode) + "->" +
                      std::to_string(new_config->schedule.scheduleMode) + " level " +
                      std::to_string(new_config->level) + " enabled " + std::to_string(new_config->enabled));
  }
  std::vector<std::string> Heard() const {
    std::lock_guard lock(m_mutex);
    return m_heard;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_heard;
};

template <class Done>
void WaitFor(Done&& done) {
  while (!done()) std::this_thread::yield();
}

TEST(TmEventsRoadTest, TaskManagerCallsBecomeEventsOfTheRunningProduct) {
  win32::ResetIdentityModel();
  SettingsChangedSubscriber subscriber;
  ui_bridge::test::ProcessMonitorDouble monitor;
  {
    product_platform::test::CoreHosts hosts;
    oru_host::LifeCycleComponents components;
    ASSERT_EQ(oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components), 0);
    hosts.locator->Register(IProcessMonitor::iid, &monitor);
    belvok_host::TaskProfile updater{.name = "Updater", .enabled = true, .level = 2};
    updater.schedule.info.scheduleMode = cProfileInfo::kScheduleModeAutomatic;
    hosts.root.Profiles().Add(std::move(updater));
    ASSERT_NE(hosts.MakeCore(), nullptr);
    ASSERT_EQ(hosts.Start(), 0);
    EXPECT_EQ(hosts.tm_sources->SettingsChangeSinks(), 1u);
    EXPECT_EQ(hosts.tm_sources->ServiceConfigurationSinks(), 1u);

    void* raw = nullptr;
    ASSERT_EQ(hosts.locator->GetInterface(product_platform::SubscriptionIdOf(ISettingsChangedByUIAsyncEvent::iid), 0,
                                          &raw),
              0);
    const oru::objptr_t<product_platform::IEventsDispatcher> dispatcher(
        static_cast<product_platform::IEventsDispatcher*>(raw));
    ASSERT_EQ(dispatcher->Subscribe(static_cast<ISettingsChangedByUIAsyncEvent*>(&subscriber)), 0);

    // The user interface switched the schedule to manual.
    cProfileInfo manual;
    manual.scheduleMode = 1;
    EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmSettingsChangedOp>(belvok::kTmSettingsChanged, "Updater",
                                                                       static_cast<void*>(&manual), 0xFFFFFFFFu, 3u,
                                                                       0u),
              0);
    WaitFor([&] { return subscriber.Heard().size() == 1; });
    EXPECT_EQ(subscriber.Heard()[0], "Updater 2->1 level 2 enabled 1");

    // The task was switched off by a user.
    TaskConfigurationRecord before{};
    before.enabled = 1;
    TaskConfigurationRecord now{};
    TaskConfigurationInitiator initiator{};
    initiator.kind = kInitiatorUser;
    EXPECT_EQ(hosts.tm_sources->FireTaskConfigurationChanged({"Updater"}, now, before, initiator), 0);
    WaitFor([&] { return subscriber.Heard().size() == 2; });
    EXPECT_EQ(subscriber.Heard()[1], "Updater 0->0 level 0 enabled 0");

    // An alert for a process of session 1 goes to that session's user interface.
    win32::AddProcess(4321, win32::MakeLocalUserIdentity(u"alice", 1501), u"C:\\\\a.exe", 1);
    monitor.Add({.pid = 4321, .parent = 4});
    cAskActionParams action;
    action.ids[0] = 4321;
    GuiId routing = GuiId::Invalid();
    uint32_t wait = 7;
    EXPECT_EQ(hosts.CallTaskManagerClient<belvok::TmAskActionOp>(belvok::kTmAskAction, static_cast<void*>(nullptr),
                                                                 0x42u, static_cast<void*>(&action),
                                                                 static_cast<void*>(&routing), &wait),
              static_cast<oru::result_t>(0x80027001));
    EXPECT_EQ(routing, GuiId::FromSession(1));
    EXPECT_EQ(wait, 0u);

    EXPECT_EQ(dispatcher->Unsubscribe(static_cast<ISettingsChangedByUIAsyncEvent*>(&subscriber)), 0);
    components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
    EXPECT_EQ(hosts.SendToConfiguration(0xCDF441E7), 0);
    EXPECT_EQ(hosts.Stop(), 0);
    EXPECT_EQ(hosts.DestroyCore(), 0);
    hosts.locator->Unregister(IProcessMonitor::iid);
  }
  win32::ResetIdentityModel();
}

}  // namespace
