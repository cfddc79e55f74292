#include "diagnostics/flush_reportdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/recording_core.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/system_info_host.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "doubles/record_ids.h"

namespace bl_lib {
namespace {

using UpdateRuns = oru_host::HostEventSource<updater::IUpdateProcessEventsSubscription>;

class FlushReportdbTest : public ::testing::Test {
 protected:
  FlushReportdbTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.locator.Provide(updater::IUpdateProcessEventsSubscription::iid,
                            static_cast<updater::IUpdateProcessEventsSubscription*>(runs.get()));
    product_platform::ILogic* made = nullptr;
    kFlushReportdbRegistration.creator(&made, setting.context);
    logic = made;
  }
  ~FlushReportdbTest() override {
    pool.DropAll();
    logic->Release();
    setting.core.SetThreadPool(nullptr);
  }

  // Runs what the events planned; the flushes sent.
  size_t Flushes() {
    pool.RunAll();
    return setting.core.CountMessages(kFlushReportdbMessageClass, kFlushReportdbMessageId);
  }

  product_platform::test::RecordingCoreSetting setting;
  product_platform::test::EventBus bus{
      setting.locator, {IPostInstallEvents::iid, IDelayedStartupEvents::iid, IProductGoingToStopEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  oru::objptr_t<UpdateRuns> runs = UpdateRuns::Create();
  product_platform::ILogic* logic = nullptr;
};

TEST_F(FlushReportdbTest, TheRecordUsesUpdateRunsAndSubscribesTheThreeProductEvents) {
  const product_platform::LogicRegistration& r = kFlushReportdbRegistration;
  EXPECT_EQ(r.clsid, 0xF8C0D26Fu);
  EXPECT_EQ(r.publishedInterfaces, nullptr);
  EXPECT_EQ(r.exclusiveInterfaces, nullptr);
  ASSERT_NE(r.receivedEvents, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.receivedEvents), (bl_test::Ids{0xD88596DA}));
  ASSERT_NE(r.subscribedEvents, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.subscribedEvents), (bl_test::Ids{0x84E07622, 0xBD759B4F, 0x3483E482}));
  for (const oru::iid_t e : {IPostInstallEvents::iid, IDelayedStartupEvents::iid, IProductGoingToStopEvents::iid}) {
    EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  }
}

TEST_F(FlushReportdbTest, EachEventSendsOneFlushFromTheAsynchronousExecution) {
  product_platform::FireEvent(bus[IPostInstallEvents::iid], &IPostInstallEvents::OnPostInstall, kPostInstallFresh);
  EXPECT_EQ(setting.core.CountMessages(kFlushReportdbMessageClass, kFlushReportdbMessageId), 0u);  // not yet run
  EXPECT_EQ(Flushes(), 1u);

  // Update runs are heard only from the delayed start-up on.
  EXPECT_EQ(runs->Signal(&updater::IUpdateProcessEvents::OnUpdateStarted), 0u);
  product_platform::FireEvent(bus[IDelayedStartupEvents::iid], &IDelayedStartupEvents::OnDelayedStartup);
  EXPECT_EQ(Flushes(), 2u);
  EXPECT_EQ(runs->Signal(&updater::IUpdateProcessEvents::OnUpdateStarted), 1u);
  EXPECT_EQ(Flushes(), 3u);
  runs->Signal(&updater::IUpdateProcessEvents::OnUpdateFinished, true);
  EXPECT_EQ(Flushes(), 3u);

  product_platform::FireEvent(bus[IProductGoingToStopEvents::iid], &IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(Flushes(), 4u);
  EXPECT_EQ(setting.CountLine("bl\t[FlushReportdb]\tFlush reportdb"), 4u);
  EXPECT_EQ(setting.CountLine("bl\t[FlushReportdb]\tFlush reportdb async"), 4u);
  EXPECT_EQ(setting.CountLine("bl\t[FlushReportdb]\tFlush on going to stop"), 1u);
  for (const auto& m : setting.core.Messages()) {
    EXPECT_EQ(m.context, nullptr);
    EXPECT_EQ(m.buffer, nullptr);
  }
}

TEST_F(FlushReportdbTest, GoingToStopFlushesUnlessTheSystemInformationFlagIsZero) {
  const oru::objptr_t<oru_host::SystemInfoHost> system = oru_host::SystemInfoHost::Create();
  const struct {
    bool provider;
    uint32_t flag;
    size_t flushes;
  } cases[] = {{false, 0, 1}, {true, 1, 1}, {true, 0, 0}, {true, 7, 1}};
  for (const auto& c : cases) {
    setting.core.ClearMessages();
    setting.locator.Provide(ISystemInfoProvider::iid, c.provider ? static_cast<ISystemInfoProvider*>(system.get())
                                                                 : nullptr);
    system->SetFlushOnStopFlag(c.flag);
    product_platform::FireEvent(bus[IProductGoingToStopEvents::iid], &IProductGoingToStopEvents::OnProductGoingToStop);
    EXPECT_EQ(Flushes(), c.flushes) << c.provider << " " << c.flag;
  }
  EXPECT_EQ(setting.CountLine("bl\t[FlushReportdb]\tFlush on going to stop"), 3u);
}

}  // namespace
}  // namespace bl_lib
