/*
 * Runs the performance monitor service through its life: Construct stores settings, Start
 * subscribes a handler to updates and applies the stored settings through the tracer logic,
 * SetSettings replaces them, and Shutdown or the last release unsubscribes. The tracer logic is
 * optional at Start, and a later update of the component named PERF makes the service look for it
 * again. The doubles record the applied settings and the subscribed sinks, so the tests check what
 * reached the host as well as the returned codes.
 */
#include "diagnostics/performance_monitor_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/diagnostics_object_factory.h"
#include "diagnostics/public/performance_monitor.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/event_sink_list.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"

namespace product::performance {
namespace {

class TracerLogicDouble : public oru::UncountedObjectImpl<IPerfmonTracerLogic> {
 public:
  // Records the settings before returning the configured result, so a refused change shows up in
  // applied as well.
  oru::result_t ChangeTracingState(const PerfmonServiceSettings* settings) override {
    applied.push_back(*settings);
    return result;
  }
  std::vector<PerfmonServiceSettings> applied;
  oru::result_t result = 0;

 protected:
  void DeleteThis() override {}
};

class UpdateSubscriptionDouble : public oru::UncountedObjectImpl<updater::IUpdateProcessEventsSubscription> {
 public:
  oru::result_t Subscribe(oru::IObject* sink) override {
    // A failed subscription leaves the sink out, as it would not receive updates.
    if (subscribeResult >= 0) sinks.push_back(sink);
    return subscribeResult;
  }
  oru::result_t Unsubscribe(oru::IObject* sink) override {
    std::erase(sinks, sink);
    return 0;
  }
  // A run of the updater that updated `name`.
  void Updated(const char16_t* name) {
    updater::UpdatedComponent component{};
    component.name = name;
    // As the host's updater does: its sinks are the events interface.
    for (oru::IObject* sink : std::vector<oru::IObject*>(sinks)) {
      // The loop walks a copy of the sinks, so a handler may unsubscribe from inside this call
      // without invalidating the iteration.
      static_cast<updater::IUpdateProcessEvents*>(sink)->OnComponentUpdated(&component);
    }
  }
  std::vector<oru::IObject*> sinks;
  oru::result_t subscribeResult = 0;

 protected:
  void DeleteThis() override {}
};

class PerformanceMonitorServiceTest : public ::testing::Test {
 protected:
  PerformanceMonitorServiceTest() {
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    m_locator.Provide(updater::IUpdateProcessEventsSubscription::iid, &m_updates);
  }

  // The service through the module's dispatch, as the host makes it.
  template <class I>
  oru::objptr_t<I> Make() {
    oru::IObjectFactory* factory = nullptr;
    EXPECT_EQ(diagnostics::GetPerformanceMonitorObjectFactory(&m_locator, kPerformanceMonitorServiceClassId, &factory),
              0);
    oru::objptr_t<oru::IObjectFactory> hold(factory);
    I* made = nullptr;
    EXPECT_EQ(factory->CreateInstance(&m_locator, I::iid, reinterpret_cast<void**>(&made)), 0);
    return oru::objptr_t<I>(made);
  }

  // Adopts the reference QueryInterface adds, so the result keeps the object alive independently
  // of from.
  template <class I, class From>
  static oru::objptr_t<I> As(const oru::objptr_t<From>& from) {
    I* out = nullptr;
    EXPECT_EQ(from->QueryInterface(I::iid, reinterpret_cast<void**>(&out)), 0);
    return oru::objptr_t<I>(out);
  }

  bool Has(const std::string& part) const {
    for (const std::string& line : m_tracer.Texts()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_tracer;
  UpdateSubscriptionDouble m_updates;
  // Not registered by the constructor: a test that wants tracing available provides it, and its
  // absence is a case of its own.
  TracerLogicDouble m_logic;
  oru::test::FakeServiceLocator m_locator;
};

TEST_F(PerformanceMonitorServiceTest, ConstructTurnsTracingOffUnlessTheTypeIsOne) {
  struct Case {
    PerfmonServiceSettings given;
    uint32_t traceState;
  };
  // The fields are state, level, type and rotation size. {2, 0, 0, 0} has type 0, so state 2 is
  // stored as 0; {2, 0, 1, 0} has type 1 and keeps 2. The type and the size are stored as given.
  for (const Case& c : {Case{{2, 0, 0, 0}, 0}, Case{{2, 0, 1, 0}, 2}, Case{{0, 3, 0, 5}, 0}}) {
    auto service = Make<IPerformanceMonitorServiceConstruct>();
    ASSERT_EQ(service->Construct(&c.given), 0);
    PerfmonServiceSettings stored;
    ASSERT_EQ(As<IPerformanceMonitorServiceSettings>(service)->GetSettings(&stored), 0);
    EXPECT_EQ(stored.traceState, c.traceState);
    EXPECT_EQ(stored.traceType, c.given.traceType);
    EXPECT_EQ(stored.maxRotationFileSizeInMb, c.given.maxRotationFileSizeInMb);
  }
  auto service = Make<IPerformanceMonitorServiceConstruct>();
  EXPECT_LT(service->Construct(nullptr), 0);
}

TEST_F(PerformanceMonitorServiceTest, WithoutTheTracingLogicTheServiceStartsUnavailableUntilPerfIsUpdated) {
  auto service = Make<IPerformanceMonitorService>();
  auto settings = As<IPerformanceMonitorServiceSettings>(service);
  const PerfmonServiceSettings next{1, 0, 1, 0};
  EXPECT_EQ(settings->SetSettings(&next), static_cast<oru::result_t>(0x80000063));  // before Start

  ASSERT_EQ(service->Start(), 0);
  EXPECT_TRUE(Has("Unable to get PerfmonTraceLogic interface... Bases are corrupted, but service start continues."));
  uint32_t state = 9;
  ASSERT_EQ(service->GetRuntimeState(&state), 0);
  EXPECT_EQ(state, kPerfmonUnavailable);
  // Start succeeds without the tracer logic, yet settings are refused with the same code as before
  // Start.
  EXPECT_EQ(settings->SetSettings(&next), static_cast<oru::result_t>(0x80000063));
  ASSERT_EQ(m_updates.sinks.size(), 1u);

  // Registering the logic changes nothing by itself. The name has to match exactly: perf differs
  // in case and PERF2 is longer, so both leave the service unavailable.
  m_locator.Provide(IPerfmonTracerLogic::iid, &m_logic);
  m_updates.Updated(u"perf");
  m_updates.Updated(u"PERF2");
  ASSERT_EQ(service->GetRuntimeState(&state), 0);
  EXPECT_EQ(state, kPerfmonUnavailable);
  m_updates.Updated(u"PERF");
  ASSERT_EQ(service->GetRuntimeState(&state), 0);
  EXPECT_EQ(state, kPerfmonAvailable);
  EXPECT_TRUE(m_logic.applied.empty());  // applied with the next SetSettings

  ASSERT_EQ(settings->SetSettings(&next), 0);
  ASSERT_EQ(m_logic.applied.size(), 1u);
  EXPECT_EQ(m_logic.applied[0], next);
  EXPECT_EQ(settings->SetSettings(nullptr), static_cast<oru::result_t>(0x80000046));

  ASSERT_EQ(As<oru::IShutdown>(service)->Shutdown(), 0);
  EXPECT_TRUE(m_updates.sinks.empty());
  // After Shutdown the call is not an error: it returns 1, unlike the negative code before Start.
  EXPECT_EQ(settings->SetSettings(&next), 1);
}

TEST_F(PerformanceMonitorServiceTest, StartAppliesTheStoredSettingsAndAFailedApplicationKeepsTheOldOnes) {
  m_locator.Provide(IPerfmonTracerLogic::iid, &m_logic);
  // Construct comes before Start, so that Start has these settings to apply.
  auto construct = Make<IPerformanceMonitorServiceConstruct>();
  const PerfmonServiceSettings first{2, 5, 1, 100};
  ASSERT_EQ(construct->Construct(&first), 0);
  auto service = As<IPerformanceMonitorService>(construct);
  ASSERT_EQ(service->Start(), 0);
  ASSERT_EQ(m_logic.applied.size(), 1u);
  EXPECT_EQ(m_logic.applied[0], first);

  auto settings = As<IPerformanceMonitorServiceSettings>(service);
  // The logic fails from here on. The new settings must not replace the stored ones, or
  // GetSettings would report values that tracing did not take on; the service itself stays
  // available.
  m_logic.result = static_cast<oru::result_t>(0x80000040);
  const PerfmonServiceSettings next{0, 0, 0, 0};
  EXPECT_LT(settings->SetSettings(&next), 0);
  PerfmonServiceSettings stored;
  ASSERT_EQ(settings->GetSettings(&stored), 0);
  EXPECT_EQ(stored, first);
  uint32_t state = 9;
  ASSERT_EQ(service->GetRuntimeState(&state), 0);
  EXPECT_EQ(state, kPerfmonAvailable);
  EXPECT_EQ(settings->GetSettings(nullptr), static_cast<oru::result_t>(0x80000046));
}

// The host's delivery holds its sinks while it calls them, so a handler may
// be called after its service unsubscribed it and went.
TEST_F(PerformanceMonitorServiceTest, AnUpdateDeliveredAfterTheServiceWentReachesNothing) {
  m_locator.Provide(IPerfmonTracerLogic::iid, &m_logic);
  // Both ways out have to detach the handler: an explicit Shutdown, and the release of the service
  // without one.
  for (const bool shut_down : {true, false}) {
    auto service = Make<IPerformanceMonitorService>();
    ASSERT_EQ(service->Start(), 0);
    ASSERT_EQ(m_updates.sinks.size(), 1u);
    const auto delivering = oru::objptr_t<oru::IObject>::share(m_updates.sinks[0]);
    if (shut_down) {
      ASSERT_EQ(As<oru::IShutdown>(service)->Shutdown(), 0);
    }
    service.reset();
    EXPECT_TRUE(m_updates.sinks.empty()) << shut_down;
    updater::UpdatedComponent component{};
    component.name = u"PERF";
    EXPECT_LT(static_cast<updater::IUpdateProcessEvents*>(delivering.get())->OnComponentUpdated(&component), 0)
        << shut_down;
  }
}

TEST_F(PerformanceMonitorServiceTest, ASecondStartKeepsTheSubscribedHandler) {
  m_locator.Provide(IPerfmonTracerLogic::iid, &m_logic);
  auto service = Make<IPerformanceMonitorService>();
  ASSERT_EQ(service->Start(), 0);
  ASSERT_EQ(m_updates.sinks.size(), 1u);
  oru::IObject* subscribed = m_updates.sinks[0];
  // The second Start fails and must leave the first handler in place. If it swapped in a new one,
  // the subscribed handler would no longer be the one the service detaches, and the late update at
  // the end could reach a service that is gone.
  EXPECT_LT(service->Start(), 0);
  ASSERT_EQ(m_updates.sinks.size(), 1u);
  EXPECT_EQ(m_updates.sinks[0], subscribed);
  const auto delivering = oru::objptr_t<oru::IObject>::share(subscribed);
  service.reset();
  EXPECT_TRUE(m_updates.sinks.empty());
  updater::UpdatedComponent component{};
  component.name = u"PERF";
  EXPECT_LT(static_cast<updater::IUpdateProcessEvents*>(delivering.get())->OnComponentUpdated(&component), 0);
}

TEST_F(PerformanceMonitorServiceTest, ASubscriptionInUseIsNotMadeAgain) {
  // Any object will do as the sink, since no update is delivered here.
  TracerLogicDouble sink;
  UpdateEventsSubscription subscription;
  ASSERT_EQ(subscription.Subscribe(&m_locator, &sink), 0);
  // A second Subscribe is refused before it reaches the host, so one sink remains. Reset undoes
  // the subscription, and a Reset with nothing left to undo still succeeds.
  EXPECT_EQ(subscription.Subscribe(&m_locator, &sink), static_cast<oru::result_t>(0x80000067));
  EXPECT_EQ(m_updates.sinks.size(), 1u);
  EXPECT_EQ(subscription.Reset(), 0);
  EXPECT_TRUE(m_updates.sinks.empty());
  EXPECT_EQ(subscription.Reset(), 0);
}

TEST_F(PerformanceMonitorServiceTest, AFailedSubscriptionFailsStart) {
  m_updates.subscribeResult = static_cast<oru::result_t>(0x80000040);
  auto service = Make<IPerformanceMonitorService>();
  EXPECT_LT(service->Start(), 0);
}

TEST_F(PerformanceMonitorServiceTest, OtherIdsAreNotServedAndEverythingIsFreed) {
  // Taken before anything is made: the count must return to it once the service goes out of scope,
  // or an object was leaked.
  const int32_t before = oru::GetModuleObjectCount();
  // Starts as a non-null value, so the check below shows that a refused id clears the output.
  oru::IObjectFactory* factory = reinterpret_cast<oru::IObjectFactory*>(1);
  EXPECT_EQ(diagnostics::GetPerformanceMonitorObjectFactory(&m_locator, 0x12345678, &factory),
            static_cast<oru::result_t>(0x80000043));
  EXPECT_EQ(factory, nullptr);
  {
    auto service = Make<IPerformanceMonitorService>();
    ASSERT_EQ(service->Start(), 0);
    void* other = nullptr;
    EXPECT_EQ(service->QueryInterface(0x11111111, &other), static_cast<oru::result_t>(0x80000001));
  }
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
  EXPECT_TRUE(m_updates.sinks.empty());
}

}  // namespace
}  // namespace product::performance
