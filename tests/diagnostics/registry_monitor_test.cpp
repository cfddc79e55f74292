#include "diagnostics/registry_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics_object_factory.h"
#include "diagnostics/public/registry_monitor.h"
#include "doubles/awaiting_tracer.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"
#include "win32/registry/registry.h"

namespace registry_monitor {
namespace {

using oru::test::AwaitingTracer;

// Counts the runs of a callback and lets a test wait for them.
class Calls {
 public:
  std::function<void()> Callback(std::function<void()> hook = nullptr) {
    return [this, hook] {
      if (hook) hook();
      // Notified under the lock: a waiter that wakes may destroy this at once.
      std::lock_guard hold(m_mutex);
      ++m_count;
      m_changed.notify_all();
    };
  }
  int Count() const {
    std::lock_guard hold(m_mutex);
    return m_count;
  }
  void Await(int count) {
    std::unique_lock hold(m_mutex);
    m_changed.wait(hold, [&] { return m_count >= count; });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_count = 0;
};

std::string Line(const char* method, const std::string& message) {
  return std::string("regmon\t[registry_monitor::RegistryMonitor::") + method + "] " + message;
}

std::string WaitingFor(size_t observers) {
  return Line("DispatchEvent", "Starting waiting for events, amount of handles: " + std::to_string(observers + 2));
}

std::string Processed(uint32_t id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%x", id);
  return Line("InvokeRegistryObserverCallback", std::string("Callback (id: ") + text + ") has been successfully processed");
}

void SetDword(const char* path, const char* name, win32::DWORD value) {
  win32::HKEY key = nullptr;
  ASSERT_EQ(win32::RegCreateKeyExA(win32::HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, win32::KEY_WRITE, nullptr, &key,
                                   nullptr),
            0);
  std::u16string wide(name, name + std::char_traits<char>::length(name));
  ASSERT_EQ(win32::RegSetValueExW(key, wide.c_str(), 0, win32::REG_DWORD, reinterpret_cast<const win32::BYTE*>(&value), 4),
            0);
  win32::RegCloseKey(key);
}

void MakeKey(const char* path) {
  win32::HKEY key = nullptr;
  ASSERT_EQ(win32::RegCreateKeyExA(win32::HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, win32::KEY_WRITE, nullptr, &key,
                                   nullptr),
            0);
  win32::RegCloseKey(key);
}

class RegistryMonitorTest : public ::testing::Test {
 protected:
  RegistryMonitorTest() {
    win32::ClearRegistry();
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
  }
  ~RegistryMonitorTest() override {
    m_monitor.reset();
    m_factory.reset();
    win32::ClearRegistry();
  }

  IRegistryMonitor* Monitor() {
    if (m_monitor) return m_monitor.get();
    oru::IObjectFactory* factory = nullptr;
    EXPECT_EQ(diagnostics::GetRegistryMonitorObjectFactory(&m_locator, kRegistryMonitorFactoryClassId, &factory), 0);
    oru::objptr_t<oru::IObjectFactory> hold(factory);
    IRegistryMonitorFactory* made = nullptr;
    EXPECT_EQ(factory->CreateInstance(&m_locator, IRegistryMonitorFactory::iid, reinterpret_cast<void**>(&made)), 0);
    m_factory = oru::objptr_t<IRegistryMonitorFactory>(made);
    IRegistryMonitor* monitor = nullptr;
    EXPECT_EQ(made->CreateRegistryMonitor(&monitor), 0);
    m_monitor = oru::objptr_t<IRegistryMonitor>(monitor);
    return monitor;
  }

  // Adds the observer and waits until the monitoring thread has armed it
  // (`observers` are then watched).
  uint32_t Add(RegistryObserverParams params, size_t observers = 1) {
    const size_t before = m_tracer.Count(WaitingFor(observers));
    uint32_t id = 0;
    EXPECT_EQ(Monitor()->AddObserver(params, &id), 0);
    m_tracer.AwaitLine(WaitingFor(observers), before + 1);
    return id;
  }

  oru::test::CountingAllocator m_allocator;
  AwaitingTracer m_tracer;
  oru::test::FakeServiceLocator m_locator;
  oru::objptr_t<IRegistryMonitorFactory> m_factory;
  oru::objptr_t<IRegistryMonitor> m_monitor;
};

RegistryObserverParams Params(std::string path, std::function<void()> callback,
                              uint32_t flags = kNotifyValueChanges,
                              KeyOperationMode mode = KeyOperationMode::Create) {
  return RegistryObserverParams{std::move(path), std::move(callback), flags, mode};
}

TEST_F(RegistryMonitorTest, RefusedObserversAreNotEntered) {
  Calls calls;
  struct Case {
    const char* what;
    RegistryObserverParams params;
  };
  const Case cases[] = {
      {"empty path", Params("", calls.Callback())},
      {"empty callback", Params("HKLM\\X", nullptr)},
      {"flags 0", Params("HKLM\\X", calls.Callback(), 0)},
      {"root name case", Params("hklm\\X", calls.Callback())},
      {"mode 3", Params("HKLM\\X", calls.Callback(), kNotifyValueChanges, static_cast<KeyOperationMode>(3))},
  };
  for (const Case& c : cases) {
    uint32_t id = 0x1234;
    EXPECT_LT(Monitor()->AddObserver(c.params, &id), 0) << c.what;
    EXPECT_EQ(id, 0x1234u) << c.what;
  }
  EXPECT_TRUE(m_tracer.Has("Invalid KeyOperationMode value: 3"));
  EXPECT_FALSE(m_tracer.Has("New observer was added"));
  win32::HKEY key = nullptr;
  EXPECT_EQ(win32::RegOpenKeyExA(win32::HKEY_LOCAL_MACHINE, "X", 0, win32::KEY_NOTIFY, &key), 2);
}

TEST_F(RegistryMonitorTest, OpenNeedsTheKeyAndCreateMakesIt) {
  Calls calls;
  EXPECT_LT(Monitor()->AddObserver(
                Params("HKLM\\Soft\\Missing", calls.Callback(), kNotifyValueChanges, KeyOperationMode::Open), nullptr),
            0);
  uint32_t id = 0;
  ASSERT_EQ(Monitor()->AddObserver(Params("HKEY_LOCAL_MACHINE\\Soft\\Made", calls.Callback()), &id), 0);
  win32::HKEY key = nullptr;
  EXPECT_EQ(win32::RegOpenKeyExA(win32::HKEY_LOCAL_MACHINE, "Soft\\Made", 0, win32::KEY_NOTIFY, &key), 0);
  win32::RegCloseKey(key);
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", id);
  EXPECT_TRUE(m_tracer.Has(Line("AddObserver", std::string("New observer was added with registry path: "
                                                           "'HKEY_LOCAL_MACHINE\\Soft\\Made' with id: ") +
                                                   text)));
}

TEST_F(RegistryMonitorTest, ValueChangesRunTheCallbackAndDeletionStopsIt) {
  Calls calls;
  const uint32_t id = Add(Params("HKCU\\Watched", calls.Callback()));
  win32::HKEY key = nullptr;
  ASSERT_EQ(win32::RegOpenKeyExA(win32::HKEY_CURRENT_USER, "Watched", 0, win32::KEY_WRITE, &key), 0);
  const win32::DWORD value = 7;
  ASSERT_EQ(win32::RegSetValueExW(key, u"V", 0, win32::REG_DWORD, reinterpret_cast<const win32::BYTE*>(&value), 4), 0);
  calls.Await(1);
  m_tracer.AwaitLine(Processed(id));
  ASSERT_EQ(win32::RegSetValueExW(key, u"V", 0, win32::REG_DWORD, reinterpret_cast<const win32::BYTE*>(&value), 4), 0);
  calls.Await(2);
  EXPECT_EQ(Monitor()->DeleteObserverAndWait(&id), 0);
  ASSERT_EQ(win32::RegSetValueExW(key, u"V", 0, win32::REG_DWORD, reinterpret_cast<const win32::BYTE*>(&value), 4), 0);
  win32::RegCloseKey(key);
  EXPECT_EQ(calls.Count(), 2);
  EXPECT_LT(Monitor()->DeleteObserverAndWait(&id), 0);  // unknown now
}

TEST_F(RegistryMonitorTest, AKeyNotThereYetIsWatchedFromItsAncestor) {
  MakeKey("A");
  Calls calls;
  const uint32_t id =
      Add(Params("HKLM\\A\\B\\C", calls.Callback(), kNotifyValueChanges, KeyOperationMode::NonExistent));
  // Each change is processed and the observer armed again before the next.
  auto change = [&](const std::function<void()>& make) {
    const size_t processed = m_tracer.Count(Processed(id));
    make();
    m_tracer.AwaitSequence(Processed(id), processed + 1, WaitingFor(1));
  };
  change([] { MakeKey("A\\Other"); });  // a change under A, not the key
  EXPECT_EQ(calls.Count(), 0);
  change([] { MakeKey("A\\B\\C"); });
  EXPECT_EQ(calls.Count(), 1);
  change([] { SetDword("A\\B\\C", "V", 1); });
  EXPECT_EQ(calls.Count(), 2);
  change([] { EXPECT_EQ(win32::RegDeleteKeyA(win32::HKEY_LOCAL_MACHINE, "A\\B\\C"), 0); });
  EXPECT_EQ(calls.Count(), 3);
  change([] { MakeKey("A\\B\\Other2"); });  // watched from an ancestor again
  EXPECT_EQ(calls.Count(), 3);
  EXPECT_EQ(Monitor()->DeleteObserverAndWait(&id), 0);
}

TEST_F(RegistryMonitorTest, AMissingKeyDirectlyBelowTheRootIsRefused) {
  Calls calls;
  EXPECT_LT(Monitor()->AddObserver(
                Params("HKLM\\Nowhere", calls.Callback(), kNotifyValueChanges, KeyOperationMode::NonExistent), nullptr),
            0);
  EXPECT_TRUE(m_tracer.Has("Can`t find existing registry path for Nowhere"));
}

TEST_F(RegistryMonitorTest, AChangeMadeInsideTheCallbackIsSeenAgain) {
  Calls calls;
  std::atomic<int> runs{0};
  Add(Params("HKLM\\Loop", calls.Callback([&] {
    if (runs.fetch_add(1) == 0) SetDword("Loop", "Again", 1);
  })));
  SetDword("Loop", "First", 1);
  calls.Await(2);
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(RegistryMonitorTest, DeletionDuringACallbackReturnsAfterItAndTheCallbackNeverRunsAgain) {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, release = false, finished = false;
  Calls calls;
  const uint32_t id = Add(Params("HKLM\\Busy", calls.Callback([&] {
    std::unique_lock hold(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(hold, [&] { return release; });
    finished = true;
  })));
  SetDword("Busy", "V", 1);
  {
    std::unique_lock hold(mutex);
    cv.wait(hold, [&] { return entered; });
  }
  std::atomic<bool> deleted{false};
  bool finished_when_deleted = false;
  std::thread deleter([&] {
    EXPECT_EQ(Monitor()->DeleteObserverAndWait(&id), 0);
    std::lock_guard hold(mutex);
    finished_when_deleted = finished;
    deleted = true;
  });
  {
    std::lock_guard hold(mutex);
    release = true;
  }
  cv.notify_all();
  deleter.join();
  EXPECT_TRUE(finished_when_deleted);
  // Another observer's callback shows the thread went on without this one.
  Calls other;
  Add(Params("HKLM\\Other", other.Callback()));
  SetDword("Busy", "V", 2);
  SetDword("Other", "V", 2);
  other.Await(1);
  EXPECT_EQ(calls.Count(), 1);
}

TEST_F(RegistryMonitorTest, SixtyTwoObserversAreServedAndASixtyThirdIsRefused) {
  std::vector<Calls> calls(62);
  for (size_t i = 0; i < calls.size(); ++i) {
    Add(Params("HKLM\\Many\\K" + std::to_string(i), calls[i].Callback()), i + 1);
  }
  Calls extra;
  EXPECT_EQ(Monitor()->AddObserver(Params("HKLM\\Many\\Extra", extra.Callback()), nullptr),
            static_cast<oru::result_t>(0x80000041));
  for (size_t i = 0; i < calls.size(); ++i) SetDword(("Many\\K" + std::to_string(i)).c_str(), "V", 1);
  for (Calls& c : calls) c.Await(1);
  EXPECT_EQ(extra.Count(), 0);
}

TEST_F(RegistryMonitorTest, ShutdownTwiceAndDeletionAfterTheThreadEnded) {
  Calls calls;
  const uint32_t id = Add(Params("HKLM\\Late", calls.Callback()));
  EXPECT_EQ(Monitor()->Shutdown(), 0);
  EXPECT_EQ(Monitor()->Shutdown(), 0);
  EXPECT_EQ(m_tracer.Count(Line("Shutdown", "Set shutdown event")), 1u);
  EXPECT_TRUE(m_tracer.Has("The monitoring thread stopped successfully"));
  EXPECT_EQ(Monitor()->DeleteObserverAndWait(&id), 0);  // returns although no thread lets go of it
}

TEST_F(RegistryMonitorTest, TheDispatchMakesOnlyTheFactoryAndEverythingIsFreed) {
  const int32_t before = oru::GetModuleObjectCount();
  oru::IObjectFactory* factory = reinterpret_cast<oru::IObjectFactory*>(1);
  EXPECT_EQ(diagnostics::GetRegistryMonitorObjectFactory(&m_locator, 0x12345678, &factory),
            static_cast<oru::result_t>(0x80000043));
  EXPECT_EQ(factory, nullptr);
  {
    Calls calls;
    Add(Params("HKLM\\Counted", calls.Callback()));
    void* other = nullptr;
    EXPECT_EQ(m_monitor->QueryInterface(0x11111111, &other), static_cast<oru::result_t>(0x80000001));
    m_monitor.reset();
    m_factory.reset();
  }
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
  EXPECT_TRUE(m_tracer.Has(Line("~RegistryMonitor", "Registry monitor destroyed")));
}

}  // namespace
}  // namespace registry_monitor
