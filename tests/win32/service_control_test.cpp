#include "win32/processes/service_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "win32/processes/apc.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/system_modules.h"
#include "win32/processes/threads.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

// A notify block whose callback counts its calls and remembers the thread.
struct Block {
  Block() {
    std::memset(&notify, 0, sizeof(notify));
    notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
    notify.pfnNotifyCallback = &Callback;
    notify.pContext = this;
  }
  static void Callback(void* parameter) {
    auto* n = static_cast<SERVICE_NOTIFY_2W*>(parameter);
    auto* self = static_cast<Block*>(n->pContext);
    EXPECT_EQ(n, &self->notify);
    ++self->calls;
    self->thread = GetCurrentThreadId();
  }
  SERVICE_NOTIFY_2W notify;
  int calls = 0;
  DWORD thread = 0;
};

// Runs what is queued to this thread without waiting: true when something ran.
bool RunQueued() {
  HANDLE never = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  const DWORD answer = WaitForSingleObjectEx(never, 0, kTrue);
  CloseHandle(never);
  return answer == WAIT_IO_COMPLETION;
}

class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    ASSERT_NE(m_manager, nullptr);
  }
  void TearDown() override {
    CloseServiceHandle(m_manager);
    ClearTestServices();
    ClearCallFailures();
    RunQueued();
  }
  SC_HANDLE Open(const char16_t* name, DWORD access = SERVICE_QUERY_STATUS) {
    return OpenServiceW(m_manager, name, access);
  }

  SC_HANDLE m_manager = nullptr;
};

TEST_F(ServiceControlTest, Advapi32ExportsTheServiceCalls) {
  const struct {
    const char* name;
    FARPROC address;
  } exports[] = {
      {"OpenSCManagerA", reinterpret_cast<FARPROC>(&OpenSCManagerA)},
      {"OpenServiceW", reinterpret_cast<FARPROC>(&OpenServiceW)},
      {"NotifyServiceStatusChangeW", reinterpret_cast<FARPROC>(&NotifyServiceStatusChangeW)},
      {"CloseServiceHandle", reinterpret_cast<FARPROC>(&CloseServiceHandle)},
  };
  HMODULE advapi32 = GetSystemModuleHandleW(u"advapi32.dll");
  ASSERT_NE(advapi32, nullptr);
  for (const auto& e : exports) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(GetSystemProcAddress(advapi32, e.name), e.address);
    ScopedSystemExportRemoval removal(u"advapi32.dll", e.name);
    EXPECT_EQ(GetSystemProcAddress(advapi32, e.name), nullptr);
    EXPECT_EQ(GetLastError(), kErrorProcNotFound);
  }
}

TEST_F(ServiceControlTest, OpeningFailsWithTheWindowsErrors) {
  ASSERT_TRUE(AddTestService(u"Spooler", SERVICE_RUNNING));
  HANDLE event = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  struct Case {
    const char* what;
    std::function<void*()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"remote machine", [] { return OpenSCManagerA("far", nullptr, SC_MANAGER_CONNECT); }, kErrorNotSupported},
      {"other database", [] { return OpenSCManagerA(nullptr, "Other", SC_MANAGER_CONNECT); },
       kErrorDatabaseDoesNotExist},
      {"injected", [] {
         ScopedCallFailure fail("OpenSCManagerA", kErrorAccessDenied);
         return OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
       },
       kErrorAccessDenied},
      {"unknown service", [&] { return Open(u"NoSuchService"); }, kErrorServiceDoesNotExist},
      {"empty name", [&] { return Open(u""); }, kErrorInvalidName},
      {"null name", [&] { return Open(nullptr); }, kErrorInvalidName},
      {"not a manager", [&] { return OpenServiceW(event, u"Spooler", SERVICE_QUERY_STATUS); }, kErrorInvalidHandle},
      {"injected open", [&] {
         ScopedCallFailure fail("OpenServiceW", kErrorAccessDenied);
         return Open(u"Spooler");
       },
       kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(c.call(), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(OpenServiceHandles(u"Spooler"), 0u);

  // Names match without regard to ASCII case; each open is a handle.
  SC_HANDLE service = Open(u"SPOOLER");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(OpenServiceHandles(u"spooler"), 1u);
  // Only service-manager handles close here, each once.
  EXPECT_EQ(CloseServiceHandle(event), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(SetEvent(event), kTrue);
  EXPECT_EQ(CloseServiceHandle(service), kTrue);
  EXPECT_EQ(OpenServiceHandles(u"Spooler"), 0u);
  EXPECT_EQ(CloseServiceHandle(service), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  CloseHandle(event);
}

TEST_F(ServiceControlTest, ARequestCompletesOnceForAChangeIntoItsStates) {
  ASSERT_TRUE(AddTestService(u"Svc", SERVICE_STOPPED));
  SC_HANDLE service = Open(u"Svc");
  Block block;
  ASSERT_EQ(NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_RUNNING, &block.notify), kErrorSuccess);
  EXPECT_EQ(PendingServiceNotifications(u"Svc"), 1u);

  // A state outside the mask triggers nothing.
  ASSERT_TRUE(SetTestServiceState(u"Svc", SERVICE_START_PENDING));
  EXPECT_EQ(PendingServiceNotifications(u"Svc"), 1u);
  ASSERT_TRUE(SetTestServiceState(u"Svc", SERVICE_RUNNING));
  EXPECT_EQ(PendingServiceNotifications(u"Svc"), 0u);
  // Written on this thread, at its alertable wait, not before.
  EXPECT_EQ(block.notify.dwNotificationTriggered, 0u);
  EXPECT_EQ(block.calls, 0);
  EXPECT_TRUE(RunQueued());
  EXPECT_EQ(block.calls, 1);
  EXPECT_EQ(block.thread, GetCurrentThreadId());
  EXPECT_EQ(block.notify.dwNotificationStatus, kErrorSuccess);
  EXPECT_EQ(block.notify.dwNotificationTriggered, SERVICE_NOTIFY_RUNNING);
  EXPECT_EQ(block.notify.ServiceStatus.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(block.notify.ServiceStatus.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_NE(block.notify.ServiceStatus.dwProcessId, 0u);
  EXPECT_EQ(block.notify.pszServiceNames, nullptr);

  // One-shot: later changes need a new request.
  ASSERT_TRUE(SetTestServiceState(u"Svc", SERVICE_STOPPED));
  ASSERT_TRUE(SetTestServiceState(u"Svc", SERVICE_RUNNING));
  EXPECT_FALSE(RunQueued());
  EXPECT_EQ(block.calls, 1);

  // A service already in a wanted state triggers nothing until it changes.
  ASSERT_EQ(NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_STOPPED, &block.notify), 0u);
  ASSERT_TRUE(SetTestServiceState(u"Svc", SERVICE_RUNNING));
  EXPECT_EQ(PendingServiceNotifications(u"Svc"), 1u);
  ASSERT_TRUE(SetTestServiceState(u"Svc", SERVICE_STOPPED));
  EXPECT_TRUE(RunQueued());
  EXPECT_EQ(block.calls, 2);
  EXPECT_EQ(block.notify.dwNotificationTriggered, SERVICE_NOTIFY_STOPPED);
  EXPECT_EQ(block.notify.ServiceStatus.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(block.notify.ServiceStatus.dwProcessId, 0u);
  CloseServiceHandle(service);
}

TEST_F(ServiceControlTest, AChangeMayBeReportedWithALaterState) {
  ASSERT_TRUE(AddTestService(u"Slow", SERVICE_RUNNING));
  SC_HANDLE service = Open(u"Slow");
  Block block;
  ASSERT_EQ(NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_STOPPED, &block.notify), 0u);
  ASSERT_TRUE(SetTestServiceStateNotifying(u"Slow", SERVICE_STOP_PENDING, SERVICE_NOTIFY_STOPPED));
  EXPECT_TRUE(RunQueued());
  EXPECT_EQ(block.calls, 1);
  EXPECT_EQ(block.notify.dwNotificationTriggered, SERVICE_NOTIFY_STOPPED);
  EXPECT_EQ(block.notify.ServiceStatus.dwCurrentState, SERVICE_STOP_PENDING);
  CloseServiceHandle(service);
}

// Closing the handle or asking again with the same block withdraws what is
// pending or queued for it: the block is not written, its callback not run.
TEST_F(ServiceControlTest, WithdrawnRequestsLeaveTheBlockAlone) {
  ASSERT_TRUE(AddTestService(u"W", SERVICE_STOPPED));
  Block block;
  {
    SC_HANDLE service = Open(u"W");
    ASSERT_EQ(NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_RUNNING, &block.notify), 0u);
    ASSERT_EQ(NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_RUNNING, &block.notify), 0u);
    EXPECT_EQ(PendingServiceNotifications(u"W"), 1u);
    CloseServiceHandle(service);
    EXPECT_EQ(PendingServiceNotifications(u"W"), 0u);
  }
  {
    SC_HANDLE service = Open(u"W");
    ASSERT_EQ(NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_RUNNING, &block.notify), 0u);
    ASSERT_TRUE(SetTestServiceState(u"W", SERVICE_RUNNING));  // queued, not yet run
    CloseServiceHandle(service);
  }
  RunQueued();
  EXPECT_EQ(block.calls, 0);
  EXPECT_EQ(block.notify.dwNotificationTriggered, 0u);
  EXPECT_EQ(block.notify.ServiceStatus.dwCurrentState, 0u);
}

TEST_F(ServiceControlTest, RequestsAreCheckedAsWindowsDoes) {
  ASSERT_TRUE(AddTestService(u"R", SERVICE_STOPPED));
  SC_HANDLE service = Open(u"R");
  SC_HANDLE no_query = Open(u"R", SC_MANAGER_CONNECT);
  Block good;
  Block old_version;
  old_version.notify.dwVersion = 1;
  Block no_callback;
  no_callback.notify.pfnNotifyCallback = nullptr;
  const struct {
    const char* what;
    SC_HANDLE handle;
    DWORD mask;
    SERVICE_NOTIFY_2W* block;
    DWORD error;
  } cases[] = {
      {"manager handle", m_manager, SERVICE_NOTIFY_RUNNING, &good.notify, kErrorInvalidHandle},
      {"no query access", no_query, SERVICE_NOTIFY_RUNNING, &good.notify, kErrorAccessDenied},
      {"null block", service, SERVICE_NOTIFY_RUNNING, nullptr, kErrorInvalidParameter},
      {"old version", service, SERVICE_NOTIFY_RUNNING, &old_version.notify, kErrorInvalidParameter},
      {"null callback", service, SERVICE_NOTIFY_RUNNING, &no_callback.notify, kErrorInvalidParameter},
      {"no state bit", service, 0x100, &good.notify, kErrorInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NotifyServiceStatusChangeW(c.handle, c.mask, c.block), c.error);
  }
  EXPECT_EQ(PendingServiceNotifications(u"R"), 0u);
  CloseServiceHandle(no_query);
  CloseServiceHandle(service);
}

TEST_F(ServiceControlTest, DeletionEndsPendingRequestsWithError1072) {
  ASSERT_TRUE(AddTestService(u"Gone", SERVICE_RUNNING));
  EXPECT_FALSE(AddTestService(u"gone", SERVICE_STOPPED));
  EXPECT_EQ(GetLastError(), kErrorServiceExists);
  SC_HANDLE service = Open(u"Gone");
  Block block;
  ASSERT_EQ(NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_STOPPED, &block.notify), 0u);
  ASSERT_TRUE(DeleteTestService(u"Gone"));
  EXPECT_TRUE(RunQueued());
  EXPECT_EQ(block.calls, 1);
  EXPECT_EQ(block.notify.dwNotificationStatus, kErrorServiceMarkedForDelete);
  EXPECT_EQ(block.notify.dwNotificationTriggered, 0u);
  EXPECT_EQ(NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_STOPPED, &block.notify), kErrorServiceMarkedForDelete);
  EXPECT_EQ(Open(u"Gone"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
  EXPECT_FALSE(SetTestServiceState(u"Gone", SERVICE_STOPPED));
  EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
  // The name can be used again.
  EXPECT_TRUE(AddTestService(u"Gone", SERVICE_STOPPED));
  CloseServiceHandle(service);
}

TEST_F(ServiceControlTest, TheCallbackRunsOnTheThreadThatAsked) {
  ASSERT_TRUE(AddTestService(u"T", SERVICE_STOPPED));
  Block block;
  DWORD asker = 0;
  DWORD answer = 0;
  std::thread thread([&] {
    asker = GetCurrentThreadId();
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    SC_HANDLE service = OpenServiceW(manager, u"T", SERVICE_QUERY_STATUS);
    HANDLE never = CreateEventA(nullptr, kTrue, kFalse, nullptr);
    if (NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_RUNNING, &block.notify) == 0) {
      answer = WaitForSingleObjectEx(never, INFINITE, kTrue);
    }
    CloseHandle(never);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  });
  AwaitPendingServiceNotifications(u"T", 1);
  ASSERT_TRUE(SetTestServiceState(u"T", SERVICE_RUNNING));
  thread.join();
  EXPECT_EQ(answer, WAIT_IO_COMPLETION);
  EXPECT_EQ(block.calls, 1);
  EXPECT_EQ(block.thread, asker);
  EXPECT_FALSE(RunQueued());  // nothing came to this thread
}

}  // namespace
}  // namespace win32
