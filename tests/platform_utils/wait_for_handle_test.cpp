#include "platform_utils/wait_for_handle.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/win32_result.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/system/clock.h"

namespace win32 {
namespace {

TEST(WaitForHandleTest, EachEndOfTheWaitHasItsCode) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  HANDLE event = CreateEventA(nullptr, kTrue, kFalse, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForHandle(event, 0), 1) << "timed out";
  SetEvent(event);
  EXPECT_EQ(WaitForHandle(event, INFINITE), 0);

  HANDLE mutex = CreateMutexA(nullptr, kFalse, nullptr);
  std::thread([&] { EXPECT_EQ(WaitForHandle(mutex, 0), 0); }).join();  // taken and left unreleased
  EXPECT_EQ(WaitForHandle(mutex, 0), static_cast<oru::result_t>(0x80010106));

  CloseHandle(event);
  CloseHandle(mutex);
  EXPECT_EQ(WaitForHandle(event, 0), oru::windows::ResultFromWin32Error(6)) << "a closed handle";
}

}  // namespace
}  // namespace win32
