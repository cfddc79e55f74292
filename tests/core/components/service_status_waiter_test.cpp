#include "core/components/service_status_waiter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "module/class_dispatch.h"
#include "runtime/objptr.h"
#include "runtime/win32_result.h"
#include "win32/processes/service_control.h"
#include "win32/processes/system_modules.h"
#include "win32/processes/threads.h"
#include "win32/system/call_faults.h"

namespace bl_lib {
namespace {

// A tracer a test can wait on until a line has come.
class AwaitingTracer : public oru::test::MemoryTracer {
 public:
  oru::result_t Commit(char* buffer, uint32_t length) override {
    const oru::result_t rc = MemoryTracer::Commit(buffer, length);
    {
      std::lock_guard hold(m_mutex);
    }
    m_committed.notify_all();
    return rc;
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : Texts()) n += line == text ? 1 : 0;
    return n;
  }
  void AwaitLine(const std::string& text, size_t count = 1) {
    std::unique_lock hold(m_mutex);
    m_committed.wait(hold, [&] { return Count(text) >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_committed;
};

// Records every callback; `hook` (when set) runs inside it, on the worker.
class ClientDouble : public oru::UncountedObjectImpl<IServiceStatusWaiterClient> {
 public:
  struct Call {
    std::u16string name;
    uint32_t state;
    friend bool operator==(const Call&, const Call&) = default;
  };

  void OnServiceStatusChanged(const oru::string16_t& name, uint32_t state) override {
    size_t n;
    {
      std::lock_guard hold(m_mutex);
      m_calls.push_back(Call{std::u16string(name.c_str(), name.size()), state});
      n = m_calls.size();
    }
    m_changed.notify_all();
    if (hook) hook(n);
  }
  std::vector<Call> Calls() const {
    std::lock_guard hold(m_mutex);
    return m_calls;
  }
  void AwaitCalls(size_t count) {
    std::unique_lock hold(m_mutex);
    m_changed.wait(hold, [&] { return m_calls.size() >= count; });
  }

  std::function<void(size_t call)> hook;
  using oru::UncountedObjectImpl<IServiceStatusWaiterClient>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Call> m_calls;
};

// A gate the worker waits at inside a callback until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  void Enter() {
    std::unique_lock hold(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(hold, [&] { return open; });
  }
  void AwaitEntered() {
    std::unique_lock hold(mutex);
    changed.wait(hold, [&] { return entered; });
  }
  void Open() {
    std::lock_guard hold(mutex);
    open = true;
    changed.notify_all();
  }
};

std::string ClientText(const void* client) {
  std::ostringstream s;
  s << "0x" << std::hex << reinterpret_cast<uintptr_t>(client);
  return s.str();
}

std::string Source() { return kServiceStatusWaiterSource; }

class ServiceStatusWaiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    ASSERT_EQ(Create(m_waiter.put()), 0);
  }
  void TearDown() override {
    m_waiter.reset();
    win32::ClearTestServices();
    win32::ClearCallFailures();
    EXPECT_EQ(m_allocator.LiveBlocks(), 0u);
  }

  oru::result_t Create(IServiceStatusWaiter** out) {
    oru::objptr_t<oru::IObjectFactory> factory;
    const oru::result_t rc = module_entry::GetModuleObjectFactory(&m_locator, kServiceStatusWaiterClassId, factory.put());
    if (rc != 0) return rc;
    return factory->CreateInstance(&m_locator, IServiceStatusWaiter::iid, reinterpret_cast<void**>(out));
  }
  oru::result_t Subscribe(const char16_t* name, uint32_t mask, ClientDouble& client) {
    return m_waiter->Subscribe(oru::string16_t(name), mask, &client);
  }
  oru::result_t Unsubscribe(const char16_t* name, ClientDouble& client) {
    return m_waiter->Unsubscribe(oru::string16_t(name), &client);
  }

  // Clients outlive the waiter, which holds them until it is gone.
  ClientDouble& NewClient() { return m_clients.emplace_back(); }

  oru::test::CountingAllocator m_allocator;
  AwaitingTracer m_tracer;
  oru::test::FakeServiceLocator m_locator;
  std::deque<ClientDouble> m_clients;
  oru::objptr_t<IServiceStatusWaiter> m_waiter;
};

TEST_F(ServiceStatusWaiterTest, IsMadeByClassIdAndAnswersItsInterface) {
  void* out = nullptr;
  ASSERT_EQ(m_waiter->QueryInterface(0, &out), 0);
  EXPECT_EQ(out, static_cast<oru::IObject*>(m_waiter.get()));
  static_cast<oru::IObject*>(out)->Release();
  ASSERT_EQ(m_waiter->QueryInterface(IServiceStatusWaiter::iid, &out), 0);
  EXPECT_EQ(out, m_waiter.get());
  static_cast<oru::IObject*>(out)->Release();
  EXPECT_EQ(m_waiter->QueryInterface(0x12345678, &out), static_cast<oru::result_t>(0x80000001));
}

TEST_F(ServiceStatusWaiterTest, AStartIsReportedAndTheClientStaysSubscribed) {
  ASSERT_TRUE(win32::AddTestService(u"Audio", win32::SERVICE_STOPPED));
  ClientDouble& client = NewClient();
  ASSERT_EQ(Subscribe(u"Audio", kWaitForRunning, client), 0);
  win32::AwaitPendingServiceNotifications(u"Audio", 1);
  ASSERT_TRUE(win32::SetTestServiceState(u"Audio", win32::SERVICE_RUNNING));
  client.AwaitCalls(1);
  EXPECT_EQ(client.Calls(), (std::vector<ClientDouble::Call>{{u"Audio", kServiceRunning}}));

  // Asked again at once; a stop is not what this client waits for.
  win32::AwaitPendingServiceNotifications(u"Audio", 1);
  ASSERT_TRUE(win32::SetTestServiceState(u"Audio", win32::SERVICE_STOPPED));
  EXPECT_EQ(win32::PendingServiceNotifications(u"Audio"), 1u);
  ASSERT_TRUE(win32::SetTestServiceState(u"Audio", win32::SERVICE_RUNNING));
  client.AwaitCalls(2);
  EXPECT_EQ(client.Calls().back(), (ClientDouble::Call{u"Audio", kServiceRunning}));

  const std::vector<std::string> texts = m_tracer.Texts();
  const std::string subscribed = "Client " + ClientText(&client) + " subscribed to Audio service status change. Mask: 0x1";
  EXPECT_EQ(std::count(texts.begin(), texts.end(), subscribed), 1);
  EXPECT_EQ(m_tracer.Count("Subscription event set"), 1u);
  EXPECT_EQ(m_tracer.Count("Recieved service status changed notification"), 2u);
  EXPECT_EQ(m_tracer.Count("NotifyServiceStatusChange requested for service Audio awaitedStatus: 0x1"), 3u);
  const std::string received =
      "Notification about service Audio status change received. Notification status: 0 service state: 4 awaited "
      "status: 0x1 triggered mask: 8 pid: ";
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(received, 0) == 0; }),
            2);
}

// Which changes reach a client of each mask: bit 0 asks for running, bit 1
// for not running, and every state but running is reported as 2.
TEST_F(ServiceStatusWaiterTest, MasksSelectTheChangesAndStatesMapToRunningOrNot) {
  struct Case {
    const char16_t* name;
    uint32_t mask;
    win32::DWORD from;
    win32::DWORD to;
    win32::DWORD reported_as;  // 0: the change's own state
    uint32_t expected;         // 0: no callback
  };
  const Case cases[] = {
      {u"S1", kWaitForRunning, win32::SERVICE_STOPPED, win32::SERVICE_RUNNING, 0, kServiceRunning},
      {u"S2", kWaitForRunning, win32::SERVICE_RUNNING, win32::SERVICE_STOPPED, 0, 0},
      {u"S3", kWaitForNotRunning, win32::SERVICE_RUNNING, win32::SERVICE_STOPPED, 0, kServiceNotRunning},
      {u"S4", kWaitForNotRunning, win32::SERVICE_STOPPED, win32::SERVICE_RUNNING, 0, 0},
      {u"S5", kWaitForNotRunning, win32::SERVICE_RUNNING, win32::SERVICE_STOP_PENDING, win32::SERVICE_NOTIFY_STOPPED,
       kServiceNotRunning},
      {u"S6", kWaitForNotRunning, win32::SERVICE_RUNNING, win32::SERVICE_STOP_PENDING, 0, 0},
      {u"S7", kWaitForRunning | kWaitForNotRunning, win32::SERVICE_STOPPED, win32::SERVICE_RUNNING, 0,
       kServiceRunning},
      {u"S8", kWaitForRunning | kWaitForNotRunning, win32::SERVICE_RUNNING, win32::SERVICE_STOPPED, 0,
       kServiceNotRunning},
      {u"S9", 0xFFFFFFF2, win32::SERVICE_RUNNING, win32::SERVICE_STOPPED, 0, kServiceNotRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + 2));
    ASSERT_TRUE(win32::AddTestService(c.name, c.from));
    ClientDouble& client = NewClient();
    ASSERT_EQ(Subscribe(c.name, c.mask, client), 0);
    win32::AwaitPendingServiceNotifications(c.name, 1);
    if (c.reported_as != 0) {
      ASSERT_TRUE(win32::SetTestServiceStateNotifying(c.name, c.to, c.reported_as));
    } else {
      ASSERT_TRUE(win32::SetTestServiceState(c.name, c.to));
    }
    if (c.expected != 0) {
      client.AwaitCalls(1);
      EXPECT_EQ(client.Calls(), (std::vector<ClientDouble::Call>{{c.name, c.expected}}));
    } else {
      // Not consumed: nothing was queued for the worker.
      EXPECT_EQ(win32::PendingServiceNotifications(c.name), 1u);
    }
    ASSERT_EQ(Unsubscribe(c.name, client), 0);
    win32::AwaitPendingServiceNotifications(c.name, 0);
    EXPECT_EQ(client.Calls().size(), c.expected != 0 ? 1u : 0u);
  }
}

// A service that cannot be opened, or no service manager: 0x80000040 after a
// level-300 trace, and nothing is kept.
TEST_F(ServiceStatusWaiterTest, AServiceThatCannotBeOpenedIsRefusedAndNothingIsKept) {
  ASSERT_TRUE(win32::AddTestService(u"Known", win32::SERVICE_STOPPED));
  struct Case {
    const char16_t* name;
    const char* injected;  // a failing call, or null
    std::string trace;
  };
  const Case cases[] = {
      {u"Unknown", nullptr, Source() + ":69(oru::sOk),((!!service)) failed: result = 1060"},
      {u"Known", "OpenServiceW", Source() + ":69(oru::sOk),((!!service)) failed: result = 5"},
      {u"Known", "OpenSCManagerA",
       Source() + ":66(oru::sOk),((serviceControlManager.IsValid())) failed: result = 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    m_tracer.ClearRecords();
    ClientDouble& client = NewClient();
    {
      std::optional<win32::ScopedCallFailure> failure;
      if (c.injected != nullptr) failure.emplace(c.injected, win32::kErrorAccessDenied);
      EXPECT_EQ(Subscribe(c.name, kWaitForRunning, client), static_cast<oru::result_t>(0x80000040));
    }
    const std::vector<oru::test::MemoryTracer::Line> lines = m_tracer.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (oru::test::MemoryTracer::Line{300, c.trace}));
    EXPECT_EQ(client.RefCount(), 1u);
    EXPECT_EQ(win32::OpenServiceHandles(u"Known"), 0u);
  }
  // The worker started for them ends at its next wake, finding nobody.
  ClientDouble& nobody = NewClient();
  ASSERT_EQ(Unsubscribe(u"Known", nobody), 0);
  m_tracer.AwaitLine("All clients unsubscribed");
}

TEST_F(ServiceStatusWaiterTest, TheLastUnsubscribeEndsTheWorkerAndALaterSubscriptionWorks) {
  ASSERT_TRUE(win32::AddTestService(u"Net", win32::SERVICE_RUNNING));
  ClientDouble& first = NewClient();
  ASSERT_EQ(Subscribe(u"Net", kWaitForNotRunning, first), 0);
  win32::AwaitPendingServiceNotifications(u"Net", 1);
  EXPECT_EQ(first.RefCount(), 2u);
  ASSERT_EQ(Unsubscribe(u"Net", first), 0);
  EXPECT_EQ(m_tracer.Count("Client " + ClientText(&first) + " unsubscribed from Net service status changes"), 1u);
  m_tracer.AwaitLine("All clients unsubscribed");
  win32::AwaitPendingServiceNotifications(u"Net", 0);

  // The ended worker is reaped; a new one serves the new client.
  ClientDouble& second = NewClient();
  ASSERT_EQ(Subscribe(u"Net", kWaitForNotRunning, second), 0);
  EXPECT_EQ(first.RefCount(), 1u);
  win32::AwaitPendingServiceNotifications(u"Net", 1);
  EXPECT_EQ(win32::OpenServiceHandles(u"Net"), 1u);
  ASSERT_TRUE(win32::SetTestServiceState(u"Net", win32::SERVICE_STOPPED));
  second.AwaitCalls(1);
  EXPECT_EQ(second.Calls(), (std::vector<ClientDouble::Call>{{u"Net", kServiceNotRunning}}));
  EXPECT_TRUE(first.Calls().empty());

  ASSERT_EQ(Unsubscribe(u"Net", second), 0);
  m_tracer.AwaitLine("All clients unsubscribed", 2);
}

TEST_F(ServiceStatusWaiterTest, TwoClientsOfOneServiceAreIndependent) {
  ASSERT_TRUE(win32::AddTestService(u"Shared", win32::SERVICE_STOPPED));
  ClientDouble& a = NewClient();
  ClientDouble& b = NewClient();
  ASSERT_EQ(Subscribe(u"Shared", kWaitForRunning, a), 0);
  ASSERT_EQ(Subscribe(u"Shared", kWaitForRunning | kWaitForNotRunning, b), 0);
  win32::AwaitPendingServiceNotifications(u"Shared", 2);
  ASSERT_TRUE(win32::SetTestServiceState(u"Shared", win32::SERVICE_RUNNING));
  a.AwaitCalls(1);
  b.AwaitCalls(1);

  // Neither another service's name nor another client ends a's subscription.
  ASSERT_EQ(Unsubscribe(u"Other", a), 0);
  ASSERT_EQ(Unsubscribe(u"Shared", b), 0);
  // b's record goes, withdrawing its request.
  win32::AwaitPendingServiceNotifications(u"Shared", 1);
  ASSERT_EQ(Subscribe(u"Shared", kWaitForNotRunning, b), 0);
  win32::AwaitPendingServiceNotifications(u"Shared", 2);
  ASSERT_TRUE(win32::SetTestServiceState(u"Shared", win32::SERVICE_STOPPED));
  b.AwaitCalls(2);
  ASSERT_TRUE(win32::SetTestServiceState(u"Shared", win32::SERVICE_RUNNING));
  a.AwaitCalls(2);
  EXPECT_EQ(a.Calls(), (std::vector<ClientDouble::Call>{{u"Shared", 1}, {u"Shared", 1}}));
  EXPECT_EQ(b.Calls(), (std::vector<ClientDouble::Call>{{u"Shared", 1}, {u"Shared", 2}}));
}

// A client that unsubscribed hears nothing more, even of a change that came
// before the worker removed its record.
TEST_F(ServiceStatusWaiterTest, AnUnsubscribedClientHearsNothingMore) {
  ASSERT_TRUE(win32::AddTestService(u"Late", win32::SERVICE_STOPPED));
  ClientDouble& a = NewClient();
  ClientDouble& b = NewClient();
  Gate gate;
  b.hook = [&](size_t call) {
    if (call == 1) gate.Enter();
  };
  ASSERT_EQ(Subscribe(u"Late", kWaitForRunning, a), 0);
  ASSERT_EQ(Subscribe(u"Late", kWaitForRunning, b), 0);
  win32::AwaitPendingServiceNotifications(u"Late", 2);
  ASSERT_TRUE(win32::SetTestServiceState(u"Late", win32::SERVICE_RUNNING));
  gate.AwaitEntered();  // the worker is inside b's callback, both asked again

  ASSERT_EQ(Unsubscribe(u"Late", a), 0);
  ASSERT_TRUE(win32::SetTestServiceState(u"Late", win32::SERVICE_STOPPED));
  ASSERT_TRUE(win32::SetTestServiceState(u"Late", win32::SERVICE_RUNNING));
  gate.Open();
  b.AwaitCalls(2);
  EXPECT_EQ(a.Calls().size(), 1u);
}

TEST_F(ServiceStatusWaiterTest, ClientsMaySubscribeAndUnsubscribeFromTheirCallback) {
  ASSERT_TRUE(win32::AddTestService(u"One", win32::SERVICE_STOPPED));
  ASSERT_TRUE(win32::AddTestService(u"Two", win32::SERVICE_STOPPED));
  ClientDouble& client = NewClient();
  client.hook = [&](size_t call) {
    if (call != 1) return;
    EXPECT_EQ(m_waiter->Unsubscribe(oru::string16_t(u"One"), &client), 0);
    EXPECT_EQ(m_waiter->Subscribe(oru::string16_t(u"Two"), kWaitForRunning, &client), 0);
  };
  ASSERT_EQ(Subscribe(u"One", kWaitForRunning, client), 0);
  win32::AwaitPendingServiceNotifications(u"One", 1);
  ASSERT_TRUE(win32::SetTestServiceState(u"One", win32::SERVICE_RUNNING));
  win32::AwaitPendingServiceNotifications(u"Two", 1);
  win32::AwaitPendingServiceNotifications(u"One", 0);
  ASSERT_TRUE(win32::SetTestServiceState(u"Two", win32::SERVICE_RUNNING));
  client.AwaitCalls(2);
  EXPECT_EQ(client.Calls(), (std::vector<ClientDouble::Call>{{u"One", 1}, {u"Two", 1}}));
}

// An unexpected wait result ends the worker; it still counts as ended, so the
// next subscription starts a new worker, which asks again for every client.
TEST_F(ServiceStatusWaiterTest, AnUnexpectedWaitResultEndsTheWorkerAndTheNextSubscriptionResumes) {
  ASSERT_TRUE(win32::AddTestService(u"Fragile", win32::SERVICE_STOPPED));
  ClientDouble& a = NewClient();
  // Injected on the worker, so that its next wait is the one that fails.
  a.hook = [](size_t call) {
    if (call == 1) win32::InjectCallFailure("WaitForSingleObjectEx", win32::kErrorInvalidHandle, 1);
  };
  ASSERT_EQ(Subscribe(u"Fragile", kWaitForRunning, a), 0);
  win32::AwaitPendingServiceNotifications(u"Fragile", 1);
  ASSERT_TRUE(win32::SetTestServiceState(u"Fragile", win32::SERVICE_RUNNING));
  a.AwaitCalls(1);
  m_tracer.AwaitLine("Unknown status - 4294967295");
  const std::vector<oru::test::MemoryTracer::Line> lines = m_tracer.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), oru::test::MemoryTracer::Line{300, "Unknown status - 4294967295"}),
            lines.end());

  ClientDouble& b = NewClient();
  ASSERT_EQ(Subscribe(u"Fragile", kWaitForRunning, b), 0);
  // The lost request of a is replaced by the new worker's.
  win32::AwaitPendingServiceNotifications(u"Fragile", 2);
  ASSERT_TRUE(win32::SetTestServiceState(u"Fragile", win32::SERVICE_STOPPED));
  ASSERT_TRUE(win32::SetTestServiceState(u"Fragile", win32::SERVICE_RUNNING));
  a.AwaitCalls(2);
  b.AwaitCalls(1);
  EXPECT_EQ(a.Calls().back(), (ClientDouble::Call{u"Fragile", kServiceRunning}));
  EXPECT_EQ(b.Calls(), (std::vector<ClientDouble::Call>{{u"Fragile", kServiceRunning}}));
}

// A refused request and a notification that failed are traced; that client
// hears nothing more until it subscribes again.
TEST_F(ServiceStatusWaiterTest, FailedRequestsAndNotificationsAreTracedAndEndDelivery) {
  ASSERT_TRUE(win32::AddTestService(u"Odd", win32::SERVICE_STOPPED));
  ASSERT_TRUE(win32::AddTestService(u"Doomed", win32::SERVICE_RUNNING));
  ClientDouble& no_bits = NewClient();
  ClientDouble& doomed = NewClient();
  ASSERT_EQ(Subscribe(u"Odd", 0x4, no_bits), 0);
  m_tracer.AwaitLine("NotifyServiceStatusChange request failed. Error: 87");
  ASSERT_EQ(Subscribe(u"Doomed", kWaitForNotRunning, doomed), 0);
  win32::AwaitPendingServiceNotifications(u"Doomed", 1);
  ASSERT_TRUE(win32::DeleteTestService(u"Doomed"));
  const std::string failed =
      "Notification about service Doomed status change received. Notification status: 1072 service state: 4 "
      "awaited status: 0x2 triggered mask: 0 pid: ";
  {
    m_tracer.AwaitLine("Recieved service status changed notification");
    // The next pass shows the record was not asked again.
    ClientDouble& other = NewClient();
    ASSERT_EQ(Subscribe(u"Odd", kWaitForRunning, other), 0);
    win32::AwaitPendingServiceNotifications(u"Odd", 1);
  }
  const std::vector<std::string> texts = m_tracer.Texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(failed, 0) == 0; }),
            1);
  EXPECT_EQ(m_tracer.Count("NotifyServiceStatusChange requested for service Doomed awaitedStatus: 0x2"), 1u);
  EXPECT_EQ(m_tracer.Count("NotifyServiceStatusChange requested for service Odd awaitedStatus: 0x4"), 1u);
  EXPECT_TRUE(doomed.Calls().empty());
  ClientDouble& other = m_clients.back();
  ASSERT_TRUE(win32::SetTestServiceState(u"Odd", win32::SERVICE_RUNNING));
  other.AwaitCalls(1);
  EXPECT_TRUE(no_bits.Calls().empty());
}

TEST_F(ServiceStatusWaiterTest, RefusalsKeepNothing) {
  ASSERT_TRUE(win32::AddTestService(u"Any", win32::SERVICE_STOPPED));
  EXPECT_EQ(m_waiter->Subscribe(oru::string16_t(u"Any"), kWaitForRunning, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(win32::OpenServiceHandles(u"Any"), 0u);

  // No worker: refused, and the next subscription starts one.
  ClientDouble& client = NewClient();
  win32::InjectThreadStartFailure(win32::kErrorNotEnoughMemory);
  EXPECT_EQ(Subscribe(u"Any", kWaitForRunning, client), oru::windows::ResultFromWin32Error(win32::kErrorNotEnoughMemory));
  EXPECT_EQ(client.RefCount(), 1u);
  EXPECT_EQ(win32::OpenServiceHandles(u"Any"), 0u);
  ASSERT_EQ(Subscribe(u"Any", kWaitForRunning, client), 0);
  win32::AwaitPendingServiceNotifications(u"Any", 1);
}

TEST_F(ServiceStatusWaiterTest, DestructionEndsTheWorkerAndReleasesEveryClient) {
  ASSERT_TRUE(win32::AddTestService(u"Busy", win32::SERVICE_STOPPED));
  ClientDouble& a = NewClient();
  ClientDouble& b = NewClient();
  ASSERT_EQ(Subscribe(u"Busy", kWaitForRunning, a), 0);
  ASSERT_EQ(Subscribe(u"Busy", kWaitForRunning, b), 0);
  win32::AwaitPendingServiceNotifications(u"Busy", 2);
  m_waiter.reset();
  EXPECT_EQ(a.RefCount(), 1u);
  EXPECT_EQ(b.RefCount(), 1u);
  EXPECT_EQ(win32::OpenServiceHandles(u"Busy"), 0u);
  EXPECT_EQ(win32::PendingServiceNotifications(u"Busy"), 0u);
  EXPECT_EQ(m_tracer.Count("dtor"), 1u);
  EXPECT_EQ(m_tracer.Count("All clients unsubscribed"), 1u);
}

// Without advapi32's notification call no waiter is made.
TEST_F(ServiceStatusWaiterTest, ConstructionFailsWithoutTheNotificationCall) {
  struct Case {
    const char* what;
    bool whole_module;
    uint32_t error;
  };
  const Case cases[] = {{"module", true, win32::kErrorModNotFound}, {"export", false, win32::kErrorProcNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<win32::ScopedSystemModuleRemoval> module;
    std::optional<win32::ScopedSystemExportRemoval> function;
    if (c.whole_module) {
      module.emplace(u"advapi32.dll");
    } else {
      function.emplace(u"advapi32.dll", "NotifyServiceStatusChangeW");
    }
    m_tracer.ClearRecords();
    IServiceStatusWaiter* out = nullptr;
    EXPECT_EQ(Create(&out), oru::windows::ResultFromWin32Error(c.error));
    EXPECT_EQ(out, nullptr);
    const std::vector<std::string> texts = m_tracer.Texts();
    const std::string wanted = "system result code: " + std::to_string(c.error);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.find(wanted) != std::string::npos; }));
  }
}

}  // namespace
}  // namespace bl_lib
