/*
 * Drives the performance monitor controller and the DNX state monitor, made through the module's
 * factory dispatch, against doubles the fixture puts in a fake service locator. Two inputs decide
 * whether monitoring runs: the request made with SetMonitoringEnabled, and the DNX state, which
 * arrives through the access sink or by SetDnxMembership. The outcome is read from
 * IsMonitoringStarted, the reference count of the monitoring double and the trace lines. The later
 * tests call the update handler the controller subscribed, also after the controller is gone.
 */
#include "diagnostics/performance_monitor_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/diagnostics_object_factory.h"
#include "diagnostics/public/performance_monitor.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/objptr.h"

namespace product::performance {
namespace {

class UpdatesDouble : public oru::UncountedObjectImpl<updater::IUpdateProcessEventsSubscription> {
 public:
  oru::result_t Subscribe(oru::IObject* sink) override {
    sinks.push_back(sink);
    return 0;
  }
  oru::result_t Unsubscribe(oru::IObject* sink) override {
    std::erase(sinks, sink);
    return 0;
  }
  std::vector<oru::IObject*> sinks;

 protected:
  // The doubles are fixture members, so a reference count that falls to zero must not free them.
  void DeleteThis() override {}
};

class DetectorDouble : public oru::UncountedObjectImpl<IOsDetector> {
 public:
  bool IsServerOs() override { return server; }
  bool server = false;

 protected:
  void DeleteThis() override {}
};

struct IMonitoring : oru::IObject {
  static constexpr oru::iid_t iid = kMonitoringInterfaceId;

 protected:
  ~IMonitoring() = default;
};

// The host's monitoring interface: who holds it is what counts.
class MonitoringDouble : public oru::UncountedObjectImpl<IMonitoring> {
 public:
  using oru::UncountedObjectImpl<IMonitoring>::RefCount;

 protected:
  void DeleteThis() override {}
};

class AccessDouble : public oru::UncountedObjectImpl<product::dnx::IDnxAccessStateSubscription> {
 public:
  oru::result_t Subscribe(product::dnx::IDnxAccessStateEvents* sink) override {
    sinks.push_back(sink);
    return 0;
  }
  oru::result_t Unsubscribe(product::dnx::IDnxAccessStateEvents* sink) override {
    std::erase(sinks, sink);
    return 0;
  }
  // Calls the sinks in place on the test's thread, so a test can check the outcome as soon as Set
  // returns. The loop walks the live vector: a sink must not subscribe or unsubscribe from inside
  // OnStateChanged.
  void Set(product::dnx::DnxAccessState state) {
    for (auto* sink : sinks) sink->OnStateChanged(&state);
  }
  std::vector<product::dnx::IDnxAccessStateEvents*> sinks;

 protected:
  void DeleteThis() override {}
};

class PerformanceMonitorControllerTest : public ::testing::Test {
 protected:
  PerformanceMonitorControllerTest() {
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    m_locator.Provide(updater::IUpdateProcessEventsSubscription::iid, &m_updates);
    m_locator.Provide(IOsDetector::iid, &m_detector);
    m_locator.Provide(kMonitoringInterfaceId, &m_monitoring);
    m_locator.Provide(product::dnx::IDnxAccessStateSubscription::iid, &m_access);
  }

  template <class I>
  oru::objptr_t<I> Make(oru::clsid_t class_id) {
    oru::IObjectFactory* factory = nullptr;
    EXPECT_EQ(diagnostics::GetPerformanceMonitorObjectFactory(&m_locator, class_id, &factory), 0);
    // Takes over the reference the dispatch returned, so the factory is released when Make
    // returns; the made object goes to the caller in the same way.
    oru::objptr_t<oru::IObjectFactory> hold(factory);
    I* made = nullptr;
    EXPECT_EQ(factory->CreateInstance(&m_locator, I::iid, reinterpret_cast<void**>(&made)), 0);
    return oru::objptr_t<I>(made);
  }

  // Looks only at lines not yet consumed: a hit moves m_seen to the end of the trace, a miss
  // leaves it. The second "[Start] Done" step therefore needs a new line and can't be satisfied by
  // the first one.
  bool Traced(const std::string& part) {
    for (size_t i = m_seen; i < m_tracer.Texts().size(); ++i) {
      if (m_tracer.Texts()[i].find(part) != std::string::npos) {
        m_seen = m_tracer.Texts().size();
        return true;
      }
    }
    return false;
  }

  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_tracer;
  UpdatesDouble m_updates;
  DetectorDouble m_detector;
  MonitoringDouble m_monitoring;
  AccessDouble m_access;
  // Declared after the doubles, so it is destroyed before the objects registered in it.
  oru::test::FakeServiceLocator m_locator;
  size_t m_seen = 0;
};

TEST_F(PerformanceMonitorControllerTest, MonitoringFollowsTheRequestAndTheCloudNetwork) {
  auto controller = Make<IPerformanceMonitorController>(kPerformanceMonitorControllerClassId);
  // Registered before the state monitor is made, since the access steps reach the controller
  // through the monitor's sink.
  m_locator.Provide(IPerformanceMonitorController::iid, controller.get());
  auto dnx = Make<IDnxStateMonitor>(kDnxStateMonitorClassId);
  ASSERT_EQ(m_access.sinks.size(), 1u);
  struct Step {
    const char* what;
    int enable;  // -1: an access state instead
    uint32_t access;
    bool started;
    uint32_t held;  // references to the monitoring interface besides the test's
    const char* trace;
  };
  // The rows are one sequence, each starting from the state the row before left. The first request
  // is refused for lack of access but remembered: state 0 then starts monitoring with no second
  // request. State 1 leaves it running, state 2 pauses it, and after an explicit stop a new
  // request no longer starts it.
  const Step steps[] = {
      {"enable first", 1, 0, false, 0, "[Start] Performance Monitor cannot be started started because DNX is disabled"},
      {"accessible", -1, 0, true, 1, "[Start] Done"},
      {"inaccessible keeps it", -1, 1, true, 1, "[Start] Performance Monitor is already started"},
      {"disabled pauses", -1, 2, false, 0, "[Pause] Done"},
      {"accessible again", -1, 0, true, 1, "[Start] Done"},
      {"disable", 0, 0, false, 0, "[Stop] Done"},
      {"enable refused", 1, 0, false, 0, "[Start] Performance Monitor cannot be started after it was stopped"},
  };
  for (const Step& s : steps) {
    if (s.enable >= 0) {
      EXPECT_EQ(controller->SetMonitoringEnabled(s.enable == 1), 0) << s.what;
    } else {
      m_access.Set(s.access);
    }
    // Starts as the opposite of the expected value, so a call that wrote nothing would fail the
    // check.
    bool started = !s.started;
    ASSERT_EQ(controller->IsMonitoringStarted(&started), 0);
    EXPECT_EQ(started, s.started) << s.what;
    // The double's own count is 1, so a held interface gives 2.
    EXPECT_EQ(m_monitoring.RefCount(), 1 + s.held) << s.what;
    EXPECT_TRUE(Traced(s.trace)) << s.what;
  }
  dnx.reset();
  EXPECT_TRUE(m_access.sinks.empty());
  // The locator outlives the local controller, so the entry is cleared while the controller still
  // exists.
  m_locator.Provide(IPerformanceMonitorController::iid, nullptr);
}

TEST_F(PerformanceMonitorControllerTest, NoServerOsAndDestructionReleasesTheInterface) {
  {
    auto controller = Make<IPerformanceMonitorController>(kPerformanceMonitorControllerClassId);
    controller->SetDnxMembership(true);
    controller->SetMonitoringEnabled(true);
    EXPECT_EQ(m_monitoring.RefCount(), 2u);
    EXPECT_EQ(m_updates.sinks.size(), 1u);
  }
  EXPECT_EQ(m_monitoring.RefCount(), 1u);
  EXPECT_TRUE(m_updates.sinks.empty());

  for (bool missing : {false, true}) {
    // First round: a detector that reports a server OS. Second round: server is false but no
    // detector is registered, so the refusal comes from its absence.
    m_detector.server = !missing;
    m_locator.Provide(IOsDetector::iid, missing ? nullptr : &m_detector);
    auto controller = Make<IPerformanceMonitorController>(kPerformanceMonitorControllerClassId);
    controller->SetDnxMembership(true);
    controller->SetMonitoringEnabled(true);
    bool started = true;
    controller->IsMonitoringStarted(&started);
    EXPECT_FALSE(started);
    EXPECT_TRUE(Traced("Performance Monitor shouldn't operate on this OS"));
  }
}

// The host's delivery holds its sinks while it calls them, so a handler may
// be called after its controller unsubscribed it and went.
TEST_F(PerformanceMonitorControllerTest, AnUpdateDeliveredAfterTheControllerWentReachesNothing) {
  auto controller = Make<IPerformanceMonitorController>(kPerformanceMonitorControllerClassId);
  ASSERT_EQ(m_updates.sinks.size(), 1u);
  // The extra reference keeps the handler alive past the controller's release, so the call below
  // reaches a handler whose controller is gone.
  const auto delivering = oru::objptr_t<oru::IObject>::share(m_updates.sinks[0]);
  controller.reset();
  EXPECT_TRUE(m_updates.sinks.empty());
  updater::UpdatedComponent component{};
  component.name = u"PERF";
  EXPECT_LT(static_cast<updater::IUpdateProcessEvents*>(delivering.get())->OnComponentUpdated(&component), 0);
}

TEST_F(PerformanceMonitorControllerTest, APerfUpdateWithNothingRequestedChangesNothing) {
  auto controller = Make<IPerformanceMonitorController>(kPerformanceMonitorControllerClassId);
  ASSERT_EQ(m_updates.sinks.size(), 1u);
  updater::UpdatedComponent component{};
  component.name = u"PERF";
  static_cast<updater::IUpdateProcessEvents*>(m_updates.sinks[0])->OnComponentUpdated(&component);
  EXPECT_TRUE(Traced("No state changes should be made"));
}

}  // namespace
}  // namespace product::performance
