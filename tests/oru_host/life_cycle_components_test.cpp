#include "oru_host/framework/life_cycle_components.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/framework/message_dispatcher.h"
#include "core/lifecycle/product_life_cycle.h"
#include "doubles/counting_allocator.h"
#include "doubles/memory_tracer.h"
#include "doubles/recording_core.h"
#include "runtime/belvok_root.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

using bl_lib::IHostLifeCycleComponent;
using bl_lib::IHostLongRunStop;
using bl_lib::IHostServiceControl;
using bl_lib::IHostStartStages;
using bl_lib::IPowerEvents;
using bl_lib::IReportDb;

// A power-events sink that counts and answers, or throws.
class PowerSink final : public oru::UncountedObjectImpl<IPowerEvents> {
 public:
  explicit PowerSink(bool throws = false) : m_throws(throws) {}
  oru::result_t OnSystemSuspending() override { return Count(0); }
  oru::result_t OnSystemWakedUp() override { return Count(1); }
  oru::result_t OnSystemShutdown() override { return Count(2); }
  int calls[3] = {};

 protected:
  void DeleteThis() override {}

 private:
  oru::result_t Count(int op) {
    ++calls[op];
    if (m_throws) throw std::runtime_error("sink failed");
    return 0;
  }
  bool m_throws;
};

class LifeCycleComponentsTest : public ::testing::Test {
 protected:
  LifeCycleComponentsTest() {
    locator->Register(oru::ITracer::iid, static_cast<oru::ITracer*>(&tracer));
    locator->Register(oru::IAllocator::iid, static_cast<oru::IAllocator*>(&allocator));
  }
  ~LifeCycleComponentsTest() override { locator->Clear(); }

  template <class I>
  oru::objptr_t<I> Get() {
    oru::objptr_t<I> out;
    EXPECT_EQ(locator->GetInterface(I::iid, 0, out.put_void()), 0) << std::hex << I::iid;
    return out;
  }

  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::objptr_t<ServiceLocator> locator = ServiceLocator::Create();
};

TEST_F(LifeCycleComponentsTest, TheHostAnswersEachInterfaceAndCountsTheCalls) {
  LifeCycleComponents components;
  ASSERT_EQ(RegisterLifeCycleComponents(*locator, {}, &components), 0);
  auto control = Get<IHostServiceControl>();
  ASSERT_TRUE(control);
  EXPECT_EQ(control->SetAutoStartMode(false), 0);
  EXPECT_EQ(control->Reserved4(), static_cast<oru::result_t>(0x80000043));
  EXPECT_EQ(control->OnProductStopping(), 0);
  EXPECT_EQ(control->IsServiceMode(), 0);
  auto long_run = Get<IHostLongRunStop>();
  EXPECT_EQ(long_run->OnLongRunStop(), 0);
  EXPECT_TRUE(Get<IHostLifeCycleComponent>());
  EXPECT_TRUE(Get<IReportDb>());
  EXPECT_TRUE(Get<bl_lib::IPowerEventsSubscription>());
  EXPECT_TRUE(Get<bl_lib::IHostTracesEnabledSubscription>());

  EXPECT_EQ(components.host->AutoStartModes(), std::vector<bool>{false});
  EXPECT_EQ(components.host->AutoStartCalls(), 1u);
  EXPECT_EQ(components.host->StoppingCalls(), 1u);
  EXPECT_EQ(components.host->ServiceModeCalls(), 1u);
  EXPECT_EQ(components.host->LongRunStopCalls(), 1u);
}

TEST_F(LifeCycleComponentsTest, TheServiceControlRefusesAsOftenAsToldAndKeepsEveryMode) {
  LifeCycleComponents components;
  ASSERT_EQ(RegisterLifeCycleComponents(*locator, {}, &components), 0);
  auto control = Get<IHostServiceControl>();
  const auto refused = static_cast<oru::result_t>(0x80000045);
  components.host->FailAutoStartMode(2, refused);
  EXPECT_EQ(control->SetAutoStartMode(true), refused);
  EXPECT_EQ(control->SetAutoStartMode(false), refused);
  EXPECT_EQ(control->SetAutoStartMode(true), 0);
  EXPECT_EQ(components.host->AutoStartModes(), (std::vector<bool>{true, false, true}));
}

TEST_F(LifeCycleComponentsTest, StartStagesAreOfferedOnlyWhenAskedFor) {
  for (const bool offered : {false, true}) {
    locator->Clear();
    LifeCycleComponentsOptions options;
    options.start_stages = offered;
    ASSERT_EQ(RegisterLifeCycleComponents(*locator, options), 0);
    oru::objptr_t<IHostStartStages> stages;
    EXPECT_EQ(locator->GetInterface(IHostStartStages::iid, 0, stages.put_void()) == 0, offered);
  }
}

TEST_F(LifeCycleComponentsTest, ASignalReachesEverySinkInOrder) {
  LifeCycleComponents components;
  ASSERT_EQ(RegisterLifeCycleComponents(*locator, {}, &components), 0);
  PowerSink first;
  PowerSink throwing(true);
  PowerSink last;
  auto subscription = Get<bl_lib::IPowerEventsSubscription>();
  for (PowerSink* sink : {&first, &throwing, &last}) {
    ASSERT_EQ(subscription->Subscribe(static_cast<IPowerEvents*>(sink)), 0);
  }
  EXPECT_EQ(components.power->Signal(&IPowerEvents::OnSystemShutdown), 3u);
  for (PowerSink* sink : {&first, &throwing, &last}) EXPECT_EQ(sink->calls[2], 1);
  EXPECT_EQ(subscription->Unsubscribe(static_cast<IPowerEvents*>(&throwing)), 0);
  EXPECT_EQ(components.power->Signal(&IPowerEvents::OnSystemSuspending), 2u);
  EXPECT_EQ(throwing.calls[0], 0);
  EXPECT_EQ(subscription->Unsubscribe(static_cast<IPowerEvents*>(&first)), 0);
  EXPECT_EQ(subscription->Unsubscribe(static_cast<IPowerEvents*>(&last)), 0);
}

// A session-change sink that keeps what it heard.
class SessionSink final : public oru::UncountedObjectImpl<ISessionChangeEvents> {
 public:
  void OnSessionChange(uint8_t code, uint64_t key) override { heard.emplace_back(code, key); }
  std::vector<std::pair<uint8_t, uint64_t>> heard;

 protected:
  void DeleteThis() override {}
};

TEST_F(LifeCycleComponentsTest, SessionChangesReachTheirSinksWithCodeAndKey) {
  LifeCycleComponents components;
  ASSERT_EQ(RegisterLifeCycleComponents(*locator, {}, &components), 0);
  SessionSink first;
  SessionSink second;
  auto subscription = Get<product_platform::ISessionChangeEventsSubscription>();
  ASSERT_EQ(subscription->Subscribe(static_cast<ISessionChangeEvents*>(&first)), 0);
  ASSERT_EQ(subscription->Subscribe(static_cast<ISessionChangeEvents*>(&second)), 0);
  EXPECT_EQ(components.sessions->Signal(&ISessionChangeEvents::OnSessionChange, kSessionLogon, uint64_t{0x100000002}),
            2u);
  EXPECT_EQ(subscription->Unsubscribe(static_cast<ISessionChangeEvents*>(&first)), 0);
  EXPECT_EQ(components.sessions->Signal(&ISessionChangeEvents::OnSessionChange, kSessionLogoff, uint64_t{7}), 1u);
  const std::vector<std::pair<uint8_t, uint64_t>> both = {{5, 0x100000002}};
  EXPECT_EQ(first.heard, both);
  EXPECT_EQ(second.heard, (std::vector<std::pair<uint8_t, uint64_t>>{{5, 0x100000002}, {6, 7}}));
  EXPECT_EQ(subscription->Unsubscribe(static_cast<ISessionChangeEvents*>(&second)), 0);
}

// The life-cycle logic over these components: the power source's stop
// signal and PrepareToStop's calls to the service control and the long-run
// notice.
TEST_F(LifeCycleComponentsTest, TheLifeCycleStopsThroughTheHostComponents) {
  win32::ManualClock clock;
  win32::ScopedClockOverride installed{clock};
  belvok_host::BelvokRoot root;
  bv_oru::SetBelvokRoot(root.Object());
  {
    belvok::ObjectRef configuration{};
    product_platform::MessageDispatcher dispatcher(&configuration);
    LifeCycleComponents components;
    ASSERT_EQ(RegisterLifeCycleComponents(*locator, {}, &components), 0);
    product_platform::test::RecordingCore core;
    product_platform::LogicContext* context =
        product_platform::LogicContext::Create(&core, locator.get(), &dispatcher, nullptr);
    product_platform::ILogic* made = nullptr;
    bl_lib::kBlConstructionRegistration.creator(&made, context);
    auto* logic = static_cast<bl_lib::BlConstruction*>(made);

    EXPECT_FALSE(logic->IsStopping());
    EXPECT_EQ(components.power->Signal(&IPowerEvents::OnSystemShutdown), 1u);
    EXPECT_TRUE(logic->IsStopping());
    clock.Advance(121'000);
    EXPECT_EQ(logic->Stop(), 0);
    EXPECT_EQ(components.host->StoppingCalls(), 1u);
    EXPECT_EQ(components.host->LongRunStopCalls(), 1u);
    EXPECT_EQ(core.CountMessages(bl_lib::kGoingToStopMessageClass, bl_lib::kGoingToStopMessageId), 1u);

    logic->Release();
    EXPECT_EQ(components.power->Signal(&IPowerEvents::OnSystemShutdown), 0u) << "the sink left with the logic";
    context->Release();
    dispatcher.Stop();
  }
  bv_oru::SetBelvokRoot(nullptr);
}

}  // namespace
}  // namespace oru_host
