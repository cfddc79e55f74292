#include "win32/processes/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/security/token.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

struct Gate {
  HANDLE go = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  DWORD id_inside = 0;
  DWORD last_error_at_start = 0xDEAD;
  std::atomic<int> runs{0};
  ~Gate() { CloseHandle(go); }
};

unsigned WaitForGoThenAnswer42(void* argument) {
  auto* gate = static_cast<Gate*>(argument);
  gate->last_error_at_start = GetLastError();
  gate->id_inside = GetCurrentThreadId();
  ++gate->runs;
  WaitForSingleObjectEx(gate->go, INFINITE, kFalse);
  return 42;
}

HANDLE Start(Gate& gate, unsigned* id = nullptr) {
  return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WaitForGoThenAnswer42, &gate, 0, id));
}

TEST(ThreadsTest, TheHandleIsSignalledWhenTheThreadEndsAndKeepsItsExitCode) {
  Gate gate;
  HANDLE thread = Start(gate);
  ASSERT_NE(thread, nullptr);
  DWORD exit_code = 0;
  ASSERT_EQ(GetExitCodeThread(thread, &exit_code), kTrue);
  EXPECT_EQ(exit_code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObjectEx(thread, 0, kFalse), WAIT_TIMEOUT);

  SetEvent(gate.go);
  EXPECT_EQ(WaitForSingleObjectEx(thread, INFINITE, kFalse), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(thread, 0, kFalse), WAIT_OBJECT_0);  // stays signalled
  ASSERT_EQ(GetExitCodeThread(thread, &exit_code), kTrue);
  EXPECT_EQ(exit_code, 42u);
  EXPECT_EQ(gate.runs, 1);
  EXPECT_EQ(CloseHandle(thread), kTrue);
}

TEST(ThreadsTest, TheIdIsWrittenBeforeTheThreadRunsAndIsItsOwn) {
  const DWORD mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  Gate gate;
  unsigned id = 0;
  HANDLE thread = Start(gate, &id);
  EXPECT_NE(id, 0u);
  SetEvent(gate.go);
  WaitForSingleObjectEx(thread, INFINITE, kFalse);
  EXPECT_EQ(gate.id_inside, id);
  EXPECT_NE(mine, id);
  // This thread's id stays what it was while another thread got its own.
  EXPECT_EQ(GetCurrentThreadId(), mine);
  EXPECT_EQ(gate.last_error_at_start, 0u);  // a new thread starts with no error
  CloseHandle(thread);
}

TEST(ThreadsTest, ClosingTheHandleLeavesTheThreadRunning) {
  Gate gate;
  HANDLE thread = Start(gate);
  auto object = ReferenceHandle(thread);
  ASSERT_EQ(CloseHandle(thread), kTrue);
  SetLastError(0);
  DWORD exit_code = 0;
  EXPECT_EQ(GetExitCodeThread(thread, &exit_code), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  SetEvent(gate.go);
  EXPECT_EQ(object->Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(gate.runs, 1);
}

TEST(ThreadsTest, AnInjectedFailureStartsNothingAndIsUsedOnce) {
  struct Case {
    DWORD error;
    int errno_value;
  };
  constexpr Case kCases[] = {{kErrorNotEnoughMemory, ENOMEM}, {1450, EINVAL}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    Gate gate;
    InjectThreadStartFailure(c.error);
    unsigned id = 77;
    SetLastError(0);
    errno = 0;
    EXPECT_EQ(_beginthreadex(nullptr, 0, &WaitForGoThenAnswer42, &gate, 0, &id), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(errno, c.errno_value);
    EXPECT_EQ(id, 77u);

    HANDLE thread = Start(gate);  // the next one starts
    ASSERT_NE(thread, nullptr);
    SetEvent(gate.go);
    WaitForSingleObjectEx(thread, INFINITE, kFalse);
    CloseHandle(thread);
    EXPECT_EQ(gate.runs, 1);
  }
}

TEST(ThreadsTest, AnInjectionCanBeWithdrawn) {
  InjectThreadStartFailure(kErrorNotEnoughMemory);
  InjectThreadStartFailure(0);
  Gate gate;
  HANDLE thread = Start(gate);
  ASSERT_NE(thread, nullptr);
  SetEvent(gate.go);
  WaitForSingleObjectEx(thread, INFINITE, kFalse);
  CloseHandle(thread);
}

TEST(ThreadsTest, BadArgumentsFailWithError87) {
  Gate gate;
  SetLastError(0);
  errno = 0;
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, &gate, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(errno, EINVAL);
  SetLastError(0);
  EXPECT_EQ(_beginthreadex(nullptr, 0, &WaitForGoThenAnswer42, &gate, 4 /* suspended */, nullptr), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(gate.runs, 0);
}

TEST(ThreadsTest, GetExitCodeThreadWantsAThreadAndAPlace) {
  HANDLE event = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  DWORD exit_code = 5;
  SetLastError(0);
  EXPECT_EQ(GetExitCodeThread(event, &exit_code), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(exit_code, 5u);
  CloseHandle(event);

  Gate gate;
  HANDLE thread = Start(gate);
  SetLastError(0);
  EXPECT_EQ(GetExitCodeThread(thread, nullptr), kFalse);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  SetEvent(gate.go);
  WaitForSingleObjectEx(thread, INFINITE, kFalse);
  CloseHandle(thread);
}

TEST(ThreadsTest, EveryThreadHasItsOwnId) {
  DWORD ids[2] = {0, 0};
  std::thread a([&] { ids[0] = GetCurrentThreadId(); });
  std::thread b([&] { ids[1] = GetCurrentThreadId(); });
  a.join();
  b.join();
  EXPECT_NE(ids[0], 0u);
  EXPECT_NE(ids[1], 0u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[0], GetCurrentThreadId());
}

TEST(ThreadPriorityTest, EachThreadKeepsItsOwnPriorityAndEveryChangeIsLogged) {
  ScopedCallLog log;
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), -15);
  int other = 1;
  std::thread([&] { other = GetThreadPriority(GetCurrentThread()); }).join();
  EXPECT_EQ(other, THREAD_PRIORITY_NORMAL);
  ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"SetThreadPriority -15", "SetThreadPriority 0"}));
}

TEST(ThreadPriorityTest, OnlyTheCallingThreadAndWindowsPrioritiesAreTaken) {
  for (const int priority : {-3, 3, -16, 14, 100}) {
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), priority)) << priority;
    EXPECT_EQ(GetLastError(), 87u);
  }
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  HANDLE other = reinterpret_cast<HANDLE>(uintptr_t{0x1234});
  EXPECT_FALSE(SetThreadPriority(other, THREAD_PRIORITY_IDLE));
  EXPECT_EQ(GetLastError(), 6u);
  EXPECT_EQ(GetThreadPriority(other), THREAD_PRIORITY_ERROR_RETURN);
}

// Work that would start a thread per task runs on the pool: items run off
// the caller's thread, and items one after another reuse a thread instead of
// making one each. Nothing of an item's impersonation or priority is left
// for the next.
TEST(ProcessThreadPoolTest, ItemsRunOffTheCallersThreadAndReuseThePoolsThreads) {
  const std::thread::id caller = std::this_thread::get_id();
  ASSERT_TRUE(RunWorkItem([] {}));
  const size_t threads = PoolThreadCount();
  for (int i = 0; i < 20; ++i) {
    std::thread::id ran;
    ASSERT_TRUE(RunWorkItem([&] { ran = std::this_thread::get_id(); }));
    EXPECT_NE(ran, caller);
  }
  EXPECT_EQ(PoolThreadCount(), threads);

  ASSERT_TRUE(RunWorkItem([] {
    HANDLE token = nullptr;
    ASSERT_NE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token), 0);
    EXPECT_NE(ImpersonateLoggedOnUser(token), 0);
    CloseHandle(token);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST));
  }));
  ASSERT_TRUE(RunWorkItem([] {
    HANDLE token = nullptr;
    EXPECT_EQ(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, kTrue, &token), 0);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  }));
}

// Every item queued runs; a PooledWork is waited for, and the Windows
// form takes its routine and context.
TEST(ProcessThreadPoolTest, QueuedItemsAllRunAndAreWaitedFor) {
  std::vector<int> order;
  std::mutex mutex;
  {
    std::vector<PooledWork> work;
    for (int i = 0; i < 5; ++i) {
      work.emplace_back([&, i] {
        std::lock_guard lock(mutex);
        order.push_back(i);
      });
    }
    for (const PooledWork& item : work) item.Wait();
  }
  ASSERT_EQ(order.size(), 5u);

  HANDLE done = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  ASSERT_TRUE(QueueUserWorkItem([](void* event) -> unsigned { return SetEvent(static_cast<HANDLE>(event)); }, done, 0));
  EXPECT_EQ(WaitForSingleObjectEx(done, INFINITE, kFalse), WAIT_OBJECT_0);
  CloseHandle(done);
  EXPECT_FALSE(QueueUserWorkItem(nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_FALSE(QueueWorkItem(nullptr));
}

}  // namespace
}  // namespace win32
