/*
 * Checks how the RDU manager keeps the registry branch and the service's settings in step. A
 * registry monitor on its own thread watches the branch; when the TraceReady value changes, the
 * manager either sends the branch's four settings to the service manager or, if the service can't
 * trace, writes a trace state of 0 back. SynchronizeSettings goes the other way, from the service
 * to the branch. Since the callback runs on another thread, tests wait for a trace line or a
 * recorded call before checking, and release the manager before asserting that nothing was sent.
 */
#include "diagnostics/rdu_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/service_manager.h"
#include "diagnostics/diagnostics_object_factory.h"
#include "diagnostics/public/performance_monitor.h"
#include "doubles/awaiting_tracer.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/win32_registry_storage.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"
#include "win32/registry/registry.h"

namespace product::performance {
namespace {

constexpr const char16_t* kBranch = u"Software\\MorvaneLab\\ZTR21.3\\profiles\\PerformanceMonitorService\\RDU\\settings";

class ServiceDouble final : public oru::UncountedObjectImpl<IPerformanceMonitorService> {
 public:
  oru::result_t Start() override { return 0; }
  oru::result_t GetRuntimeState(uint32_t* out) override {
    *out = state;
    return 0;
  }
  uint32_t state = kPerfmonAvailable;

 protected:
  void DeleteThis() override {}
};

// Applies the modifier to its copy of the service's settings; a test waits
// for the calls, which come from the registry monitor's thread.
class ManagerDouble final : public oru::UncountedObjectImpl<IServiceManager> {
 public:
  struct Call {
    oru::clsid_t clsid;
    uint32_t initiator;
    oru::result_t modified;
    PerfmonServiceSettings settings;
    // Holds a reference of its own, so a test can call the modifier after UpdateServiceSettings
    // has returned.
    oru::objptr_t<IServiceSettingsModifier> modifier;
  };

  oru::result_t UpdateServiceSettings(oru::clsid_t clsid, uint32_t initiator, IServiceSettingsModifier* modifier,
                                      uint32_t* revision) override {
    // Filled with 9 so that a field the modifier left alone would show in the recorded copy.
    PerfmonServiceSettings copy{9, 9, 9, 9};
    // The id names the type of copy; Modify refuses an id it doesn't expect.
    const oru::result_t rc = modifier->Modify(&copy, PerfmonServiceSettings::serid);
    *revision = 1;
    std::lock_guard hold(m_mutex);
    m_calls.push_back(Call{clsid, initiator, rc, copy, oru::objptr_t<IServiceSettingsModifier>::share(modifier)});
    m_changed.notify_all();
    return 0;
  }
  // Returns a copy of the oldest call and leaves it recorded. The predicate is tested before
  // waiting, so a call that came before Await isn't missed. With no call at all the wait doesn't
  // end.
  Call Await() {
    std::unique_lock hold(m_mutex);
    m_changed.wait(hold, [&] { return !m_calls.empty(); });
    return m_calls.front();
  }
  size_t Count() const {
    std::lock_guard hold(m_mutex);
    return m_calls.size();
  }
  // Needed between rounds, because Await returns at once while an earlier call is still recorded.
  void Forget() {
    std::lock_guard hold(m_mutex);
    m_calls.clear();
  }
  oru::result_t FlushServiceSettings() override { return 0; }
  oru::result_t GetServiceSettings(const char16_t*, const oru::anydescrptr_holder_t<>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t SetServiceSettings(const char16_t*, const oru::anydescrptr_holder_t<>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetServiceDefaultConfig(const char16_t*, ServiceDefaultConfig*) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetServiceSettings(oru::clsid_t, const oru::anydescrptr_holder_t<>*) override {
    return oru::eNotImplemented;
  }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t GetServiceList(oru::iid_t, ServiceList*) override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t Reserved14() override { return oru::eNotImplemented; }
  oru::result_t Reserved15() override { return oru::eNotImplemented; }
  oru::result_t Reserved16() override { return oru::eNotImplemented; }
  oru::result_t Reserved17() override { return oru::eNotImplemented; }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Call> m_calls;
};

// Builds a whole trace line: the prefix, a tab, the qualified method in brackets, then the text.
// Line("A", "B", "c") gives prod_perf_mon, a tab and [product::performance::A::B] c.
std::string Line(const char* klass, const char* method, const std::string& text) {
  return std::string("prod_perf_mon\t[product::performance::") + klass + "::" + method + "] " + text;
}

const std::string kIgnored = Line("RDUManagerImpl", "OnTraceSettingsUpdated",
                                  "Ignoring registry event, trace ready key is not updated.");
const std::string kNotAvailable = Line("RDUManagerImpl", "OnTraceSettingsUpdated",
                                       "RDU tried to update settings while tracing is not available, ignoring.");
const std::string kWritten = Line("RDUSettingsStorageImpl", "WriteSettings", "Settings to RDU branch are written");
const std::string kTransmit = Line("RDUManagerImpl", "OnTraceSettingsUpdated",
                                   "Trace ready key is updated, transmit settings to Perfmon service.");

// Creates the branch if it isn't there, which the tests rely on after ClearRegistry.
void Set(const char16_t* name, uint32_t value) { win32::SetRegistryDword(win32::HKEY_LOCAL_MACHINE, kBranch, name, value); }

uint32_t Get(const char16_t* name) {
  win32::HKEY key = nullptr;
  EXPECT_EQ(win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, kBranch, 0, win32::KEY_READ, &key), 0);
  // A missing value fails the expectation below and leaves 0xFFFFFFFF, so it can't pass for a
  // stored 0.
  uint32_t value = 0xFFFFFFFF;
  win32::DWORD size = 4;
  EXPECT_EQ(win32::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<win32::BYTE*>(&value), &size), 0)
      << std::string(name, name + std::char_traits<char16_t>::length(name));
  win32::RegCloseKey(key);
  return value;
}

// Doesn't touch TraceReady. The values are written one at a time, so a reader can see them half
// changed; a test changes TraceReady last, once the four are in place.
void SetBranch(const PerfmonServiceSettings& s) {
  Set(u"TraceState", s.traceState);
  Set(u"TraceLevel", s.traceLevel);
  Set(u"TraceType", s.traceType);
  Set(u"MaximumRotationFileSizeInMb", s.maxRotationFileSizeInMb);
}

PerfmonServiceSettings Branch() {
  return {Get(u"TraceState"), Get(u"TraceLevel"), Get(u"TraceType"), Get(u"MaximumRotationFileSizeInMb")};
}

class RDUManagerTest : public ::testing::Test {
 protected:
  RDUManagerTest() {
    win32::ClearRegistry();
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    m_locator.Provide(oru::IRegistryStorageFactory::iid, &m_storages);
    m_locator.Provide(IPerformanceMonitorService::iid, &m_service);
    m_locator.Provide(IServiceManager::iid, &m_manager);
  }
  ~RDUManagerTest() override { win32::ClearRegistry(); }

  // The manager through the module's dispatch, as the host makes it.
  oru::result_t Make(oru::objptr_t<IRDUManager>* out) {
    oru::IObjectFactory* factory = nullptr;
    EXPECT_EQ(diagnostics::GetPerformanceMonitorObjectFactory(&m_locator, kRDUManagerClassId, &factory), 0);
    const oru::objptr_t<oru::IObjectFactory> hold(factory);
    IRDUManager* made = nullptr;
    const oru::result_t rc = factory->CreateInstance(&m_locator, IRDUManager::iid, reinterpret_cast<void**>(&made));
    *out = oru::objptr_t<IRDUManager>(made);
    return rc;
  }
  // Once the registry monitor watches the branch.
  oru::objptr_t<IRDUManager> Made() {
    // The watch begins on the other thread, and a value set before it does could go unnoticed. The
    // tracer keeps the lines of earlier managers, so the wait is for one more than before: with
    // one line present it waits for the second.
    const std::string watching =
        "regmon\t[registry_monitor::RegistryMonitor::DispatchEvent] Starting waiting for events, amount of handles: 3";
    const size_t before = m_tracer.Count(watching);
    oru::objptr_t<IRDUManager> manager;
    EXPECT_EQ(Make(&manager), 0);
    // Without a manager no watch starts, and the wait would not end.
    if (manager) m_tracer.AwaitLine(watching, before + 1);
    return manager;
  }

  oru::test::CountingAllocator m_allocator;
  oru::test::AwaitingTracer m_tracer;
  oru::test::FakeServiceLocator m_locator;
  oru::test::Win32RegistryStorageFactory m_storages;
  ServiceDouble m_service;
  ManagerDouble m_manager;
};

TEST_F(RDUManagerTest, ABranchWithoutItsKeyOrMarkerFailsTheCreation) {
  struct Case {
    const char* what;
    bool branch;
    bool marker;
  };
  for (const Case c : {Case{"no branch", false, false}, Case{"no TraceReady", true, false}}) {
    win32::ClearRegistry();
    if (c.branch) SetBranch({1, 2, 3, 4});
    if (c.marker) Set(u"TraceReady", 1);
    // A creation that fails halfway must free what it had made, so the count returns to this
    // value.
    const int32_t before = oru::GetModuleObjectCount();
    oru::objptr_t<IRDUManager> manager;
    EXPECT_LT(Make(&manager), 0) << c.what;
    EXPECT_EQ(manager.get(), nullptr) << c.what;
    EXPECT_EQ(oru::GetModuleObjectCount(), before) << c.what;
  }
  EXPECT_EQ(m_storages.creates, (std::vector<uint32_t>{0, 0}));
}

TEST_F(RDUManagerTest, AChangeOtherThanTheMarkerIsIgnored) {
  SetBranch({1, 2, 3, 4});
  Set(u"TraceReady", 5);
  auto manager = Made();
  EXPECT_TRUE(m_tracer.Has(Line("RDUSettingsStorageImpl", "ReadReadyKey", "Ready key is 5")));
  EXPECT_TRUE(m_tracer.Has(
      Line("RDUManagerImpl", "FinalConstruct", "Perfmon registry manager is inited successfully.")));
  Set(u"TraceLevel", 7);
  // Waited for before the next write, so that the two changes can't be reported as one event.
  m_tracer.AwaitLine(kIgnored);
  Set(u"TraceReady", 5);  // rewritten, not changed
  m_tracer.AwaitLine(kIgnored, 2);
  // Ends the watch first, so no callback can add a call after the count is read.
  manager.reset();
  EXPECT_EQ(m_manager.Count(), 0u);
  EXPECT_FALSE(m_tracer.Has(kTransmit));
  EXPECT_EQ(Branch(), (PerfmonServiceSettings{1, 7, 3, 4}));
}

TEST_F(RDUManagerTest, WhileTheServiceCannotTraceTheBranchIsToldTracingIsOff) {
  SetBranch({2, 5, 1, 100});
  Set(u"TraceReady", 1);
  // Set before the manager is made, so the monitor's thread can't read it while the test writes
  // it.
  m_service.state = kPerfmonUnavailable;
  auto manager = Made();
  // 1 becomes 2, which counts as an update. With the service unavailable the manager writes the
  // branch back with traceState 0 and the other three values kept: {2, 5, 1, 100} becomes {0, 5,
  // 1, 100}.
  Set(u"TraceReady", 2);
  m_tracer.AwaitLine(kWritten);
  EXPECT_TRUE(m_tracer.Has(kNotAvailable));
  EXPECT_TRUE(m_tracer.Has(Line("RDUSettingsStorageImpl", "WriteSettings",
                                "Settings to write to RDU branch:traceState: 0, traceLevel: 5, traceType: 1, "
                                "maxRotationFileSizeInMb: 100")));
  manager.reset();
  EXPECT_EQ(Branch(), (PerfmonServiceSettings{0, 5, 1, 100}));
  // The marker itself isn't written back, so the correction doesn't look like another update.
  EXPECT_EQ(Get(u"TraceReady"), 2u);
  EXPECT_EQ(m_manager.Count(), 0u);
}

TEST_F(RDUManagerTest, AChangedMarkerPushesTheBranchToTheServiceWhenItCanTrace) {
  // A busy service still takes settings; of the states tested here, unavailable alone blocks them.
  for (uint32_t state : {uint32_t{kPerfmonAvailable}, uint32_t{kPerfmonBusy}}) {
    win32::ClearRegistry();
    m_manager.Forget();
    m_service.state = state;
    SetBranch({2, 5, 1, 100});
    Set(u"TraceReady", 1);
    auto manager = Made();
    Set(u"TraceReady", 2);
    const ManagerDouble::Call call = m_manager.Await();
    EXPECT_EQ(call.clsid, kPerformanceMonitorServiceClassId) << state;
    EXPECT_EQ(call.initiator, 2u) << state;
    EXPECT_EQ(call.modified, 0) << state;
    EXPECT_EQ(call.settings, (PerfmonServiceSettings{2, 5, 1, 100})) << state;
    // The modifier checks the type id before it writes: an unknown id gives an error and leaves
    // the 7s in place.
    PerfmonServiceSettings other{7, 7, 7, 7};
    EXPECT_EQ(call.modifier->Modify(&other, 0x12345678), static_cast<oru::result_t>(0xA6440006)) << state;
    EXPECT_EQ(other, (PerfmonServiceSettings{7, 7, 7, 7})) << state;
    manager.reset();
    EXPECT_EQ(Branch(), (PerfmonServiceSettings{2, 5, 1, 100})) << state;
  }
  EXPECT_TRUE(m_tracer.Has(Line("RDUSettingsStorageImpl", "ReadSettings",
                                "Settings from RDU branch: traceState: 2, traceLevel: 5, traceType: 1, "
                                "maxRotationFileSizeInMb: 100")));
}

TEST_F(RDUManagerTest, WithoutAServiceManagerTheFailureIsTraced) {
  // Removed before the manager is made. Creation still succeeds, so the absence shows up first
  // when an update is transmitted.
  m_locator.Provide(IServiceManager::iid, nullptr);
  SetBranch({1, 0, 1, 0});
  Set(u"TraceReady", 1);
  auto manager = Made();
  Set(u"TraceReady", 2);
  // The failure is traced as the text of the expression that failed, so this has to match the
  // manager's source word for word.
  const std::string failed = "oru::GetInterface(sl, serviceManager.Ref())";
  m_tracer.AwaitLine(kTransmit);
  manager.reset();  // waits for the callback
  EXPECT_TRUE(m_tracer.Has(failed));
  EXPECT_TRUE(m_tracer.Has("ORU_SUCCEEDED(_result)"));
}

TEST_F(RDUManagerTest, SynchronizeWritesOnlyWhatDiffers) {
  SetBranch({1, 2, 1, 3});
  Set(u"TraceReady", 1);
  auto manager = Made();
  struct Case {
    const char* what;
    PerfmonServiceSettings given;
    bool written;
  };
  // The rows build on each other: the second leaves traceState 0 in the branch, so the third
  // differs from it in the size alone, 3 against 50.
  const Case cases[] = {
      {"equal", {1, 2, 1, 3}, false},
      {"other state", {0, 2, 1, 3}, true},
      {"other size", {0, 2, 1, 50}, true},
  };
  for (const Case& c : cases) {
    const size_t before = m_tracer.Count(kWritten);
    EXPECT_EQ(manager->SynchronizeSettings(&c.given), 0) << c.what;
    EXPECT_EQ(m_tracer.Count(kWritten), before + (c.written ? 1 : 0)) << c.what;
    EXPECT_EQ(Branch(), c.given) << c.what;
  }
  EXPECT_TRUE(m_tracer.Has(Line("RDUManagerImpl", "SynchronizeSettings",
                                "No RDU & Service synchronization is needed, data is the same")));
  EXPECT_TRUE(m_tracer.Has(Line("RDUManagerImpl", "SynchronizeSettings", "Synchronizing RDU data with service data...")));
}

TEST_F(RDUManagerTest, SynchronizeNeedsTheFourValuesButNotTheMarker) {
  SetBranch({1, 2, 1, 3});
  Set(u"TraceReady", 1);
  auto manager = Made();
  win32::HKEY key = nullptr;
  ASSERT_EQ(win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, kBranch, 0, win32::KEY_WRITE, &key), 0);
  // The marker is no part of what is compared or written, so synchronizing works without it.
  ASSERT_EQ(win32::RegDeleteValueW(key, u"TraceReady"), 0);
  const PerfmonServiceSettings wanted{2, 2, 1, 3};
  EXPECT_EQ(manager->SynchronizeSettings(&wanted), 0);
  EXPECT_EQ(Branch(), wanted);
  // With one of the four values gone the branch can't be read in full, and the call fails before
  // it writes: TraceState keeps the 2 from above instead of becoming 0.
  ASSERT_EQ(win32::RegDeleteValueW(key, u"TraceType"), 0);
  win32::RegCloseKey(key);
  const PerfmonServiceSettings next{0, 2, 1, 3};
  EXPECT_LT(manager->SynchronizeSettings(&next), 0);
  EXPECT_EQ(Get(u"TraceState"), 2u);
}

TEST_F(RDUManagerTest, ReleaseEndsTheWatchAndFreesEverything) {
  SetBranch({1, 2, 1, 3});
  Set(u"TraceReady", 1);
  const int32_t before = oru::GetModuleObjectCount();
  {
    auto manager = Made();
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(manager->QueryInterface(0x11111111, &other), static_cast<oru::result_t>(0x80000001));
    EXPECT_EQ(other, nullptr);
    void* same = nullptr;
    EXPECT_EQ(manager->QueryInterface(0xFCBDE8AA, &same), 0);
    // Gives back the reference the query added; without this the object count would not return to
    // before.
    static_cast<IRDUManager*>(same)->Release();
  }
  EXPECT_TRUE(m_tracer.Has(Line("RDUManagerImpl", "FinalRelease", "Deinitialize perfmon registry monitor.")));
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
  Set(u"TraceReady", 2);
  EXPECT_EQ(m_manager.Count(), 0u);
}

}  // namespace
}  // namespace product::performance
