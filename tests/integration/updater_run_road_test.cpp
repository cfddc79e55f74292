// A run of the bases updater through the product as it runs: a start of the
// "Updater" profile through the framework's task manager, and the run the
// host's updater task plays, reach every logic that reads the task-state
// message (update state, update controller, bases health monitor, update
// history) as the task-manager events logic fires it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "belvok_host/framework_objects.h"
#include "belvok_host/updater_task.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/fire_event.h"
#include "core/public/bl_core_object.h"
#include "doubles/core_hosts.h"
#include "doubles/fake_agreements.h"
#include "oru_host/framework/life_cycle_components.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/update_history.h"

namespace {

class HistorySubscriber final : public oru::UncountedObjectImpl<IUpdateHistoryEvents> {
 public:
  void OnUpdateHistoryChanged(uint32_t, uint32_t current) override { last.store(current); }
  std::atomic<uint32_t> last{0};

 protected:
  void DeleteThis() override {}
};

template <class Done>
void WaitFor(Done&& done) {
  while (!done()) std::this_thread::yield();
}

oru::result_t SetProfileState(product_platform::test::CoreHosts& hosts, const char* name, uint32_t request) {
  using Op = uintptr_t (*)(belvok::ObjectRef*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  belvok::ObjectRef* tm = hosts.root.TaskManagerObject().Ref();
  return static_cast<oru::result_t>(
      static_cast<uint32_t>(belvok::ObjectOperation<Op>(tm, 7)(tm, reinterpret_cast<uintptr_t>(name), request, 0, 0, 0, 0)));
}

void Stop(product_platform::test::CoreHosts& hosts, oru_host::LifeCycleComponents& components);

TEST(UpdaterRunRoadTest, TheHostsTaskStatesReachEveryReaderOfTheTaskStateMessage) {
  HistorySubscriber history;
  product_platform::test::CoreHosts hosts;
  oru_host::LifeCycleComponents components;
  ASSERT_EQ(oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components), 0);
  belvok_host::TaskProfile updater{.name = "Updater", .enabled = true};
  updater.type = "Updater";
  hosts.root.Profiles().Add(std::move(updater));
  belvok_host::UpdaterTask task(hosts.root, hosts.updater.update_process);
  task.SetScript({0xA0, 0, {u"a"}, 0});
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ASSERT_EQ(hosts.Start(), 0);

  void* raw = nullptr;
  ASSERT_EQ(hosts.locator->GetInterface(product_platform::SubscriptionIdOf(IUpdateHistoryEvents::iid), 0, &raw), 0);
  const oru::objptr_t<product_platform::IEventsDispatcher> dispatcher(
      static_cast<product_platform::IEventsDispatcher*>(raw));
  ASSERT_EQ(dispatcher->Subscribe(static_cast<IUpdateHistoryEvents*>(&history)), 0);
  // The history is kept across products (an earlier run of this process may
  // have set it): forgotten first, so that this run's change is heard.
  ASSERT_EQ(hosts.locator->GetInterface(product_platform::FiringIdOf(IUpdateHistoryResetEvents::iid), 0, &raw), 0);
  const oru::objptr_t<product_platform::IEventsDispatcher> reset(static_cast<product_platform::IEventsDispatcher*>(raw));
  product_platform::FireEvent(reset.get(), &IUpdateHistoryResetEvents::OnUpdateHistoryReset);
  ASSERT_EQ(history.last.load(), kUpdateHistoryNone);

  ASSERT_EQ(SetProfileState(hosts, "Updater", 1), 0);
  EXPECT_EQ(task.RunStarted(), 1u);
  // Each reader's own trace of the run, and the history's change.
  WaitFor([&] { return hosts.CountContaining("Updater task finished") == 1; });
  EXPECT_EQ(hosts.CountContaining("Update bases started"), 1u);
  EXPECT_EQ(hosts.CountContaining("Update bases completed with result = "), 1u);
  EXPECT_EQ(hosts.CountContaining("Task 1 finished"), 1u);
  WaitFor([&] { return history.last.load() == kUpdateHistoryUpdated; });

  // A failed run with the TLS failure's code is read with its code.
  task.SetScript({0x004000F0, 0xA042000A, {}, 0});
  ASSERT_EQ(SetProfileState(hosts, "Updater", 1), 0);
  EXPECT_EQ(task.RunStarted(), 1u);
  WaitFor([&] { return hosts.CountContaining("Updater task finished") == 2; });
  EXPECT_EQ(hosts.CountContaining("Tls error occured"), 1u);
  EXPECT_EQ(hosts.CountContaining("Update bases failed with error = "), 1u);

  EXPECT_EQ(dispatcher->Unsubscribe(static_cast<IUpdateHistoryEvents*>(&history)), 0);
  Stop(hosts, components);
}

// Connected to the product, the host's task manager has each start of the
// updater preprocessed, each run customised and its updater configured.
TEST(UpdaterRunRoadTest, StartsAreAdmittedRunsCustomisedAndTheTlsFailureRoundTrips) {
  product_platform::test::CoreHosts hosts;
  oru_host::LifeCycleComponents components;
  ASSERT_EQ(oru_host::RegisterLifeCycleComponents(*hosts.locator, {}, &components), 0);
  for (const char* name : {"Updater", "RollbackUpdate"}) {
    belvok_host::TaskProfile profile{.name = name, .enabled = true};
    profile.type = name;
    hosts.root.Profiles().Add(std::move(profile));
  }
  belvok_host::UpdaterTask task(hosts.root, hosts.updater.update_process);
  oru::test::FakeAgreements agreements;
  agreements.SetAnswer("Eula", oru::sFalse);
  hosts.locator->Register(agreements::IAgreements::iid, &agreements);
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ASSERT_EQ(hosts.Start(), 0);
  task.Connect(belvok_host::FrameworkRef(hosts.core), hosts.tm_sources);
  task.SetStartRequest({1, -1});
  // The updater starts only once the licence agreement is accepted.
  ASSERT_EQ(SetProfileState(hosts, "Updater", 1), static_cast<oru::result_t>(0x80000066));
  EXPECT_EQ(task.Pending(), 0u) << "a refused start runs nothing";
  EXPECT_EQ(hosts.root.Profiles().Find("Updater")->state, 0u);
  agreements.SetAnswer("Eula", 0);

  // A failed run with the TLS failure; a rollback is refused meanwhile.
  task.SetScript({0x004000F0, 0xA042000A, {}, 0, {7}});
  ASSERT_EQ(SetProfileState(hosts, "Updater", 1), 0);
  EXPECT_EQ(SetProfileState(hosts, "RollbackUpdate", 1), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(hosts.CountContaining("Dont allow start 2 because competition task 1 running"), 1u);
  EXPECT_EQ(hosts.root.Profiles().Find("RollbackUpdate")->state, 0u);
  EXPECT_EQ(task.Pending(), 1u);
  EXPECT_EQ(task.RunStarted(), 1u);
  belvok_updater::UpdaterTaskSettings settings;
  oru::result_t answer = -1;
  ASSERT_TRUE(task.LastSettings(&settings, &answer));
  EXPECT_EQ(answer, 0);
  ASSERT_EQ(settings.sources.size(), 1u);
  EXPECT_EQ(settings.sources[0].kind, 7u);
  updates::UpdaterFacadeProxyFactoryConfig config;
  ASSERT_TRUE(task.LastProxyConfig(&config, &answer));
  EXPECT_EQ(config.mode, 7u);
  EXPECT_EQ(config.signature, 2u);
  EXPECT_EQ(hosts.CountContaining("Tls error occured"), 1u);
  EXPECT_EQ(hosts.CountContaining("Task 1 finished"), 1u);

  // The next run fetches over HTTP; its completion asks for a run at once,
  // admitted, which fetches over HTTPS again.
  task.SetScript({0xA0, 0, {}, 0, {7}});
  ASSERT_EQ(SetProfileState(hosts, "Updater", 1), 0);
  EXPECT_EQ(task.RunStarted(), 1u);
  ASSERT_TRUE(task.LastSettings(&settings, &answer));
  ASSERT_EQ(settings.sources.size(), 1u);
  EXPECT_EQ(settings.sources[0].kind, 2u);
  EXPECT_EQ(hosts.CountContaining("Https disabled due tls error"), 1u);
  EXPECT_EQ(task.Pending(), 1u) << "the recovery run";
  EXPECT_EQ(task.RunStarted(), 1u);
  ASSERT_TRUE(task.LastSettings(&settings, &answer));
  ASSERT_EQ(settings.sources.size(), 1u);
  EXPECT_EQ(settings.sources[0].kind, 7u);
  EXPECT_FALSE(settings.updater.useLowIoMode);
  EXPECT_EQ(hosts.CountContaining("Task 1 finished"), 3u);
  // Every run ended: a rollback is admitted.
  EXPECT_EQ(SetProfileState(hosts, "RollbackUpdate", 1), 0);
  WaitFor([&] { return hosts.CountContaining("Updater task finished") == 3; });

  Stop(hosts, components);
  hosts.locator->Unregister(agreements::IAgreements::iid);
}

void Stop(product_platform::test::CoreHosts& hosts, oru_host::LifeCycleComponents& components) {
  components.power->Signal(&bl_lib::IPowerEvents::OnSystemShutdown);
  EXPECT_EQ(hosts.SendToConfiguration(0xCDF441E7), 0);
  EXPECT_EQ(hosts.Stop(), 0);
  EXPECT_EQ(hosts.DestroyCore(), 0);
}

}  // namespace
